#pragma once

#include "platform/brask/BraskSession.h"
#include "platform/tvkit/TvError.h"
#include "session/BraskKnownHostModel.h"
#include "session/BraskRetryScheduler.h"
#include "session/BraskSessionModel.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TvMMLogger;
class BraskPrivateKeyModel;
class BraskAuthHelper;

enum BraskStatus : qint64 {
    BraskStatusNotConnected = 0,
    BraskStatusWaiting = 1,
    BraskStatusConnecting = 2,
    BraskStatusEstablished = 3,
    BraskStatusAuthenticating = 4,
    BraskStatusRequesting = 5,
    BraskStatusConnected = 6,
    BraskStatusDisconnecting = 7,
    BraskStatusRetrying = 8,
    BraskStatusInvalid = 9,
};

// The run-time side of a tunnel: for every connection attempt it builds one engine session from the
// profile, follows the engine's notices through the status codes, decides host keys with the user,
// authenticates with the profile's methods, decides after every disconnect whether to try again, and
// writes every step into the tunnel's own log.
//
// The status, the last error, the budget and the session belong to the main thread; engine threads
// change them only through synchronous main-queue tasks. A controller is always owned by a shared
// pointer: the engine and the timers hold it weakly and do nothing once it is gone.
class BraskSessionController : public BraskSessionModel,
                               public BraskSessionDelegate,
                               public std::enable_shared_from_this<BraskSessionController>
{
    Q_OBJECT
    Q_PROPERTY(qint64 statusCode READ statusCode NOTIFY statusCodeChanged)
    Q_PROPERTY(bool canTurnOn READ canTurnOn NOTIFY canTurnOnChanged)
    Q_PROPERTY(bool canTurnOff READ canTurnOff NOTIFY canTurnOffChanged)
    Q_PROPERTY(QString sshHostNotation READ sshHostNotation NOTIFY sshHostNotationChanged)

public:
    using SessionFactory = std::function<std::shared_ptr<BraskSession>(std::weak_ptr<BraskSessionDelegate>)>;

    static constexpr std::chrono::milliseconds RetryDelay{3000};

    BraskSessionController();
    ~BraskSessionController() override;

    // What the controller needs from outside, replaceable for tests: the engine, the retry timer.
    void setSessionFactory(SessionFactory factory) { m_sessionFactory = std::move(factory); }
    void setRetryScheduler(std::shared_ptr<BraskRetryScheduler> scheduler) { m_scheduler = std::move(scheduler); }

    std::shared_ptr<TvMMLogger> logger() const { return m_logger; }

    bool schedule();
    bool turnOn();
    bool turnOff();
    // From any thread; answers once the main thread has handled it.
    bool turnOffWithError(const TvError &error);
    void reactivate();

    // The profile's connection_attempts as a budget: 0 to 2,147,483,647.
    qint64 retryBudget() const;
    void resetRetryRemains();
    bool decreaseRetryRemains();

    bool canTurnOn() const;
    bool canTurnOff() const;

    qint64 statusCode() const { return m_statusCode; }
    virtual void setStatusCode(qint64 code);
    std::optional<TvError> lastError() const { return m_lastError; }
    virtual void setLastError(const std::optional<TvError> &error);
    qint64 retryRemains() const { return m_retryRemains; }
    void setRetryRemains(qint64 value) { m_retryRemains = value; }
    bool reconectAfterDisconnected() const { return m_reconectAfterDisconnected; }
    std::shared_ptr<BraskSession> session() const { return m_session; }

    // Lines of level 2 to 6 in the tunnel's log, from any thread.
    void logDebug(const QString &line) const;
    void logInfo(const QString &line) const;
    void logWarn(const QString &line) const;
    void logError(const QString &line) const;
    void logFatal(const QString &line) const;
    static QString newLogRisedNotificationName();

    // The stored known host of the profile's server, and its display text.
    std::shared_ptr<BraskKnownHostModel> knownHost() const;
    QString sshHostNotation() const;
    QString sshHostNotationWithoutPort() const;

    // Authentication helpers: the profile's key in the key store, and its keychain records.
    std::shared_ptr<BraskPrivateKeyModel> privateKey() const;
    std::shared_ptr<BraskAuthHelper> passwordAuthHelper() const;
    std::shared_ptr<BraskAuthHelper> interactiveAuthHelper() const;
    std::shared_ptr<BraskAuthHelper> publickeyAuthHelper() const;

    // Engine notices (engine thread).
    bool shouldConnectWithHostKey(
        const std::shared_ptr<BraskSession> &session, const std::shared_ptr<BraskHostKeyParser> &hostKey) override;
    void didConnectToHost(const std::shared_ptr<BraskSession> &session, const QString &host, quint16 port) override;
    void didReceiveIssueBanner(const std::shared_ptr<BraskSession> &session, const QString &text) override;
    TvStatus authenticateWithAllowedMethods(
        const std::shared_ptr<BraskSession> &session, const QStringList &methods, bool partialSuccess) override;
    void didAuthenticateUser(const std::shared_ptr<BraskSession> &session, const QString &user) override;
    void didDisconnectWithError(
        const std::shared_ptr<BraskSession> &session, const std::optional<TvError> &error) override;

    // Credential answers (engine thread): keychain first, then a prompt. None: the user cancelled.
    std::optional<QString> askPassword();
    std::optional<QString> askPassphrase();
    std::optional<QStringList> askInfo(
        int index, const QString &name, const QString &instruction, const QList<BraskInteractivePrompt> &prompts);

    // A prompt's answer and whether "remember" was ticked; none when cancelled.
    struct PromptResult
    {
        QStringList answers;
        bool remember = false;
    };
    std::optional<PromptResult> promptForPassword();
    std::optional<PromptResult> promptForPassphrase();
    std::optional<PromptResult> promptForInteractiveName(
        const QString &name, const QString &instruction, const QList<BraskInteractivePrompt> &prompts);

Q_SIGNALS:
    void statusCodeChanged();
    void canTurnOnChanged();
    void canTurnOffChanged();
    void lastErrorChanged();
    void knownHostChanged();
    void sshHostNotationChanged();

protected:
    void _doTurnOn();
    void _doTurnOff();
    void assignValue(const QString &key, const QVariant &value) override;

    // The profile as it was when the current attempt started: what engine threads read.
    std::shared_ptr<const BraskSessionModel> attemptProfile() const;
    // Whether a notice comes from the session of the current attempt (any thread).
    bool isCurrentSession(const std::shared_ptr<BraskSession> &session) const;
    // Runs `task` on the main thread for the current attempt's session only; false when it did not run.
    bool onMainForSession(const std::shared_ptr<BraskSession> &session, const std::function<void()> &task);
    // Whether the session's attempt is the current one and was not turned off (any thread). Once turned
    // off, an attempt moves no status forward, asks nothing and stores nothing.
    bool isAttemptGoingOn(const std::shared_ptr<BraskSession> &session) const;
    // Runs `task` on the main thread while the session's attempt goes on; false when it did not run.
    bool onMainForLiveAttempt(const std::shared_ptr<BraskSession> &session, const std::function<void()> &task);
    // Ends the session's attempt for a failure found after it connected, as if the connection had failed
    // with `error`: it is retried within the budget unless the error's code ends retrying. Any thread;
    // false when the attempt was over already.
    bool endAttemptWithError(const std::shared_ptr<BraskSession> &session, const TvError &error);

    // Main thread, once the disconnect of the current attempt was settled (status, error, retry).
    virtual void attemptDidEnd(const std::optional<TvError> &error) { }

    // Secrets typed into prompts with "remember" ticked wait here until they proved right.
    void rememberPendingSecrets();
    void forgetPendingSecrets();

private:
    std::weak_ptr<BraskSessionController> weakSelf() { return weak_from_this(); }
    void scheduleRetry();
    // Answers the reason the attempt ended with.
    std::optional<TvError> settleDisconnect(const std::optional<TvError> &error);

    std::shared_ptr<TvMMLogger> m_logger;
    SessionFactory m_sessionFactory;
    std::shared_ptr<BraskRetryScheduler> m_scheduler;

    qint64 m_statusCode = BraskStatusNotConnected;
    std::optional<TvError> m_lastError;
    qint64 m_retryRemains = 0;
    bool m_reconectAfterDisconnected = false;
    std::shared_ptr<BraskSession> m_session;
    // Counts attempts; a pending retry or reconnect runs only for the attempt that scheduled it.
    quint64 m_attempt = 0;
    // Why the tunnel itself ended the current attempt (endAttemptWithError); the engine then reports none.
    std::optional<TvError> m_endingError;

    mutable std::mutex m_attemptMutex;
    const BraskSession *m_currentSession = nullptr;
    bool m_attemptTurnedOff = false;
    std::shared_ptr<const BraskSessionModel> m_attemptProfile;

    struct PendingSecret;
    std::mutex m_pendingMutex;
    std::vector<std::function<void()>> m_pendingSecrets;
};
