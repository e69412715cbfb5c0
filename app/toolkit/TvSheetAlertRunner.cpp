#include "app/toolkit/TvSheetAlertRunner.h"

#include "platform/widgets/TvAlertDialog.h"

#include <memory>
#include <utility>

TvSheetAlertRunner::TvSheetAlertRunner(QWidget *window) : m_window(window) { }

TvAlertDialog *TvSheetAlertRunner::makeSheet(const TvAlert &alert)
{
    auto *sheet = new TvAlertDialog(alert, m_window);
    sheet->setWindowModality(Qt::WindowModal);
    return sheet;
}

void TvSheetAlertRunner::beginSheet(const TvAlert &alert, Completion completion)
{
    if (!m_window) {
        if (completion)
            completion(TvAlertResult::cancelledAnswer(alert));
        return;
    }
    TvAlertDialog *sheet = makeSheet(alert);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Answered once: by the sheet's end, or "cancelled" when its window takes it away unanswered.
    auto pending = std::make_shared<Completion>(std::move(completion));
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet, pending](int code) {
        const Completion done = std::exchange(*pending, nullptr);
        // 0 is no button: the sheet was ended from outside (cancelCurrent, the application quitting).
        if (done)
            done(code == 0 ? TvAlertResult::cancelledAnswer(sheet->alert()) : sheet->resultFor(code));
    });
    QObject::connect(sheet, &QObject::destroyed, [pending, alert] {
        if (const Completion done = std::exchange(*pending, nullptr))
            done(TvAlertResult::cancelledAnswer(alert));
    });
    sheet->open();
}

TvAlertResult TvSheetAlertRunner::runModal(const TvAlert &alert)
{
    if (!m_window)
        return TvAlertResult::cancelledAnswer(alert);
    QPointer<TvAlertDialog> sheet = makeSheet(alert);
    m_current = sheet;
    const int code = sheet->exec();
    m_current.clear();
    // The window, and the sheet with it, may have gone while the sheet was open.
    if (!sheet)
        return TvAlertResult::cancelledAnswer(alert);
    const TvAlertResult result = code == 0 ? TvAlertResult::cancelledAnswer(alert) : sheet->resultFor(code);
    sheet->deleteLater();
    return result;
}

void TvSheetAlertRunner::cancelCurrent()
{
    if (m_current)
        m_current->done(0);
}
