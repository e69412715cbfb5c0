// The status item's icon timer on a stepped clock, and the icon modes: the window at launch and the status
// item as the stored mode changes.
#include "app/mainwindow/MainWindowController.h"
#include "app/status/MorvaneIconMode.h"
#include "app/status/MorvaneStatusController.h"
#include "app/status/MorvaneStatusItem.h"
#include "app/store/MorvanePreferences.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/widgets/TvSteppedTimer.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Frame = StatusIconFrame;

// The store is kept in a temporary file and holds two tunnels, also kept in tunnels. Tests change
// the status codes on these same objects and expect the status item to see the change.
class StatusItemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        defaults = std::make_unique<TvUserDefaults>(dir.path() + "/Morvane.conf");
        store = std::make_unique<MorvanePreferences>(defaults.get(), &passwords);
        for (const char *name : {"one", "two"}) {
            auto tunnel = std::make_shared<MorvaneController>();
            tunnel->setName(QString::fromLatin1(name));
            tunnels << tunnel;
        }
        store->setAllTunnels(tunnels);
    }

    QTemporaryDir dir;
    std::unique_ptr<TvUserDefaults> defaults;
    MemoryProxyPasswordStore passwords;
    std::unique_ptr<MorvanePreferences> store;
    MorvaneTunnelList tunnels;
};

// Busy advances Busy2, Busy3, Busy4 and wraps to Busy2, entering at Busy2 from Idle or Connected.
// Connected and idle jump to their own frame, and an unknown state such as 7 or -1 keeps the frame
// shown.
TEST(StatusIconFrames, NextFrameTable)
{
    const struct
    {
        Frame shown;
        int state;
        Frame next;
    } rows[] = {
        {Frame::Idle, TunnelTaskManger::StatusBusy, Frame::Busy2},
        {Frame::Connected, TunnelTaskManger::StatusBusy, Frame::Busy2},
        {Frame::Busy2, TunnelTaskManger::StatusBusy, Frame::Busy3},
        {Frame::Busy3, TunnelTaskManger::StatusBusy, Frame::Busy4},
        {Frame::Busy4, TunnelTaskManger::StatusBusy, Frame::Busy2},
        {Frame::Busy3, TunnelTaskManger::StatusConnected, Frame::Connected},
        {Frame::Connected, TunnelTaskManger::StatusConnected, Frame::Connected},
        {Frame::Busy4, TunnelTaskManger::StatusIdle, Frame::Idle},
        {Frame::Busy3, 7, Frame::Busy3},
        {Frame::Connected, -1, Frame::Connected},
    };
    for (const auto &row : rows)
        EXPECT_EQ(nextStatusIconFrame(row.shown, row.state), row.next) << int(row.shown) << " " << row.state;
}

TEST_F(StatusItemTest, FramesFollowTheTunnelsTickByTick)
{
    // The raw pointer is taken before ownership moves into the item, and it stays valid while the
    // item lives.
    auto owned = std::make_unique<TvSteppedTimer>();
    TvSteppedTimer *clock = owned.get();
    MorvaneStatusItem item(*store, std::move(owned), [](StatusMenuAction, const QString &) {});
    QSignalSpy changes(&item, &MorvaneStatusItem::frameChanged);

    // Installed: idle image first, the timer at 500 ms.
    EXPECT_EQ(item.frame(), Frame::Idle);
    EXPECT_TRUE(clock->isActive());
    EXPECT_EQ(clock->interval(), std::chrono::milliseconds(500));
    EXPECT_EQ(item.trayIcon()->toolTip(), QGuiApplication::applicationDisplayName());
    EXPECT_FALSE(item.trayIcon()->icon().isNull());

    // Each step fires the timer once and records the frame after it. step() returning true shows
    // the timer was still installed.
    const auto stepAndRead = [&](int ticks) {
        QList<Frame> shown;
        for (int i = 0; i < ticks; ++i) {
            EXPECT_TRUE(clock->step());
            shown << item.frame();
        }
        return shown;
    };

    // All idle: nothing is set.
    EXPECT_EQ(stepAndRead(2), QList<Frame>({Frame::Idle, Frame::Idle}));
    // No frameChanged is emitted when a tick leaves the frame unchanged.
    EXPECT_EQ(changes.size(), 0);

    // One connecting (status 3): the animation 2, 3, 4, 2, ...
    tunnels[0]->setStatusCode(3);
    // Every tick of the animation changes the frame, so 5 ticks give 5 signals.
    EXPECT_EQ(stepAndRead(5), QList<Frame>({Frame::Busy2, Frame::Busy3, Frame::Busy4, Frame::Busy2, Frame::Busy3}));
    EXPECT_EQ(changes.size(), 5);

    // Busy wins over connected.
    tunnels[1]->setStatusCode(6);
    // With one tunnel busy and one connected, the animation continues from Busy3 to Busy4 rather
    // than showing Connected.
    EXPECT_EQ(stepAndRead(1), QList<Frame>({Frame::Busy4}));

    // All connected: set once, then left alone.
    tunnels[0]->setStatusCode(6);
    const auto before = changes.size();
    EXPECT_EQ(stepAndRead(3), QList<Frame>({Frame::Connected, Frame::Connected, Frame::Connected}));
    // Only the first tick changes Busy4 to Connected, giving one signal.
    EXPECT_EQ(changes.size(), before + 1);

    // Waiting (1) and retrying (8) are busy too; off (0) and failed (9) are idle.
    tunnels[0]->setStatusCode(8);
    EXPECT_EQ(stepAndRead(1), QList<Frame>({Frame::Busy2}));
    tunnels[0]->setStatusCode(9);
    tunnels[1]->setStatusCode(0);
    EXPECT_EQ(stepAndRead(2), QList<Frame>({Frame::Idle, Frame::Idle}));
    // Busy2, then Idle, add two more signals. The second Idle repeats the frame and adds none, so
    // the total is before + 3.
    EXPECT_EQ(changes.size(), before + 3);

    // The item stops its timer and removes it; starting it again is harmless.
    item.fireRollImageTimer();
    // Firing an already running timer does not count as another start.
    EXPECT_EQ(clock->starts(), 1);
    item.invalidateRollImageTimer();
    // After invalidation the stepped clock no longer fires, and firing again restarts it as a
    // second start.
    EXPECT_FALSE(clock->step());
    item.fireRollImageTimer();
    EXPECT_EQ(clock->starts(), 2);
}

TEST_F(StatusItemTest, TheMenuIsRebuiltEachTimeItOpens)
{
    // This item's stepped timer is never stepped; only the menu is under test.
    MorvaneStatusItem item(*store, std::make_unique<TvSteppedTimer>(), [](StatusMenuAction, const QString &) {});
    ASSERT_NE(item.menu(), nullptr);
    EXPECT_EQ(item.trayIcon()->contextMenu(), item.menu());
    EXPECT_GE(item.menu()->minimumWidth(), 256);
    // aboutToShow is emitted directly, so the menu is rebuilt without being shown. Tunnel entries
    // are the actions whose object name is "tunnelItem", one for each stored tunnel.
    Q_EMIT item.menu()->aboutToShow();
    EXPECT_EQ(item.menu()->findChildren<QAction *>(QStringLiteral("tunnelItem")).size(), 2);
    auto third = std::make_shared<MorvaneController>();
    third->setName(QStringLiteral("three"));
    store->setAllTunnels(tunnels + MorvaneTunnelList{third});
    Q_EMIT item.menu()->aboutToShow();
    EXPECT_EQ(item.menu()->findChildren<QAction *>(QStringLiteral("tunnelItem")).size(), 3);
}

TEST(IconModes, LaunchWindowTable)
{
    using MorvaneIconMode::LaunchWindow;
    const struct
    {
        qint64 mode;
        bool hasTunnels;
        bool tray;
        LaunchWindow expected;
    } rows[] = {
        {0, true, true, LaunchWindow::Show},
        {0, false, false, LaunchWindow::Show},
        {1, true, true, LaunchWindow::ShowThenClose},
        {1, false, true, LaunchWindow::Show},
        // Without a tray the window is the only way back.
        {1, true, false, LaunchWindow::Show},
        {2, true, true, LaunchWindow::Show},
        {2, true, false, LaunchWindow::Show},
        {3, true, true, LaunchWindow::None},
        {-1, false, true, LaunchWindow::None},
    };
    for (const auto &row : rows)
        EXPECT_EQ(MorvaneIconMode::launchWindow(row.mode, row.hasTunnels, row.tray), row.expected)
            << row.mode << row.hasTunnels << row.tray;
}

TEST(IconModes, StatusItemChangeTable)
{
    using MorvaneIconMode::StatusItemChange;
    const struct
    {
        qint64 mode;
        bool hasItem;
        StatusItemChange expected;
    } rows[] = {
        {0, false, StatusItemChange::Keep},
        {0, true, StatusItemChange::Remove},
        {1, false, StatusItemChange::Install},
        {1, true, StatusItemChange::Keep},
        {2, false, StatusItemChange::Install},
        {2, true, StatusItemChange::Keep},
        {3, false, StatusItemChange::Keep},
        {3, true, StatusItemChange::Keep},
    };
    for (const auto &row : rows)
        EXPECT_EQ(MorvaneIconMode::statusItemChange(row.mode, row.hasItem), row.expected) << row.mode << row.hasItem;
}

// The controller over a real main window and store.
class IconModeController : public StatusItemTest
{
protected:
    void launch(qint64 storedMode, bool tray)
    {
        // The mode is stored before the window and controller are built. Tray availability and the
        // timer factory are set before applicationDidFinishLaunching, so the launch decision uses
        // them.
        store->setIconMode(storedMode);
        window = std::make_unique<MainWindowController>(&queue, store.get());
        controller = std::make_unique<MorvaneStatusController>(
            *store, &queue, window.get(), MorvaneStatusApplication{[this] { window->showWindow(); }, [] {}, [] {}});
        controller->setSystemTrayAvailable([tray] { return tray; });
        controller->setTimerFactory([this] {
            auto timer = std::make_unique<TvSteppedTimer>();
            // Records every timer the controller makes, so tests can count installs and check
            // starts.
            timers << timer.get();
            return timer;
        });
        controller->applicationDidFinishLaunching();
    }

    // A window counts as visible only once it has been loaded and its window is shown.
    bool windowVisible() const { return window->isWindowLoaded() && window->window()->isVisible(); }

    TunnelTaskManger queue;
    std::unique_ptr<MainWindowController> window;
    std::unique_ptr<MorvaneStatusController> controller;
    QList<TvSteppedTimer *> timers;
};

TEST_F(IconModeController, LaunchTable)
{
    const struct
    {
        const char *name;
        qint64 mode;
        bool tunnels;
        bool tray;
        bool windowShown;
        bool statusItem;
    } rows[] = {
        {"mode 0", 0, true, true, true, false},
        {"mode 1 with tunnels", 1, true, true, false, true},
        {"mode 1 without tunnels", 1, false, true, true, true},
        {"mode 1 without a tray", 1, true, false, true, true},
        {"mode 2", 2, true, true, true, true},
        {"mode 3", 3, true, true, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The rows reuse one store, so each row sets its own tunnel list before launching.
        store->setAllTunnels(row.tunnels ? tunnels : MorvaneTunnelList{});
        launch(row.mode, row.tray);
        EXPECT_EQ(windowVisible(), row.windowShown);
        EXPECT_EQ(controller->statusItem() != nullptr, row.statusItem);
        if (row.mode == 1 && !row.windowShown) {
            // Loaded (its start-up follows on the event loop), then closed.
            EXPECT_TRUE(window->isWindowLoaded());
        }
        // The controller is released before the window it was given.
        controller.reset();
        window.reset();
    }
}

TEST_F(IconModeController, TransitionsFollowTheStoredModeLive)
{
    launch(0, true);
    EXPECT_EQ(controller->statusItem(), nullptr);

    // Changing the stored mode acts at once, with no relaunch. Mode 2 installs a visible item with
    // one running timer.
    store->setIconMode(2);
    MorvaneStatusItem *installed = controller->statusItem();
    ASSERT_NE(installed, nullptr);
    ASSERT_EQ(timers.size(), 1);
    EXPECT_TRUE(timers[0]->isActive());
    EXPECT_TRUE(installed->trayIcon()->isVisible());

    // 2 -> 1 -> 2 keeps the item and its running timer.
    store->setIconMode(1);
    store->setIconMode(2);
    // Moving from 2 to 1 and back keeps the same item and timer, started only once and still
    // firing.
    EXPECT_EQ(controller->statusItem(), installed);
    EXPECT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0]->starts(), 1);
    EXPECT_TRUE(timers[0]->step());

    // Another value changes nothing.
    store->setIconMode(7);
    EXPECT_EQ(controller->statusItem(), installed);

    // 0 removes it (and its timer) at once; 1 installs a new one with new images and a new timer.
    store->setIconMode(0);
    EXPECT_EQ(controller->statusItem(), nullptr);
    // The recorded timer belonged to the removed item, so the list is emptied before mode 1
    // installs a new one to be counted alone.
    timers.clear();
    store->setIconMode(1);
    ASSERT_NE(controller->statusItem(), nullptr);
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(controller->statusItem()->frame(), StatusIconFrame::Idle);
    // Changing modes never touches the window.
    EXPECT_TRUE(windowVisible());
}

} // namespace
