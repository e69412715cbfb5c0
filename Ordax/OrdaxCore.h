#pragma once

#include "platform/tvkit/TvError.h"

#include <QByteArray>
#include <QString>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <optional>

// Owning handles of the crypto library's objects, so every exit path frees them.
struct OrdaxEVPKeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct OrdaxBioDeleter
{
    void operator()(BIO *bio) const { BIO_free_all(bio); }
};
struct OrdaxBigNumDeleter
{
    void operator()(BIGNUM *number) const { BN_clear_free(number); }
};
struct OrdaxBigNumContextDeleter
{
    void operator()(BN_CTX *context) const { BN_CTX_free(context); }
};
struct OrdaxECGroupDeleter
{
    void operator()(EC_GROUP *group) const { EC_GROUP_free(group); }
};
struct OrdaxECPointDeleter
{
    void operator()(EC_POINT *point) const { EC_POINT_free(point); }
};
struct OrdaxEVPKeyContextDeleter
{
    void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
};

using OrdaxEVPKeyPtr = std::unique_ptr<EVP_PKEY, OrdaxEVPKeyDeleter>;
using OrdaxBioPtr = std::unique_ptr<BIO, OrdaxBioDeleter>;
using OrdaxBigNumPtr = std::unique_ptr<BIGNUM, OrdaxBigNumDeleter>;
using OrdaxBigNumContextPtr = std::unique_ptr<BN_CTX, OrdaxBigNumContextDeleter>;
using OrdaxECGroupPtr = std::unique_ptr<EC_GROUP, OrdaxECGroupDeleter>;
using OrdaxECPointPtr = std::unique_ptr<EC_POINT, OrdaxECPointDeleter>;
using OrdaxEVPKeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, OrdaxEVPKeyContextDeleter>;

// A second owning reference to a key (the key is reference-counted).
OrdaxEVPKeyPtr OrdaxRetainKey(EVP_PKEY *key);

// Asked, on the reading thread, for the passphrase of an encrypted key file. std::nullopt means the user
// cancelled; an empty text means that no passphrase is given.
using OrdaxPassphraseHandler = std::function<std::optional<QString>()>;

inline const QString OrdaxErrorDomain = QStringLiteral("Ordax");

// Error codes of the key library's domain.
enum OrdaxErrorCode {
    OrdaxErrorCancelled = 1, // the passphrase prompt was cancelled: nothing more is tried
    OrdaxErrorUnreadableKey = 1007, // a key that cannot be read (or written)
    OrdaxErrorMalformedBlob = 5000, // a malformed SSH public key blob
};

TvError OrdaxPrivateKeyReadError();
TvError OrdaxPublicKeyReadError();
TvError OrdaxCancelledError();

// Overwrites the bytes of a buffer this code alone holds, so no key material lingers in freed memory.
// A buffer shared with another holder is left to that holder.
void OrdaxWipe(QByteArray &bytes);
void OrdaxWipe(QString &text);

// Makes sure, once per process and safely across threads, that every cipher an encrypted PEM file may
// name is known to the crypto library. Run before every PEM read.
void OrdaxLoadAlgorithmsOnce();
// Its counterpart, once per process; nothing in the product calls it.
void OrdaxCleanupAlgorithmsOnce();

// RFC 4716 fingerprint text: each byte as two lowercase hex digits, joined by ":". No bytes give the empty
// text; more bytes than the text can hold give nothing.
std::optional<QString> OrdaxFingerprintHex(const unsigned char *bytes, size_t count);

// The SSH wire elements (RFC 4251 section 5).
// Appends `data` as an SSH string: a 32-bit big-endian length, then the bytes.
void appendBlockData(QByteArray &buffer, const QByteArray &data);
// Appends a non-negative big number as an mpint; numbers over 16384 bits are not written at all.
void appendBigNum(QByteArray &buffer, const BIGNUM *number);
// The contents of the SSH string at `offset`, moving `offset` past it; nothing (offset unchanged) when the
// string runs past the end of the buffer.
std::optional<QByteArray> readBlockData(const QByteArray &buffer, qsizetype &offset);

// A big-number parameter of a key ("n", "e", "p"...), or none.
OrdaxBigNumPtr OrdaxKeyBigNumParam(const EVP_PKEY *key, const char *name);

// The group of an EC key, built from its parameters (named or explicit), or none.
OrdaxECGroupPtr OrdaxKeyGroup(const EVP_PKEY *key);

// Key files are small; anything larger than this is not read.
constexpr qint64 OrdaxMaxKeyFileSize = 4 * 1024 * 1024;

// An error of the file system, with the errno value as its code.
TvError OrdaxPosixError(int errorNumber, const QString &path);

// Reads a whole key file: only a regular file of at most OrdaxMaxKeyFileSize bytes; a symbolic link is
// refused unless `followSymlinks`. Opening never blocks (a FIFO is refused, not waited on).
TvResult<QByteArray> OrdaxReadKeyFile(const QString &path, bool followSymlinks = true);
