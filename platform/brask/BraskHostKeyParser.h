#pragma once

#include "platform/tvkit/TvError.h"

#include <QString>

#include <memory>

struct ssh_key_struct;

// A server's public host key as the host-key decision sees it and the known-host list stores it:
// the one-line base64 blob, the engine's key type number, a short type name and the SHA256
// fingerprint in the form OpenSSH prints ("SHA256:" and unpadded base64).
//
// Key type numbers are libssh's: RSA 2, ED25519 5, ECDSA P-256/P-384/P-521 8/9/10 (DSA 1).
class BraskHostKeyParser
{
public:
    // Reads a stored key back. Fails (domain "Brask.Core", code 1) when the text is not a key of
    // that type.
    static TvResult<std::shared_ptr<BraskHostKeyParser>> parserFromBase64(const QString &base64, int keyType);

    // The parser of a key the engine holds (a copy is taken).
    static TvResult<std::shared_ptr<BraskHostKeyParser>> parserFromKey(const ssh_key_struct *key);

    const QString &base64() const { return m_base64; }
    int keyType() const { return m_keyType; }
    // "RSA", "ECDSA", "ED25519" or "DSA", as ssh-keygen names them.
    const QString &typeName() const { return m_typeName; }
    const QString &fingerprint() const { return m_fingerprint; }

    // The type name of a libssh key type number; empty for numbers the engine does not use.
    static QString typeNameForKeyType(int keyType);

private:
    BraskHostKeyParser() = default;

    QString m_base64;
    int m_keyType = 0;
    QString m_typeName;
    QString m_fingerprint;
};
