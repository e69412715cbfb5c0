#pragma once

#include "app/mainwindow/TunnelSheetPresenter.h"

// The main window's way into the real tunnel sheet: each beginSheet opens a SettingsPanelController
// window-modally on the window, on the profile given, and answers when the person ends it.
class SettingsPanelPresenter : public TunnelSheetPresenter
{
public:
    void beginSheet(
        QWidget *window, Mode mode, std::shared_ptr<BraskSessionController> profile, Completion completion) override;
};
