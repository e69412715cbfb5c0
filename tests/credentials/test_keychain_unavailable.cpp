/*
 * Runs the credential helpers on a session bus where no Secret Service runs. Lookups answer
 * nothing and report Unavailable, stores report an error, and deletions and removals answer true.
 * The keychain log category records exactly one line for the whole sequence. A grep over the home
 * directory then checks that the secret text reached no file.
 */
#include "credentials/BraskAuthHelper.h"
#include "credentials/BraskKeychain.h"
#include "credentials/BraskProxyPasswordKeychain.h"
#include "tests/credentials/PrivateSecretService.h"
#include "tests/support/CategoryLog.h"

#include <gtest/gtest.h>

namespace {

// A session bus on which no Secret Service runs (and none can be started).
class NoSecretService : public testing::Test
{
protected:
    // Runs once for the suite. When ensure fails, it puts its reason in why, and the assertion
    // prints it.
    static void SetUpTestSuite()
    {
        QString why;
        ASSERT_TRUE(PrivateSecretService::ensure(PrivateSecretService::Mode::WithoutSecretService, &why))
            << why.toStdString();
    }
};

TEST_F(NoSecretService, NothingFoundNothingStoredOneLogLine)
{
    // Captures the morvane.keychain category until the reset below, so only this test's lines are
    // counted.
    auto log = std::make_unique<CategoryLog>("morvane.keychain");
    EXPECT_FALSE(BraskKeychain::isAvailable());

    const auto record = BraskAuthHelper::initWithServer(QStringLiteral("host"), 22, QStringLiteral("gina"));
    record->setPassword(QStringLiteral("never kept"));
    EXPECT_EQ(record->lastStatus(), BraskKeychainStatus::Unavailable);
    EXPECT_EQ(record->password(), std::nullopt);
    EXPECT_EQ(record->lastStatus(), BraskKeychainStatus::Unavailable);
    // deleteItem answers true even though no keychain could be reached.
    EXPECT_TRUE(record->deleteItem());

    const auto interactive = BraskAuthHelper::initWithServer(QStringLiteral("host"), 22, QStringLiteral("gina"), true);
    // addAnswers fails, and nothing can be read back at index 0.
    EXPECT_FALSE(interactive->addAnswers({QStringLiteral("a")}, 0));
    EXPECT_EQ(interactive->answersAtIndex(0), std::nullopt);

    BraskKeychainStatus status = BraskKeychainStatus::Success;
    EXPECT_EQ(BraskProxyPasswordKeychain::proxyPassword(QStringLiteral("uid"), &status), std::nullopt);
    EXPECT_EQ(status, BraskKeychainStatus::Unavailable);
    const TvStatus refused = BraskProxyPasswordKeychain::setProxyPassword(QStringLiteral("uid"), QStringLiteral("p"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->description, QStringLiteral("No keychain is available."));
    EXPECT_TRUE(BraskProxyPasswordKeychain::removeProxyPassword(QStringLiteral("uid")));

    const QStringList keychainLog = log->lines();
    log.reset();
    // One line for every call above: the repeated failures do not each log again.
    ASSERT_EQ(keychainLog.size(), 1) << keychainLog.join(u'\n').toStdString();
    EXPECT_TRUE(keychainLog.first().startsWith(QStringLiteral("No Secret Service is available")));

    // Nothing was written anywhere else: the test's home holds no file with the secret.
    const ProcessResult grep = runProcess(QStringLiteral("grep"),
        {QStringLiteral("-r"), QStringLiteral("-l"), QStringLiteral("never kept"), QDir::homePath()});
    // grep exits 1 when no file matches and 2 on error, so only 1 shows the text is absent.
    // Otherwise the matching paths are printed.
    EXPECT_EQ(grep.exitCode, 1) << grep.out.toStdString();
}

} // namespace
