#pragma once

#include "Ordax/OrdaxCore.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// Base of every parser of the key library, public and private. Its fields are set once, while a parser
// is made; parsers do not change afterwards and may be used from any thread.
class OrdaxKeyParser
{
public:
    virtual ~OrdaxKeyParser();

    OrdaxKeyParser(const OrdaxKeyParser &) = delete;
    OrdaxKeyParser &operator=(const OrdaxKeyParser &) = delete;

    // Public parsers: the one-line SSH base64 of the blob. Private parsers: the key as unencrypted PEM text.
    const std::optional<QString> &base64() const { return m_base64; }
    // MD5 fingerprint of the public key blob (RFC 4716 form).
    const std::optional<QString> &fingerprint() const { return m_fingerprint; }
    // Key size in bits.
    std::optional<qint64> keySize() const { return m_keySize; }

    bool isPrivateKey() const { return m_isPrivateKey; }
    void setIsPrivateKey(bool isPrivateKey) { m_isPrivateKey = isPrivateKey; }
    qint64 encryptionType() const { return 0; }

    // Public parsers: the SSH blob. Private parsers: the key as unencrypted PEM bytes.
    virtual std::optional<QByteArray> dataValue() const { return std::nullopt; }
    // A memory writer holding the key's PEM text, owned by the caller; none in the base.
    virtual OrdaxBioPtr getBio() const { return nullptr; }
    virtual std::optional<QString> getBase64() const { return std::nullopt; }
    // The PEM text getBio writes, exactly as the crypto library wrote it.
    std::optional<QString> getPEMBase64() const;

protected:
    OrdaxKeyParser() = default;

    std::optional<QString> m_base64;
    std::optional<QString> m_fingerprint;
    std::optional<qint64> m_keySize;

private:
    bool m_isPrivateKey = false;
};

// Base of the key library's factories; they have class-level operations only.
class OrdaxKeyParserFactory
{
public:
    OrdaxKeyParserFactory() = delete;
};
