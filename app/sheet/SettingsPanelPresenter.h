#pragma once

#include "app/mainwindow/TunnelSheetPresenter.h"

#include <QPointer>

#include <memory>

class BraskPrivateKeyContainer;
class TvFileChooser;

// The main window's way into the real tunnel sheet: each beginSheet opens a SettingsPanelController
// window-modally on the window, on the profile given, and answers when the person ends it.
// A key removed from the key store while a sheet is open reaches that sheet, which drops it if chosen.
// The sheet's key import asks for files through `fileChooser` (Qt's file dialog when none is given).
class SettingsPanelPresenter : public TunnelSheetPresenter
{
public:
    explicit SettingsPanelPresenter(
        BraskPrivateKeyContainer *keyStore = nullptr, std::shared_ptr<TvFileChooser> fileChooser = nullptr);

    void beginSheet(
        QWidget *window, Mode mode, std::shared_ptr<BraskSessionController> profile, Completion completion) override;

private:
    QPointer<BraskPrivateKeyContainer> m_keyStore;
    std::shared_ptr<TvFileChooser> m_fileChooser;
};
