// Remembering what the user typed against a real Secret Service (gnome-keyring on a private bus) that
// cannot store: with the "default" alias removed the keyring has no collection to add an item to, as a
// fresh keyring that was never set up. The store's failure reaches the tunnel's log as a warning with the
// keychain's reason and no "remembered" line, the login itself goes on, and once the keyring has its
// default collection again the same steps remember the secret and the next connect asks nothing.
#include "credentials/BraskAuthHelper.h"
#include "credentials/BraskPrivateKeyModel.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "session/BraskPreferences.h"
#include "session/BraskSessionController.h"
#include "session/BraskSessionModelClasses.h"
#include "session/TvMMLogger.h"
#include "tests/credentials/KeyringDefaultAlias.h"
#include "tests/credentials/PrivateSecretService.h"
#include "tests/support/QtWait.h"
#include "tests/support/ScriptedSshServer.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QString NoDefaultCollection = QStringLiteral("The keychain has no default collection to add an item to");

class RetryAtOnce : public BraskRetryScheduler
{
public:
    void schedule(std::chrono::milliseconds, std::function<void()> task) override
    {
        QTimer::singleShot(10, std::move(task));
    }
};

class KeychainStore : public WithPrivateKeyring
{
protected:
    void SetUp() override
    {
        registerSessionModelClasses();
        BraskPreferences::resetKnownHostsForTesting();
        TvQuestionQueue::shared().setRunner(runner);
        loginCollection = KeyringDefaultAlias::read();
        ASSERT_FALSE(loginCollection.isEmpty());
        ASSERT_TRUE(KeyringDefaultAlias::set(nullptr));
        ASSERT_TRUE(KeyringDefaultAlias::read().isEmpty());
    }
    void TearDown() override
    {
        if (!loginCollection.isEmpty())
            KeyringDefaultAlias::set(loginCollection.toUtf8().constData());
        TvQuestionQueue::shared().setRunner(nullptr);
    }

    std::shared_ptr<BraskSessionController> tunnelTo(const ScriptedSshServer &server, const QString &user)
    {
        auto tunnel = std::make_shared<BraskSessionController>();
        tunnel->setSsh_host(QStringLiteral("127.0.0.1"));
        tunnel->setSsh_port(server.port());
        tunnel->setSsh_user(user);
        tunnel->setRetryScheduler(std::make_shared<RetryAtOnce>());
        return tunnel;
    }

    // Runs one attempt to its login, or to its end, then turns the tunnel off again.
    static bool loggedIn(BraskSessionController &tunnel)
    {
        if (!tunnel.turnOn())
            return false;
        waitUntil(
            [&] {
                return tunnel.statusCode() == BraskStatusRequesting
                    || (tunnel.statusCode() == BraskStatusNotConnected && !tunnel.session());
            },
            60000);
        const bool in = tunnel.statusCode() == BraskStatusRequesting;
        tunnel.turnOff();
        waitUntil([&] { return tunnel.statusCode() == BraskStatusNotConnected && !tunnel.session(); }, 60000);
        return in;
    }

    // The lines written from `from` on, each with its level.
    static QList<QPair<qint64, QString>> linesSince(const BraskSessionController &tunnel, qsizetype from)
    {
        QList<QPair<qint64, QString>> result;
        const auto entries = tunnel.logger()->entries();
        for (qsizetype i = from; i < entries.size(); ++i)
            result.append({entries[i].level(), entries[i].content()});
        return result;
    }

    std::shared_ptr<TvScriptedAlertRunner> runner = std::make_shared<TvScriptedAlertRunner>();
    QString loginCollection;
};

struct Row
{
    const char *name;
    bool interactive;
    QString failed; // the warning, before ": <reason>"
    QString remembered;
    QString found;
};

TEST_F(KeychainStore, AFailedStoreIsAWarningWithItsReasonAndTheNextLoginAsksAgainUntilOneWorked)
{
    const Row rows[] = {
        {"password", false, "Failed to save password to keychain", "Password was remembered to keychain",
            "Password for remote host is found in keychain"},
        {"interactive", true, "Failed to save interactive information [0] to keychain",
            "Interactive information [0] was remembered to keychain",
            "Interactive information [0] is found in keychain"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(KeyringDefaultAlias::set(nullptr));
        ScriptedSshServer::Script script;
        script.user = QStringLiteral("store-%1").arg(row.name);
        if (row.interactive) {
            script.allowedMethods = {QStringLiteral("keyboard-interactive")};
            script.kbdRounds = {{"", "", {{"Code: ", false}}, {"s3cret"}}};
        } else {
            script.password = QStringLiteral("s3cret");
        }
        ScriptedSshServer server(script);
        ASSERT_TRUE(server.start());
        auto tunnel = tunnelTo(server, script.user);
        tunnel->setPasswordAllowed(!row.interactive);
        tunnel->setInteractiveAllowed(row.interactive);
        const int asked = runner->asked().size();

        // No default collection: typed with "remember" ticked, the login still works.
        runner->enqueue(TvScriptedAlertRunner::button(1)); // trust the host key
        runner->enqueue(TvScriptedAlertRunner::button(0, {"s3cret"}, true));
        qsizetype from = tunnel->logger()->entries().size();
        ASSERT_TRUE(loggedIn(*tunnel)) << tunnel->logger()->logsString().toStdString();
        auto written = linesSince(*tunnel, from);
        const QPair<qint64, QString> warning{4, row.failed + QStringLiteral(": ") + NoDefaultCollection};
        EXPECT_TRUE(written.contains(warning)) << tunnel->logger()->logsString().toStdString();
        for (const auto &line : written)
            EXPECT_NE(line.second, row.remembered);
        EXPECT_EQ(runner->asked().size(), asked + 2);

        // Nothing was stored, so the next login asks again; this time the keyring can store.
        ASSERT_TRUE(KeyringDefaultAlias::set(loginCollection.toUtf8().constData()));
        runner->enqueue(TvScriptedAlertRunner::button(0, {"s3cret"}, true));
        from = tunnel->logger()->entries().size();
        ASSERT_TRUE(loggedIn(*tunnel)) << tunnel->logger()->logsString().toStdString();
        written = linesSince(*tunnel, from);
        EXPECT_EQ(runner->asked().size(), asked + 3);
        EXPECT_TRUE(written.contains(QPair<qint64, QString>{3, row.remembered}))
            << tunnel->logger()->logsString().toStdString();
        for (const auto &line : written)
            EXPECT_NE(line.first, 4) << line.second.toStdString();

        // And the one after that asks nothing.
        from = tunnel->logger()->entries().size();
        ASSERT_TRUE(loggedIn(*tunnel)) << tunnel->logger()->logsString().toStdString();
        EXPECT_EQ(runner->asked().size(), asked + 3);
        EXPECT_TRUE(linesSince(*tunnel, from).contains(QPair<qint64, QString>{3, row.found}));

        tunnel->passwordAuthHelper()->deleteItem();
        tunnel->interactiveAuthHelper()->deleteItem();
    }
}

// Every kind of record hands the keychain's reason back; a store that works answers none.
TEST_F(KeychainStore, EveryRecordKindReportsWhyItsStoreFailed)
{
    BraskPrivateKeyModel key;
    key.setKey_name(QStringLiteral("id_store"));
    key.setKey_id(QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
    const std::optional<BraskAuthHelper> records[] = {
        BraskAuthHelper::initWithServer(QStringLiteral("gate"), 22, QStringLiteral("ann")),
        BraskAuthHelper::initWithPrivateKey(&key),
        BraskAuthHelper::initWithServer(QStringLiteral("gate"), 22, QStringLiteral("ann"), true),
    };
    for (const auto &record : records) {
        ASSERT_TRUE(record);
        SCOPED_TRACE(record->authMethod());
        ASSERT_TRUE(KeyringDefaultAlias::set(nullptr));
        TvStatus failed;
        if (record->authMethod() == BraskAuthHelper::InteractiveAnswers) {
            EXPECT_FALSE(record->addAnswers({QStringLiteral("a")}, 0));
            failed = record->lastStoreError();
        } else {
            failed = record->setPassword(QStringLiteral("secret"));
        }
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->description, NoDefaultCollection);
        EXPECT_EQ(failed->domain, QStringLiteral("Brask.Keychain"));
        EXPECT_FALSE(record->password().has_value());

        ASSERT_TRUE(KeyringDefaultAlias::set(loginCollection.toUtf8().constData()));
        if (record->authMethod() == BraskAuthHelper::InteractiveAnswers) {
            EXPECT_TRUE(record->addAnswers({QStringLiteral("a")}, 0));
            EXPECT_FALSE(record->lastStoreError());
        } else {
            EXPECT_FALSE(record->setPassword(QStringLiteral("secret")));
            EXPECT_EQ(record->password(), QStringLiteral("secret"));
        }
        EXPECT_TRUE(record->deleteItem());
    }
}

} // namespace
