// The host-key decision of a tunnel: the server's key against the stored known hosts, with the user's
// answers for a new host, a changed key and a changed address.
#include "platform/tvkit/TvKit.h"
#include "session/BraskPreferences.h"
#include "session/BraskSessionController.h"

std::shared_ptr<BraskKnownHostModel> BraskSessionController::knownHost() const
{
    return BraskPreferences::sharedPreferences().getKnownHost(ssh_host(), quint16(ssh_port()));
}

namespace {

QString ipSuffix(const std::shared_ptr<BraskKnownHostModel> &known, const QString &host)
{
    if (!known)
        return {};
    const QString ip = known->host_ip();
    return !ip.isEmpty() && ip != host ? QStringLiteral(" (%1)").arg(ip) : QString();
}

} // namespace

QString BraskSessionController::sshHostNotation() const
{
    const QString host = ssh_host();
    return TvKitGetHostNotation(host, quint16(ssh_port())) + ipSuffix(knownHost(), host);
}

QString BraskSessionController::sshHostNotationWithoutPort() const
{
    const QString host = ssh_host();
    return host + ipSuffix(knownHost(), host);
}

bool BraskSessionController::shouldConnectWithHostKey(
    const std::shared_ptr<BraskSession> &session, const std::shared_ptr<BraskHostKeyParser> &hostKey)
{
    if (!hostKey || !isAttemptGoingOn(session))
        return false;
    const auto profile = attemptProfile();
    auto &preferences = BraskPreferences::sharedPreferences();
    const auto stored = preferences.getKnownHost(profile->ssh_host(), quint16(profile->ssh_port()));

    // Questions change a copy; the stored entry changes only once everything was accepted. A key that
    // could not be stored is not trusted: the tunnel was turned off while the user answered (the answer
    // is for an attempt that is over), or the application quits.
    auto storeWithNotices = [&](const std::shared_ptr<BraskKnownHostModel> &entry, bool isNew) {
        return onMainForLiveAttempt(session, [&] {
            if (isNew)
                preferences.addKnownHost(entry);
            else
                preferences.updateKnownHost(entry);
            Q_EMIT knownHostChanged();
            Q_EMIT sshHostNotationChanged();
        });
    };

    if (stored) {
        auto candidate = stored->copyAs<BraskKnownHostModel>();
        if (profile->shouldCheckHostIP() && !candidate->shouldUpdateHostIP(session->hostIP(), this)) {
            logError(QStringLiteral("Failed to renew the '%1' IP address to '%2'")
                         .arg(candidate->description(), session->hostIP()));
            return false;
        }
        if (!candidate->shouldUpdateHostKey(*hostKey, this)) {
            logError(QStringLiteral("Failed to renew the %1 host key '%2' for '%3'")
                         .arg(hostKey->typeName(), hostKey->fingerprint(), candidate->description()));
            return false;
        }
        return storeWithNotices(candidate, false);
    }

    auto candidate = BraskKnownHostModel::initWithHostName(session->host(), session->port(), session->hostIP());
    if (!candidate->shouldAcceptHostKey(*hostKey, this)) {
        logError(QStringLiteral("Failed to add the %1 host key for '%2' to the list of known hosts")
                     .arg(hostKey->typeName(), candidate->description()));
        return false;
    }
    if (!storeWithNotices(candidate, true))
        return false;
    logWarn(QStringLiteral("Permanently added the %1 host key '%2' for '%3' to the list of known hosts")
                .arg(hostKey->typeName(), hostKey->fingerprint(), candidate->description()));
    return true;
}
