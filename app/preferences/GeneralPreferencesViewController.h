#pragma once

#include "app/preferences/TvPreferencePane.h"

#include <QPointer>

class MorvanePreferences;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;

// The General pane: the icon mode and start at login, each bound to the settings store both ways (the
// store applies a change itself: the delegate follows the icon mode, the store registers the autostart
// entry and shows its own failure), and, without a system tray, a note saying that the tray icon cannot
// be shown.
class GeneralPreferencesViewController : public TvPreferencePane
{
    Q_OBJECT

public:
    explicit GeneralPreferencesViewController(
        MorvanePreferences &preferences, bool systemTrayAvailable, QWidget *parent = nullptr);

    MorvanePreferences &preferences() const { return m_preferences; }

    QString identifier() const override { return QStringLiteral("GeneralPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override;

    // Opens the preferences help page of the support site.
    void openHelpURL();

private:
    void showAutoLaunch();
    void showIconMode();

    MorvanePreferences &m_preferences;
    QComboBox *m_iconMode = nullptr;
    QFormLayout *m_form = nullptr;
    QCheckBox *m_autoLaunch = nullptr;
    QLabel *m_trayUnavailable = nullptr;
    QPushButton *m_help = nullptr;
};
