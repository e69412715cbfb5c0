#pragma once

#include "platform/tvkit/TvError.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class BraskSession;
class BraskHostKeyParser;
class BraskChannel;

// What an engine session reports. Every operation is optional; the defaults are the safe answers.
// All of them run on the session's engine thread, one at a time; a handler may block (for a question
// to the user) and the session waits.
class BraskSessionDelegate
{
public:
    virtual ~BraskSessionDelegate() = default;

    // After key exchange, before any authentication packet. false ends the attempt with code 1.
    // Default: false, since nobody checked the key.
    virtual bool shouldConnectWithHostKey(
        const std::shared_ptr<BraskSession> &session, const std::shared_ptr<BraskHostKeyParser> &hostKey)
    {
        return false;
    }

    // The SSH connection is up (key exchange done); the host-key decision comes next.
    virtual void didConnectToHost(const std::shared_ptr<BraskSession> &session, const QString &host, quint16 port) { }

    // The server's pre-login banner, once per attempt.
    virtual void didReceiveIssueBanner(const std::shared_ptr<BraskSession> &session, const QString &text) { }

    // Asked once the server named the methods it allows, and again after each partial success. Start
    // one method with an authenticateBy... call on `session` from inside this call and return none; an
    // error ends the attempt with that error. Returning none without starting a method ends it with
    // code 1. Default: gives up with code 1.
    virtual TvStatus authenticateWithAllowedMethods(
        const std::shared_ptr<BraskSession> &session, const QStringList &methods, bool partialSuccess);

    virtual void didAuthenticateUser(const std::shared_ptr<BraskSession> &session, const QString &user) { }

    // A channel the server opened for a remote forwarding. Answer true when it was taken; a channel
    // nobody takes is refused. Default: not taken.
    virtual bool didAcceptForwardChannel(
        const std::shared_ptr<BraskSession> &session, const std::shared_ptr<BraskChannel> &channel)
    {
        return false;
    }

    // The end of the attempt: exactly once for every connect, with none after a disconnect that was
    // asked for, else the reason.
    virtual void didDisconnectWithError(
        const std::shared_ptr<BraskSession> &session, const std::optional<TvError> &error)
    { }
};
