#pragma once

// Tunnels on a recording engine and stand-in forwardings, for the tunnel and connect-queue tables: the
// test plays the engine's notices and decides how each forwarding comes out.

#include "forwarding/MorvaneController.h"
#include "session/BraskForwardingModel.h"
#include "tests/session/FakeEngineSession.h"
#include "tests/session/ManualScheduler.h"

#include <map>
#include <vector>

// A forwarding that listens nowhere: local and dynamic ones come out at once as the test said for their
// port (established unless told to fail); remote ones wait for answerRemote().
class FakePortForwarding : public BraskPortForwarding
{
public:
    struct Script
    {
        std::map<qint64, TvError> failingPorts; // rule port -> error reported instead of establishing
        std::vector<FakePortForwarding *> started; // in the order establishWithSession was called
        std::vector<std::shared_ptr<BraskChannel>> acceptedChannels;
    };

    explicit FakePortForwarding(std::shared_ptr<Script> script) : m_script(std::move(script)) { }

    TvStatus establishWithSession(const std::shared_ptr<BraskSession> &session) override
    {
        setSession(session);
        m_script->started.push_back(this);
        if (type() == Remote)
            return std::nullopt;
        return finish(std::nullopt);
    }

    // The server's answer to a remote request: the port it bound, or an error.
    void answerRemote(quint16 boundPort, const std::optional<TvError> &error = std::nullopt)
    {
        setBoundPort(boundPort);
        finish(error);
    }

    bool acceptNewForwardChannel(const std::shared_ptr<BraskChannel> &channel) override
    {
        m_script->acceptedChannels.push_back(channel);
        return type() == Remote;
    }

private:
    TvStatus finish(std::optional<TvError> error)
    {
        if (!error) {
            const auto failing = m_script->failingPorts.find(port());
            if (failing != m_script->failingPorts.end())
                error = failing->second;
        }
        const auto self = std::static_pointer_cast<BraskPortForwarding>(shared_from_this());
        const auto delegate = this->delegate();
        if (error) {
            setEstablished(false);
            if (delegate)
                delegate->didDistroyWithError(self, *error);
            return error;
        }
        setEstablished(true);
        if (delegate)
            delegate->portForwardingDidEstablish(self);
        return std::nullopt;
    }

    std::shared_ptr<Script> m_script;
};

inline std::shared_ptr<BraskForwardingModel> makeRule(qint64 type, qint64 port, bool enabled = true)
{
    auto rule = std::make_shared<BraskForwardingModel>();
    rule->setType(type);
    rule->setPort(port);
    rule->setHost(QStringLiteral("localhost"));
    rule->setHostport(80);
    rule->setEnabled(enabled);
    return rule;
}

// Makes tunnels whose sessions and forwardings are the stand-ins above; every session made is kept.
struct FakeTunnelFactory
{
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakePortForwarding::Script> script = std::make_shared<FakePortForwarding::Script>();
    std::map<const MorvaneController *, std::vector<std::shared_ptr<FakeEngineSession>>> sessions;

    std::shared_ptr<MorvaneController> make(
        const QString &host, const QList<std::shared_ptr<BraskForwardingModel>> &rules)
    {
        auto tunnel = std::make_shared<MorvaneController>();
        tunnel->setSsh_host(host);
        tunnel->setSsh_user(QStringLiteral("alice"));
        tunnel->setConnection_attempts(2);
        BraskModelList list;
        for (const auto &rule : rules)
            list << rule;
        tunnel->setForwardings(list);
        const MorvaneController *key = tunnel.get();
        tunnel->setSessionFactory([this, key](std::weak_ptr<BraskSessionDelegate> delegate) {
            auto fake = std::make_shared<FakeEngineSession>(std::move(delegate));
            sessions[key].push_back(fake);
            return fake;
        });
        tunnel->setForwardingFactory([script = script] { return std::make_shared<FakePortForwarding>(script); });
        tunnel->setRetryScheduler(scheduler);
        return tunnel;
    }

    std::shared_ptr<FakeEngineSession> sessionOf(const std::shared_ptr<MorvaneController> &tunnel)
    {
        const auto &list = sessions[tunnel.get()];
        return list.empty() ? nullptr : list.back();
    }
};
