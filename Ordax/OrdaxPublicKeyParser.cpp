/*
 * Builds public-only OpenSSL keys for RSA, DSA and EC from SSH public key blobs or from existing
 * keys, and turns them back into SSH blobs, base64, MD5 fingerprints and PEM text. Each type's
 * static entry points extract the public components, rebuild a fresh key from them through the
 * parameter-builder helpers, and hand it to a parser whose setUp caches base64, size and
 * fingerprint. Those cached values come from the type's dataValue, so setUp runs only after the
 * parser is fully built. The factory reads key files, picks the parser from the type name inside
 * the blob, and rewraps base64 into PEM for getEVPPKey.
 */
#include "Ordax/OrdaxPublicKeyParser.h"

#include "Ordax/OrdaxPKI.h"

#include <QFile>
#include <QRegularExpression>

#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

namespace {
// Lets unique_ptr release OpenSSL parameter builders, parameter arrays and encoder contexts with
// their own free functions, so every early return below frees them.
struct ParamBuildDeleter
{
    void operator()(OSSL_PARAM_BLD *build) const { OSSL_PARAM_BLD_free(build); }
};
struct ParamDeleter
{
    void operator()(OSSL_PARAM *params) const { OSSL_PARAM_free(params); }
};
struct EncoderContextDeleter
{
    void operator()(OSSL_ENCODER_CTX *context) const { OSSL_ENCODER_CTX_free(context); }
};
using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, ParamBuildDeleter>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, ParamDeleter>;

// Every blob failure shares one error code; only the key kind in the message changes, e.g. "It's
// not a valid RSA public key.".
TvError blobError(const char *kind)
{
    return TvError::make(OrdaxErrorDomain, OrdaxErrorMalformedBlob,
        QStringLiteral("It's not a valid %1 public key.").arg(QLatin1String(kind)));
}

// A public-only key of `type` ("RSA", "DSA", "EC") from its components.
OrdaxEVPKeyPtr keyFromParams(const char *type, const OSSL_PARAM *params)
{
    // The context, and with it any half-built state, is freed on every return; a null result is
    // the only failure signal callers get.
    OrdaxEVPKeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1)
        return nullptr;
    // Starting from null makes fromdata allocate a new key instead of filling an existing one.
    EVP_PKEY *key = nullptr;
    // fromdata's parameter is not const in OpenSSL 3.0, though it only reads it.
    if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM *>(params)) != 1)
        return nullptr;
    return OrdaxEVPKeyPtr(key);
}

// One missing number fails the whole key. For example, a source key without an RSA e gives a null
// BIGNUM here, so no key is built and the caller reports a blob error.
OrdaxEVPKeyPtr keyFromBigNums(const char *type, std::initializer_list<std::pair<const char *, const BIGNUM *>> numbers)
{
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!build)
        return nullptr;
    for (const auto &[name, number] : numbers)
        if (!number || OSSL_PARAM_BLD_push_BN(build.get(), name, number) != 1)
            return nullptr;
    ParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    if (!params)
        return nullptr;
    return keyFromParams(type, params.get());
}

// An EC public key on a named curve with the encoded point `point`.
OrdaxEVPKeyPtr ecKeyOnNamedCurve(int nid, const QByteArray &point)
{
    // The curve travels to OpenSSL by its short name, which OBJ_nid2sn gives for a known nid; an
    // unknown nid stops here.
    const char *groupName = OBJ_nid2sn(nid);
    if (!groupName)
        return nullptr;
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    // A length of 0 for the UTF-8 string lets the builder measure the name itself. The point bytes
    // are passed as given, compressed or not.
    if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0) != 1
        || OSSL_PARAM_BLD_push_octet_string(
               build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(), size_t(point.size()))
            != 1)
        return nullptr;
    ParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    if (!params)
        return nullptr;
    return keyFromParams("EC", params.get());
}

// The public components of any key, as a key of their own.
OrdaxEVPKeyPtr publicPartOf(const EVP_PKEY *key, const char *type)
{
    OSSL_PARAM *params = nullptr;
    // The public-key selection also exports the domain parameters, so an EC key on explicit
    // parameters keeps its curve in the copy. OpenSSL allocates params and `owned` frees them.
    if (EVP_PKEY_todata(key, EVP_PKEY_PUBLIC_KEY, &params) != 1)
        return nullptr;
    ParamPtr owned(params);
    return keyFromParams(type, owned.get());
}

// The public point of an EC key, uncompressed (0x04, X, Y); nothing when it cannot be had or exceeds the
// 133 bytes of P-521.
std::optional<QByteArray> uncompressedPoint(const EVP_PKEY *key, int nid)
{
    // With a positive nid the named curve's group decodes the point; otherwise the group comes
    // from the key itself, which covers curves given by explicit parameters.
    OrdaxECGroupPtr group(nid > 0 ? EC_GROUP_new_by_curve_name(nid) : OrdaxKeyGroup(key).release());
    if (!group)
        return std::nullopt;
    // 256 bytes holds any point up to the 133-byte limit checked below; a longer encoding makes
    // the read fail instead of overflowing.
    unsigned char encoded[256];
    size_t encodedLength = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &encodedLength) != 1)
        return std::nullopt;
    // The stored point may be compressed. Decoding it into an EC_POINT and encoding it again
    // always yields the uncompressed form, e.g. 65 bytes (1 + 32 + 32) on P-256.
    OrdaxBigNumContextPtr context(BN_CTX_new());
    OrdaxECPointPtr point(EC_POINT_new(group.get()));
    if (!context || !point || EC_POINT_oct2point(group.get(), point.get(), encoded, encodedLength, context.get()) != 1)
        return std::nullopt;
    // Asked with a null buffer, point2oct only reports the length it would write; the second call
    // writes it.
    const size_t length
        = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, context.get());
    if (length == 0 || length >= 134)
        return std::nullopt;
    QByteArray bytes(qsizetype(length), '\0');
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
            reinterpret_cast<unsigned char *>(bytes.data()), length, context.get())
        != length)
        return std::nullopt;
    return bytes;
}

QByteArray decodeBase64(const QString &base64)
{
    // Characters outside the base64 alphabet (line breaks, blanks) are skipped.
    return QByteArray::fromBase64(base64.toLatin1());
}

// A growing in-memory BIO that the getBio methods fill with PEM text and return.
OrdaxBioPtr newMemoryWriter()
{
    return OrdaxBioPtr(BIO_new(BIO_s_mem()));
}
} // namespace

// The parser owns the key from here on; evpKey hands out a pointer to it without giving it away.
OrdaxPublicKeyParser::OrdaxPublicKeyParser(OrdaxEVPKeyPtr key) : m_key(std::move(key)) { }

// dataValue is virtual, so these calls reach the derived encoder only because the factories call
// setUp on a finished object, never from the base constructor.
void OrdaxPublicKeyParser::setUp(qint64 keySize)
{
    m_base64 = getBase64();
    m_keySize = keySize;
    m_fingerprint = getFingerprint();
}

QString OrdaxPublicKeyParser::getSSHBase64() const
{
    return QString::fromLatin1(dataValue().value_or(QByteArray()).toBase64());
}

QString OrdaxPublicKeyParser::getFingerprint() const
{
    const QByteArray blob = dataValue().value_or(QByteArray());
    // EVP_MAX_MD_SIZE fits any digest; for MD5 `length` comes back as 16.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(blob.constData(), size_t(blob.size()), digest, &length, EVP_md5(), nullptr) != 1)
        return QString();
    return OrdaxFingerprintHex(digest, length).value_or(QString());
}

// RSA

OrdaxRSAPublicKeyParser::OrdaxRSAPublicKeyParser(OrdaxEVPKeyPtr publicKey) : OrdaxPublicKeyParser(std::move(publicKey))
{ }

TvResult<std::shared_ptr<OrdaxRSAPublicKeyParser>> OrdaxRSAPublicKeyParser::initWithRSA(const EVP_PKEY *rsa)
{
    // Only n and e are copied into a fresh key, so any private parts of the source are never held.
    // The key size is n's bit length, e.g. 2048 for a 2048-bit modulus.
    OrdaxBigNumPtr n = OrdaxKeyBigNumParam(rsa, OSSL_PKEY_PARAM_RSA_N);
    OrdaxBigNumPtr e = OrdaxKeyBigNumParam(rsa, OSSL_PKEY_PARAM_RSA_E);
    OrdaxEVPKeyPtr key = keyFromBigNums("RSA", {{OSSL_PKEY_PARAM_RSA_N, n.get()}, {OSSL_PKEY_PARAM_RSA_E, e.get()}});
    if (!key)
        return blobError("RSA");
    auto parser = std::make_shared<OrdaxRSAPublicKeyParser>(std::move(key));
    parser->setUp(BN_num_bits(n.get()));
    return parser;
}

TvResult<std::shared_ptr<OrdaxRSAPublicKeyParser>> OrdaxRSAPublicKeyParser::parserSSHBase64(const QString &base64)
{
    // SSH field order for RSA is name, e, n. Each readBlockData call advances `offset` past one
    // block. The name is read only to step past it.
    const QByteArray blob = decodeBase64(base64);
    qsizetype offset = 0;
    const auto type = readBlockData(blob, offset);
    const auto e = readBlockData(blob, offset);
    const auto n = readBlockData(blob, offset);
    if (!type || !e || !n)
        return blobError("RSA");
    // BN_bin2bn reads a big-endian magnitude, so the leading zero byte SSH puts before a high-bit
    // number changes nothing.
    OrdaxBigNumPtr eNumber(BN_bin2bn(reinterpret_cast<const unsigned char *>(e->constData()), int(e->size()), nullptr));
    OrdaxBigNumPtr nNumber(BN_bin2bn(reinterpret_cast<const unsigned char *>(n->constData()), int(n->size()), nullptr));
    if (!eNumber || !nNumber)
        return blobError("RSA");
    OrdaxEVPKeyPtr key
        = keyFromBigNums("RSA", {{OSSL_PKEY_PARAM_RSA_N, nNumber.get()}, {OSSL_PKEY_PARAM_RSA_E, eNumber.get()}});
    if (!key)
        return blobError("RSA");
    // The key built here only feeds initWithRSA, which copies from it and does not take it over;
    // it is freed on return.
    return initWithRSA(key.get());
}

TvResult<std::shared_ptr<OrdaxRSAPublicKeyParser>> OrdaxRSAPublicKeyParser::parserFromEVPPkey(const EVP_PKEY *key)
{
    // A null or non-RSA key gets the generic read error, not the blob error.
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return OrdaxPublicKeyReadError();
    return initWithRSA(key);
}

std::optional<QByteArray> OrdaxRSAPublicKeyParser::dataValue() const
{
    OrdaxBigNumPtr n = OrdaxKeyBigNumParam(m_key.get(), OSSL_PKEY_PARAM_RSA_N);
    OrdaxBigNumPtr e = OrdaxKeyBigNumParam(m_key.get(), OSSL_PKEY_PARAM_RSA_E);
    if (!n || !e)
        return std::nullopt;
    QByteArray blob;
    // The name, then e before n, as an ssh-rsa blob lists them.
    appendBlockData(blob, QByteArrayLiteral("ssh-rsa"));
    appendBigNum(blob, e.get());
    appendBigNum(blob, n.get());
    return blob;
}

OrdaxBioPtr OrdaxRSAPublicKeyParser::getBio() const
{
    OrdaxBioPtr bio = newMemoryWriter();
    // "type-specific" is the PKCS #1 RSAPublicKey structure, armoured as "RSA PUBLIC KEY".
    std::unique_ptr<OSSL_ENCODER_CTX, EncoderContextDeleter> encoder(
        OSSL_ENCODER_CTX_new_for_pkey(m_key.get(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "PEM", "type-specific", nullptr));
    // On any failure the partly written BIO is dropped and null returned, so callers never get
    // partial PEM text.
    if (!bio || !encoder || OSSL_ENCODER_to_bio(encoder.get(), bio.get()) != 1)
        return nullptr;
    return bio;
}

// DSA

OrdaxDSAPublicKeyParser::OrdaxDSAPublicKeyParser(OrdaxEVPKeyPtr publicKey) : OrdaxPublicKeyParser(std::move(publicKey))
{ }

TvResult<std::shared_ptr<OrdaxDSAPublicKeyParser>> OrdaxDSAPublicKeyParser::initWithDSA(const EVP_PKEY *dsa)
{
    OrdaxBigNumPtr p = OrdaxKeyBigNumParam(dsa, OSSL_PKEY_PARAM_FFC_P);
    OrdaxBigNumPtr q = OrdaxKeyBigNumParam(dsa, OSSL_PKEY_PARAM_FFC_Q);
    OrdaxBigNumPtr g = OrdaxKeyBigNumParam(dsa, OSSL_PKEY_PARAM_FFC_G);
    // DSA's public value y is stored under the generic public-key parameter, next to the FFC
    // domain parameters p, q and g.
    OrdaxBigNumPtr y = OrdaxKeyBigNumParam(dsa, OSSL_PKEY_PARAM_PUB_KEY);
    OrdaxEVPKeyPtr key = keyFromBigNums("DSA",
        {{OSSL_PKEY_PARAM_FFC_P, p.get()}, {OSSL_PKEY_PARAM_FFC_Q, q.get()}, {OSSL_PKEY_PARAM_FFC_G, g.get()},
            {OSSL_PKEY_PARAM_PUB_KEY, y.get()}});
    if (!key)
        return blobError("DSA");
    auto parser = std::make_shared<OrdaxDSAPublicKeyParser>(std::move(key));
    // The key size is p's bit length, e.g. 1024 for a 1024-bit p.
    parser->setUp(BN_num_bits(p.get()));
    return parser;
}

TvResult<std::shared_ptr<OrdaxDSAPublicKeyParser>> OrdaxDSAPublicKeyParser::parserSSHBase64(const QString &base64)
{
    const QByteArray blob = decodeBase64(base64);
    qsizetype offset = 0;
    const auto type = readBlockData(blob, offset);
    // All four fields p, q, g, y are read before any check; a short blob leaves the later ones
    // empty, and the loop below stops at the first empty one.
    std::optional<QByteArray> fields[4];
    for (auto &field : fields)
        field = readBlockData(blob, offset);
    if (!type)
        return blobError("DSA");
    OrdaxBigNumPtr numbers[4];
    for (int i = 0; i < 4; ++i) {
        if (!fields[i])
            return blobError("DSA");
        numbers[i].reset(BN_bin2bn(
            reinterpret_cast<const unsigned char *>(fields[i]->constData()), int(fields[i]->size()), nullptr));
        if (!numbers[i])
            return blobError("DSA");
    }
    // numbers[0..3] map to p, q, g and y in the order the blob carries them.
    OrdaxEVPKeyPtr key = keyFromBigNums("DSA",
        {{OSSL_PKEY_PARAM_FFC_P, numbers[0].get()}, {OSSL_PKEY_PARAM_FFC_Q, numbers[1].get()},
            {OSSL_PKEY_PARAM_FFC_G, numbers[2].get()}, {OSSL_PKEY_PARAM_PUB_KEY, numbers[3].get()}});
    if (!key)
        return blobError("DSA");
    return initWithDSA(key.get());
}

TvResult<std::shared_ptr<OrdaxDSAPublicKeyParser>> OrdaxDSAPublicKeyParser::parserFromEVPPkey(const EVP_PKEY *key)
{
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_DSA)
        return OrdaxPublicKeyReadError();
    return initWithDSA(key);
}

std::optional<QByteArray> OrdaxDSAPublicKeyParser::dataValue() const
{
    OrdaxBigNumPtr p = OrdaxKeyBigNumParam(m_key.get(), OSSL_PKEY_PARAM_FFC_P);
    OrdaxBigNumPtr q = OrdaxKeyBigNumParam(m_key.get(), OSSL_PKEY_PARAM_FFC_Q);
    OrdaxBigNumPtr g = OrdaxKeyBigNumParam(m_key.get(), OSSL_PKEY_PARAM_FFC_G);
    OrdaxBigNumPtr y = OrdaxKeyBigNumParam(m_key.get(), OSSL_PKEY_PARAM_PUB_KEY);
    if (!p || !q || !g || !y)
        return std::nullopt;
    QByteArray blob;
    appendBlockData(blob, QByteArrayLiteral("ssh-dss"));
    appendBigNum(blob, p.get());
    appendBigNum(blob, q.get());
    appendBigNum(blob, g.get());
    appendBigNum(blob, y.get());
    return blob;
}

OrdaxBioPtr OrdaxDSAPublicKeyParser::getBio() const
{
    OrdaxBioPtr bio = newMemoryWriter();
    // Unlike RSA, DSA is written as a SubjectPublicKeyInfo.
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), m_key.get()) != 1)
        return nullptr;
    return bio;
}

// ECDSA

OrdaxECDSAPublicKeyParser::OrdaxECDSAPublicKeyParser(OrdaxEVPKeyPtr publicKey, int ecdsaNid)
    : OrdaxPublicKeyParser(std::move(publicKey)), m_ecdsaNid(ecdsaNid)
{ }

TvResult<std::shared_ptr<OrdaxECDSAPublicKeyParser>> OrdaxECDSAPublicKeyParser::initWithECDSA(const EVP_PKEY *ec)
{
    // A wrong key type gives the ECDSA blob error; parserFromEVPPkey forwards here without its own
    // check, unlike the RSA and DSA ones.
    if (!ec || EVP_PKEY_get_base_id(ec) != EVP_PKEY_EC)
        return blobError("ECDSA");
    const int nid = OrdaxECDSAKeyNid(ec);
    OrdaxEVPKeyPtr key;
    // A positive nid rebuilds the key on the named curve from its uncompressed point. Any other
    // nid keeps the key's own public components and parameters.
    if (nid > 0) {
        // Carried as the named curve, also when the key was read with explicit parameters equal to it.
        if (const auto point = uncompressedPoint(ec, nid))
            key = ecKeyOnNamedCurve(nid, *point);
    } else {
        key = publicPartOf(ec, "EC");
    }
    if (!key)
        return blobError("ECDSA");
    // The nid stays with the parser because dataValue derives the type name, curve name and point
    // encoding from it.
    auto parser = std::make_shared<OrdaxECDSAPublicKeyParser>(std::move(key), nid);
    parser->setUp(OrdaxECDSANidKeySize(nid));
    return parser;
}

TvResult<std::shared_ptr<OrdaxECDSAPublicKeyParser>> OrdaxECDSAPublicKeyParser::parserSSHBase64(const QString &base64)
{
    const QByteArray blob = decodeBase64(base64);
    qsizetype offset = 0;
    const auto type = readBlockData(blob, offset);
    // The curve name is checked before Q is read, so an unsupported curve gets its own message
    // rather than the generic one.
    const auto curveName = readBlockData(blob, offset);
    if (!type || !curveName)
        return blobError("ECDSA");
    const QString curve = QString::fromLatin1(*curveName);
    const int nid = OrdaxECDSACurveNid(curve);
    if (nid < 0)
        return TvError::make(
            OrdaxErrorDomain, OrdaxErrorMalformedBlob, QStringLiteral("This ECDSA format %1 not support.").arg(curve));
    const auto q = readBlockData(blob, offset);
    if (!q)
        return blobError("ECDSA");
    OrdaxECGroupPtr group(EC_GROUP_new_by_curve_name(nid));
    if (!group)
        return TvError::make(OrdaxErrorDomain, OrdaxErrorMalformedBlob, QStringLiteral("Init ECDSA public key fail."));
    // Decoding the point checks that it lies on the curve.
    OrdaxECPointPtr point(EC_POINT_new(group.get()));
    // A null BN_CTX is accepted; OpenSSL then uses a temporary one.
    if (!point
        || EC_POINT_oct2point(group.get(), point.get(), reinterpret_cast<const unsigned char *>(q->constData()),
               size_t(q->size()), nullptr)
            != 1)
        return blobError("ECDSA");
    // The raw Q bytes, compressed or not, make the key; initWithECDSA re-encodes the point
    // uncompressed for the blob.
    OrdaxEVPKeyPtr key = ecKeyOnNamedCurve(nid, *q);
    if (!key)
        return blobError("ECDSA");
    return initWithECDSA(key.get());
}

TvResult<std::shared_ptr<OrdaxECDSAPublicKeyParser>> OrdaxECDSAPublicKeyParser::parserFromEVPPkey(const EVP_PKEY *key)
{
    return initWithECDSA(key);
}

std::optional<QByteArray> OrdaxECDSAPublicKeyParser::dataValue() const
{
    // The stored nid picks the group the point is decoded with, matching the curve named in the
    // blob.
    const auto point = uncompressedPoint(m_key.get(), m_ecdsaNid);
    if (!point)
        return std::nullopt;
    QByteArray blob;
    appendBlockData(blob, OrdaxECDSAKeyTypeName(m_ecdsaNid).toUtf8());
    appendBlockData(blob, OrdaxECDSACurveName(m_ecdsaNid).value_or(QString()).toUtf8());
    appendBlockData(blob, *point);
    return blob;
}

OrdaxBioPtr OrdaxECDSAPublicKeyParser::getBio() const
{
    OrdaxBioPtr bio = newMemoryWriter();
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), m_key.get()) != 1)
        return nullptr;
    return bio;
}

// Factory

TvResult<std::shared_ptr<OrdaxPublicKeyParser>> OrdaxPublicKeyParserFactory::parserFromFilePath(const QString &path)
{
    // Open failures keep Qt's file error code and text instead of a key error.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return TvError::make(QStringLiteral("QFileDevice"), int(file.error()), file.errorString());
    // A public key file is one short line; anything longer is not one.
    const QByteArray bytes = file.read(1 << 20);
    const QString text = QString::fromUtf8(bytes);
    // "type base64 comment": the base64 stands between the first and the next blank. A text without a
    // blank is taken as the base64 alone.
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return OrdaxPublicKeyReadError();
    // For "ssh-rsa AAAA... user@host" parts[1] is the base64. The key type comes from the name
    // inside the decoded blob, not from the first word of the line. An empty or all-blank file
    // gives the read error.
    const QString base64 = parts.size() >= 2 ? parts.at(1) : parts.at(0);
    return parserFromBase64(base64, OrdaxPKI::keyTypeFromName(keyNameFromBase64(base64)));
}

TvResult<std::shared_ptr<OrdaxPublicKeyParser>> OrdaxPublicKeyParserFactory::parserFromBase64(
    const QString &base64, qint64 type)
{
    // Turns a derived parser result into the base type, passing an error through unchanged.
    auto widen = [](auto result) -> TvResult<std::shared_ptr<OrdaxPublicKeyParser>> {
        if (!result)
            return result.error();
        return std::shared_ptr<OrdaxPublicKeyParser>(*result);
    };
    switch (type) {
    case 1:
        return widen(OrdaxDSAPublicKeyParser::parserSSHBase64(base64));
    case 2:
        return widen(OrdaxRSAPublicKeyParser::parserSSHBase64(base64));
    case 4:
        return widen(OrdaxECDSAPublicKeyParser::parserSSHBase64(base64));
    default:
        return OrdaxPublicKeyReadError();
    }
}

std::optional<QString> OrdaxPublicKeyParserFactory::keyNameFromBase64(const QString &base64)
{
    return keyNameFromBlob(decodeBase64(base64));
}

std::optional<QString> OrdaxPublicKeyParserFactory::keyNameFromBlob(const QByteArray &blob)
{
    qsizetype offset = 0;
    // The first length-prefixed block of a blob is its type name; a blob too short for it gives
    // nothing.
    const auto name = readBlockData(blob, offset);
    if (!name)
        return std::nullopt;
    return QString::fromUtf8(*name);
}

QString OrdaxPublicKeyParserFactory::base64WithWrapWidth(const QString &text, int width)
{
    // The width is rounded down to whole four-character base64 groups, e.g. 70 gives 68. A width
    // of 3 or less, or a negative one (C++ keeps the sign of %), gives w <= 0 and the text back
    // unwrapped.
    const int w = width - width % 4;
    if (w <= 0 || text.size() <= w)
        return text;
    QStringList pieces;
    // For 100 characters at width 64 this gives pieces of 64 and 36 characters.
    for (qsizetype start = 0; start < text.size(); start += w)
        pieces << text.mid(start, w);
    return pieces.join(QLatin1Char('\n'));
}

QString OrdaxPublicKeyParserFactory::toPEMBase64(const QString &text)
{
    QString pem = QStringLiteral("-----BEGIN PUBLIC KEY-----\n");
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        qsizetype begin = 0;
        qsizetype end = line.size();
        while (begin < end && isBlank(line.at(begin)))
            ++begin;
        // A trailing carriage return is dropped too, so CRLF input gives the same lines as LF
        // input.
        while (end > begin && (isBlank(line.at(end - 1)) || line.at(end - 1) == u'\r'))
            --end;
        const QString trimmed = line.mid(begin, end - begin);
        // Empty lines, armour lines starting with "----" and header lines with a colon such as
        // "Comment: ..." are skipped.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("----")) || trimmed.contains(QLatin1Char(':')))
            continue;
        const qsizetype blank = trimmed.indexOf(QLatin1Char(' '));
        // A line with an inner blank keeps only what follows its first blank.
        const QString body = blank >= 0 ? trimmed.mid(blank + 1) : trimmed;
        // Each kept line is rewrapped at 64 characters on its own, so PEM line lengths follow the
        // input's line breaks.
        pem += base64WithWrapWidth(body, 64) + QLatin1Char('\n');
    }
    // No line feed follows the END line.
    pem += QStringLiteral("-----END PUBLIC KEY-----");
    return pem;
}

QByteArray OrdaxPublicKeyParserFactory::data2PEMBase64(const QByteArray &data)
{
    return toPEMBase64(QString::fromUtf8(data)).toUtf8();
}

TvResult<OrdaxEVPKeyPtr> OrdaxPublicKeyParserFactory::getEVPPKey(const QByteArray &data)
{
    const QByteArray pem = data2PEMBase64(data);
    // The memory BIO reads `pem` in place without copying it; `pem` is declared first, so it
    // outlives the reader.
    OrdaxBioPtr reader(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!reader)
        return OrdaxPublicKeyReadError();
    // Algorithms are loaded before the first PEM read; the call is expected to load them once.
    OrdaxLoadAlgorithmsOnce();
    EVP_PKEY *key = PEM_read_bio_PUBKEY(reader.get(), nullptr, nullptr, nullptr);
    if (!key)
        return OrdaxPublicKeyReadError();
    return OrdaxEVPKeyPtr(key);
}
