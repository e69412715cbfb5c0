/*
 * Tests BraskPortForwarding as a stored rule rather than a live forward. The fixture registers the
 * session and forwarding model classes before each test, which the registry and archiver need to
 * resolve class names. A helper builds rules that differ only in type, bind address and port. The
 * tests cover copy and archive round trips, decoding an older class name, how the bind address
 * maps to the remote listen host, and a failed establish with no session that reports to the
 * delegate and can then be destroyed.
 */
#include "forwarding/BraskPortForwarding.h"
#include "platform/brask/BraskChannel.h"
#include "platform/model/BraskModelArchiver.h"
#include "platform/model/BraskModelRegistry.h"
#include "session/BraskSessionModelClasses.h"

#include <gtest/gtest.h>

namespace {

class PortForwardingModel : public testing::Test
{
protected:
    void SetUp() override
    {
        // Both registrations run before every test, so creating or decoding by class name finds
        // these classes.
        registerSessionModelClasses();
        registerForwardingModelClasses();
    }
};

// Host and host port are fixed at db.example and 5432, so two rules built here compare equal
// exactly when type, bind address and port match.
std::shared_ptr<BraskPortForwarding> rule(qint64 type, const QString &bind, qint64 port)
{
    auto forwarding = std::make_shared<BraskPortForwarding>();
    forwarding->setType(type);
    forwarding->setBind_address(bind);
    forwarding->setPort(port);
    forwarding->setHost(QStringLiteral("db.example"));
    forwarding->setHostport(5432);
    return forwarding;
}

TEST_F(PortForwardingModel, isAPlainRuleThatArchivesAndCopiesWithItsSixValues)
{
    // A rule that was never established reports no bound port (0) and no connections, whether or
    // not it is enabled.
    auto forwarding = rule(BraskForwardingModel::Remote, QStringLiteral("*"), 8080);
    forwarding->setEnabled(false);
    EXPECT_FALSE(forwarding->isEstablished());
    EXPECT_EQ(forwarding->boundPort(), 0);
    EXPECT_TRUE(forwarding->connections().isEmpty());

    // The copy must compare equal to the source under isEqual, not merely share its type.
    const auto copy = forwarding->copyAs<BraskPortForwarding>();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(*forwarding));

    // The rule is archived and decoded back, and it must match the source both under isEqual and
    // in its dictionary form.
    const QByteArray archived = BraskModelArchiver::archivedDataWithModels({forwarding});
    const auto decoded = BraskModelArchiver::unarchiveModels(archived);
    ASSERT_EQ(decoded.models.size(), 1);
    const auto back = std::dynamic_pointer_cast<BraskPortForwarding>(decoded.models.value(0));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*forwarding));
    EXPECT_EQ(back->dictionaryValue(), forwarding->dictionaryValue());
}

TEST_F(PortForwardingModel, olderArchivesNamingTsPortForwardingDecodeToThisClass)
{
    const auto created = BraskModelRegistry::create(QStringLiteral("TsPortForwarding"));
    EXPECT_TRUE(std::dynamic_pointer_cast<BraskPortForwarding>(created));
    // The host and host port are null in this archive, and it must still decode without problems.
    const QByteArray archived = R"([{"$class": "TsPortForwarding", "$version": 0, "type": 2, "bind_address": "",
        "port": 1080, "host": null, "hostport": null, "enabled": true}])";
    const auto decoded = BraskModelArchiver::unarchiveModels(archived);
    // On failure the decoder's problem list is printed to explain why no model came back.
    ASSERT_EQ(decoded.models.size(), 1) << qPrintable(decoded.problems.join('\n'));
    const auto forwarding = std::dynamic_pointer_cast<BraskPortForwarding>(decoded.models.value(0));
    ASSERT_TRUE(forwarding);
    EXPECT_EQ(forwarding->type(), BraskForwardingModel::Dynamic);
    EXPECT_EQ(forwarding->port(), 1080);
}

TEST_F(PortForwardingModel, theRemoteListenHostFollowsTheBindAddress)
{
    // Only "*" yields no listen host; a null or empty bind address becomes "localhost", and any
    // other address is passed through as written.
    EXPECT_EQ(rule(1, QStringLiteral("*"), 1)->remoteListenHost(), std::nullopt);
    EXPECT_EQ(rule(1, QString(), 1)->remoteListenHost(), QStringLiteral("localhost"));
    EXPECT_EQ(rule(1, QStringLiteral(""), 1)->remoteListenHost(), QStringLiteral("localhost"));
    EXPECT_EQ(rule(1, QStringLiteral("0.0.0.0"), 1)->remoteListenHost(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(rule(1, QStringLiteral("10.0.0.1"), 1)->remoteListenHost(), QStringLiteral("10.0.0.1"));
}

TEST_F(PortForwardingModel, withoutASessionEstablishingFailsThroughTheDelegate)
{
    struct Delegate : BraskPortForwardingDelegate
    {
        void didDistroyWithError(const std::shared_ptr<BraskPortForwarding> &, const TvError &error) override
        {
            errors.append(error);
        }
        QList<TvError> errors;
    };
    auto delegate = std::make_shared<Delegate>();
    auto forwarding = rule(0, QString(), 8080);
    forwarding->setDelegate(delegate);
    // With a null session, establishing returns a set status with code
    // BraskChannelErrorSessionEnded and reports exactly one error to the delegate, so the failure
    // shows both in the return value and through the delegate.
    const TvStatus status = forwarding->establishWithSession(nullptr);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, BraskChannelErrorSessionEnded);
    ASSERT_EQ(delegate->errors.size(), 1);
    EXPECT_FALSE(forwarding->isEstablished());
    forwarding->destroy();
    forwarding->destroy(); // twice is harmless
    EXPECT_TRUE(forwarding->connections().isEmpty());
}

} // namespace
