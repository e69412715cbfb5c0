// The host-key decision table: stored entry × changed address × changed key × the user's answers,
// with the questions asked, what is stored, how often the list is written, and the line.
#include "platform/brask/BraskHostKeyParser.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "session/BraskPreferences.h"
#include "session/BraskSessionController.h"
#include "session/BraskSessionModelClasses.h"
#include "session/TvMMLogger.h"
#include "tests/session/FakeEngineSession.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <gtest/gtest.h>

namespace {

// Two fixed key texts. keyB is the key the server offers in every row, and keyA stands for a
// different stored key.
const QString keyA = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIPu5ltKWHldlQXgWhSPYcfvXDg1bmostnfPY+u87N8Cy");
const QString keyB = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIB5Wn7Z4vu7p2x+diwHKFm7Rb+oZ7VhLbZiex6VMMtMf");

// One case of the table: what is stored before the connection, whether a proxy is used, the
// buttons pressed in order, and what is expected afterwards.
struct Row
{
    QString name;
    // Whether an entry for the host on port 22 exists before the decision.
    bool stored;
    QString storedIP;
    QString storedKey;
    // Connects through a proxy command. The shouldn't-compare-address row relies on this.
    bool proxy;
    QList<int> answers; // buttons pressed, in order (1 = the accepting one)
    QStringList questions;
    bool accepted;
    QString storedIPAfter; // empty with !stored and !accepted: nothing stored
    QString storedKeyAfter;
    // 1 if the stored known_hosts text changed and 0 if not, so it shows whether anything was
    // written, not how many times.
    int writes;
    QString linePrefix; // the one error/warning line, or empty
};

TEST(HostKeyDecision, Table)
{
    registerSessionModelClasses();
    const QString host = QStringLiteral("server.example");
    const QString offeredIP = QStringLiteral("192.0.2.7");
    const QList<Row> rows = {
        {"new host, trusted", false, {}, {}, false, {1},
            {"Please verify the host key fingerprint for 'server.example (192.0.2.7) port 22'"}, true, offeredIP, keyB,
            1, "Permanently added the ED25519 host key 'SHA256:"},
        {"new host, refused", false, {}, {}, false, {0},
            {"Please verify the host key fingerprint for 'server.example (192.0.2.7) port 22'"}, false, {}, {}, 0,
            "Failed to add the ED25519 host key for 'server.example (192.0.2.7) port 22' to the list of known hosts"},
        {"same key, same address", true, offeredIP, keyB, false, {}, {}, true, offeredIP, keyB, 0, {}},
        {"changed key, accepted", true, offeredIP, keyA, false, {1}, {"REMOTE HOST KEY HAS CHANGED!"}, true, offeredIP,
            keyB, 1, {}},
        {"changed key, refused", true, offeredIP, keyA, false, {0}, {"REMOTE HOST KEY HAS CHANGED!"}, false, offeredIP,
            keyA, 0, "Failed to renew the ED25519 host key 'SHA256:"},
        {"changed address, confirmed", true, "10.0.0.1", keyB, false, {1}, {"POSSIBLE DNS SPOOFING DETECTED!"}, true,
            offeredIP, keyB, 1, {}},
        {"changed address, refused", true, "10.0.0.1", keyB, false, {0}, {"POSSIBLE DNS SPOOFING DETECTED!"}, false,
            "10.0.0.1", keyB, 0, "Failed to renew the 'server.example (10.0.0.1) port 22' IP address to '192.0.2.7'"},
        {"address and key changed, both yes", true, "10.0.0.1", keyA, false, {1, 1},
            {"POSSIBLE DNS SPOOFING DETECTED!", "REMOTE HOST KEY HAS CHANGED!"}, true, offeredIP, keyB, 1, {}},
        {"address yes, key no: nothing stored", true, "10.0.0.1", keyA, false, {1, 0},
            {"POSSIBLE DNS SPOOFING DETECTED!", "REMOTE HOST KEY HAS CHANGED!"}, false, "10.0.0.1", keyA, 0,
            "Failed to renew the ED25519 host key"},
        {"no stored address is a change", true, {}, keyB, false, {1}, {"POSSIBLE DNS SPOOFING DETECTED!"}, true,
            offeredIP, keyB, 1, {}},
        {"through a proxy the address is not compared", true, "10.0.0.1", keyB, true, {}, {}, true, "10.0.0.1", keyB, 0,
            {}},
    };
    for (const Row &row : rows) {
        const std::string name = row.name.toStdString();
        // Resets the shared list and its stored value, so each row starts with no entries.
        BraskPreferences::resetKnownHostsForTesting();
        TvUserDefaults::standardUserDefaults().removeValue("known_hosts");
        auto &prefs = BraskPreferences::sharedPreferences();
        if (row.stored) {
            auto entry = BraskKnownHostModel::initWithHostName(host, 22, row.storedIP);
            // For the row with no stored address, the address is cleared to a null string.
            if (row.storedIP.isEmpty())
                entry->setHost_ip(QString());
            entry->setHost_key(row.storedKey);
            // The same type number the offered key is parsed with below, so only the key text or
            // the address can differ.
            entry->setHost_key_type(5);
            prefs.setKnownHosts({entry});
        }
        int writes = 0;
        // The stored text is taken before the decision and compared afterwards to get writes.
        const QString before = TvUserDefaults::standardUserDefaults().value("known_hosts").toString();

        auto runner = std::make_shared<TvScriptedAlertRunner>();
        // Each queued button answers one question in order, and the runner records every alert it
        // was shown.
        for (int button : row.answers)
            runner->enqueue(TvScriptedAlertRunner::button(button));
        TvQuestionQueue::shared().setRunner(runner);

        std::shared_ptr<FakeEngineSession> fake;
        auto tunnel = std::make_shared<BraskSessionController>();
        tunnel->setSsh_host(host);
        tunnel->setSsh_user("alice");
        if (row.proxy) {
            tunnel->setProxy_command(true);
            tunnel->setProxy_command_host("proxy");
            tunnel->setProxy_command_port(1080);
        }
        // The factory keeps the session it makes in fake, by reference, so the test can pass it to
        // the decision. That session reports the host and offeredIP.
        tunnel->setSessionFactory([&](std::weak_ptr<BraskSessionDelegate> delegate) {
            fake = std::make_shared<FakeEngineSession>(std::move(delegate));
            fake->fakeHost = host;
            fake->fakeHostIP = offeredIP;
            return fake;
        });
        tunnel->turnOn();
        // The line count is taken after turnOn, so only lines written by the decision are checked.
        const int linesBefore = tunnel->logger()->entries().size();
        auto offered = BraskHostKeyParser::parserFromBase64(keyB, 5);
        ASSERT_TRUE(offered.ok()) << name;

        const bool accepted = tunnel->shouldConnectWithHostKey(fake, *offered);
        EXPECT_EQ(accepted, row.accepted) << name;
        QStringList asked;
        for (const auto &alert : runner->asked())
            asked << alert.messageText;
        EXPECT_EQ(asked, row.questions) << name;
        // Every question puts "No" first and makes it both the default and the cancel button, so
        // dismissing an alert refuses.
        for (const auto &alert : runner->asked()) {
            EXPECT_EQ(alert.buttons.value(0), "No") << name;
            EXPECT_EQ(alert.defaultButton, 0) << name;
            EXPECT_EQ(alert.cancelButton, 0) << name;
        }

        const auto after = prefs.getKnownHost(host, 22);
        // An empty expected key means no entry should exist; only the refused new host has one.
        if (row.storedKeyAfter.isEmpty()) {
            EXPECT_EQ(after, nullptr) << name;
        } else {
            ASSERT_NE(after, nullptr) << name;
            EXPECT_EQ(after->host_ip(), row.storedIPAfter) << name;
            EXPECT_EQ(after->host_key(), row.storedKeyAfter) << name;
            // Exactly one entry remains, so an accepted change replaced the old entry rather than
            // adding a second.
            EXPECT_EQ(prefs.knownHosts().size(), 1) << name;
        }
        const QString now = TvUserDefaults::standardUserDefaults().value("known_hosts").toString();
        writes = now != before ? 1 : 0;
        EXPECT_EQ(writes, row.writes) << name;

        const auto entries = tunnel->logger()->entries();
        QStringList written;
        for (int i = linesBefore; i < entries.size(); ++i)
            written << entries[i].content();
        // At most one line is expected. It is matched by prefix because its remaining text, such
        // as the fingerprint, isn't spelled out in the table.
        if (row.linePrefix.isEmpty())
            EXPECT_TRUE(written.isEmpty()) << name << ": " << written.join(" | ").toStdString();
        else
            EXPECT_TRUE(written.size() == 1 && written[0].startsWith(row.linePrefix))
                << name << ": " << written.join(" | ").toStdString();
        // Detaches the runner so the next row or test does not get this row's answers.
        TvQuestionQueue::shared().setRunner(nullptr);
    }
}

} // namespace
