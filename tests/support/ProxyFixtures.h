#pragma once

#include "tests/support/Processes.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// danted as a SOCKS5 (no authentication) and SOCKS4 proxy on 127.0.0.1, relaying only to loopback.
// danted checks logins against the system's accounts and refuses SOCKS4A, so those go to ScriptedProxy.
class DantedFixture
{
public:
    DantedFixture();
    ~DantedFixture();
    DantedFixture(const DantedFixture &) = delete;
    DantedFixture &operator=(const DantedFixture &) = delete;
    bool start();
    void stop();
    quint16 port() const;
    QString log() const;
    QString dir() const { return m_dir->path(); } // the fixture's private directory (config, pid, log)

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    ChildProcess m_process;
    quint16 m_port = 0;
};

// tinyproxy as an HTTP CONNECT proxy on 127.0.0.1, with Basic authentication when a user is given.
class TinyproxyFixture
{
public:
    explicit TinyproxyFixture(QString user = {}, QString password = {});
    ~TinyproxyFixture();
    TinyproxyFixture(const TinyproxyFixture &) = delete;
    TinyproxyFixture &operator=(const TinyproxyFixture &) = delete;
    bool start();
    void stop();
    quint16 port() const;
    QString log() const;
    QString dir() const { return m_dir->path(); } // the fixture's private directory (config, pid, log)

private:
    QString m_user;
    QString m_password;
    std::unique_ptr<QTemporaryDir> m_dir;
    ChildProcess m_process;
    quint16 m_port = 0;
};

// A scripted proxy on 127.0.0.1 with its own thread (Asio): speaks SOCKS5 (with RFC 1929 username/password
// when a user is given, else without authentication), SOCKS4, SOCKS4A and HTTP CONNECT (with Basic
// authentication when a user is given), and misbehaves on demand. Relays only to loopback targets; names
// other than "localhost" are refused.
class ScriptedProxy
{
public:
    enum class Protocol { Socks5, Socks4, Socks4a, HttpConnect };
    enum class Behaviour {
        Relay, // answer success and relay
        RefuseConnect, // answer the request with the protocol's refusal
        Garbage, // answer the connect request with nonsense (SOCKS5: after a proper greeting)
        CloseImmediately, // close the connection as soon as it is accepted
        NeverAnswer // read the connect request, then stay silent (SOCKS5: after a proper greeting)
    };

    ScriptedProxy(Protocol protocol, Behaviour behaviour = Behaviour::Relay, QString user = {}, QString password = {});
    ~ScriptedProxy();
    ScriptedProxy(const ScriptedProxy &) = delete;
    ScriptedProxy &operator=(const ScriptedProxy &) = delete;
    bool start();
    void stop();
    quint16 port() const;

    // What clients asked: the target host (name or address text) and port of each request, and the login
    // seen (user id for SOCKS4/4A, RFC 1929 or Basic credentials otherwise).
    struct Request
    {
        QString host;
        quint16 port = 0;
        QString user;
        QString password;
    };
    QList<Request> requests() const;
    int connectionCount() const;

    struct State;

private:
    Protocol m_protocol;
    Behaviour m_behaviour;
    QString m_user;
    QString m_password;
    std::unique_ptr<State> m_state;
};
