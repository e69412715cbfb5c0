#pragma once

#include "forwarding/BraskPortForwarding.h"
#include "forwarding/BraskPortForwardingDelegate.h"
#include "session/BraskSessionController.h"

#include <QList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// What the status image of a tunnel shows; the user interface maps each value to an icon.
enum class MorvaneStatusImage : int {
    Available = 0,
    PartiallyAvailable = 1,
    Unavailable = 2,
    None = 3,
};

// A tunnel: a profile with its session controller, plus the forwardings that make an authenticated
// session useful. After every authentication it starts one run-time forwarding per enabled rule and
// counts as connected (status 6) only once all of them are established; a forwarding that fails on our
// side turns the tunnel off, one the server refused ends the attempt, which is retried within the
// budget. It tells whoever started the connect (the connect queue) the outcome exactly once, and offers
// the status as an image value and three texts. TsTunnel in stored data reads as this class
// (registerTunnelClasses).
//
// Like its base, a tunnel is always owned by a shared pointer. Status, error and the completion belong
// to the main thread; the run-time forwardings live on the session's engine thread.
class MorvaneController : public BraskSessionController, public BraskPortForwardingDelegate
{
    Q_OBJECT
    Q_PROPERTY(BraskModelList enabledForwardings READ enabledForwardings NOTIFY enabledForwardingsChanged)
    Q_PROPERTY(int statusImage READ statusImageValue NOTIFY statusImageChanged)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY statusTitleChanged)
    Q_PROPERTY(QString statusSummary READ statusSummary NOTIFY statusSummaryChanged)
    Q_PROPERTY(QString statusDetails READ statusDetails NOTIFY statusDetailsChanged)

public:
    using CompletionBlock = std::function<void(bool success, const std::optional<TvError> &error)>;
    // Makes the run-time forwarding objects; replaceable so tests can stand in for the listeners.
    using ForwardingFactory = std::function<std::shared_ptr<BraskPortForwarding>()>;

    static const QString ErrorDomain;
    // Error codes of ErrorDomain.
    enum ErrorCode : int {
        ErrorPrivilegedPort = 0,
        // A tunnel without an enabled forwarding has nothing to do once authenticated.
        ErrorNoEnabledForwarding = 1,
        // The tunnel went away before its connect had an outcome.
        ErrorTunnelReleased = 2,
    };

    MorvaneController();
    ~MorvaneController() override;

    void setForwardingFactory(ForwardingFactory factory);

    // The rules whose `enabled` is set, in list order (main thread).
    BraskModelList enabledForwardings() const { return m_enabledForwardings; }
    // The run-time forwardings of the current session, one per enabled rule; empty between sessions.
    QList<std::shared_ptr<BraskPortForwarding>> forwardingControllers() const;
    // New forwardings taking over the values of the enabled rules, in order.
    QList<std::shared_ptr<BraskPortForwarding>> allEnabledForwardingControllers() const;

    // Starts the tunnel (turnOn) and keeps `completion` for its outcome, replacing an earlier one. It is
    // called once, on the main thread: with success when every forwarding is established, with
    // failure when the session ends first, or at once with failure when the tunnel cannot start now.
    void connectWithCompletionBlock(CompletionBlock completion);

    void setStatusCode(qint64 code) override;
    void setLastError(const std::optional<TvError> &error) override;

    // Turned on and on its way to "Connected": waiting, connecting, authenticating, requesting, retrying.
    static bool isOnItsWay(qint64 statusCode);

    MorvaneStatusImage statusImage() const;
    int statusImageValue() const { return int(statusImage()); }
    QString statusTitle() const;
    QString statusSummary() const;
    QString statusDetails() const;

    // Engine notices (engine thread).
    void didAuthenticateUser(const std::shared_ptr<BraskSession> &session, const QString &user) override;
    bool didAcceptForwardChannel(
        const std::shared_ptr<BraskSession> &session, const std::shared_ptr<BraskChannel> &channel) override;
    void didDisconnectWithError(
        const std::shared_ptr<BraskSession> &session, const std::optional<TvError> &error) override;

    // BraskPortForwardingDelegate (engine thread).
    void portForwardingDidEstablish(const std::shared_ptr<BraskPortForwarding> &forwarding) override;
    void didDistroyWithError(const std::shared_ptr<BraskPortForwarding> &forwarding, const TvError &error) override;
    void didBridgeConnection(const std::shared_ptr<BraskPortForwarding> &forwarding,
        const std::shared_ptr<BraskBridgeConnection> &bridge) override;

Q_SIGNALS:
    void enabledForwardingsChanged();
    void statusImageChanged();
    void statusTitleChanged();
    void statusSummaryChanged();
    void statusDetailsChanged();

protected:
    void assignValue(const QString &key, const QVariant &value) override;
    void attemptDidEnd(const std::optional<TvError> &error) override;

private:
    std::shared_ptr<MorvaneController> sharedSelf();
    void announceStatusTexts();
    void updateEnabledForwardings();
    // Ends the current forwardings without further notices and forgets them.
    void tearDownForwardings();
    void startForwardings(const std::shared_ptr<BraskSession> &session);
    bool isCurrentForwarding(const std::shared_ptr<BraskPortForwarding> &forwarding) const;
    void complete(bool success, const std::optional<TvError> &error);

    ForwardingFactory m_forwardingFactory;
    BraskModelList m_enabledForwardings;
    CompletionBlock m_completionBlock;

    mutable std::mutex m_forwardingsMutex;
    QList<std::shared_ptr<BraskPortForwarding>> m_forwardingControllers;
};

// MorvaneController and TsTunnel (older archives' name for it) for stored data.
void registerTunnelClasses();
