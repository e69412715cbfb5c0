#include "platform/widgets/TvQtAlertRunner.h"

#include "platform/widgets/TvAlertDialog.h"

#include <QApplication>

TvAlertResult TvQtAlertRunner::runModal(const TvAlert &alert)
{
    TvAlertDialog dialog(alert, QApplication::activeWindow());
    dialog.setWindowModality(Qt::ApplicationModal);
    m_current = &dialog;
    const int code = dialog.exec();
    m_current.clear();
    // exec() answers 0 when the dialog was ended from outside (cancelCurrent, or the application quits).
    if (code == 0)
        return TvAlertResult::cancelledAnswer(alert);
    return dialog.resultFor(code);
}

void TvQtAlertRunner::cancelCurrent()
{
    if (m_current)
        m_current->done(0);
}
