/*
 * A BraskSession subclass built through the TestDouble base constructor. Each overridden setter or
 * action appends one text line with its arguments to calls. It keeps the handlers, key text,
 * parser and log sinks it is given, so a test can invoke them as the engine would, and host,
 * hostIP and port return the public fake fields. The notify methods call the delegate with this
 * session. Because self uses shared_from_this, the session must be owned by a shared_ptr before
 * any notify call.
 */
#pragma once

// A recording stand-in for the engine session, for the controller's unit tables: it writes down every
// call the controller makes and lets the test play the engine's notices.
#include "platform/brask/BraskSession.h"

#include <QStringList>

class FakeEngineSession : public BraskSession
{
public:
    // The delegate is held weakly from the start; setDelegate can replace it later.
    explicit FakeEngineSession(std::weak_ptr<BraskSessionDelegate> delegate)
        : BraskSession(TestDouble{}), m_delegate(std::move(delegate))
    { }

    // Lines are appended in call order. For example, setCiphers with "aes" appends
    // "setCiphers(aes)", so tests can compare the whole list.
    QStringList calls;
    // These values are returned by host and hostIP, and fakeHost is also what notifyConnected
    // reports.
    QString fakeHost = QStringLiteral("server.example");
    QString fakeHostIP = QStringLiteral("192.0.2.7");
    quint16 fakePort = 22;
    // Set by disconnect and never reset, so it stays true for the rest of the test.
    bool disconnectRequested = false;
    // Kept so a test can answer the password prompt itself; it stays empty until
    // authenticateByPasswordHandler runs.
    PasswordHandler passwordHandler;
    InteractiveHandler interactiveHandler;
    QString privateKeyText;
    std::shared_ptr<BraskPrivateKeyParser> privateKeyParser;

    void setDelegate(std::weak_ptr<BraskSessionDelegate> delegate) override { m_delegate = std::move(delegate); }
    std::shared_ptr<BraskSessionDelegate> delegate() const override { return m_delegate.lock(); }

    void enableProxyWithType(int type, const QString &host, quint16 port) override
    {
        // A single multi-argument arg call fills %1 to %3 in one pass, so a host holding "%2" is
        // not substituted again. For example, type 2, host proxy and port 1080 give
        // "enableProxyWithType(2,proxy,1080)".
        calls
            << QStringLiteral("enableProxyWithType(%1,%2,%3)").arg(QString::number(type), host, QString::number(port));
    }
    void enableProxyWithType(
        int type, const QString &host, quint16 port, const QString &user, const QString &password) override
    {
        // The user and password are written into the line as plain text, so a test can check that
        // both were passed.
        calls << QStringLiteral("enableProxyWithType(%1,%2,%3,%4,%5)")
                     .arg(QString::number(type), host, QString::number(port), user, password);
    }
    void setEnableCompression(bool enable) override { calls << QStringLiteral("setEnableCompression(%1)").arg(enable); }
    void setCiphers(const QString &v) override { calls << QStringLiteral("setCiphers(%1)").arg(v); }
    void setHostKeyAlgorithms(const QString &v) override { calls << QStringLiteral("setHostKeyAlgorithms(%1)").arg(v); }
    void setKeyExchangeAlgorithms(const QString &v) override
    {
        calls << QStringLiteral("setKeyExchangeAlgorithms(%1)").arg(v);
    }
    void setEnableIPv4(bool enable) override { calls << QStringLiteral("setEnableIPv4(%1)").arg(enable); }
    void setEnableIPv6(bool enable) override { calls << QStringLiteral("setEnableIPv6(%1)").arg(enable); }
    void setServerAliveCountMax(int count) override
    {
        calls << QStringLiteral("setServerAliveCountMax(%1)").arg(count);
    }
    void setLogDebug(LogSink sink) override
    {
        calls << QStringLiteral("setLogDebug");
        // The sink is stored as well as recorded, so a test can call logDebug to play engine log
        // lines back to the controller.
        logDebug = std::move(sink);
    }
    void setLogInfo(LogSink sink) override
    {
        calls << QStringLiteral("setLogInfo");
        logInfo = std::move(sink);
    }
    void setLogWarn(LogSink sink) override
    {
        calls << QStringLiteral("setLogWarn");
        logWarn = std::move(sink);
    }
    void setLogError(LogSink sink) override
    {
        calls << QStringLiteral("setLogError");
        logError = std::move(sink);
    }
    void setLogFatal(LogSink sink) override
    {
        calls << QStringLiteral("setLogFatal");
        logFatal = std::move(sink);
    }
    // Always reports true and connects to nothing; the test plays the outcome with notifyConnected
    // or notifyDisconnected. The timeout goes through QString::number, so 30.0 is written as "30".
    bool connectToHost(const QString &host, quint16 port, const QString &user, double timeout) override
    {
        calls << QStringLiteral("connectToHost(%1,%2,%3,%4)")
                     .arg(host, QString::number(port), user, QString::number(timeout));
        return true;
    }
    bool connectToHost(
        const QString &host, quint16 port, const QString &interfaceName, const QString &user, double timeout) override
    {
        // Same as the four-argument form, with the interface name recorded between port and user.
        calls << QStringLiteral("connectToHost(%1,%2,%3,%4,%5)")
                     .arg(host, QString::number(port), interfaceName, user, QString::number(timeout));
        return true;
    }
    void authenticateByPasswordHandler(PasswordHandler handler) override
    {
        calls << QStringLiteral("authenticateByPasswordHandler");
        passwordHandler = std::move(handler);
    }
    void authenticateByPrivateKeyBase64(const QString &pemText) override
    {
        calls << QStringLiteral("authenticateByPrivateKeyBase64");
        // The key text is kept whole, while calls records only the method name.
        privateKeyText = pemText;
    }
    void authenticateByPrivateKeyParser(std::shared_ptr<BraskPrivateKeyParser> parser) override
    {
        calls << QStringLiteral("authenticateByPrivateKeyParser");
        privateKeyParser = std::move(parser);
    }
    void authenticateByInteractiveHandler(InteractiveHandler handler) override
    {
        calls << QStringLiteral("authenticateByInteractiveHandler");
        interactiveHandler = std::move(handler);
    }
    QString host() const override { return fakeHost; }
    QString hostIP() const override { return fakeHostIP; }
    quint16 port() const override { return fakePort; }
    // Only records the request; it does not notify the delegate, so a test must call
    // notifyDisconnected itself.
    void disconnect() override
    {
        calls << QStringLiteral("disconnect");
        disconnectRequested = true;
    }

    // The engine's notices, as the engine thread would send them.
    std::shared_ptr<FakeEngineSession> self()
    {
        // The cast is valid because this object is a FakeEngineSession. shared_from_this throws
        // bad_weak_ptr when no shared_ptr owns the session.
        return std::static_pointer_cast<FakeEngineSession>(shared_from_this());
    }
    void notifyConnected()
    {
        // delegate() locks the weak pointer, so a notice sent after the delegate is destroyed does
        // nothing.
        if (auto d = delegate())
            d->didConnectToHost(self(), fakeHost, fakePort);
    }
    TvStatus notifyAuthenticate(const QStringList &methods, bool partial = false)
    {
        auto d = delegate();
        // Returns the delegate's status, or a default TvStatus when no delegate is alive; partial
        // is passed through unchanged.
        return d ? d->authenticateWithAllowedMethods(self(), methods, partial) : TvStatus{};
    }
    // By default the notice carries a fixed user name, so tests that do not care about the user
    // can omit it.
    void notifyAuthenticated(const QString &user = QStringLiteral("alice"))
    {
        if (auto d = delegate())
            d->didAuthenticateUser(self(), user);
    }
    // The error is passed as given, so a test can play a disconnect with an error or with none.
    void notifyDisconnected(const std::optional<TvError> &error)
    {
        if (auto d = delegate())
            d->didDisconnectWithError(self(), error);
    }

    // Each sink stays empty until its matching setLog call stores one.
    LogSink logDebug, logInfo, logWarn, logError, logFatal;

private:
    // Held weakly, like the pointers the constructor and setDelegate take, so the fake never keeps
    // its delegate alive.
    std::weak_ptr<BraskSessionDelegate> m_delegate;
};
