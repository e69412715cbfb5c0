#pragma once

#include "tests/support/Processes.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include <sys/types.h>

// OpenSSH's sshd on 127.0.0.1 (and ::1 when usable), on a free port, with its own host keys and
// authorized client keys under a private temporary directory. Public-key logins only: sshd cannot check
// passwords without PAM here, so password and keyboard-interactive logins use ScriptedSshServer.
class SshdFixture
{
public:
    struct Options
    {
        QStringList hostKeyTypes{"ed25519", "ecdsa", "rsa"}; // ssh-keygen -t, generated per fixture
        QStringList extraConfig; // extra sshd_config lines, e.g. "PermitListen none", "RekeyLimit 1M"
        bool listenIPv6 = true; // also ListenAddress ::1 (only when ::1 is usable)
    };

    SshdFixture();
    explicit SshdFixture(Options options);
    ~SshdFixture(); // stops sshd and every session process it forked
    SshdFixture(const SshdFixture &) = delete;
    SshdFixture &operator=(const SshdFixture &) = delete;

    // Writes the config to the private directory, runs /usr/sbin/sshd -D -e -f CONFIG and waits until it
    // listens. Tries a few free ports when another process takes the chosen one first.
    bool start();
    // Kills sshd and its per-connection processes and waits for them.
    void stop();
    // Stops, generates fresh host keys and starts again on the same port.
    bool restartWithNewHostKeys();
    // Stops and starts again on the same port with the same keys and configuration (a server that
    // went away and came back).
    bool restart();
    bool isRunning() const;
    quint16 port() const;
    bool listensOnIPv6() const; // whether ::1 is among the listen addresses
    QString user() const; // the current user name (CI runs as root)
    QString dir() const; // the fixture's temporary directory

    // Client key pairs, generated on first use with ssh-keygen and authorized in AuthorizedKeysFile.
    // type: "ed25519", "ecdsa", "rsa". Returns the private key path (.pub beside it); empty on failure.
    QString clientKey(const QString &type);
    void authorizePublicKeyFile(const QString &pubPath); // appends to AuthorizedKeysFile
    QString hostKeyPath(const QString &type) const; // private host key path
    QString hostKeyFingerprint(const QString &type) const; // `ssh-keygen -l -f` SHA256:... form
    QString hostKeyBase64(const QString &type) const; // the base64 field of the .pub
    QString log() const; // what sshd wrote to stderr so far (LogLevel VERBOSE)
    // Every process below the listening sshd: per-connection monitors, their network children and what
    // they run. Stopping them all (SIGSTOP) freezes every open connection, e.g. for keep-alive tests.
    QList<pid_t> sessionPids() const;
    pid_t pid() const; // the listening sshd, -1 when not running

private:
    bool relaunchOnSamePort();
    bool generateHostKeys();
    bool writeConfig();
    bool launch();

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    ChildProcess m_process;
    quint16 m_port = 0;
    bool m_ipv6 = false;
    QMap<QString, QString> m_clientKeys;
    int m_hostKeyGeneration = 0;
};
