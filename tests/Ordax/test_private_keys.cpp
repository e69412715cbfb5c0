#include "Ordax/OrdaxPrivateKeyParser.h"
#include "platform/brask/BraskPrivateKeyParser.h"
#include "tests/Ordax/TestKeys.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

namespace {

const QString passphrase = QStringLiteral("correct horse");
const QString longPassphrase = QString(200, u'p');

// A passphrase handler that counts its calls and answers from a list (the last answer repeats).
struct CountingHandler
{
    std::vector<std::optional<QString>> answers;
    std::shared_ptr<int> calls = std::make_shared<int>(0);

    OrdaxPassphraseHandler handler() const
    {
        return [answers = answers, calls = calls]() -> std::optional<QString> {
            const size_t index = std::min(size_t(*calls), answers.size() - 1);
            ++*calls;
            return answers.at(index);
        };
    }
};

enum class Reader { OpenSSL, Engine };

// Key files made once for the whole file.
class OrdaxPrivateKeys : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        const QString d = dir->path();
        base["rsa"] = TestKeys::generate(d, QStringLiteral("base-rsa"), QStringLiteral("rsa"), 2048);
        base["dsa"] = TestKeys::generate(d, QStringLiteral("base-dsa"), QStringLiteral("dsa"));
        base["p256"] = TestKeys::generate(d, QStringLiteral("base-p256"), QStringLiteral("ecdsa"), 256);
        base["p384"] = TestKeys::generate(d, QStringLiteral("base-p384"), QStringLiteral("ecdsa"), 384);
        base["p521"] = TestKeys::generate(d, QStringLiteral("base-p521"), QStringLiteral("ecdsa"), 521);
        base["ed25519"] = TestKeys::generate(d, QStringLiteral("base-ed25519"), QStringLiteral("ed25519"));

        // An EC key whose curve is written as explicit parameters (P-256), as openssl writes it.
        explicitEC = d + QStringLiteral("/explicit-ec");
        TestKeys::run(QStringLiteral("openssl"),
            {QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"),
                QStringLiteral("-param_enc"), QStringLiteral("explicit"), QStringLiteral("-genkey"),
                QStringLiteral("-noout"), QStringLiteral("-out"), explicitEC});
        TestKeys::derivePublic(explicitEC);
    }
    static void TearDownTestSuite()
    {
        base.clear();
        dir.reset();
    }

    // A copy of a base key in `format`, encrypted with `secret` unless it is empty.
    static QString variant(const std::string &type, const QString &format, const QString &secret)
    {
        static int counter = 0;
        const QString target
            = dir->path() + QStringLiteral("/%1-%2-%3").arg(QString::fromStdString(type), format).arg(++counter);
        return TestKeys::convert(base.at(type), target, format, secret);
    }

    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline std::map<std::string, QString> base;
    static inline QString explicitEC;
};

TEST_F(OrdaxPrivateKeys, ReadersTable)
{
    struct Row
    {
        std::string type;
        const char *format;
        bool encrypted;
        Reader reader;
        const char *armour;
    };
    const Row rows[] = {
        {"rsa", "PEM", false, Reader::OpenSSL, "RSA PRIVATE KEY"},
        {"rsa", "PEM", true, Reader::OpenSSL, "RSA PRIVATE KEY"},
        {"rsa", "PKCS8", false, Reader::OpenSSL, "RSA PRIVATE KEY"},
        {"rsa", "PKCS8", true, Reader::OpenSSL, "RSA PRIVATE KEY"},
        {"dsa", "PEM", false, Reader::OpenSSL, "DSA PRIVATE KEY"},
        {"dsa", "PEM", true, Reader::OpenSSL, "DSA PRIVATE KEY"},
        {"dsa", "PKCS8", true, Reader::OpenSSL, "DSA PRIVATE KEY"},
        {"p256", "PEM", false, Reader::OpenSSL, "EC PRIVATE KEY"},
        {"p256", "PKCS8", true, Reader::OpenSSL, "EC PRIVATE KEY"},
        {"p384", "PEM", true, Reader::OpenSSL, "EC PRIVATE KEY"},
        {"p384", "PKCS8", false, Reader::OpenSSL, "EC PRIVATE KEY"},
        {"p521", "PEM", false, Reader::OpenSSL, "EC PRIVATE KEY"},
        {"p521", "PKCS8", true, Reader::OpenSSL, "EC PRIVATE KEY"},
        // The OpenSSH format, which the crypto library does not read.
        {"rsa", "RFC4716", false, Reader::Engine, ""},
        {"rsa", "RFC4716", true, Reader::Engine, ""},
        {"p256", "RFC4716", true, Reader::Engine, ""},
        {"p384", "RFC4716", false, Reader::Engine, ""},
        {"p521", "RFC4716", true, Reader::Engine, ""},
        {"ed25519", "RFC4716", false, Reader::Engine, ""},
        {"ed25519", "RFC4716", true, Reader::Engine, ""},
    };
    for (const auto &row : rows) {
        const QString format = QString::fromLatin1(row.format);
        const std::string label = row.type + " " + row.format + (row.encrypted ? " encrypted" : " plain");
        const QString path = variant(row.type, format, row.encrypted ? passphrase : QString());
        const QByteArray file = TestKeys::readAll(path);
        if (format == u"PKCS8")
            EXPECT_TRUE(file.startsWith(
                row.encrypted ? "-----BEGIN ENCRYPTED PRIVATE KEY-----\n" : "-----BEGIN PRIVATE KEY-----\n"))
                << label;
        else if (format == u"PEM")
            EXPECT_EQ(file.contains("Proc-Type: 4,ENCRYPTED"), row.encrypted) << label;
        CountingHandler counting{{passphrase}};
        auto result = OrdaxPrivateKeyParserFactory::parserFromFilePath(path, counting.handler());
        ASSERT_TRUE(result.ok()) << label << ": " << result.error().description.toStdString();
        const auto &parser = *result;
        EXPECT_EQ(*counting.calls, row.encrypted ? 1 : 0) << label;
        EXPECT_TRUE(parser->isPrivateKey());

        if (row.reader == Reader::OpenSSL) {
            EXPECT_FALSE(parser->libsshParser()) << label;
            ASSERT_TRUE(parser->base64()) << label;
            EXPECT_TRUE(parser->base64()->startsWith(QStringLiteral("-----BEGIN %1-----\n").arg(row.armour))) << label;
            EXPECT_EQ(parser->getBase64(), parser->base64());
            const TestKeys::Listing listing = TestKeys::list(path + QStringLiteral(".pub"));
            EXPECT_EQ(parser->keySize(), listing.bits) << label;
            EXPECT_EQ(parser->fingerprint(), listing.md5) << label;
            ASSERT_TRUE(parser->publicKeyParser()) << label;
            EXPECT_EQ(parser->publicKeyParser()->getSSHBase64(), TestKeys::publicBase64(path + QStringLiteral(".pub")))
                << label;

            // The unencrypted text reads again without a passphrase, to the same key.
            CountingHandler never{{std::nullopt}};
            auto again = OrdaxPrivateKeyParserFactory::parserFromBlob(parser->base64()->toLatin1(), never.handler());
            ASSERT_TRUE(again.ok()) << label;
            EXPECT_EQ(*never.calls, 0);
            EXPECT_EQ((*again)->fingerprint(), parser->fingerprint());
        } else {
            EXPECT_TRUE(file.startsWith("-----BEGIN OPENSSH PRIVATE KEY-----\n")) << label;
            ASSERT_TRUE(parser->libsshParser()) << label;
            EXPECT_EQ(parser->libsshParser()->wasEncrypted(), row.encrypted) << label;
            EXPECT_EQ(parser->base64(), std::nullopt) << label;
            EXPECT_EQ(parser->getBase64(), std::nullopt) << label;
            EXPECT_EQ(parser->fingerprint(), std::nullopt) << label;
            EXPECT_EQ(parser->keySize(), std::nullopt) << label;
            EXPECT_FALSE(parser->publicKeyParser()) << label;
        }
    }
}

// Ed25519 in PKCS #8: the crypto library reads it but the key library does not handle the type, so the
// engine reads the file; an encrypted one is not asked for twice.
TEST_F(OrdaxPrivateKeys, Ed25519InPKCS8GoesToTheEngine)
{
    const QString plain = dir->path() + QStringLiteral("/ed25519-pkcs8");
    TestKeys::run(QStringLiteral("openssl"),
        {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ED25519"), QStringLiteral("-out"),
            plain});
    const QString encrypted = dir->path() + QStringLiteral("/ed25519-pkcs8-encrypted");
    TestKeys::run(QStringLiteral("openssl"),
        {QStringLiteral("pkcs8"), QStringLiteral("-topk8"), QStringLiteral("-v2"), QStringLiteral("aes-256-cbc"),
            QStringLiteral("-in"), plain, QStringLiteral("-out"), encrypted, QStringLiteral("-passout"),
            QStringLiteral("pass:") + passphrase});
    ASSERT_TRUE(TestKeys::readAll(encrypted).startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));

    for (const auto &[path, calls] : {std::pair{plain, 0}, std::pair{encrypted, 1}}) {
        CountingHandler counting{{passphrase}};
        auto result = OrdaxPrivateKeyParserFactory::parserFromFilePath(path, counting.handler());
        ASSERT_TRUE(result.ok()) << path.toStdString() << ": " << result.error().description.toStdString();
        EXPECT_EQ(*counting.calls, calls);
        ASSERT_TRUE((*result)->libsshParser());
        EXPECT_EQ((*result)->libsshParser()->typeName(), QStringLiteral("ED25519"));
        EXPECT_EQ((*result)->base64(), std::nullopt);
    }
}

// Neither reader can read the file: the engine's error comes back.
TEST_F(OrdaxPrivateKeys, NoReaderCanReadTheFile)
{
    const QString path = dir->path() + QStringLiteral("/not-a-key");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just text\n");
    file.close();
    // A FIFO is refused without waiting for a writer.
    const QString fifo = dir->path() + QStringLiteral("/fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &candidate : QStringList{path, dir->path() + QStringLiteral("/missing"), dir->path(), fifo}) {
        CountingHandler counting{{passphrase}};
        auto result = OrdaxPrivateKeyParserFactory::parserFromFilePath(candidate, counting.handler());
        ASSERT_FALSE(result.ok()) << candidate.toStdString();
        EXPECT_FALSE(result.error().description.isEmpty());
        EXPECT_EQ(*counting.calls, 0);
    }
}

TEST_F(OrdaxPrivateKeys, WrongEmptyAndCancelledPassphrases)
{
    for (const char *format : {"PEM", "PKCS8"}) {
        const QString path = variant("rsa", QString::fromLatin1(format), passphrase);
        struct Row
        {
            const char *label;
            std::optional<QString> answer;
            int code;
        };
        const Row rows[] = {
            {"wrong", QStringLiteral("not the passphrase"), 1007},
            {"empty", QString(), 1007},
            {"cancelled", std::nullopt, 1},
        };
        for (const auto &row : rows) {
            CountingHandler counting{{row.answer}};
            auto result = OrdaxPrivateKeyParserFactory::parserFromBlob(TestKeys::readAll(path), counting.handler());
            ASSERT_FALSE(result.ok()) << format << " " << row.label;
            EXPECT_EQ(result.error().domain, QStringLiteral("Ordax"));
            EXPECT_EQ(result.error().code, row.code) << format << " " << row.label;
            EXPECT_FALSE(result.error().description.isEmpty());
            EXPECT_EQ(*counting.calls, 1) << format << " " << row.label;
        }
        // A cancelled prompt ends the read at once: nothing asks a second time.
        CountingHandler cancelled{{std::nullopt}};
        auto result = OrdaxPrivateKeyParserFactory::parserFromFilePath(path, cancelled.handler());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, QStringLiteral("Ordax"));
        EXPECT_EQ(result.error().code, 1);
        EXPECT_EQ(*cancelled.calls, 1);

        // A wrong passphrase: the engine's reader gets its own try (and asks once more), then fails.
        CountingHandler wrong{{QStringLiteral("not the passphrase")}};
        result = OrdaxPrivateKeyParserFactory::parserFromFilePath(path, wrong.handler());
        ASSERT_FALSE(result.ok());
        EXPECT_FALSE(result.error().description.isEmpty());
        EXPECT_EQ(*wrong.calls, 2);

        // Wrong first, right on the second prompt.
        CountingHandler corrected{{QStringLiteral("not the passphrase"), passphrase}};
        result = OrdaxPrivateKeyParserFactory::parserFromFilePath(path, corrected.handler());
        ASSERT_TRUE(result.ok()) << format;
        EXPECT_EQ(*corrected.calls, 2);
    }

    // The OpenSSH format: the engine asks once; wrong, empty and cancelled answers fail.
    const QString openssh = variant("ed25519", QStringLiteral("RFC4716"), passphrase);
    for (const std::optional<QString> &answer : {std::optional<QString>(QStringLiteral("wrong")),
             std::optional<QString>(QString()), std::optional<QString>()}) {
        CountingHandler counting{{answer}};
        auto result = OrdaxPrivateKeyParserFactory::parserFromFilePath(openssh, counting.handler());
        ASSERT_FALSE(result.ok());
        EXPECT_FALSE(result.error().description.isEmpty());
        EXPECT_EQ(*counting.calls, 1);
    }
}

TEST_F(OrdaxPrivateKeys, LongPassphrase)
{
    for (const char *format : {"PEM", "PKCS8", "RFC4716"}) {
        const QString path = variant("p256", QString::fromLatin1(format), longPassphrase);
        CountingHandler counting{{longPassphrase}};
        auto result = OrdaxPrivateKeyParserFactory::parserFromFilePath(path, counting.handler());
        ASSERT_TRUE(result.ok()) << format << ": " << result.error().description.toStdString();
        EXPECT_TRUE((*result)->base64() || (*result)->libsshParser());
        EXPECT_EQ(*counting.calls, 1);
    }
}

TEST_F(OrdaxPrivateKeys, ExplicitCurveParameters)
{
    CountingHandler counting{{std::nullopt}};
    auto result = OrdaxPrivateKeyParserFactory::parserFromFilePath(explicitEC, counting.handler());
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    auto *ec = dynamic_cast<OrdaxECDSAPrivateKeyParser *>(result->get());
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(ec->ecdsaNid(), 415);
    // The public half carries the named curve: blob and fingerprint equal ssh-keygen's.
    const TestKeys::Listing listing = TestKeys::list(explicitEC + QStringLiteral(".pub"));
    EXPECT_EQ(ec->keySize(), 256);
    EXPECT_EQ(ec->fingerprint(), listing.md5);
    EXPECT_EQ(ec->publicKeyParser()->getSSHBase64(), TestKeys::publicBase64(explicitEC + QStringLiteral(".pub")));
    EXPECT_TRUE(ec->publicKeyParser()->getPEMBase64()->startsWith(QStringLiteral("-----BEGIN PUBLIC KEY-----")));
    // The private text keeps the parameters as read.
    EXPECT_EQ(ec->base64(), QString::fromLatin1(TestKeys::readAll(explicitEC)));
}

TEST_F(OrdaxPrivateKeys, Export)
{
    const QString path = variant("p384", QStringLiteral("PEM"), QString());
    auto result = OrdaxPrivateKeyParserFactory::parserFromFilePath(path, CountingHandler{{std::nullopt}}.handler());
    ASSERT_TRUE(result.ok());
    auto *parser = dynamic_cast<OrdaxEVPPrivateKeyParser *>(result->get());
    ASSERT_NE(parser, nullptr);

    // Without a passphrase: the same text as base64.
    auto plain = parser->dataValue(std::nullopt);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(QString::fromLatin1(*plain), parser->base64());
    EXPECT_EQ(parser->dataValue(), *plain);
    EXPECT_EQ(parser->dataValue(QString()).value(), *plain);

    // 4 bytes are too few.
    auto tooShort = parser->dataValue(QStringLiteral("abcd"));
    ASSERT_FALSE(tooShort.ok());
    EXPECT_EQ(tooShort.error().domain, QStringLiteral("Ordax"));

    // 5 bytes: traditional PEM encrypted with AES-128-CBC, which reads back with that passphrase.
    auto encrypted = parser->dataValue(QStringLiteral("abcde"));
    ASSERT_TRUE(encrypted.ok());
    EXPECT_TRUE(encrypted->startsWith("-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,"))
        << encrypted->toStdString();
    CountingHandler counting{{QStringLiteral("abcde")}};
    auto back = OrdaxPrivateKeyParserFactory::parserFromBlob(*encrypted, counting.handler());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*counting.calls, 1);
    EXPECT_EQ((*back)->fingerprint(), parser->fingerprint());
    EXPECT_EQ((*back)->base64(), parser->base64());
}

TEST_F(OrdaxPrivateKeys, UnreadableBytes)
{
    for (const QByteArray &bytes : {QByteArray(), QByteArray("garbage"),
             QByteArray("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n")}) {
        CountingHandler counting{{passphrase}};
        auto result = OrdaxPrivateKeyParserFactory::parserFromBlob(bytes, counting.handler());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, QStringLiteral("Ordax"));
        EXPECT_EQ(result.error().code, 1007);
        EXPECT_EQ(result.error().description, QStringLiteral("Could not parse private key"));
        EXPECT_EQ(result.error().recoverySuggestion, QStringLiteral("Please try again or import another private key."));
        EXPECT_EQ(*counting.calls, 0);
    }
}

} // namespace
