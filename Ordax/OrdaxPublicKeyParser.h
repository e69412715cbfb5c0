#pragma once

#include "Ordax/OrdaxKeyParser.h"

// The public half of an RSA, DSA or ECDSA key: its SSH public key blob (RFC 4253 section 6.6, RFC 5656
// section 3.1), the blob's one-line base64 form, its MD5 fingerprint and its size in bits. A public parser
// holds a key of its own that carries only the public components.
class OrdaxPublicKeyParser : public OrdaxKeyParser
{
public:
    // The blob in standard base64 with padding, on one line (empty when no blob can be built).
    QString getSSHBase64() const;
    std::optional<QString> getBase64() const override { return getSSHBase64(); }
    // MD5 of the blob as 16 lowercase hex pairs joined by ":".
    QString getFingerprint() const;

    // The public key the parser holds.
    EVP_PKEY *evpKey() const { return m_key.get(); }

protected:
    explicit OrdaxPublicKeyParser(OrdaxEVPKeyPtr key);
    // Sets the three fields from the finished parser.
    void setUp(qint64 keySize);

    OrdaxEVPKeyPtr m_key;
};

class OrdaxRSAPublicKeyParser final : public OrdaxPublicKeyParser
{
public:
    explicit OrdaxRSAPublicKeyParser(OrdaxEVPKeyPtr publicKey);

    // The public half of an RSA key (not taken over).
    static TvResult<std::shared_ptr<OrdaxRSAPublicKeyParser>> initWithRSA(const EVP_PKEY *rsa);
    // Reads an "ssh-rsa" blob given in base64.
    static TvResult<std::shared_ptr<OrdaxRSAPublicKeyParser>> parserSSHBase64(const QString &base64);
    static TvResult<std::shared_ptr<OrdaxRSAPublicKeyParser>> parserFromEVPPkey(const EVP_PKEY *key);

    // "ssh-rsa", e, n.
    std::optional<QByteArray> dataValue() const override;
    // PKCS #1 "RSA PUBLIC KEY".
    OrdaxBioPtr getBio() const override;
};

class OrdaxDSAPublicKeyParser final : public OrdaxPublicKeyParser
{
public:
    explicit OrdaxDSAPublicKeyParser(OrdaxEVPKeyPtr publicKey);

    static TvResult<std::shared_ptr<OrdaxDSAPublicKeyParser>> initWithDSA(const EVP_PKEY *dsa);
    static TvResult<std::shared_ptr<OrdaxDSAPublicKeyParser>> parserSSHBase64(const QString &base64);
    static TvResult<std::shared_ptr<OrdaxDSAPublicKeyParser>> parserFromEVPPkey(const EVP_PKEY *key);

    // "ssh-dss", p, q, g, y.
    std::optional<QByteArray> dataValue() const override;
    // SubjectPublicKeyInfo "PUBLIC KEY".
    OrdaxBioPtr getBio() const override;
};

class OrdaxECDSAPublicKeyParser final : public OrdaxPublicKeyParser
{
public:
    OrdaxECDSAPublicKeyParser(OrdaxEVPKeyPtr publicKey, int ecdsaNid);

    // The public half of an EC key (not taken over). A curve given by explicit parameters equal to one of
    // the SSH curves is carried as that named curve.
    static TvResult<std::shared_ptr<OrdaxECDSAPublicKeyParser>> initWithECDSA(const EVP_PKEY *ec);
    static TvResult<std::shared_ptr<OrdaxECDSAPublicKeyParser>> parserSSHBase64(const QString &base64);
    static TvResult<std::shared_ptr<OrdaxECDSAPublicKeyParser>> parserFromEVPPkey(const EVP_PKEY *key);

    // The curve's object number (415, 715, 716 for the SSH curves), -1 for an unnamed curve.
    int ecdsaNid() const { return m_ecdsaNid; }

    // Key type name, curve name, and the point Q uncompressed.
    std::optional<QByteArray> dataValue() const override;
    // SubjectPublicKeyInfo "PUBLIC KEY".
    OrdaxBioPtr getBio() const override;

private:
    int m_ecdsaNid = -1;
};

// Reads SSH public keys and converts base64 text into PEM public key text.
class OrdaxPublicKeyParserFactory : public OrdaxKeyParserFactory
{
public:
    // A one-line public key file ("type base64 comment"); the key type is the one the blob names.
    static TvResult<std::shared_ptr<OrdaxPublicKeyParser>> parserFromFilePath(const QString &path);
    // Type 1 DSA, 2 RSA, 4 ECDSA; any other type gives the "Could not parse public key" error.
    static TvResult<std::shared_ptr<OrdaxPublicKeyParser>> parserFromBase64(const QString &base64, qint64 type);
    // The key type name that a base64 blob starts with.
    static std::optional<QString> keyNameFromBase64(const QString &base64);
    static std::optional<QString> keyNameFromBlob(const QByteArray &blob);
    // Cuts `text` into lines of `width` rounded down to a multiple of 4, without a final line feed.
    static QString base64WithWrapWidth(const QString &text, int width);
    // A PEM "PUBLIC KEY" text from lines of base64, leaving out armour, header and empty lines.
    static QString toPEMBase64(const QString &text);
    static QByteArray data2PEMBase64(const QByteArray &data);
    // The public key a PEM "PUBLIC KEY" text (as made by data2PEMBase64) holds.
    static TvResult<OrdaxEVPKeyPtr> getEVPPKey(const QByteArray &data);
};
