#include "app/AppDelegate.h"
#include "app/MorvaneLaunchAlerts.h"
#include "app/MorvaneLaunchArguments.h"
#include "app/MorvaneProcess.h"
#include "app/MorvaneQuitSignals.h"
#include "app/MorvaneSingleInstance.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/widgets/TvQtAlertRunner.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// A refused command line, as command-line programs report one.
constexpr int UsageStatus = 2;

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Qt ends the process when none of its platforms can start (a display that no longer exists: a terminal
// left from an ended X session). While a later launch tries to show why its hand-off failed, the person
// has been told on the standard error already, and Qt's own warnings say why no window opens: that ends
// as the failure it is, not as an abort with Qt's advice to reinstall.
void endQuietlyWhenQtCannotStart(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
    std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
}

// A later launch: the running process carries out the request (shows its window, or turns every tunnel on
// or off), and this one ends. The hand-off needs no window, so it works whether or not a display can be
// opened. When it does not work, the person is told: on the standard error, and in a window when there may
// be one (started from a desktop launcher, nobody reads the standard error).
int handOffToRunningInstance(
    MorvaneSingleInstance &instance, const QString &request, const QStringList &arguments, int &argc, char **argv)
{
    std::optional<TvAlert> alert;
    {
        const QCoreApplication application(argc, argv);
        const MorvaneSingleInstance::HandOff outcome = instance.handOff(request);
        if (outcome == MorvaneSingleInstance::HandOff::Done)
            return EXIT_SUCCESS;
        alert = MorvaneHandOffFailedAlert(outcome, request, instance.errorString());
    }
    std::fprintf(stderr, "%s\n%s\n", qUtf8Printable(alert->messageText), qUtf8Printable(alert->informativeText));
    if (MorvaneCanShowWindows(arguments)) {
        qInstallMessageHandler(endQuietlyWhenQtCannotStart);
        const QApplication application(argc, argv);
        qInstallMessageHandler(nullptr);
        TvQtAlertRunner().runModal(*alert);
    }
    return EXIT_FAILURE;
}

} // namespace

int main(int argc, char **argv)
{
    MorvanePrepareProcess();
    // Every window of the process, a later launch's alert included, belongs to the desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("morvane"));

    // Qt's own options (-display, -platform, -style...) are told apart from Morvane's here, before any
    // application object: a later launch hands its request over without the GUI application that would
    // take them out, and that needs a display.
    const QStringList arguments = argumentsOf(argc, argv);
    QString refusal;
    const std::optional<QString> request = MorvaneLaunchRequest(arguments, &refusal);
    if (!request) {
        std::fprintf(stderr, "morvane: %s\n%s\n", qUtf8Printable(refusal), qUtf8Printable(MorvaneUsage));
        return UsageStatus;
    }

    // Made once this process is the first; it outlives the instance's socket server, which needs it.
    std::unique_ptr<QApplication> application;
    MorvaneSingleInstance instance;
    if (instance.acquire() == MorvaneSingleInstance::Role::Later)
        return handOffToRunningInstance(instance, *request, arguments, argc, argv);

    // Without a display to open, Qt says why it cannot start and ends the process, as it always did.
    application = std::make_unique<QApplication>(argc, argv);

    AppDelegate delegate;
    MorvaneQuitSignals quitSignals([&delegate] { delegate.quit(); });
    delegate.applicationDidFinishLaunching();
    delegate.handleRequestAfterLaunch(*request);
    if (!instance.listen([&delegate](const QString &request) { return delegate.handleRequest(request); })) {
        // Every later launch would wait for an answer that never comes: the person learns it now, once the
        // event loop runs, in the question queue's turn.
        const TvAlert alert = MorvaneUnreachableAlert(instance.socketPath(), instance.errorString());
        QTimer::singleShot(0, &delegate, [&delegate, alert] { TvQuestionQueue::shared().ask(&delegate, alert); });
    }

    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    if (!delegate.engineFinalised()) {
        // Engine threads are still inside libssh after the bounded wait: tearing down the process's
        // globals under them would crash. Every setting was stored when it changed; end here.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
