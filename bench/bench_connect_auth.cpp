// connect_auth: how long from "connect" to "authenticated" - TCP connection, key exchange, host key,
// public-key authentication with an Ed25519 key read from its file - for an engine session, and for
// OpenSSH's client (`ssh -v -N`, until it logs "Authenticated to"), both against the same sshd on
// loopback. Runs alternate between the two so that drift of the machine hits both alike; the figure is
// the median of each in milliseconds and the ratio openssh/ours (above 1: ours is faster).

#include "platform/brask/BraskCoreFinalize.h"
#include "platform/brask/BraskPrivateKeyParser.h"
#include "platform/brask/BraskSession.h"
#include "tests/support/SshdFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr int kWarmupRuns = 3;
constexpr int kRuns = 21;

// Accepts any host key and answers the authentication request with the key file. Under one mutex
// it records when authentication happened and when the session ended. waitAuthenticated and
// waitEnded block the benchmark thread on the condition variable until those callbacks have run.
class TimingDelegate : public BraskSessionDelegate
{
public:
    explicit TimingDelegate(QString keyPath) : m_keyPath(std::move(keyPath)) { }

    bool shouldConnectWithHostKey(
        const std::shared_ptr<BraskSession> &, const std::shared_ptr<BraskHostKeyParser> &) override
    {
        return true;
    }
    TvStatus authenticateWithAllowedMethods(
        const std::shared_ptr<BraskSession> &session, const QStringList &, bool) override
    {
        // The key file is parsed each time this is called, so reading it falls inside every
        // measured run, as it does for ssh -i.
        auto parser = BraskPrivateKeyParser::parserFromFilePath(m_keyPath, {});
        // A parse failure goes back to the session as this method's result, and authentication is
        // never started.
        if (!parser)
            return parser.error();
        session->authenticateByPrivateKeyParser(*parser);
        return std::nullopt;
    }
    void didAuthenticateUser(const std::shared_ptr<BraskSession> &, const QString &) override
    {
        std::lock_guard lock(m_mutex);
        // The stamp is taken inside the callback, so the time the waiting thread needs to wake up
        // is not counted.
        m_authenticatedAt = std::chrono::steady_clock::now();
        m_changed.notify_all();
    }
    void didDisconnectWithError(const std::shared_ptr<BraskSession> &, const std::optional<TvError> &error) override
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_error = error;
        m_changed.notify_all();
    }

    // Time until authenticated, or none when the attempt ended first.
    std::optional<std::chrono::steady_clock::time_point> waitAuthenticated()
    {
        std::unique_lock lock(m_mutex);
        // Waits at most 30 seconds. On timeout, or when the session ended first, m_authenticatedAt
        // is still empty and the run counts as failed.
        m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_authenticatedAt || m_ended; });
        return m_authenticatedAt;
    }
    bool waitEnded()
    {
        std::unique_lock lock(m_mutex);
        // False when no end was reported within 30 seconds; oursOnce ignores the result.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_ended; });
    }
    QString error() const
    {
        std::lock_guard lock(m_mutex);
        // Empty when the session ended without an error or has not ended yet.
        return m_error ? m_error->description : QString();
    }

private:
    QString m_keyPath;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::chrono::steady_clock::time_point> m_authenticatedAt;
    bool m_ended = false;
    std::optional<TvError> m_error;
};

std::optional<double> oursOnce(const SshdFixture &sshd, const QString &key)
{
    auto delegate = std::make_shared<TimingDelegate>(key);
    auto session = BraskSession::initWithDelegate(delegate);
    // Taken after the session exists but before connectToHost, so the figure covers the TCP
    // connect, key exchange, host key and authentication up to the delegate's stamp.
    const auto start = std::chrono::steady_clock::now();
    session->connectToHost(QStringLiteral("127.0.0.1"), sshd.port(), sshd.user(), 20);
    const auto authenticated = delegate->waitAuthenticated();
    // Disconnecting and waiting for the end keeps this session's teardown out of the ssh run that
    // follows and out of the next run.
    session->disconnect();
    delegate->waitEnded();
    if (!authenticated) {
        std::fprintf(stderr, "ours failed: %s\n", qPrintable(delegate->error()));
        return std::nullopt;
    }
    // Example: authenticated 12.5 ms after start gives 12.5.
    return std::chrono::duration<double, std::milli>(*authenticated - start).count();
}

std::optional<double> opensshOnce(const SshdFixture &sshd, const QString &key)
{
    QProcess ssh;
    ssh.setProgram(QStringLiteral("ssh"));
    // -F /dev/null and the -o options keep the user's config, known hosts, other keys and
    // connection sharing out of the run. BatchMode makes ssh fail instead of prompting.
    ssh.setArguments({"-v", "-N", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
        "UserKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes", "-o", "ControlMaster=no", "-i", key, "-p",
        QString::number(sshd.port()), "-l", sshd.user(), "127.0.0.1"});
    // ssh -N writes nothing to stdout; its debug lines on stderr are what we wait for.
    ssh.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    ssh.start();
    QByteArray seen;
    std::optional<double> result;
    // Each wait takes up to a second. The loop ends when ssh has exited with nothing left to read,
    // when the phrase appears, or after 30 seconds. Collecting everything in seen finds the phrase
    // even when it arrives split across reads.
    while (timer.elapsed() < 30000) {
        if (!ssh.waitForReadyRead(1000) && ssh.state() == QProcess::NotRunning)
            break;
        seen += ssh.readAll();
        if (seen.contains("Authenticated to")) {
            // Unlike ours, this time includes starting the ssh process.
            result = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
    }
    // With -N, ssh never exits on its own, so it is terminated, then killed if still running after
    // 5 seconds.
    ssh.terminate();
    if (!ssh.waitForFinished(5000)) {
        ssh.kill();
        ssh.waitForFinished(5000);
    }
    if (!result)
        std::fprintf(stderr, "openssh failed: %s\n", seen.right(400).constData());
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Example: n = 21 takes values[10]; n = 4 averages values[1] and values[2].
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SshdFixture sshd;
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd did not start:\n%s\n", qPrintable(sshd.log()));
        return 1;
    }
    const QString key = sshd.clientKey(QStringLiteral("ed25519"));
    if (key.isEmpty())
        return 1;

    std::vector<double> ours;
    std::vector<double> openssh;
    // Each run measures ours, then OpenSSH, back to back. A failure in any run, warm-up included,
    // ends the program with 1.
    for (int run = 0; run < kWarmupRuns + kRuns; ++run) {
        const auto a = oursOnce(sshd, key);
        const auto b = opensshOnce(sshd, key);
        if (!a || !b)
            return 1;
        if (run < kWarmupRuns)
            continue;
        ours.push_back(*a);
        openssh.push_back(*b);
        std::fprintf(stderr, "run %2d: ours %.2f ms, openssh %.2f ms\n", run - kWarmupRuns + 1, *a, *b);
    }
    const double oursMedian = median(ours);
    const double opensshMedian = median(openssh);
    std::fprintf(stderr, "connect_auth: median of %d runs each, milliseconds\n", kRuns);
    // This is the only line written to stdout; progress goes to stderr. Example: openssh 30 ms and
    // ours 20 ms give ratio 1.50.
    std::printf("figure connect_auth ours=%.2f openssh=%.2f ratio=%.2f\n", oursMedian, opensshMedian,
        opensshMedian / oursMedian);
    std::fflush(stdout);
    BraskCoreFinalize();
    return 0;
}
