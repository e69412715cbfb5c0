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

// A later launch: the running process carries out the request (shows its window, or turns every tunnel on
// or off), and this one ends. When it does not, the person is told: on the standard error, and in a window
// when there can be one (started from a desktop launcher, nobody reads the standard error).
int handOffToRunningInstance(MorvaneSingleInstance &instance, const QString &request)
{
    const MorvaneSingleInstance::HandOff outcome = instance.handOff(request);
    if (outcome == MorvaneSingleInstance::HandOff::Done)
        return EXIT_SUCCESS;
    const TvAlert alert = MorvaneHandOffFailedAlert(outcome, request, instance.errorString());
    std::fprintf(stderr, "%s\n%s\n", qUtf8Printable(alert.messageText), qUtf8Printable(alert.informativeText));
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        TvQtAlertRunner().runModal(alert);
    return EXIT_FAILURE;
}

} // namespace

int main(int argc, char **argv)
{
    MorvanePrepareProcess();
    // Every window of the process, a later launch's alert included, belongs to the desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("morvane"));

    // Qt takes its own options (-platform, -style, -display...) out of the arguments when it makes the GUI
    // application object, so that object comes first wherever windows can be shown, and only what Qt left
    // is read as Morvane's. Without a display a core application, which takes none of Qt's options, is
    // enough to hand a request to the running Morvane (a script turning the tunnels off, say).
    std::unique_ptr<QCoreApplication> application;
    if (MorvaneCanShowWindows(argumentsOf(argc, argv)))
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);

    QString refusal;
    const std::optional<QString> request = MorvaneLaunchRequest(QCoreApplication::arguments(), &refusal);
    if (!request) {
        std::fprintf(stderr, "morvane: %s\n%s\n", qUtf8Printable(refusal), qUtf8Printable(MorvaneUsage));
        return UsageStatus;
    }

    MorvaneSingleInstance instance;
    if (instance.acquire() == MorvaneSingleInstance::Role::Later)
        return handOffToRunningInstance(instance, *request);

    if (!qobject_cast<QApplication *>(application.get())) {
        // No display named: Qt tries its default platform and says why it cannot start, as it always did.
        application.reset();
        application = std::make_unique<QApplication>(argc, argv);
    }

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
