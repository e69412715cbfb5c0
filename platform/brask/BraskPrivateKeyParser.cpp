/*
 * Reads a private key file through libssh in at most two passes. The first import refuses any
 * passphrase through its callback. Only if that import asked for a passphrase does a second import
 * run, with the handler's answer as the passphrase argument. Each outcome becomes either a parser
 * owning the key, flagged with whether a passphrase was needed, or a refusal error built by
 * keyError.
 */
#include "platform/brask/BraskPrivateKeyParser.h"

#include "platform/brask/BraskCoreError.h"
#include "platform/brask/BraskHostKeyParser.h"
#include "platform/brask/BraskLibssh.h"

#include <QFileInfo>

namespace {

// Answers every passphrase request of libssh with a refusal and remembers that one was made: that is
// how an encrypted file is told from a plain one without asking anybody.
int refusePassphrase(const char *, char *buffer, size_t length, int, int, void *userdata)
{
    *static_cast<bool *>(userdata) = true;
    // Leaves an empty string in libssh's buffer before refusing; a buffer of length zero is not
    // written.
    if (buffer && length > 0)
        buffer[0] = '\0';
    return SSH_ERROR;
}

TvError keyError(const QString &description, const QString &recovery = {})
{
    return BraskCoreMakeError(BraskCoreErrorRefused, description, recovery);
}

} // namespace

int BraskPrivateKeyParser::keyType() const
{
    return int(ssh_key_type(m_key.get()));
}

QString BraskPrivateKeyParser::typeName() const
{
    return BraskHostKeyParser::typeNameForKeyType(keyType());
}

TvResult<std::shared_ptr<BraskPrivateKeyParser>> BraskPrivateKeyParser::parserFromFilePath(
    const QString &path, PassphraseHandler passphraseHandler)
{
    // Keeps libssh initialised for the whole import, also when this runs outside an engine thread.
    const BraskLibsshUse libssh;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return keyError(QStringLiteral("The private key file \"%1\" does not exist").arg(path));
    if (!info.isFile() || !info.isReadable())
        return keyError(QStringLiteral("The private key file \"%1\" cannot be read").arg(path));

    const QByteArray fileName = QFile::encodeName(path);
    bool askedForPassphrase = false;
    ssh_key rawKey = nullptr;
    // First pass, with no passphrase argument: an encrypted key makes libssh call
    // refusePassphrase, which sets askedForPassphrase and makes the import fail.
    int rc = ssh_pki_import_privkey_file(fileName.constData(), nullptr, refusePassphrase, &askedForPassphrase, &rawKey);
    // The handle takes ownership at once so every return below frees the key; rawKey is cleared
    // because the second import writes into it again.
    BraskKeyHandle plainKey(rawKey);
    rawKey = nullptr;
    if (rc == SSH_OK && plainKey)
        return std::shared_ptr<BraskPrivateKeyParser>(new BraskPrivateKeyParser(std::move(plainKey), false));
    plainKey.reset();

    // A failed import that never asked for a passphrase means the file itself is unusable, so the
    // handler is never called for it.
    if (!askedForPassphrase)
        return keyError(QStringLiteral("The file \"%1\" is not a private key the engine can read").arg(path),
            QStringLiteral("Use an RSA, ECDSA or Ed25519 key in OpenSSH, PEM or PKCS#8 format."));

    // A missing handler is treated like a cancelled prompt.
    std::optional<QString> answer = passphraseHandler ? passphraseHandler() : std::nullopt;
    if (!answer || answer->isEmpty()) {
        if (answer)
            BraskWipe(*answer);
        return keyError(QStringLiteral("No passphrase was given for the private key \"%1\"").arg(info.fileName()));
    }

    {
        // The passphrase exists only as this block's UTF-8 copy, wiped when the block ends right
        // after the second import; the caller's QString is wiped as soon as it is copied.
        BraskSecretBytes passphrase(*answer);
        BraskWipe(*answer);
        bool askedAgain = false;
        rc = ssh_pki_import_privkey_file(
            fileName.constData(), passphrase.constData(), refusePassphrase, &askedAgain, &rawKey);
    }
    BraskKeyHandle decryptedKey(rawKey);
    if (rc == SSH_OK && decryptedKey)
        return std::shared_ptr<BraskPrivateKeyParser>(new BraskPrivateKeyParser(std::move(decryptedKey), true));
    // Any failure of the second import is reported as a wrong passphrase.
    return keyError(QStringLiteral("The passphrase of the private key \"%1\" is wrong").arg(info.fileName()),
        QStringLiteral("Enter the passphrase the key was saved with."));
}
