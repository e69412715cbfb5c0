#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

// An SSH server written on libssh's server API, in-process on its own thread, on a free port of
// 127.0.0.1, for what sshd cannot be scripted to do: password and keyboard-interactive logins over several
// rounds with echo flags, partial success, banners, denial, closing during authentication, a silent
// acceptor, direct channels whose every packet the test sends when it chooses, and global requests
// answered twice. Connections are served one after another. Its host key is an Ed25519 key made per server.
class ScriptedSshServer
{
public:
    // A direct-tcpip channel the client asked for, handed to Script::onDirectChannel on the server's thread
    // while the server does nothing else. Each call returns once its packets were written to the socket.
    class DirectChannel
    {
    public:
        virtual ~DirectChannel() = default;
        virtual QString host() const = 0;
        virtual quint16 port() const = 0;
        // Confirms the open. A channel left unconfirmed when the handler returns is refused.
        virtual bool accept() = 0;
        virtual bool write(const QByteArray &bytes) = 0;
        virtual bool sendEOF() = 0;
        virtual bool close() = 0;
        // Ends the connection (SSH_MSG_DISCONNECT, then the socket closes); nothing more is served on it.
        virtual void disconnect() = 0;
        // Bytes the connection wrote to its socket so far.
        virtual qint64 bytesSent() const = 0;
    };

    struct KbdRound
    {
        QString name;
        QString instruction;
        QList<QPair<QString, bool>> prompts; // text, echo
        QStringList expectedAnswers; // the round passes when the answers equal these
    };
    struct Script
    {
        QString user = "alice";
        // "password", "publickey", "keyboard-interactive". libssh writes the list of a failure reply in its own
        // fixed order, whatever the order here.
        QStringList allowedMethods{"password"};
        QString password; // accepted password (empty = none accepted)
        QList<KbdRound> kbdRounds; // keyboard-interactive rounds (a round may have zero prompts)
        QStringList partialSuccessThen; // after the first method succeeds, report partial success and offer these
        QString banner; // SSH issue banner sent before auth
        QString authorizedPublicKeyBase64; // accept publickey auth for this key (base64 blob) if set
        bool closeDuringAuth = false; // close the connection when auth starts
        bool silent = false; // accept TCP but never send the SSH banner
        bool acceptSessionChannel = false; // after login, accept a session channel and answer exec with exit 0
        // After login, every direct-tcpip open goes here (refused when unset); an accepted channel stays
        // open until the connection ends.
        std::function<void(DirectChannel &)> onDirectChannel;
        bool answerGlobalRequestsTwice = false; // refuse each global request, and then refuse it again
    };

    explicit ScriptedSshServer(Script script);
    ~ScriptedSshServer();
    ScriptedSshServer(const ScriptedSshServer &) = delete;
    ScriptedSshServer &operator=(const ScriptedSshServer &) = delete;

    bool start();
    void stop();
    quint16 port() const;
    QString hostKeyBase64() const;
    QString hostKeyFingerprint() const; // SHA256:... as OpenSSH prints it

    // What happened: each authentication request with its method ("none", "password", "publickey",
    // "keyboard-interactive"), the user asked for, its data (the password; the answers of a round; for
    // publickey the key's base64 blob and "probe" or "signed"), and whether it was accepted (a round that
    // passes but is followed by another, or a partial success, counts as accepted).
    struct Event
    {
        QString method;
        QString user;
        QStringList data;
        bool accepted = false;
    };
    QList<Event> events() const;
    int connectionCount() const;
    bool authenticated() const; // whether any connection completed its login

    struct State;

private:
    Script m_script;
    std::unique_ptr<State> m_state;
    std::thread m_thread;
};
