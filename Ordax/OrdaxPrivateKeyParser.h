#pragma once

#include "Ordax/OrdaxPublicKeyParser.h"

// The SSH engine's own key reader, which takes over the files the crypto library cannot read.
class BraskPrivateKeyParser;

// The result of reading a private key file. When the crypto library read it, `base64` holds the key as
// unencrypted PEM text and `publicKeyParser` its public half; when only the SSH engine could, `libsshParser`
// holds the engine's parser and the other fields stay empty.
class OrdaxPrivateKeyParser : public OrdaxKeyParser
{
public:
    const std::shared_ptr<OrdaxPublicKeyParser> &publicKeyParser() const { return m_publicKeyParser; }
    const std::shared_ptr<BraskPrivateKeyParser> &libsshParser() const { return m_libsshParser; }

    std::optional<QString> getBase64() const override { return getPEMBase64(); }

protected:
    OrdaxPrivateKeyParser() = default;

    std::shared_ptr<OrdaxPublicKeyParser> m_publicKeyParser;
    std::shared_ptr<BraskPrivateKeyParser> m_libsshParser;
};

// A key the crypto library read. It keeps its own reference to the key; the unencrypted PEM text it holds
// is wiped when the parser goes away.
class OrdaxEVPPrivateKeyParser : public OrdaxPrivateKeyParser
{
public:
    ~OrdaxEVPPrivateKeyParser() override;

    EVP_PKEY *evpKey() const { return m_key.get(); }

    // The key as unencrypted traditional PEM ("RSA PRIVATE KEY", "DSA PRIVATE KEY", "EC PRIVATE KEY").
    OrdaxBioPtr getBio() const override;
    // The same text as bytes.
    std::optional<QByteArray> dataValue() const override;
    // Export: without a passphrase (or an empty one) the unencrypted PEM; with a passphrase of 5 bytes or
    // more the traditional PEM encrypted with AES-128-CBC. A passphrase of 1 to 4 bytes is refused.
    TvResult<QByteArray> dataValue(const std::optional<QString> &passphrase) const;

protected:
    explicit OrdaxEVPPrivateKeyParser(OrdaxEVPKeyPtr key);
    // Takes the public half (when it could be made) and the fields that come from it.
    void setUp(TvResult<std::shared_ptr<OrdaxPublicKeyParser>> publicKeyParser);

    OrdaxEVPKeyPtr m_key;
};

class OrdaxRSAPrivateKeyParser final : public OrdaxEVPPrivateKeyParser
{
public:
    explicit OrdaxRSAPrivateKeyParser(OrdaxEVPKeyPtr key);
    // The generic key is not taken over: the parser takes its own reference.
    static TvResult<std::shared_ptr<OrdaxRSAPrivateKeyParser>> parserFromEVPPkey(EVP_PKEY *key);
};

class OrdaxDSAPrivateKeyParser final : public OrdaxEVPPrivateKeyParser
{
public:
    explicit OrdaxDSAPrivateKeyParser(OrdaxEVPKeyPtr key);
    static TvResult<std::shared_ptr<OrdaxDSAPrivateKeyParser>> parserFromEVPPkey(EVP_PKEY *key);
};

class OrdaxECDSAPrivateKeyParser final : public OrdaxEVPPrivateKeyParser
{
public:
    OrdaxECDSAPrivateKeyParser(OrdaxEVPKeyPtr key, int ecdsaNid);
    // The PEM text keeps the curve as read (explicit parameters stay explicit); the public half carries
    // the named curve they equal.
    static TvResult<std::shared_ptr<OrdaxECDSAPrivateKeyParser>> parserFromEVPPkey(EVP_PKEY *key);

    // The curve's object number (415, 715, 716 for the SSH curves), -1 for an unnamed curve.
    int ecdsaNid() const { return m_ecdsaNid; }

private:
    int m_ecdsaNid = -1;
};

// A key only the SSH engine could read: only `libsshParser` is set.
class OrdaxLibsshPrivateKeyParser final : public OrdaxPrivateKeyParser
{
public:
    explicit OrdaxLibsshPrivateKeyParser(std::shared_ptr<BraskPrivateKeyParser> libsshParser);

    static TvResult<std::shared_ptr<OrdaxPrivateKeyParser>> parserFromFilePath(
        const QString &path, const OrdaxPassphraseHandler &passphraseHandler);
};

// Reads private key files. May be called on any thread; the passphrase handler runs on the calling
// thread, only for an encrypted file, and may block while it asks the user.
class OrdaxPrivateKeyParserFactory : public OrdaxKeyParserFactory
{
public:
    // Reads the file with the crypto library (PEM and PKCS #8: RSA, DSA, EC); what it cannot read goes to
    // the SSH engine's reader with the same handler. A handler that answers std::nullopt (cancelled) ends
    // the read at once with the "cancelled" error (code 1): no reader asks again.
    static TvResult<std::shared_ptr<OrdaxPrivateKeyParser>> parserFromFilePath(
        const QString &path, const OrdaxPassphraseHandler &passphraseHandler);
    // An RSA, DSA or ECDSA parser from the file's bytes, through the crypto library only.
    static TvResult<std::shared_ptr<OrdaxPrivateKeyParser>> parserFromBlob(
        const QByteArray &bytes, const OrdaxPassphraseHandler &passphraseHandler);
    // The crypto library's generic key from a PEM or PKCS #8 text, owned by the caller.
    static TvResult<OrdaxEVPKeyPtr> getEVPPKey(
        const QByteArray &bytes, const OrdaxPassphraseHandler &passphraseHandler);
};
