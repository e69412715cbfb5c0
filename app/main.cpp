#include "app/AppDelegate.h"
#include "app/MorvaneLaunchArguments.h"
#include "app/MorvaneProcess.h"
#include "app/MorvaneQuitSignals.h"
#include "app/MorvaneSingleInstance.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// A later launch: the running process carries out the request (shows its window, or turns every tunnel on
// or off), and this one ends.
int handOffToRunningInstance(int argc, char **argv, MorvaneSingleInstance &instance, const QString &request)
{
    QCoreApplication application(argc, argv);
    switch (instance.handOff(request)) {
    case MorvaneSingleInstance::HandOff::Done:
        return EXIT_SUCCESS;
    case MorvaneSingleInstance::HandOff::Refused:
        std::fputs("The running Morvane refused the request.\n", stderr);
        break;
    case MorvaneSingleInstance::HandOff::NoAnswer:
        std::fputs("Morvane is already running but does not answer.\n", stderr);
        break;
    }
    return EXIT_FAILURE;
}

} // namespace

int main(int argc, char **argv)
{
    MorvanePrepareProcess();

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const std::optional<QString> request = MorvaneLaunchRequest(arguments);
    if (!request) {
        std::fputs("Choose one of --turn-all-on and --turn-all-off.\n", stderr);
        return EXIT_FAILURE;
    }

    MorvaneSingleInstance instance;
    if (instance.acquire() == MorvaneSingleInstance::Role::Later)
        return handOffToRunningInstance(argc, argv, instance, *request);

    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("morvane"));

    AppDelegate delegate;
    MorvaneQuitSignals quitSignals([&delegate] { delegate.quit(); });
    delegate.applicationDidFinishLaunching();
    delegate.handleRequestAfterLaunch(*request);
    instance.listen([&delegate](const QString &request) { return delegate.handleRequest(request); });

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
