#pragma once

// What the benchmarks that measure whole tunnels share: a tunnel profile pointed at the sshd fixture
// that logs in with the fixture's client key from the key store, forwarding rules, and ways to wait on
// the main thread's event loop - which tunnels need running, since their engine threads hand every
// state change to the main thread and wait for it.

#include "credentials/BraskPrivateKeyContainer.h"
#include "forwarding/MorvaneController.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "session/BraskForwardingModel.h"
#include "session/TvMMLogger.h"
#include "tests/support/SshdFixture.h"
#include "tests/support/SshdProfile.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

namespace bench {

using Tunnel = std::shared_ptr<MorvaneController>;

// Puts the fixture's Ed25519 client key into the key store (as a user imports a key) and answers its
// identifier; empty on failure.
inline QString importClientKey(SshdFixture &sshd)
{
    auto *store = BraskPrivateKeyContainer::sharedPrivateKeyContainer();
    const auto imported = store->importAtPath(sshd.clientKey(QStringLiteral("ed25519")));
    if (!imported) {
        std::fprintf(stderr, "importing the client key failed: %s\n", qPrintable(imported.error().description));
        return {};
    }
    store->refreshCache();
    return *imported;
}

// Starts the fixture's sshd and readies its client key for both sides: the key file for OpenSSH's
// client and the key store's id for the tunnels. False when either failed (sshd's log on stderr).
inline bool startServer(SshdFixture &sshd, QString &keyPath, QString &keyId)
{
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd did not start:\n%s\n", qPrintable(sshd.log()));
        return false;
    }
    keyPath = sshd.clientKey(QStringLiteral("ed25519"));
    keyId = importClientKey(sshd);
    return !keyPath.isEmpty() && !keyId.isEmpty();
}

// The first connect to a server asks whether to trust its host key: "Trust" (the second button) is
// pressed, as a user does once per server.
inline std::shared_ptr<TvScriptedAlertRunner> trustNewHostKeys(int servers = 1)
{
    auto runner = std::make_shared<TvScriptedAlertRunner>();
    for (int i = 0; i < servers; ++i)
        runner->enqueue(TvScriptedAlertRunner::button(1));
    TvQuestionQueue::shared().setRunner(runner);
    return runner;
}

inline BraskModelPtr localRule(quint16 port, quint16 targetPort)
{
    auto rule = std::make_shared<BraskForwardingModel>();
    rule->setType(BraskForwardingModel::Local);
    rule->setBind_address(QStringLiteral("127.0.0.1"));
    rule->setPort(port);
    rule->setHost(QStringLiteral("127.0.0.1"));
    rule->setHostport(targetPort);
    return rule;
}

inline BraskModelPtr dynamicRule(quint16 port)
{
    auto rule = std::make_shared<BraskForwardingModel>();
    rule->setType(BraskForwardingModel::Dynamic);
    rule->setBind_address(QStringLiteral("127.0.0.1"));
    rule->setPort(port);
    return rule;
}

// A tunnel to the fixture's sshd with public-key login by the stored key `keyId`; `ciphers` empty
// leaves the engine's default list.
inline Tunnel makeTunnel(
    SshdFixture &sshd, const QString &keyId, const BraskModelList &forwardings, const QString &ciphers = {})
{
    auto tunnel = std::make_shared<MorvaneController>();
    pointProfileAtSshd(*tunnel, sshd, keyId);
    if (!ciphers.isEmpty())
        tunnel->setCiphers(ciphers);
    tunnel->setForwardings(forwardings);
    return tunnel;
}

// Runs the main thread's event loop until `done` holds, checked whenever one of `tunnels` changes its
// status and every few milliseconds, or until the deadline (which only stops a broken run from
// hanging). Answers whether `done` holds.
inline bool runUntil(const std::function<bool()> &done, const QList<Tunnel> &tunnels = {}, int timeoutMs = 120000)
{
    if (done())
        return true;
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    QList<QMetaObject::Connection> connections;
    for (const Tunnel &tunnel : tunnels)
        connections << QObject::connect(tunnel.get(), &BraskSessionController::statusCodeChanged, &loop, check);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    for (const auto &connection : connections)
        QObject::disconnect(connection);
    return done();
}

// Starts the tunnel's connect and serves the event loop until its outcome; answers the error when it
// did not reach status 6.
inline std::optional<QString> connectTunnel(const Tunnel &tunnel)
{
    std::optional<bool> outcome;
    std::optional<TvError> failure;
    tunnel->connectWithCompletionBlock([&](bool success, const std::optional<TvError> &error) {
        outcome = success;
        failure = error;
    });
    if (!runUntil([&] { return outcome.has_value(); }, {tunnel}))
        return QStringLiteral("no outcome in time");
    if (!*outcome)
        return failure ? failure->description : QStringLiteral("failed without an error");
    return std::nullopt;
}

// Whether every tunnel is back at status 0 with its session gone.
inline bool allOff(const QList<Tunnel> &tunnels)
{
    for (const Tunnel &tunnel : tunnels)
        if (tunnel->statusCode() != BraskStatusNotConnected || tunnel->session())
            return false;
    return true;
}

// Turns the tunnels off and serves the event loop until they are.
inline bool turnOffAll(const QList<Tunnel> &tunnels)
{
    for (const Tunnel &tunnel : tunnels)
        tunnel->turnOff();
    return runUntil([&] { return allOff(tunnels); }, tunnels, 60000);
}

// Runs blocking client work on a thread of its own while the main thread serves its event loop, and
// answers the work's result.
template <typename Work> auto offMainThread(Work work) -> std::invoke_result_t<Work>
{
    using Result = std::invoke_result_t<Work>;
    std::optional<Result> result;
    QEventLoop loop;
    std::thread worker([&] {
        result.emplace(work());
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return std::move(*result);
}

} // namespace bench
