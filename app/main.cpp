#include "app/AppDelegate.h"
#include "app/MorvaneProcess.h"
#include "app/MorvaneQuitSignals.h"
#include "app/MorvaneSingleInstance.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// A later launch: the running process shows its window, and this one ends.
int handOffToRunningInstance(int argc, char **argv, MorvaneSingleInstance &instance)
{
    QCoreApplication application(argc, argv);
    switch (instance.handOff(AppDelegate::ShowRequest)) {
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

    MorvaneSingleInstance instance;
    if (instance.acquire() == MorvaneSingleInstance::Role::Later)
        return handOffToRunningInstance(argc, argv, instance);

    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("morvane"));

    AppDelegate delegate;
    MorvaneQuitSignals quitSignals([&delegate] { delegate.quit(); });
    delegate.applicationDidFinishLaunching();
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
