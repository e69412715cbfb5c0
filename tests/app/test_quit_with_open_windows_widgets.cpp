// Quitting while something is open: the program launched as `morvane` launches (the real tunnel sheet,
// the real preferences window), one window, sheet, question or popover is opened, and SIGTERM ends the
// run the way it ends the program (the quit signals, the end of the event loop, the termination
// sequence). Each case runs in a process of its own, as each quit ends a process; a completion that ran
// into a window being destroyed shows as a sanitizer report and a failed exit. Text typed in the detail
// pane when the quit comes is stored.
#include "app/AppDelegate.h"
#include "app/MorvaneProcess.h"
#include "app/MorvaneQuitSignals.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/MainWindowSearchController.h"
#include "app/mainwindow/TunnelDetailPane.h"
#include "app/mainwindow/TunnelOverviewView.h"
#include "app/store/MorvanePreferences.h"
#include "forwarding/MorvaneController.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "tests/support/QtWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QSet>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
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
constexpr int NeverQuit = 5;
constexpr int WrongOutcome = 6;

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

// The launch as in the program's main(), over a store with one tunnel; answers once the main window has
// loaded, and ends the process when it does not.
MainWindowController &launch(AppDelegate &delegate)
{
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

    delegate.applicationDidFinishLaunching();
    MainWindowController &window = *delegate.mainWindowController();
    bool loaded = false;
    QObject::connect(&window, &MainWindowController::didFinishLoading, [&loaded] { loaded = true; });
    if (!waitUntil([&] { return loaded; }))
        std::_Exit(NothingOpened);
    return window;
}

// `quit` from the event loop, then the termination sequence as in the program's main(). The process ends
// with EXIT_SUCCESS when both ran and `afterwards` (if any) holds.
[[noreturn]] void quitAndEnd(AppDelegate &delegate, std::function<void()> quit, std::function<bool()> afterwards = {})
{
    QTimer::singleShot(0, std::move(quit));
    // A quit that never comes fails the case instead of hanging it.
    QTimer::singleShot(std::chrono::seconds(60), [] { std::_Exit(NeverQuit); });
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    const bool held = !afterwards || afterwards();
    std::fflush(nullptr);
    // Without the process's global teardown, which a test process shares with the tests around it.
    std::_Exit(status != 0 ? LoopFailed : held ? EXIT_SUCCESS : WrongOutcome);
}

void sigterm()
{
    ::kill(::getpid(), SIGTERM);
}

// The launch, the opening, SIGTERM and the termination sequence, as in the program's main().
[[noreturn]] void launchOpenAndQuit(const OpenWindow &what)
{
    MorvanePrepareProcess();
    AppDelegate delegate;
    MorvaneQuitSignals quitSignals([&delegate] { delegate.quit(); });
    MainWindowController &window = launch(delegate);

    const QSet<QWidget *> before = visibleTopLevels();
    what.open(delegate, window);
    if (!waitUntil([&] { return !(visibleTopLevels() - before).isEmpty(); }))
        std::_Exit(NothingOpened);
    quitAndEnd(delegate, sigterm);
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

// ---------------------------------------------------------------- typing at quit

struct QuitWay
{
    const char *name;
    // Ends the run while the detail pane's name field has the keyboard.
    std::function<void(QLineEdit *focused)> quit;
};

void PrintTo(const QuitWay &way, std::ostream *out)
{
    *out << way.name;
}

// A name and a comment typed in the detail pane, the name field still holding the keyboard (so neither edit
// has finished), then the quit: both are in the settings file when the process ends.
[[noreturn]] void launchTypeAndQuit(const QuitWay &way)
{
    MorvanePrepareProcess();
    AppDelegate delegate;
    MorvaneQuitSignals quitSignals([&delegate] { delegate.quit(); });
    MainWindowController &window = launch(delegate);
    focusFirstRow(window);
    QLineEdit *name = window.detailPane()->overviewView()->tunnelNameTextField();
    QLineEdit *comment = window.detailPane()->overviewView()->tunnelCommentTextField();
    window.window()->activateWindow();
    name->setFocus(Qt::OtherFocusReason);
    if (!waitUntil([&] { return QApplication::focusWidget() == name; }))
        std::_Exit(NothingOpened);
    comment->selectAll();
    QTest::keyClicks(comment, QStringLiteral("typed comment"));
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("typed name"));
    if (QApplication::focusWidget() != name || name->text() != QStringLiteral("typed name")
        || comment->text() != QStringLiteral("typed comment"))
        std::_Exit(NothingOpened);

    quitAndEnd(
        delegate, [&way, name] { way.quit(name); },
        [] {
            const QString stored = TvUserDefaults(TvUserDefaults::standardUserDefaults().filePath())
                                       .value(QStringLiteral("tunnels"))
                                       .toString();
            std::fprintf(stderr, "stored tunnels: %s\n", qUtf8Printable(stored));
            return stored.contains(QStringLiteral("\"typed name\""))
                && stored.contains(QStringLiteral("\"typed comment\""));
        });
}

class TypingAtQuit : public testing::TestWithParam<QuitWay>
{ };

TEST_P(TypingAtQuit, IsStored)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(launchTypeAndQuit(GetParam()), testing::ExitedWithCode(EXIT_SUCCESS), "");
}

const QuitWay quitWays[] = {
    {"Sigterm", [](QLineEdit *) { sigterm(); }},
    {"QuitShortcut", [](QLineEdit *focused) { QTest::keyClick(focused, Qt::Key_Q, Qt::ControlModifier); }},
};

INSTANTIATE_TEST_SUITE_P(Quit, TypingAtQuit, testing::ValuesIn(quitWays),
    [](const testing::TestParamInfo<QuitWay> &info) { return std::string(info.param.name); });

} // namespace
