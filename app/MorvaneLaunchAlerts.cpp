#include "app/MorvaneLaunchAlerts.h"

#include "app/AppDelegate.h"

namespace {

struct Undone
{
    QString refused; // what a refusal left undone
    QString pending; // what has not happened yet: a Morvane that does not answer now may read the request later
};

Undone undone(const QString &request)
{
    if (request == AppDelegate::TurnAllOnRequest)
        return {QStringLiteral("No tunnel was turned on."), QStringLiteral("It has not turned the tunnels on.")};
    if (request == AppDelegate::TurnAllOffRequest)
        return {
            QStringLiteral("The tunnels were not turned off."), QStringLiteral("It has not turned the tunnels off.")};
    return {QStringLiteral("Its window was not shown."), QStringLiteral("It has not shown its window.")};
}

TvAlert launchAlert(const QString &message, const QString &informative)
{
    return TvAlert::withError(TvError::make(QStringLiteral("Morvane.Launch"), 1, message, informative));
}

} // namespace

TvAlert MorvaneHandOffFailedAlert(MorvaneSingleInstance::HandOff outcome, const QString &request, const QString &reason)
{
    if (outcome == MorvaneSingleInstance::HandOff::Refused)
        return launchAlert(QStringLiteral("The running Morvane refused the request."),
            QStringLiteral("%1 %2 It may be another version of Morvane: quit it, then start Morvane again.")
                .arg(reason, undone(request).refused));
    return launchAlert(QStringLiteral("Morvane is already running but does not answer."),
        QStringLiteral("%1 %2 If it stays this way, end the running Morvane (with your desktop's system monitor, "
                       "for example), then start Morvane again.")
            .arg(reason, undone(request).pending));
}

TvAlert MorvaneUnreachableAlert(const QString &socketPath, const QString &reason)
{
    return launchAlert(QStringLiteral("Starting Morvane again will not reach this Morvane."),
        QStringLiteral("Morvane could not serve %1: %2. Until it is restarted, starting Morvane again, Turn All On "
                       "and Turn All Off of the desktop entry end with a message instead of reaching it. Quit "
                       "Morvane and start it again.")
            .arg(socketPath, reason));
}
