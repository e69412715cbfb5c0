#include "tests/support/SshdFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <chrono>
#include <thread>

#include <pwd.h>
#include <unistd.h>

namespace {

const char sshdProgram[] = "/usr/sbin/sshd";

QString currentUserName()
{
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Without PAM, sshd refuses every login to an account whose password field is locked ("!..."). Such an
// account still logs in with a key through PAM, so the fixture uses PAM only then.
bool accountPasswordLocked(const QString &user)
{
    const QList<QByteArray> lines = readWholeFile(QStringLiteral("/etc/shadow")).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() > 1 && fields[0] == user.toLocal8Bit())
            return fields[1].startsWith('!');
    }
    return false;
}

// Runs several ssh-keygen invocations at once; key generation (RSA above all) is the slow part of a start.
bool runKeygens(const QList<QStringList> &argumentLists)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &arguments : argumentLists) {
        auto process = std::make_unique<QProcess>();
        process->setProgram(QStringLiteral("ssh-keygen"));
        process->setArguments(arguments);
        process->setStandardInputFile(QProcess::nullDevice());
        process->start();
        processes.push_back(std::move(process));
    }
    bool ok = true;
    for (auto &process : processes) {
        if (!process->waitForFinished(60000)) {
            process->kill();
            process->waitForFinished(5000);
            ok = false;
        } else if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
            qWarning("ssh-keygen failed: %s", process->readAllStandardError().constData());
            ok = false;
        }
    }
    return ok;
}

QStringList keygenArguments(const QString &type, const QString &path, const QString &comment)
{
    QStringList arguments{"-q", "-t", type, "-N", "", "-C", comment, "-f", path};
    if (type == QLatin1String("rsa"))
        arguments << "-b"
                  << "2048";
    return arguments;
}

} // namespace

SshdFixture::SshdFixture() : SshdFixture(Options{}) { }

SshdFixture::SshdFixture(Options options)
    : m_options(std::move(options)),
      m_dir(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/morvane-sshd-XXXXXX")))
{ }

SshdFixture::~SshdFixture()
{
    stop();
}

QString SshdFixture::dir() const
{
    return m_dir->path();
}

QString SshdFixture::user() const
{
    return currentUserName();
}

quint16 SshdFixture::port() const
{
    return m_port;
}

bool SshdFixture::listensOnIPv6() const
{
    return m_ipv6;
}

bool SshdFixture::isRunning() const
{
    return const_cast<ChildProcess &>(m_process).isRunning();
}

pid_t SshdFixture::pid() const
{
    return isRunning() ? m_process.pid() : -1;
}

QString SshdFixture::hostKeyPath(const QString &type) const
{
    return dir() + QStringLiteral("/host_%1_key").arg(type);
}

QString SshdFixture::hostKeyFingerprint(const QString &type) const
{
    const ProcessResult result
        = runProcess(QStringLiteral("ssh-keygen"), {"-l", "-E", "sha256", "-f", hostKeyPath(type) + ".pub"});
    const QList<QByteArray> fields = result.out.trimmed().split(' ');
    return result.ok() && fields.size() > 1 ? QString::fromLatin1(fields[1]) : QString();
}

QString SshdFixture::hostKeyBase64(const QString &type) const
{
    const QList<QByteArray> fields = readWholeFile(hostKeyPath(type) + ".pub").trimmed().split(' ');
    return fields.size() > 1 ? QString::fromLatin1(fields[1]) : QString();
}

QString SshdFixture::log() const
{
    return QString::fromLocal8Bit(readWholeFile(dir() + QStringLiteral("/sshd.log")));
}

QList<pid_t> SshdFixture::sessionPids() const
{
    return isRunning() ? descendantPids(m_process.pid()) : QList<pid_t>{};
}

QString SshdFixture::clientKey(const QString &type)
{
    const auto known = m_clientKeys.constFind(type);
    if (known != m_clientKeys.constEnd())
        return known.value();
    const QString path = dir() + QStringLiteral("/client_%1").arg(type);
    if (!runKeygens({keygenArguments(type, path, QStringLiteral("morvane-test-client-") + type)}))
        return {};
    authorizePublicKeyFile(path + ".pub");
    m_clientKeys.insert(type, path);
    return path;
}

void SshdFixture::authorizePublicKeyFile(const QString &pubPath)
{
    QByteArray line = readWholeFile(pubPath).trimmed();
    if (line.isEmpty())
        return;
    QFile file(dir() + QStringLiteral("/authorized_keys"));
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

bool SshdFixture::generateHostKeys()
{
    QList<QStringList> jobs;
    ++m_hostKeyGeneration;
    for (const QString &type : std::as_const(m_options.hostKeyTypes)) {
        QFile::remove(hostKeyPath(type));
        QFile::remove(hostKeyPath(type) + ".pub");
        jobs << keygenArguments(
            type, hostKeyPath(type), QStringLiteral("morvane-test-host-%1-%2").arg(type).arg(m_hostKeyGeneration));
    }
    return runKeygens(jobs);
}

bool SshdFixture::writeConfig()
{
    // sshd keeps the first value it reads for most keywords, so the caller's lines come first; a Match
    // block has to end the file, so the caller's lines from the first Match on come last.
    QStringList leading;
    QStringList trailing;
    for (const QString &line : std::as_const(m_options.extraConfig)) {
        if (!trailing.isEmpty() || line.trimmed().startsWith(QLatin1String("Match"), Qt::CaseInsensitive))
            trailing << line;
        else
            leading << line;
    }
    QStringList config = leading;
    config << QStringLiteral("ListenAddress 127.0.0.1:%1").arg(m_port);
    if (m_ipv6)
        config << QStringLiteral("ListenAddress [::1]:%1").arg(m_port);
    for (const QString &type : std::as_const(m_options.hostKeyTypes))
        config << QStringLiteral("HostKey ") + hostKeyPath(type);
    config << QStringLiteral("PidFile ") + dir() + QStringLiteral("/sshd.pid")
           << QStringLiteral("AuthorizedKeysFile ") + dir() + QStringLiteral("/authorized_keys")
           << QStringLiteral("UsePAM ") + (accountPasswordLocked(user()) ? "yes" : "no") << "StrictModes no"
           << "AllowTcpForwarding yes"
           << "GatewayPorts no"
           << "PermitRootLogin prohibit-password"
           << "LogLevel VERBOSE"
           << "PubkeyAuthentication yes"
           << "PasswordAuthentication no"
           << "KbdInteractiveAuthentication no"
           << "MaxStartups 200"
           << "MaxSessions 100"
           << "UseDNS no"
           << "PrintMotd no"
           << "X11Forwarding no"
           << "PermitUserRC no"
           // Commands run by the user's shell, which reads its startup files from HOME: the fixture's own
           // directory keeps the machine's dotfiles (slow or chatty ones) out of every test.
           << QStringLiteral("SetEnv HOME=") + dir();
    config << trailing;
    return writeWholeFile(dir() + QStringLiteral("/sshd_config"), config.join('\n').toLocal8Bit() + '\n');
}

// Starts sshd on m_port and waits for it to listen on every address; false when it could not.
bool SshdFixture::launch()
{
    if (!writeConfig())
        return false;
    const QString logPath = dir() + QStringLiteral("/sshd.log");
    const qsizetype offset = readWholeFile(logPath).size();
    if (!m_process.start(QString::fromLatin1(sshdProgram), {"-D", "-e", "-f", dir() + "/sshd_config"}, logPath))
        return false;
    QStringList expected{QStringLiteral("Server listening on 127.0.0.1 port %1.").arg(m_port)};
    if (m_ipv6)
        expected << QStringLiteral("Server listening on ::1 port %1.").arg(m_port);
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        const QString text = QString::fromLocal8Bit(readWholeFile(logPath).mid(offset));
        bool all = true;
        for (const QString &line : std::as_const(expected))
            all = all && text.contains(line);
        if (all)
            return true;
        if (!m_process.isRunning() || text.contains(QLatin1String("Bind to port"))
            || text.contains(QLatin1String("Cannot bind")))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_process.stop();
    return false;
}

bool SshdFixture::start()
{
    if (isRunning())
        return true;
    if (!m_dir->isValid())
        return false;
    // sshd refuses to start without its privilege-separation directory.
    QDir().mkpath(QStringLiteral("/run/sshd"));
    if (!QFile::exists(dir() + QStringLiteral("/authorized_keys"))
        && !writeWholeFile(dir() + QStringLiteral("/authorized_keys"), {}))
        return false;
    if (!QFile::exists(hostKeyPath(m_options.hostKeyTypes.value(0))) && !generateHostKeys())
        return false;
    m_ipv6 = m_options.listenIPv6 && ipv6LoopbackUsable();
    // The port is free when chosen, but another process may take it before sshd binds it: try another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeLoopbackPort(m_ipv6);
        if (m_port != 0 && launch())
            return true;
    }
    m_port = 0;
    return false;
}

void SshdFixture::stop()
{
    m_process.stop();
}

bool SshdFixture::restartWithNewHostKeys()
{
    stop();
    if (m_port == 0 || !generateHostKeys())
        return false;
    return relaunchOnSamePort();
}

bool SshdFixture::restart()
{
    stop();
    return m_port != 0 && relaunchOnSamePort();
}

bool SshdFixture::relaunchOnSamePort()
{
    // The same port: a client that reconnects must meet the new keys where it met the old ones.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (launch())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
