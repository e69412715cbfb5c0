#pragma once

#include "app/mainwindow/TunnelSheetPresenter.h"

#include <QPointer>

class BraskPrivateKeyContainer;

// The main window's way into the real tunnel sheet: each beginSheet opens a SettingsPanelController
// window-modally on the window, on the profile given, and answers when the person ends it.
// A key removed from the key store while a sheet is open reaches that sheet, which drops it if chosen.
class SettingsPanelPresenter : public TunnelSheetPresenter
{
public:
    explicit SettingsPanelPresenter(BraskPrivateKeyContainer *keyStore = nullptr);

    void beginSheet(
        QWidget *window, Mode mode, std::shared_ptr<BraskSessionController> profile, Completion completion) override;

private:
    QPointer<BraskPrivateKeyContainer> m_keyStore;
};
