#pragma once

#include "platform/brask/BraskLibssh.h"
#include "platform/tvkit/TvError.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A private key read by the engine's own reader (libssh): OpenSSH-format keys (the default of
// ssh-keygen, and every Ed25519 key) as well as PEM and PKCS#8 RSA and ECDSA keys.
//
// parserFromFilePath first tries the file without a passphrase, with a callback that refuses, so an
// unencrypted key never reaches the handler and libssh never prompts on a terminal. Only when that
// read asked for a passphrase is the handler called, once, and its answer handed to libssh as the
// passphrase argument (no length limit of a callback buffer). The answer is wiped after use.
//
// Errors, domain "Brask.Core", code 1: the handler answered none or an empty text (cancelled), the
// passphrase was wrong, the file is missing, unreadable or not a private key.
class BraskPrivateKeyParser
{
public:
    using PassphraseHandler = std::function<std::optional<QString>()>;

    static TvResult<std::shared_ptr<BraskPrivateKeyParser>> parserFromFilePath(
        const QString &path, PassphraseHandler passphraseHandler);

    BraskPrivateKeyParser(const BraskPrivateKeyParser &) = delete;
    BraskPrivateKeyParser &operator=(const BraskPrivateKeyParser &) = delete;

    // The key object used to authenticate. Owned by the parser; libssh only reads it, so one parser
    // may serve several sessions.
    ssh_key key() const { return m_key.get(); }
    // libssh's key type number and the short type name ("RSA", "ECDSA", "ED25519").
    int keyType() const;
    QString typeName() const;
    // Whether reading the file needed a passphrase.
    bool wasEncrypted() const { return m_wasEncrypted; }

private:
    BraskPrivateKeyParser(BraskKeyHandle key, bool encrypted) : m_key(std::move(key)), m_wasEncrypted(encrypted) { }

    BraskKeyHandle m_key;
    bool m_wasEncrypted = false;
};
