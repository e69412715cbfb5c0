#include "Ordax/OrdaxPrivateKeyParser.h"

#include "Ordax/OrdaxPKI.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
// What one read asked of the passphrase handler.
struct PassphraseRequest
{
    const OrdaxPassphraseHandler *handler = nullptr;
    int calls = 0;
    bool cancelled = false;
    // The crypto library read a key (of whatever type).
    bool keyRead = false;
    // The answer the crypto library was last given; wiped when the request ends.
    QByteArray given;

    ~PassphraseRequest() { OrdaxWipe(given); }
};

// The crypto library's passphrase callback: asks the handler and copies at most `size` bytes of its UTF-8
// answer, without a terminator. 0 (no passphrase) makes the read fail without trying to decrypt.
extern "C" int OrdaxPassphraseCallback(char *buffer, int size, int, void *userData)
{
    auto *request = static_cast<PassphraseRequest *>(userData);
    if (!request || !request->handler || !*request->handler || request->cancelled || size <= 0)
        return 0;
    ++request->calls;
    std::optional<QString> answer = (*request->handler)();
    if (!answer) {
        request->cancelled = true;
        return 0;
    }
    QByteArray utf8 = answer->toUtf8();
    OrdaxWipe(*answer);
    if (utf8.isEmpty())
        return 0;
    const int count = int(std::min<qsizetype>(utf8.size(), size));
    std::memcpy(buffer, utf8.constData(), size_t(count));
    OrdaxWipe(request->given);
    request->given = utf8.left(count);
    OrdaxWipe(utf8);
    return count;
}

TvResult<OrdaxEVPKeyPtr> readEVPKey(const QByteArray &bytes, PassphraseRequest &request)
{
    OrdaxBioPtr reader(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    if (!reader)
        return OrdaxPrivateKeyReadError();
    OrdaxLoadAlgorithmsOnce();
    EVP_PKEY *key = PEM_read_bio_PrivateKey(reader.get(), nullptr, OrdaxPassphraseCallback, &request);
    // The reader's reasons stay in this thread's error queue otherwise.
    ERR_clear_error();
    if (request.cancelled) {
        EVP_PKEY_free(key);
        return OrdaxCancelledError();
    }
    if (!key)
        return OrdaxPrivateKeyReadError();
    request.keyRead = true;
    return OrdaxEVPKeyPtr(key);
}

template <typename Parser>
TvResult<std::shared_ptr<OrdaxPrivateKeyParser>> widen(TvResult<std::shared_ptr<Parser>> result)
{
    if (!result)
        return result.error();
    return std::shared_ptr<OrdaxPrivateKeyParser>(*result);
}

TvResult<std::shared_ptr<OrdaxPrivateKeyParser>> parserForKey(EVP_PKEY *key)
{
    // Only these types: RSA2, RSA-PSS, Ed25519 and the rest go to the SSH engine.
    switch (EVP_PKEY_get_id(key)) {
    case EVP_PKEY_RSA:
        return widen(OrdaxRSAPrivateKeyParser::parserFromEVPPkey(key));
    case EVP_PKEY_DSA:
    case EVP_PKEY_DSA1:
    case EVP_PKEY_DSA2:
    case EVP_PKEY_DSA3:
    case EVP_PKEY_DSA4:
        return widen(OrdaxDSAPrivateKeyParser::parserFromEVPPkey(key));
    case EVP_PKEY_EC:
        return widen(OrdaxECDSAPrivateKeyParser::parserFromEVPPkey(key));
    default:
        return OrdaxPrivateKeyReadError();
    }
}

TvResult<std::shared_ptr<OrdaxPrivateKeyParser>> parserFromBytes(const QByteArray &bytes, PassphraseRequest &request)
{
    TvResult<OrdaxEVPKeyPtr> key = readEVPKey(bytes, request);
    if (!key)
        return key.error();
    // The parser takes its own reference; this one goes at the end of the scope.
    return parserForKey(key->get());
}

bool isMissingOrEmptyPassphrase(const std::optional<QString> &passphrase)
{
    return !passphrase || passphrase->isEmpty();
}
} // namespace

// Private parsers over a key the crypto library read

OrdaxEVPPrivateKeyParser::OrdaxEVPPrivateKeyParser(OrdaxEVPKeyPtr key) : m_key(std::move(key))
{
    setIsPrivateKey(true);
}

OrdaxEVPPrivateKeyParser::~OrdaxEVPPrivateKeyParser()
{
    if (m_base64)
        OrdaxWipe(*m_base64);
}

void OrdaxEVPPrivateKeyParser::setUp(TvResult<std::shared_ptr<OrdaxPublicKeyParser>> publicKeyParser)
{
    // Without a public half the key is still usable for authentication.
    if (publicKeyParser)
        m_publicKeyParser = *publicKeyParser;
    m_base64 = getBase64();
    if (m_publicKeyParser) {
        m_keySize = m_publicKeyParser->keySize();
        m_fingerprint = m_publicKeyParser->fingerprint();
    }
}

OrdaxBioPtr OrdaxEVPPrivateKeyParser::getBio() const
{
    // Secure memory is cleared when the writer is freed.
    OrdaxBioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio
        || PEM_write_bio_PrivateKey_traditional(bio.get(), m_key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return nullptr;
    return bio;
}

std::optional<QByteArray> OrdaxEVPPrivateKeyParser::dataValue() const
{
    TvResult<QByteArray> data = dataValue(std::nullopt);
    if (!data)
        return std::nullopt;
    return *data;
}

TvResult<QByteArray> OrdaxEVPPrivateKeyParser::dataValue(const std::optional<QString> &passphrase) const
{
    const TvError exportError = TvError::make(OrdaxErrorDomain, OrdaxErrorUnreadableKey,
        QStringLiteral("Could not export private key"), QStringLiteral("A passphrase needs at least 5 characters."));
    QByteArray secret = isMissingOrEmptyPassphrase(passphrase) ? QByteArray() : passphrase->toUtf8();
    if (secret.size() >= 1 && secret.size() <= 4) {
        OrdaxWipe(secret);
        return exportError;
    }
    OrdaxBioPtr bio(BIO_new(BIO_s_secmem()));
    const EVP_CIPHER *cipher = secret.isEmpty() ? nullptr : EVP_aes_128_cbc();
    const bool written = bio
        && PEM_write_bio_PrivateKey_traditional(bio.get(), m_key.get(), cipher,
               reinterpret_cast<const unsigned char *>(secret.constData()), int(secret.size()), nullptr, nullptr)
            == 1;
    OrdaxWipe(secret);
    char *data = nullptr;
    const long length = written ? BIO_get_mem_data(bio.get(), &data) : 0;
    if (length <= 0 || !data)
        return TvError::make(OrdaxErrorDomain, OrdaxErrorUnreadableKey, QStringLiteral("Could not export private key"),
            QStringLiteral("Please try again or import another private key."));
    return QByteArray(data, qsizetype(length));
}

OrdaxRSAPrivateKeyParser::OrdaxRSAPrivateKeyParser(OrdaxEVPKeyPtr key) : OrdaxEVPPrivateKeyParser(std::move(key)) { }

TvResult<std::shared_ptr<OrdaxRSAPrivateKeyParser>> OrdaxRSAPrivateKeyParser::parserFromEVPPkey(EVP_PKEY *key)
{
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return OrdaxPrivateKeyReadError();
    auto parser = std::make_shared<OrdaxRSAPrivateKeyParser>(OrdaxRetainKey(key));
    auto publicHalf = OrdaxRSAPublicKeyParser::initWithRSA(key);
    if (!publicHalf)
        parser->setUp(publicHalf.error());
    else
        parser->setUp(std::shared_ptr<OrdaxPublicKeyParser>(*publicHalf));
    return parser;
}

OrdaxDSAPrivateKeyParser::OrdaxDSAPrivateKeyParser(OrdaxEVPKeyPtr key) : OrdaxEVPPrivateKeyParser(std::move(key)) { }

TvResult<std::shared_ptr<OrdaxDSAPrivateKeyParser>> OrdaxDSAPrivateKeyParser::parserFromEVPPkey(EVP_PKEY *key)
{
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_DSA)
        return OrdaxPrivateKeyReadError();
    auto parser = std::make_shared<OrdaxDSAPrivateKeyParser>(OrdaxRetainKey(key));
    auto publicHalf = OrdaxDSAPublicKeyParser::initWithDSA(key);
    if (!publicHalf)
        parser->setUp(publicHalf.error());
    else
        parser->setUp(std::shared_ptr<OrdaxPublicKeyParser>(*publicHalf));
    return parser;
}

OrdaxECDSAPrivateKeyParser::OrdaxECDSAPrivateKeyParser(OrdaxEVPKeyPtr key, int ecdsaNid)
    : OrdaxEVPPrivateKeyParser(std::move(key)), m_ecdsaNid(ecdsaNid)
{ }

TvResult<std::shared_ptr<OrdaxECDSAPrivateKeyParser>> OrdaxECDSAPrivateKeyParser::parserFromEVPPkey(EVP_PKEY *key)
{
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return OrdaxPrivateKeyReadError();
    auto parser = std::make_shared<OrdaxECDSAPrivateKeyParser>(OrdaxRetainKey(key), OrdaxECDSAKeyNid(key));
    auto publicHalf = OrdaxECDSAPublicKeyParser::initWithECDSA(key);
    if (!publicHalf)
        parser->setUp(publicHalf.error());
    else
        parser->setUp(std::shared_ptr<OrdaxPublicKeyParser>(*publicHalf));
    return parser;
}

// Factory

TvResult<OrdaxEVPKeyPtr> OrdaxPrivateKeyParserFactory::getEVPPKey(
    const QByteArray &bytes, const OrdaxPassphraseHandler &passphraseHandler)
{
    PassphraseRequest request;
    request.handler = &passphraseHandler;
    return readEVPKey(bytes, request);
}

TvResult<std::shared_ptr<OrdaxPrivateKeyParser>> OrdaxPrivateKeyParserFactory::parserFromBlob(
    const QByteArray &bytes, const OrdaxPassphraseHandler &passphraseHandler)
{
    PassphraseRequest request;
    request.handler = &passphraseHandler;
    return parserFromBytes(bytes, request);
}

TvResult<std::shared_ptr<OrdaxPrivateKeyParser>> OrdaxPrivateKeyParserFactory::parserFromFilePath(
    const QString &path, const OrdaxPassphraseHandler &passphraseHandler)
{
    // An unreadable file goes on as contents no reader of the crypto library accepts. What is no key file
    // at all (a directory, a FIFO, a device, something of many megabytes) is not handed to any reader.
    TvResult<QByteArray> bytes = OrdaxReadKeyFile(path);
    if (!bytes && (bytes.error().code == EINVAL || bytes.error().code == EISDIR || bytes.error().code == EFBIG))
        return bytes.error();
    PassphraseRequest request;
    request.handler = &passphraseHandler;
    auto parser = parserFromBytes(bytes ? *bytes : QByteArray(), request);
    if (bytes)
        OrdaxWipe(*bytes);
    if (parser)
        return parser;
    if (request.cancelled)
        return OrdaxCancelledError();
    // The crypto library decrypted the file but does not handle its key type (an Ed25519 PKCS #8 file):
    // the engine gets the passphrase that worked instead of asking the user a second time.
    if (request.keyRead && !request.given.isEmpty()) {
        const auto proven = std::make_shared<QByteArray>(request.given);
        const OrdaxPassphraseHandler answerProven
            = [proven] { return std::optional<QString>(QString::fromUtf8(*proven)); };
        auto result = OrdaxLibsshPrivateKeyParser::parserFromFilePath(path, answerProven);
        OrdaxWipe(*proven);
        return result;
    }
    return OrdaxLibsshPrivateKeyParser::parserFromFilePath(path, passphraseHandler);
}

// The engine's reader

OrdaxLibsshPrivateKeyParser::OrdaxLibsshPrivateKeyParser(std::shared_ptr<BraskPrivateKeyParser> libsshParser)
{
    setIsPrivateKey(true);
    m_libsshParser = std::move(libsshParser);
}
