#include "platform/brask/BraskCoreError.h"
#include "platform/brask/BraskHostKeyParser.h"
#include "platform/brask/BraskPrivateKeyParser.h"
#include "tests/support/Processes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <libssh/libssh.h>

namespace {

struct KeyCase
{
    const char *type; // ssh-keygen -t
    const char *format; // ssh-keygen -m, or "" for the OpenSSH format
    bool encrypted;
    int keyType; // libssh's number
    const char *typeName;
};

QString generateKey(const QTemporaryDir &dir, const KeyCase &c, const QString &passphrase)
{
    const QString path = dir.filePath(
        QStringLiteral("%1-%2-%3").arg(c.type, *c.format ? c.format : "openssh", c.encrypted ? "enc" : "plain"));
    QStringList args{"-q", "-a", "2", "-t", c.type, "-N", passphrase, "-C", "test", "-f", path};
    if (QString::fromLatin1(c.type) == QLatin1String("rsa"))
        args << "-b"
             << "2048";
    if (*c.format)
        args << "-m" << c.format;
    const ProcessResult result = runProcess("ssh-keygen", args);
    EXPECT_TRUE(result.ok()) << result.err.toStdString();
    return path;
}

// The public half libssh derives from the private key, as one-line base64.
QString publicBase64(ssh_key privateKey)
{
    ssh_key rawPublic = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(privateKey, &rawPublic) != SSH_OK)
        return {};
    BraskKeyHandle publicKey(rawPublic);
    char *raw = nullptr;
    if (ssh_pki_export_pubkey_base64(publicKey.get(), &raw) != SSH_OK)
        return {};
    BraskCString base64(raw);
    return QString::fromLatin1(base64.get());
}

QString pubFileField(const QString &path, int field)
{
    return QString::fromLatin1(readWholeFile(path + ".pub")).trimmed().split(' ').value(field);
}

class BraskPrivateKeyFormats : public testing::TestWithParam<KeyCase>
{ };

TEST_P(BraskPrivateKeyFormats, readsKeyAndAsksOnlyForEncryptedFiles)
{
    const KeyCase c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString passphrase = c.encrypted ? QStringLiteral("correct horse") : QString();
    const QString path = generateKey(dir, c, passphrase);

    int calls = 0;
    auto result = BraskPrivateKeyParser::parserFromFilePath(path, [&]() -> std::optional<QString> {
        ++calls;
        return passphrase;
    });
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(calls, c.encrypted ? 1 : 0);
    EXPECT_EQ((*result)->wasEncrypted(), c.encrypted);
    EXPECT_EQ((*result)->keyType(), c.keyType);
    EXPECT_EQ((*result)->typeName(), QString::fromLatin1(c.typeName));
    EXPECT_TRUE(ssh_key_is_private((*result)->key()));
    EXPECT_EQ(publicBase64((*result)->key()), pubFileField(path, 1));
}

INSTANTIATE_TEST_SUITE_P(AllFormats, BraskPrivateKeyFormats,
    testing::Values(KeyCase{"rsa", "", false, 2, "RSA"}, KeyCase{"rsa", "", true, 2, "RSA"},
        KeyCase{"rsa", "PEM", false, 2, "RSA"}, KeyCase{"rsa", "PEM", true, 2, "RSA"},
        KeyCase{"rsa", "PKCS8", false, 2, "RSA"}, KeyCase{"rsa", "PKCS8", true, 2, "RSA"},
        KeyCase{"ecdsa", "", false, 8, "ECDSA"}, KeyCase{"ecdsa", "", true, 8, "ECDSA"},
        KeyCase{"ecdsa", "PEM", false, 8, "ECDSA"}, KeyCase{"ecdsa", "PEM", true, 8, "ECDSA"},
        KeyCase{"ecdsa", "PKCS8", false, 8, "ECDSA"}, KeyCase{"ecdsa", "PKCS8", true, 8, "ECDSA"},
        KeyCase{"ed25519", "", false, 5, "ED25519"}, KeyCase{"ed25519", "", true, 5, "ED25519"}));

TEST(BraskPrivateKeyParser, longPassphraseIsPassedWhole)
{
    QTemporaryDir dir;
    const QString passphrase = QString(200, QLatin1Char('p')) + QStringLiteral("ü!");
    const QString path = generateKey(dir, KeyCase{"ed25519", "", true, 5, "ED25519"}, passphrase);
    int calls = 0;
    auto result = BraskPrivateKeyParser::parserFromFilePath(path, [&]() -> std::optional<QString> {
        ++calls;
        return passphrase;
    });
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(calls, 1);
}

TEST(BraskPrivateKeyParser, refusalsAskAtMostOnceAndEndWithCodeOne)
{
    QTemporaryDir dir;
    const QString encrypted = generateKey(dir, KeyCase{"ed25519", "", true, 5, "ED25519"}, "secret");
    const QString encryptedPem = generateKey(dir, KeyCase{"rsa", "PEM", true, 2, "RSA"}, "secret");
    const QString garbage = dir.filePath("garbage");
    ASSERT_TRUE(writeWholeFile(garbage, "-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key\n"));

    struct Case
    {
        const char *name;
        QString path;
        std::optional<QString> answer;
        int expectedCalls;
    };
    const Case cases[] = {
        {"cancelled", encrypted, std::nullopt, 1},
        {"empty answer", encrypted, QString(), 1},
        {"wrong passphrase", encrypted, QStringLiteral("wrong"), 1},
        {"wrong passphrase, PEM", encryptedPem, QStringLiteral("wrong"), 1},
        {"missing file", dir.filePath("absent"), QStringLiteral("secret"), 0},
        {"not a key", garbage, QStringLiteral("secret"), 0},
        {"directory", dir.path(), QStringLiteral("secret"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        auto result = BraskPrivateKeyParser::parserFromFilePath(c.path, [&]() {
            ++calls;
            return c.answer;
        });
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, QStringLiteral("Brask.Core"));
        EXPECT_EQ(result.error().code, 1);
        EXPECT_FALSE(result.error().description.isEmpty());
        EXPECT_EQ(calls, c.expectedCalls);
    }
    // No handler at all: an encrypted key is refused the same way.
    auto result = BraskPrivateKeyParser::parserFromFilePath(encrypted, nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, 1);
}

TEST(BraskHostKeyParser, matchesSshKeygenFingerprintAndNames)
{
    QTemporaryDir dir;
    const KeyCase cases[]
        = {{"rsa", "", false, 2, "RSA"}, {"ecdsa", "", false, 8, "ECDSA"}, {"ed25519", "", false, 5, "ED25519"}};
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.type);
        const QString path = generateKey(dir, c, QString());
        const ProcessResult listed = runProcess("ssh-keygen", {"-l", "-E", "sha256", "-f", path + ".pub"});
        ASSERT_TRUE(listed.ok());
        // "256 SHA256:... test (ED25519)"
        const QStringList fields = QString::fromLatin1(listed.out).trimmed().split(' ');
        const QString base64 = pubFileField(path, 1);

        auto parser = BraskHostKeyParser::parserFromBase64(base64, c.keyType);
        ASSERT_TRUE(parser.ok()) << parser.error().description.toStdString();
        EXPECT_EQ((*parser)->base64(), base64);
        EXPECT_EQ((*parser)->keyType(), c.keyType);
        EXPECT_EQ((*parser)->fingerprint(), fields.value(1));
        EXPECT_EQ(QStringLiteral("(%1)").arg((*parser)->typeName()), fields.last());

        // The same blob under another type number is not this key.
        auto wrongType = BraskHostKeyParser::parserFromBase64(base64, c.keyType == 2 ? 5 : 2);
        ASSERT_FALSE(wrongType.ok());
        EXPECT_EQ(wrongType.error().code, 1);
    }
    EXPECT_FALSE(BraskHostKeyParser::parserFromBase64(QStringLiteral("AAAA!!"), 5).ok());
    EXPECT_FALSE(BraskHostKeyParser::parserFromBase64(QString(), 5).ok());

    // The type named inside a stored blob is shown as it is, never read as a pattern.
    const QByteArray name("ssh-%1%2");
    QByteArray blob(4, '\0');
    blob[3] = char(name.size());
    blob += name + QByteArray(8, 'x');
    auto named = BraskHostKeyParser::parserFromBase64(QString::fromLatin1(blob.toBase64()), 5);
    ASSERT_FALSE(named.ok());
    EXPECT_EQ(named.error().description, QStringLiteral("The host key is of type \"ssh-%1%2\", not 5"));
}

// The engine runs on the libssh whose headers it was built with (0.11 or newer: the channel code relies
// on its open-response callback), never on another copy met at link or run time.
TEST(BraskLibssh, runsOnTheLibsshItWasBuiltAgainst)
{
    const QString version = QString::fromLatin1(ssh_version(0));
    const QString built
        = QStringLiteral("%1.%2.%3/").arg(LIBSSH_VERSION_MAJOR).arg(LIBSSH_VERSION_MINOR).arg(LIBSSH_VERSION_MICRO);
    EXPECT_TRUE(version.startsWith(built)) << qPrintable(version) << " vs " << qPrintable(built);
    EXPECT_NE(ssh_version(SSH_VERSION_INT(0, 11, 0)), nullptr) << qPrintable(version);
}

} // namespace
