/*
 * Opens a SettingsPanelController on the caller's profile and turns the end of the sheet into
 * exactly one call of the completion. sheetMode maps the presenter's modes onto the sheet's modes.
 * The sheet deletes itself when closed, and that destruction counts as a cancel if no answer came
 * first.
 */
#include "app/sheet/SettingsPanelPresenter.h"

#include "app/sheet/SettingsPanelController.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "session/BraskSessionController.h"

#include <utility>

namespace {
TvSSHSettingsPanelController::Mode sheetMode(TunnelSheetPresenter::Mode mode)
{
    switch (mode) {
    case TunnelSheetPresenter::Mode::Edit:
        return TvSSHSettingsPanelController::Mode::Edit;
    case TunnelSheetPresenter::Mode::Duplicate:
        return TvSSHSettingsPanelController::Mode::Duplicate;
    case TunnelSheetPresenter::Mode::Add:
        break;
    }
    // Add, and any value the switch does not name, maps to Add.
    return TvSSHSettingsPanelController::Mode::Add;
}
} // namespace

SettingsPanelPresenter::SettingsPanelPresenter(
    BraskPrivateKeyContainer *keyStore, std::shared_ptr<TvFileChooser> fileChooser)
    : m_keyStore(keyStore), m_fileChooser(std::move(fileChooser))
{ }

void SettingsPanelPresenter::beginSheet(
    QWidget *window, Mode mode, std::shared_ptr<BraskSessionController> profile, Completion completion)
{
    SettingsPanelController *sheet = SettingsPanelController::initWithProfile(sheetMode(mode), profile, window);
    // Deleting the sheet on close emits destroyed, which is the second path into answer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFileChooser(m_fileChooser);
    // Answered exactly once: by the person, or as cancelled when the sheet goes without an answer (its
    // window was destroyed under it).
    auto pending = std::make_shared<Completion>(std::move(completion));
    auto answer = [pending](const std::shared_ptr<BraskSessionController> &edited) {
        // std::exchange empties the shared completion before calling it. Whichever of sheetEnded
        // or destroyed comes second therefore finds it null and does nothing.
        if (Completion done = std::exchange(*pending, nullptr))
            done(edited);
    };
    QObject::connect(sheet, &TvSSHSettingsPanelController::sheetEnded, sheet,
        [profile, answer](int returnCode) { answer(returnCode == 1 ? profile : nullptr); });
    QObject::connect(sheet, &QObject::destroyed, [answer] { answer(nullptr); });
    if (m_keyStore)
        QObject::connect(m_keyStore, &BraskPrivateKeyContainer::privateKeyDeleted, sheet,
            &TvSSHSettingsPanelController::privateKeyDeleted);
    sheet->open();
}
