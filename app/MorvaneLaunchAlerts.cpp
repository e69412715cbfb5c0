/*
 * Turns a failure to reach, or to serve, the single-instance socket into an alert with a message,
 * a reason and advice. For a failed hand-off, the reason joins the socket's error text to a
 * sentence, chosen by the request, that says what was left undone.
 */
#include "app/MorvaneLaunchAlerts.h"

#include "app/AppDelegate.h"

namespace {

// Two wordings per request: one for a refusal and one for a running Morvane that has not answered.
struct Undone
{
    QString refused; // what a refusal left undone
    QString pending; // what has not happened yet: a Morvane that does not answer now may read the request later
};

// Any request but the two turn-all ones, "show" included, gets the window wording.
Undone undone(const QString &request)
{
    if (request == AppDelegate::TurnAllOnRequest)
        return {QStringLiteral("No tunnel was turned on."), QStringLiteral("It has not turned the tunnels on.")};
    if (request == AppDelegate::TurnAllOffRequest)
        return {
            QStringLiteral("The tunnels were not turned off."), QStringLiteral("It has not turned the tunnels off.")};
    return {QStringLiteral("Its window was not shown."), QStringLiteral("It has not shown its window.")};
}

// What could not be done, why, and what to do, as the program tells every refusal.
TvAlert launchAlert(const QString &message, const QString &why, const QString &whatToDo)
{
    // Every alert here carries the domain "Morvane.Launch" and code 1, so they differ only in
    // their text.
    return TvAlert::withReason(message, TvError::make(QStringLiteral("Morvane.Launch"), 1, why, whatToDo));
}

} // namespace

TvAlert MorvaneHandOffFailedAlert(MorvaneSingleInstance::HandOff outcome, const QString &request, const QString &reason)
{
    // Refused means the running process answered with something other than "done". Any other
    // outcome gets the not-answering wording, whose "pending" sentence leaves open that the
    // request is still carried out later.
    if (outcome == MorvaneSingleInstance::HandOff::Refused)
        return launchAlert(QStringLiteral("The running Morvane refused the request."),
            QStringLiteral("%1 %2").arg(reason, undone(request).refused),
            QStringLiteral("It may be another version of Morvane: quit it, then start Morvane again."));
    return launchAlert(QStringLiteral("Morvane is already running but does not answer."),
        QStringLiteral("%1 %2").arg(reason, undone(request).pending),
        QStringLiteral("If it stays this way, end the running Morvane (with your desktop's system monitor, for "
                       "example), then start Morvane again."));
}

TvAlert MorvaneUnreachableAlert(const QString &socketPath, const QString &reason)
{
    // The socket path and the reason are filled into the reason text in that order.
    return launchAlert(QStringLiteral("Starting Morvane again will not reach this Morvane."),
        QStringLiteral("Morvane could not serve %1: %2. Until it is restarted, starting Morvane again, and Turn All "
                       "On and Turn All Off of the desktop entry, end with a message instead of reaching it.")
            .arg(socketPath, reason),
        QStringLiteral("Quit Morvane and start it again."));
}
