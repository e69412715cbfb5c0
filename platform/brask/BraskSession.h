#pragma once

#include "platform/brask/BraskSessionDelegate.h"
#include "platform/tvkit/TvError.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class BraskEngine;
class BraskPrivateKeyParser;
struct BraskProxySettings;

// One prompt of a keyboard-interactive round.
struct BraskInteractivePrompt
{
    QString text;
    bool echo = false;
};

// One SSH connection attempt. The caller configures it, calls connectToHost once and learns the outcome
// only through the delegate, on the session's own engine thread:
//
//     auto session = BraskSession::initWithDelegate(delegate);   // delegate: std::weak_ptr
//     session->enableProxyWithType(0, "proxy", 1080);             // optional
//     session->setCiphers("aes128-gcm@openssh.com");             // optional, likewise the other setters
//     session->setLogInfo([](const QString &line) { ... });       // finished lines, never format strings
//     session->connectToHost("example.com", 22, "alice", 15.0);  // returns at once
//       -> didConnectToHost, shouldConnectWithHostKey, didReceiveIssueBanner,
//          authenticateWithAllowedMethods (start a method: authenticateBy...(...) on that session),
//          didAuthenticateUser ... and finally, exactly once, didDisconnectWithError.
//     session->disconnect();                                      // any thread, asynchronous
//
// Releasing the last reference disconnects without any further delegate call and never waits for the
// engine thread. Setters take effect at connectToHost; later calls are ignored.
class BraskSession : public std::enable_shared_from_this<BraskSession>
{
public:
    using LogSink = std::function<void(const QString &line)>;
    using PasswordHandler = std::function<std::optional<QString>()>;
    // Round index (the rounds that ask something, counted from 0 within this authentication; a round
    // without prompts is answered without asking), name, instruction, prompts -> answers, one per prompt
    // (missing ones go as empty answers); none means cancelled.
    using InteractiveHandler = std::function<std::optional<QStringList>(
        int index, const QString &name, const QString &instruction, const QList<BraskInteractivePrompt> &prompts)>;

    static std::shared_ptr<BraskSession> initWithDelegate(std::weak_ptr<BraskSessionDelegate> delegate = {});
    virtual ~BraskSession();
    BraskSession(const BraskSession &) = delete;
    BraskSession &operator=(const BraskSession &) = delete;

    virtual void setDelegate(std::weak_ptr<BraskSessionDelegate> delegate);
    virtual std::shared_ptr<BraskSessionDelegate> delegate() const;

    // Proxy types: 0 SOCKS5, 1 SOCKS4, 2 HTTPS (HTTP CONNECT), 3 SOCKS4A. An unknown type fails the
    // connect with code 1.
    virtual void enableProxyWithType(int type, const QString &host, quint16 port);
    virtual void enableProxyWithType(
        int type, const QString &host, quint16 port, const QString &user, const QString &password);
    virtual void setEnableCompression(bool enable);
    // Comma-separated algorithm lists; names libssh does not know are dropped, a list of only unknown
    // names fails the connect with code 1. Empty: libssh's defaults.
    virtual void setCiphers(const QString &ciphers);
    virtual void setHostKeyAlgorithms(const QString &algorithms);
    virtual void setKeyExchangeAlgorithms(const QString &algorithms);
    virtual void setEnableIPv4(bool enable);
    virtual void setEnableIPv6(bool enable);
    // The longest time-out in seconds the engine waits for (about 68 years).
    static constexpr qint64 LongestTimeout = 2147483647;

    // Unanswered keep-alives before the connection counts as lost; 0 or less: never.
    virtual void setServerAliveCountMax(int count);
    // Time between keep-alives (about 15 s unless changed, e.g. by tests).
    virtual void setKeepAliveInterval(std::chrono::milliseconds interval);

    virtual void setLogDebug(LogSink sink);
    virtual void setLogInfo(LogSink sink);
    virtual void setLogWarn(LogSink sink);
    virtual void setLogError(LogSink sink);
    virtual void setLogFatal(LogSink sink);

    // Start the one attempt of this session; false (and nothing else happens) when it was started
    // before. The time-out in seconds covers the connection, the proxy and the SSH handshake, and each
    // wait for the server during authentication; 0 or less: no limit; longer than LongestTimeout: that.
    virtual bool connectToHost(const QString &host, quint16 port, const QString &user, double timeout);
    virtual bool connectToHost(
        const QString &host, quint16 port, const QString &interfaceName, const QString &user, double timeout);

    // Start the method of this round: call one of them inside authenticateWithAllowedMethods, on the
    // engine thread (a call from elsewhere is posted there and counts only for a round still asking).
    // Handlers run on the engine thread and may block; one answering none ends the attempt with code 1
    // before anything is sent.
    virtual void authenticateByPasswordHandler(PasswordHandler handler);
    virtual void authenticateByPrivateKeyBase64(const QString &pemText); // unencrypted PEM text
    virtual void authenticateByPrivateKeyParser(std::shared_ptr<BraskPrivateKeyParser> parser);
    virtual void authenticateByInteractiveHandler(InteractiveHandler handler);

    virtual QString host() const;
    virtual QString hostIP() const; // numeric address of the server; empty through a proxy or before connecting
    virtual quint16 port() const;
    virtual QString user() const;

    // Ends the attempt: channels flush what they hold, then the connection closes and the delegate gets
    // didDisconnectWithError with no error. From any thread; nothing happens before connectToHost.
    virtual void disconnect();

    // The engine behind an attempt that started, for the channel side (see BraskEngine.h). Null before
    // connectToHost.
    std::shared_ptr<BraskEngine> engine() const;

    struct Config;

private:
    struct PrivateTag
    { };

public:
    explicit BraskSession(PrivateTag);

protected:
    // For stand-ins in tests that record what a controller asks of the engine; such a session never
    // connects.
    struct TestDouble
    { };
    explicit BraskSession(TestDouble);

private:
    void runOnEngine(std::function<void(BraskEngine &)> task);
    template <typename Change> void configure(Change change);

    mutable std::mutex m_mutex;
    std::unique_ptr<Config> m_config;
    std::shared_ptr<BraskEngine> m_engine;
    std::shared_ptr<struct BraskDelegateSlot> m_delegate;
};
