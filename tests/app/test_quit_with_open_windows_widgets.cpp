// Quitting while something is open: the program launched as `morvane` launches (the real tunnel sheet,
// the real preferences window), one window, sheet, question or popover is opened, and SIGTERM ends the
// run the way it ends the program (the quit signals, the end of the event loop, the termination
// sequence). Each case runs in a process of its own, as each quit ends a process; a completion that ran
// into a window being destroyed shows as a sanitizer report and a failed exit.
#include "app/AppDelegate.h"
#include "app/MorvaneProcess.h"
#include "app/MorvaneQuitSignals.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/MainWindowSearchController.h"
#include "app/store/MorvanePreferences.h"
#include "forwarding/MorvaneController.h"
#include "tests/support/QtWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QSet>
#include <QTableView>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// Exit codes of a case's process besides 0 (a clean quit); a sanitizer report exits with 1.
constexpr int NothingOpened = 3;
constexpr int LoopFailed = 4;

struct OpenWindow
{
    const char *name;
    // Opens the window, sheet, question or popover on the launched program.
    std::function<void(AppDelegate &delegate, MainWindowController &window)> open;
};

void PrintTo(const OpenWindow &what, std::ostream *out)
{
    *out << what.name;
}

QSet<QWidget *> visibleTopLevels()
{
    QSet<QWidget *> shown;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            shown.insert(widget);
    return shown;
}

// A loopback port nobody listens on.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

void focusFirstRow(MainWindowController &window)
{
    QTableView *table = window.tunnelsTableView();
    table->selectRow(0);
    table->setFocus();
}

// The launch, the opening, SIGTERM and the termination sequence, as in the program's main().
[[noreturn]] void launchOpenAndQuit(const OpenWindow &what)
{
    MorvanePrepareProcess();
    MorvanePreferences &preferences = MorvanePreferences::sharedPreferences();
    preferences.setShowUpgradeNotes(false);
    preferences.updateModelVersionNumber();
    auto tunnel = std::make_shared<MorvaneController>();
    tunnel->setName(QStringLiteral("web"));
    tunnel->setSsh_host(QStringLiteral("127.0.0.1"));
    tunnel->setSsh_port(closedPort());
    tunnel->setSsh_user(QStringLiteral("me"));
    preferences.setAllTunnels({tunnel});
    preferences.setTunnels({tunnel});

    AppDelegate delegate;
    MorvaneQuitSignals quitSignals([&delegate] { delegate.quit(); });
    delegate.applicationDidFinishLaunching();
    MainWindowController &window = *delegate.mainWindowController();
    bool loaded = false;
    QObject::connect(&window, &MainWindowController::didFinishLoading, [&loaded] { loaded = true; });
    if (!waitUntil([&] { return loaded; }))
        std::_Exit(NothingOpened);

    const QSet<QWidget *> before = visibleTopLevels();
    what.open(delegate, window);
    if (!waitUntil([&] { return !(visibleTopLevels() - before).isEmpty(); }))
        std::_Exit(NothingOpened);

    QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    std::fflush(nullptr);
    // Without the process's global teardown, which a test process shares with the tests around it.
    std::_Exit(status == 0 ? EXIT_SUCCESS : LoopFailed);
}

class QuitWithOpenWindow : public testing::TestWithParam<OpenWindow>
{ };

TEST_P(QuitWithOpenWindow, EndsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(launchOpenAndQuit(GetParam()), testing::ExitedWithCode(EXIT_SUCCESS), "");
}

const OpenWindow openWindows[] = {
    {"EditSheet",
        [](AppDelegate &, MainWindowController &window) {
            focusFirstRow(window);
            window.runAction(MainWindowAction::Edit);
        }},
    {"AddSheet", [](AppDelegate &, MainWindowController &window) { window.runAction(MainWindowAction::Add); }},
    {"DuplicateSheet",
        [](AppDelegate &, MainWindowController &window) {
            focusFirstRow(window);
            window.runAction(MainWindowAction::Duplicate);
        }},
    {"DeleteQuestion",
        [](AppDelegate &, MainWindowController &window) {
            focusFirstRow(window);
            window.runAction(MainWindowAction::Delete);
        }},
    {"LogPopover",
        [](AppDelegate &, MainWindowController &window) {
            focusFirstRow(window);
            window.window()->findChild<QAbstractButton *>(QStringLiteral("showLogButton"))->click();
        }},
    {"SmartGroupSheet",
        [](AppDelegate &, MainWindowController &window) { window.searchController()->newSmartGroup(); }},
    {"PreferencesWindow", [](AppDelegate &delegate, MainWindowController &) { delegate.openPreferencesWindow(); }},
    {"PreferencesWindowAndEditSheet",
        [](AppDelegate &delegate, MainWindowController &window) {
            delegate.openPreferencesWindow();
            focusFirstRow(window);
            window.runAction(MainWindowAction::Edit);
        }},
};

INSTANTIATE_TEST_SUITE_P(Quit, QuitWithOpenWindow, testing::ValuesIn(openWindows),
    [](const testing::TestParamInfo<OpenWindow> &info) { return std::string(info.param.name); });

} // namespace
