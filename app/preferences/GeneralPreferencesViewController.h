#pragma once

#include "app/preferences/TvPreferencePane.h"

#include <QPointer>

class BraskPreferences;
class QCheckBox;
class QFormLayout;
class QLabel;
class QPushButton;

// The General pane: start at login, bound to the settings store both ways (the store registers the
// autostart entry and shows its own failure), and, without a system tray, a note saying that the
// tray icon cannot be shown.
class GeneralPreferencesViewController : public TvPreferencePane
{
    Q_OBJECT

public:
    explicit GeneralPreferencesViewController(
        BraskPreferences &preferences, bool systemTrayAvailable, QWidget *parent = nullptr);

    BraskPreferences &preferences() const { return m_preferences; }

    QString identifier() const override { return QStringLiteral("GeneralPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override;

    // Opens the preferences help page of the support site.
    void openHelpURL();

private:
    void showAutoLaunch();

    BraskPreferences &m_preferences;
    QFormLayout *m_form = nullptr;
    QCheckBox *m_autoLaunch = nullptr;
    QLabel *m_trayUnavailable = nullptr;
    QPushButton *m_help = nullptr;
};
