#pragma once

#include "app/mainwindow/MainWindowActions.h"
#include "app/toolkit/MorvaneSupportLinks.h"
#include "app/toolkit/TvMenuDescription.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <utility>

// What the application's menus show, taken each time a menu is about to show.
struct MorvaneApplicationMenuState
{
    // The main window's actions that the File menu offers too.
    MainWindowActionState window;
    // The names of the tunnels selected in the main window's table, in row order.
    QStringList selectedNames;
    // Whether the store holds any tunnel: the turn-all items need one.
    bool hasTunnels = false;
    // Each smart group's name and search text, in list order.
    QList<std::pair<QString, QString>> smartGroups;
    MorvaneSupportLinks links;
};

// What the items do.
struct MorvaneApplicationMenuActions
{
    std::function<void(MainWindowAction)> windowAction;
    std::function<void()> importPrivateKey;
    std::function<void()> openPreferences;
    std::function<void()> openAbout;
    std::function<void()> turnOnAllTunnels;
    std::function<void()> turnOffAllTunnels;
    std::function<void()> closeWindow;
    std::function<void()> quit;
    std::function<void(const QString &searchText)> goToSmartGroup;
    std::function<void(const QUrl &)> openUrl;
};

// The menus of the main window's menu bar, as data: File, "Go to Smart Group" and Help.
namespace MorvaneApplicationMenus {

inline const QString FileMenuName = QStringLiteral("fileMenu");
inline const QString GoToSmartGroupMenuName = QStringLiteral("goToSmartGroupMenu");
inline const QString HelpMenuName = QStringLiteral("helpMenu");

// The support site's pages the Help menu opens.
inline const QString HelpPath = QStringLiteral("/knowledge_base/categories/morvane-guides");
inline const QString PrivacyPolicyPath = QStringLiteral("/knowledge_base/topics/security-and-privacy");
inline const QString WhatsNewPath = QStringLiteral("/knowledge_base/topics/whats-new");

QList<TvMenuDescription> describe(const MorvaneApplicationMenuState &state, const MorvaneApplicationMenuActions &run);

} // namespace MorvaneApplicationMenus
