/*
 * Builds host-key parsers either from a libssh key or from a stored base64 blob and a numeric key
 * type, recording the key's base64 text, numeric type, display name and SHA-256 fingerprint.
 * parserFromBase64 checks the blob against the given type, imports it, then hands the key to
 * parserFromKey, so both paths fill a parser the same way. Each failure returns a refused error
 * instead of a parser, and each entry point holds a BraskLibsshUse while it calls libssh.
 */
#include "platform/brask/BraskHostKeyParser.h"

#include "platform/brask/BraskCoreError.h"
#include "platform/brask/BraskLibssh.h"

// Several libssh types share a display name; for example, all ECDSA curves give "ECDSA". An
// unlisted type gives an empty string, which parserFromKey replaces with libssh's own type name.
QString BraskHostKeyParser::typeNameForKeyType(int keyType)
{
    switch (keyType) {
    case SSH_KEYTYPE_DSS:
        return QStringLiteral("DSA");
    case SSH_KEYTYPE_RSA:
        return QStringLiteral("RSA");
    case SSH_KEYTYPE_ECDSA:
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521:
        return QStringLiteral("ECDSA");
    case SSH_KEYTYPE_ED25519:
        return QStringLiteral("ED25519");
    case SSH_KEYTYPE_SK_ECDSA:
        return QStringLiteral("ECDSA-SK");
    case SSH_KEYTYPE_SK_ED25519:
        return QStringLiteral("ED25519-SK");
    default:
        return {};
    }
}

TvResult<std::shared_ptr<BraskHostKeyParser>> BraskHostKeyParser::parserFromKey(const ssh_key_struct *constKey)
{
    const BraskLibsshUse libssh;
    // The libssh calls below take a non-const key handle.
    auto key = const_cast<ssh_key>(constKey);
    if (!key)
        return BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("The server offered no host key"));

    char *rawBase64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &rawBase64) != SSH_OK || !rawBase64)
        return BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("The server's host key could not be read"));
    BraskCString base64(rawBase64);

    unsigned char *rawHash = nullptr;
    size_t hashLength = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &rawHash, &hashLength) != SSH_OK || !rawHash)
        return BraskCoreMakeError(
            BraskCoreErrorRefused, QStringLiteral("The fingerprint of the server's host key could not be computed"));
    BraskHashHandle hash(rawHash);
    // The result is the digest as text with its algorithm prefix ("SHA256:" and then base64),
    // which is what the parser stores as the fingerprint.
    BraskCString fingerprint(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash.get(), hashLength));
    if (!fingerprint)
        return BraskCoreMakeError(
            BraskCoreErrorRefused, QStringLiteral("The fingerprint of the server's host key could not be computed"));

    auto parser = std::shared_ptr<BraskHostKeyParser>(new BraskHostKeyParser);
    parser->m_base64 = QString::fromLatin1(base64.get());
    parser->m_keyType = int(ssh_key_type(key));
    parser->m_typeName = typeNameForKeyType(parser->m_keyType);
    if (parser->m_typeName.isEmpty())
        parser->m_typeName = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    parser->m_fingerprint = QString::fromLatin1(fingerprint.get());
    return parser;
}

TvResult<std::shared_ptr<BraskHostKeyParser>> BraskHostKeyParser::parserFromBase64(const QString &base64, int keyType)
{
    const BraskLibsshUse libssh;
    // Whitespace around the text is dropped before decoding, and a non-positive type is rejected
    // before any parsing.
    const QByteArray blob = base64.trimmed().toLatin1();
    if (blob.isEmpty() || keyType <= 0)
        return BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("No host key given"));

    // libssh parses the blob as the type it is told, so a blob of another type could be read as garbage
    // of the told type: the type name inside the blob decides.
    const QByteArray decoded = QByteArray::fromBase64(blob);
    if (decoded.size() < 4)
        return BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("The text is not a host key"));
    // An SSH key blob starts with its type name as a wire string: a big-endian 32-bit length and
    // then the name bytes. For example, the bytes 00 00 00 07 give a length of 7.
    const quint32 nameLength = (quint32(uchar(decoded[0])) << 24) | (quint32(uchar(decoded[1])) << 16)
        | (quint32(uchar(decoded[2])) << 8) | quint32(uchar(decoded[3]));
    // A zero length, or one running past the decoded bytes, means this is not a key blob. The
    // check also keeps mid() inside the buffer, and the subtraction cannot underflow because the
    // size is at least 4.
    if (nameLength == 0 || nameLength > quint32(decoded.size() - 4))
        return BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("The text is not a host key"));
    const QByteArray name = decoded.mid(4, qsizetype(nameLength));
    // A name that libssh does not recognise also fails the comparison below.
    const int namedType = int(ssh_key_type_from_name(name.constData()));
    if (namedType != keyType)
        return BraskCoreMakeError(BraskCoreErrorRefused,
            QStringLiteral("The host key is of type \"%1\", not %2")
                .arg(QString::fromLatin1(name), QString::number(keyType)));

    ssh_key rawKey = nullptr;
    if (ssh_pki_import_pubkey_base64(blob.constData(), ssh_keytypes_e(keyType), &rawKey) != SSH_OK || !rawKey)
        return BraskCoreMakeError(
            BraskCoreErrorRefused, QStringLiteral("The text is not a host key of type %1").arg(keyType));
    BraskKeyHandle key(rawKey);
    // libssh reads the type from the blob; a blob of another type than the one stored is not this key.
    const int actual = int(ssh_key_type(key.get()));
    if (actual != keyType)
        return BraskCoreMakeError(
            BraskCoreErrorRefused, QStringLiteral("The host key is of type %1, not %2").arg(actual).arg(keyType));
    // Going through parserFromKey stores libssh's own export of the imported key as the base64
    // text, not the caller's input.
    return parserFromKey(key.get());
}
