/*
 * Builds the General preferences pane: a combo box for the icon mode, a start-at-login check box,
 * a note shown only when no system tray exists, and a help button. Each control is kept in step
 * with the preferences store in both directions. User actions write to the store only when the
 * value differs. The store's change signals redraw the control with its signals blocked, so a
 * redraw never writes back.
 */
#include "app/preferences/GeneralPreferencesViewController.h"

#include "app/store/MorvanePreferences.h"
#include "app/toolkit/MorvaneImages.h"
#include "app/toolkit/MorvaneSupportLinks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
QString localized(const char *text)
{
    return QCoreApplication::translate("GeneralPreferences", text);
}
} // namespace

GeneralPreferencesViewController::GeneralPreferencesViewController(
    MorvanePreferences &preferences, bool systemTrayAvailable, QWidget *parent)
    : TvPreferencePane(parent), m_preferences(preferences)
{
    setObjectName(identifier());

    // Item i is icon mode i.
    m_iconMode = new QComboBox(this);
    m_iconMode->setObjectName(QStringLiteral("iconModeComboBox"));
    m_iconMode->addItems({localized("Window in the task bar only"), localized("Icon in the system tray only"),
        localized("Both the task bar and the system tray")});

    m_autoLaunch = new QCheckBox(localized("Start Morvane at login"), this);
    m_autoLaunch->setObjectName(QStringLiteral("autoLaunchCheckBox"));

    m_trayUnavailable = new QLabel(
        localized("No system tray is available on this desktop: the main window stays open in every icon mode."), this);
    m_trayUnavailable->setObjectName(QStringLiteral("trayUnavailableLabel"));
    m_trayUnavailable->setTextFormat(Qt::PlainText);
    m_trayUnavailable->setWordWrap(true);
    // Shown only when there is no system tray, and disabled so it draws greyed as a passive note.
    m_trayUnavailable->setVisible(!systemTrayAvailable);
    m_trayUnavailable->setEnabled(false);

    m_help = new QPushButton(QStringLiteral("?"), this);
    m_help->setObjectName(QStringLiteral("helpButton"));
    m_help->setToolTip(localized("Help"));
    // Made square by using its own height as its width.
    m_help->setFixedWidth(m_help->sizeHint().height());
    // Disabled when the build gives no valid help page, so openHelpURL is only reached with a
    // valid address.
    m_help->setEnabled(MorvaneSupportLinks::fromBuild().preferencesHelpPage().isValid());
    connect(m_help, &QPushButton::clicked, this, &GeneralPreferencesViewController::openHelpURL);

    m_form = new QFormLayout;
    m_form->addRow(localized("Show Morvane:"), m_iconMode);
    m_form->addRow(localized("Login:"), m_autoLaunch);
    // Keeps the combo box and check box at their natural width instead of stretching them across
    // the pane.
    m_form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_help);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 12);
    layout->addLayout(m_form);
    layout->addWidget(m_trayUnavailable);
    layout->addStretch();
    layout->addLayout(bottom);
    setMinimumWidth(460);

    // The stored value is shown before the handlers are connected. The initial setCurrentIndex
    // happens before activated is connected.
    showIconMode();
    // activated fires only for a choice made by the user. Index -1 (no choice) and the already
    // stored mode are not written back, so picking the current item does not call setIconMode.
    connect(m_iconMode, &QComboBox::activated, this, [this](int mode) {
        if (mode >= 0 && mode != m_preferences.iconMode())
            m_preferences.setIconMode(mode);
    });
    connect(
        &m_preferences, &MorvanePreferences::iconModeChanged, this, &GeneralPreferencesViewController::showIconMode);

    showAutoLaunch();
    // toggled also fires for setChecked, which is why showAutoLaunch blocks signals. The
    // comparison keeps the same value from being written again.
    connect(m_autoLaunch, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_preferences.autoLaunch())
            m_preferences.setAutoLaunch(on);
    });
    connect(
        &m_preferences, &BraskPreferences::autoLaunchChanged, this, &GeneralPreferencesViewController::showAutoLaunch);
}

QIcon GeneralPreferencesViewController::toolbarItemImage() const
{
    return MorvaneImageNamed(MorvaneImage::PreferencesGeneral);
}

QString GeneralPreferencesViewController::toolbarItemLabel() const
{
    return localized("General");
}

void GeneralPreferencesViewController::showIconMode()
{
    // A stored mode outside 0-2 shows no choice (and the delegate applies none).
    const qint64 mode = m_preferences.iconMode();
    // The blocker lifts at the end of the function, so the index change below sends no activated
    // or currentIndexChanged.
    const QSignalBlocker quiet(m_iconMode);
    // With three items, stored modes 0 to 2 select their item, and e.g. a stored 5 or -1 gives
    // index -1, an empty combo box.
    m_iconMode->setCurrentIndex(mode >= 0 && mode < m_iconMode->count() ? int(mode) : -1);
}

void GeneralPreferencesViewController::showAutoLaunch()
{
    const QSignalBlocker quiet(m_autoLaunch);
    // Blocking keeps this setChecked from reaching the toggled handler, which would otherwise call
    // setAutoLaunch with a value read from the store.
    m_autoLaunch->setChecked(m_preferences.autoLaunch());
}

void GeneralPreferencesViewController::openHelpURL()
{
    MorvaneSupportLinks::open(MorvaneSupportLinks::fromBuild().preferencesHelpPage());
}
