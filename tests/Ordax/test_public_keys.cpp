#include "Ordax/OrdaxPKI.h"
#include "Ordax/OrdaxPrivateKeyParser.h"
#include "Ordax/OrdaxPublicKeyParser.h"
#include "tests/Ordax/TestKeys.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

OrdaxBigNumPtr bigNum(const char *hexText)
{
    BIGNUM *number = nullptr;
    EXPECT_GT(BN_hex2bn(&number, hexText), 0);
    return OrdaxBigNumPtr(number);
}

QString base64Of(const QByteArray &blob)
{
    return QString::fromLatin1(blob.toBase64());
}

QByteArray blobOf(std::initializer_list<QByteArray> strings)
{
    QByteArray blob;
    for (const auto &string : strings)
        appendBlockData(blob, string);
    return blob;
}

TEST(OrdaxWire, MpintEncodingTable)
{
    struct Row
    {
        const char *number;
        const char *expected;
    };
    const Row rows[] = {
        {"0", "00000000"},
        {"10001", "00000003010001"},
        {"7f", "000000017f"},
        {"80", "000000020080"},
        {"ff00", "0000000300ff00"},
        {"123456789abcdef", "000000080123456789abcdef"},
    };
    for (const auto &row : rows) {
        QByteArray buffer;
        appendBigNum(buffer, bigNum(row.number).get());
        EXPECT_EQ(buffer.toHex(), QByteArray(row.expected)) << row.number;
    }
}

TEST(OrdaxWire, MpintSizeLimit)
{
    // 16384 bits with the top bit set: written, with a leading zero byte.
    OrdaxBigNumPtr largest(BN_new());
    ASSERT_EQ(BN_set_bit(largest.get(), 16383), 1);
    QByteArray buffer;
    appendBigNum(buffer, largest.get());
    ASSERT_EQ(buffer.size(), 4 + 1 + 2048);
    EXPECT_EQ(buffer.left(6).toHex(), QByteArray("000008010080"));

    // One bit more: nothing at all.
    OrdaxBigNumPtr tooLarge(BN_new());
    ASSERT_EQ(BN_set_bit(tooLarge.get(), 16384), 1);
    QByteArray untouched("x");
    appendBigNum(untouched, tooLarge.get());
    EXPECT_EQ(untouched, QByteArray("x"));
}

TEST(OrdaxWire, ReadBlockData)
{
    const QByteArray buffer = blobOf({QByteArray("ssh-rsa"), QByteArray()}) + hex("00000005abcd");
    qsizetype offset = 0;
    EXPECT_EQ(readBlockData(buffer, offset), QByteArray("ssh-rsa"));
    EXPECT_EQ(offset, 11);
    EXPECT_EQ(readBlockData(buffer, offset), QByteArray());
    EXPECT_EQ(offset, 15);
    // A length that runs past the end: nothing, offset kept.
    EXPECT_EQ(readBlockData(buffer, offset), std::nullopt);
    EXPECT_EQ(offset, 15);

    qsizetype atEnd = buffer.size();
    EXPECT_EQ(readBlockData(buffer, atEnd), std::nullopt);
    EXPECT_EQ(atEnd, buffer.size());
    qsizetype shortHeader = buffer.size() - 3;
    EXPECT_EQ(readBlockData(buffer, shortHeader), std::nullopt);
    EXPECT_EQ(shortHeader, buffer.size() - 3);
}

TEST(OrdaxWire, FingerprintHex)
{
    const unsigned char bytes[] = {0x00, 0xab, 0xff, 0x10};
    EXPECT_EQ(OrdaxFingerprintHex(bytes, 4), QStringLiteral("00:ab:ff:10"));
    EXPECT_EQ(OrdaxFingerprintHex(bytes, 0), QString());
    EXPECT_EQ(OrdaxFingerprintHex(bytes, 1431655765u), std::nullopt);
}

TEST(OrdaxPKI, KeyTypeTable)
{
    const std::pair<const char *, qint64> rows[] = {
        {"dsa", 1},
        {"ssh-dss", 1},
        {"rsa", 2},
        {"ssh-rsa", 2},
        {"rsa1", 3},
        {"ssh-rsa1", 3},
        {"ecdsa", 4},
        {"ssh-ecdsa", 4},
        {"ecdsa-sha2-nistp256", 4},
        {"ecdsa-sha2-nistp384", 4},
        {"ecdsa-sha2-nistp521", 4},
        {"SSH-RSA", 0},
        {"ssh-ed25519", 0},
        {"", 0},
    };
    for (const auto &[name, type] : rows)
        EXPECT_EQ(OrdaxPKI::keyTypeFromName(QString::fromLatin1(name)), type) << name;
    EXPECT_EQ(OrdaxPKI::keyTypeFromName(std::nullopt), 0);

    EXPECT_EQ(OrdaxPKI::nameFromKeyType(1), QStringLiteral("ssh-dss"));
    EXPECT_EQ(OrdaxPKI::nameFromKeyType(2), QStringLiteral("ssh-rsa"));
    EXPECT_EQ(OrdaxPKI::nameFromKeyType(3), QStringLiteral("ssh-rsa1"));
    EXPECT_EQ(OrdaxPKI::nameFromKeyType(4), QStringLiteral("ssh-ecdsa"));
    EXPECT_EQ(OrdaxPKI::nameFromKeyType(0), std::nullopt);
    EXPECT_EQ(OrdaxPKI::nameFromKeyType(5), std::nullopt);
}

TEST(OrdaxPKI, CurveTable)
{
    EXPECT_EQ(OrdaxECDSACurveNid(QStringLiteral("nistp256")), 415);
    EXPECT_EQ(OrdaxECDSACurveNid(QStringLiteral("nistp384")), 715);
    EXPECT_EQ(OrdaxECDSACurveNid(QStringLiteral("nistp521")), 716);
    EXPECT_EQ(OrdaxECDSACurveNid(QStringLiteral("secp256k1")), -1);
    EXPECT_EQ(OrdaxECDSANidKeySize(715), 384u);
    EXPECT_EQ(OrdaxECDSANidKeySize(714), 0u);
    EXPECT_EQ(OrdaxECDSACurveName(716), QStringLiteral("nistp521"));
    EXPECT_EQ(OrdaxECDSACurveName(-1), std::nullopt);
    EXPECT_EQ(OrdaxECDSAKeyTypeName(715), QStringLiteral("ecdsa-sha2-nistp384"));
    EXPECT_EQ(OrdaxECDSAKeyTypeName(714), QStringLiteral("ssh-unknown"));
}

TEST(OrdaxPublicKeyParserFactory, WrapWidth)
{
    const QString text128(128, u'A');
    EXPECT_EQ(
        OrdaxPublicKeyParserFactory::base64WithWrapWidth(text128, 64), QString(64, u'A') + u'\n' + QString(64, u'A'));
    // 66 rounds down to 64.
    EXPECT_EQ(OrdaxPublicKeyParserFactory::base64WithWrapWidth(QString(130, u'B'), 66),
        QString(64, u'B') + u'\n' + QString(64, u'B') + u'\n' + QString(2, u'B'));
    EXPECT_EQ(OrdaxPublicKeyParserFactory::base64WithWrapWidth(QString(64, u'C'), 64), QString(64, u'C'));
    EXPECT_EQ(OrdaxPublicKeyParserFactory::base64WithWrapWidth(QStringLiteral("abcdefghij"), 7),
        QStringLiteral("abcd\nefgh\nij"));
}

TEST(OrdaxPublicKeyParserFactory, ToPEMBase64)
{
    const QString input = QStringLiteral("---- BEGIN SSH2 PUBLIC KEY ----\n"
                                         "Comment: \"a comment\"\n"
                                         "  \t\n")
        + QString(70, u'A') + QStringLiteral("\nssh-rsa BBBB  \n\t") + QString(10, u'C')
        + QStringLiteral("\n---- END SSH2 PUBLIC KEY ----\n");
    const QString expected = QStringLiteral("-----BEGIN PUBLIC KEY-----\n") + QString(64, u'A') + u'\n'
        + QString(6, u'A') + QStringLiteral("\nBBBB\n") + QString(10, u'C')
        + QStringLiteral("\n-----END PUBLIC KEY-----");
    EXPECT_EQ(OrdaxPublicKeyParserFactory::toPEMBase64(input), expected);
    EXPECT_EQ(OrdaxPublicKeyParserFactory::data2PEMBase64(input.toUtf8()), expected.toUtf8());
}

TEST(OrdaxPublicKeyParserFactory, UnknownTypeNumbers)
{
    for (qint64 type : {0, 3, 5}) {
        auto result = OrdaxPublicKeyParserFactory::parserFromBase64(QStringLiteral("AAAA"), type);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, QStringLiteral("Ordax"));
        EXPECT_EQ(result.error().code, 1007);
        EXPECT_EQ(result.error().description, QStringLiteral("Could not parse public key"));
        EXPECT_EQ(result.error().recoverySuggestion, QStringLiteral("Please try again or import another public key."));
    }
}

TEST(OrdaxPublicKeyParserFactory, MalformedBlobs)
{
    struct Row
    {
        qint64 type;
        QByteArray blob;
        const char *description;
    };
    const QByteArray p256Point = hex("04") + QByteArray(64, '\x01');
    const Row rows[] = {
        {2, blobOf({"ssh-rsa", hex("010001")}), "It's not a valid RSA public key."},
        {2, QByteArray(), "It's not a valid RSA public key."},
        {1, blobOf({"ssh-dss", hex("05"), hex("07"), hex("02")}), "It's not a valid DSA public key."},
        {4, blobOf({"ecdsa-sha2-nistp256"}), "It's not a valid ECDSA public key."},
        {4, blobOf({"ecdsa-sha2-nistp256", "nistp999", p256Point}), "This ECDSA format nistp999 not support."},
        {4, blobOf({"ecdsa-sha2-nistp256", "nistp256", p256Point}), "It's not a valid ECDSA public key."},
        {4, blobOf({"ecdsa-sha2-nistp256", "nistp256"}), "It's not a valid ECDSA public key."},
    };
    for (const auto &row : rows) {
        auto result = OrdaxPublicKeyParserFactory::parserFromBase64(base64Of(row.blob), row.type);
        ASSERT_FALSE(result.ok()) << row.description;
        EXPECT_EQ(result.error().domain, QStringLiteral("Ordax"));
        EXPECT_EQ(result.error().code, 5000);
        EXPECT_EQ(result.error().description, QString::fromLatin1(row.description));
    }
}

TEST(OrdaxPublicKeyParserFactory, KeyNames)
{
    const QByteArray blob = blobOf({"ecdsa-sha2-nistp384", "nistp384"});
    EXPECT_EQ(OrdaxPublicKeyParserFactory::keyNameFromBlob(blob), QStringLiteral("ecdsa-sha2-nistp384"));
    // Characters outside the base64 alphabet are skipped.
    QString spaced = base64Of(blob);
    spaced.insert(4, QStringLiteral("\n \t"));
    EXPECT_EQ(OrdaxPublicKeyParserFactory::keyNameFromBase64(spaced), QStringLiteral("ecdsa-sha2-nistp384"));
    EXPECT_EQ(OrdaxPublicKeyParserFactory::keyNameFromBlob(hex("00000009abcd")), std::nullopt);
}

// Public keys written by ssh-keygen read back to the same blob, fingerprint and size.
class OrdaxPublicKeyFiles : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        const QString d = dir->path();
        keys = {
            {TestKeys::generate(d, QStringLiteral("rsa"), QStringLiteral("rsa"), 2048), 2, "ssh-rsa"},
            {TestKeys::generate(d, QStringLiteral("dsa"), QStringLiteral("dsa")), 1, "ssh-dss"},
            {TestKeys::generate(d, QStringLiteral("p256"), QStringLiteral("ecdsa"), 256), 4, "ecdsa-sha2-nistp256"},
            {TestKeys::generate(d, QStringLiteral("p384"), QStringLiteral("ecdsa"), 384), 4, "ecdsa-sha2-nistp384"},
            {TestKeys::generate(d, QStringLiteral("p521"), QStringLiteral("ecdsa"), 521), 4, "ecdsa-sha2-nistp521"},
        };
    }
    static void TearDownTestSuite() { dir.reset(); }

    struct Key
    {
        QString path;
        qint64 type;
        const char *typeName;
    };
    static inline std::unique_ptr<QTemporaryDir> dir;
    static inline std::vector<Key> keys;
};

TEST_F(OrdaxPublicKeyFiles, ReadBackEqualsSshKeygen)
{
    for (const auto &key : keys) {
        const QString pub = key.path + QStringLiteral(".pub");
        const TestKeys::Listing listing = TestKeys::list(pub);
        auto parser = OrdaxPublicKeyParserFactory::parserFromFilePath(pub);
        ASSERT_TRUE(parser.ok()) << key.typeName << ": " << parser.error().description.toStdString();
        const QString base64 = TestKeys::publicBase64(pub);
        EXPECT_EQ((*parser)->base64(), base64) << key.typeName;
        EXPECT_EQ((*parser)->getSSHBase64(), base64);
        EXPECT_EQ((*parser)->fingerprint(), listing.md5) << key.typeName;
        EXPECT_EQ((*parser)->keySize(), listing.bits) << key.typeName;
        EXPECT_EQ(OrdaxPublicKeyParserFactory::keyNameFromBase64(base64), QString::fromLatin1(key.typeName));
        EXPECT_EQ(OrdaxPKI::keyTypeFromName(QString::fromLatin1(key.typeName)), key.type);
    }
}

TEST_F(OrdaxPublicKeyFiles, PEMOutputEqualsSshKeygenExport)
{
    for (const auto &key : keys) {
        const QString pub = key.path + QStringLiteral(".pub");
        auto parser = OrdaxPublicKeyParserFactory::parserFromFilePath(pub);
        ASSERT_TRUE(parser.ok());
        // RSA as PKCS #1 ("RSA PUBLIC KEY"), the others as SubjectPublicKeyInfo ("PUBLIC KEY").
        const bool rsa = key.type == 2;
        const ProcessResult exported = TestKeys::run(QStringLiteral("ssh-keygen"),
            {QStringLiteral("-e"), QStringLiteral("-m"), rsa ? QStringLiteral("PEM") : QStringLiteral("PKCS8"),
                QStringLiteral("-f"), pub});
        EXPECT_EQ((*parser)->getPEMBase64(), QString::fromLatin1(exported.out)) << key.typeName;

        if (!rsa) {
            // The PEM text reads back into the same key.
            auto evp = OrdaxPublicKeyParserFactory::getEVPPKey(exported.out);
            ASSERT_TRUE(evp.ok()) << key.typeName;
            auto again = OrdaxPublicKeyParserFactory::parserFromBase64((*parser)->getSSHBase64(), key.type);
            ASSERT_TRUE(again.ok());
            EXPECT_EQ(EVP_PKEY_eq(evp->get(), (*again)->evpKey()), 1) << key.typeName;
        }
    }
}

TEST(OrdaxPublicKeys, UnreadablePEMPublicKey)
{
    auto evp = OrdaxPublicKeyParserFactory::getEVPPKey(QByteArrayLiteral("not a key"));
    ASSERT_FALSE(evp.ok());
    EXPECT_EQ(evp.error().code, 1007);
    EXPECT_EQ(evp.error().description, QStringLiteral("Could not parse public key"));
}

TEST(OrdaxPublicKeys, CurveOutsideTheTable)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/k1.pem");
    TestKeys::run(QStringLiteral("openssl"),
        {QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("secp256k1"), QStringLiteral("-genkey"),
            QStringLiteral("-noout"), QStringLiteral("-out"), path});
    const QByteArray bytes = TestKeys::readAll(path);
    int calls = 0;
    auto parser = OrdaxPrivateKeyParserFactory::parserFromBlob(bytes, [&] {
        ++calls;
        return std::optional<QString>();
    });
    ASSERT_TRUE(parser.ok()) << parser.error().description.toStdString();
    EXPECT_EQ(calls, 0);
    auto *ec = dynamic_cast<OrdaxECDSAPrivateKeyParser *>(parser->get());
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(ec->ecdsaNid(), 714);
    EXPECT_EQ(ec->keySize(), 0);
    ASSERT_TRUE(ec->base64());
    EXPECT_TRUE(ec->base64()->startsWith(QStringLiteral("-----BEGIN EC PRIVATE KEY-----\n")));

    auto publicHalf = std::dynamic_pointer_cast<OrdaxECDSAPublicKeyParser>(ec->publicKeyParser());
    ASSERT_TRUE(publicHalf);
    EXPECT_EQ(publicHalf->ecdsaNid(), 714);
    EXPECT_EQ(publicHalf->keySize(), 0);
    const auto blob = publicHalf->dataValue();
    ASSERT_TRUE(blob);
    qsizetype offset = 0;
    EXPECT_EQ(readBlockData(*blob, offset), QByteArray("ssh-unknown"));
    EXPECT_EQ(readBlockData(*blob, offset), QByteArray());
    const auto point = readBlockData(*blob, offset);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->size(), 65);
    EXPECT_EQ(point->at(0), '\x04');
}

} // namespace
