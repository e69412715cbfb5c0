/*
 * Low-level helpers the key parsers share: they turn crypto library objects into owned handles and
 * SSH wire bytes, wipe buffers that held secrets, and read key files under size and type limits.
 * appendBigNum frames its bytes through appendBlockData, whose 4-byte big-endian length
 * readBlockData reads back while moving a caller-held offset. The only state kept between calls is
 * the pair of once-flags that let algorithm loading and cleanup run at most once per process.
 */
#include "Ordax/OrdaxCore.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A new reference is taken before wrapping, so the returned handle frees only its own and the
// caller's stays valid; a null key or a failed up-ref gives nullptr.
OrdaxEVPKeyPtr OrdaxRetainKey(EVP_PKEY *key)
{
    if (!key || EVP_PKEY_up_ref(key) != 1)
        return nullptr;
    return OrdaxEVPKeyPtr(key);
}

TvError OrdaxPrivateKeyReadError()
{
    return TvError::make(OrdaxErrorDomain, OrdaxErrorUnreadableKey, QStringLiteral("Could not parse private key"),
        QStringLiteral("Please try again or import another private key."));
}

TvError OrdaxPublicKeyReadError()
{
    return TvError::make(OrdaxErrorDomain, OrdaxErrorUnreadableKey, QStringLiteral("Could not parse public key"),
        QStringLiteral("Please try again or import another public key."));
}

TvError OrdaxCancelledError()
{
    return TvError::make(OrdaxErrorDomain, OrdaxErrorCancelled, QStringLiteral("The passphrase prompt was cancelled."));
}

void OrdaxWipe(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

void OrdaxWipe(QString &text)
{
    if (!text.isEmpty() && text.isDetached())
        OPENSSL_cleanse(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

namespace {
std::once_flag loadOnce;
std::once_flag cleanupOnce;
} // namespace

void OrdaxLoadAlgorithmsOnce()
{
    std::call_once(loadOnce, [] { OPENSSL_add_all_algorithms_noconf(); });
}

void OrdaxCleanupAlgorithmsOnce()
{
    // OpenSSL 3 frees its tables at process exit by itself; EVP_cleanup is kept for its once-only contract.
    std::call_once(cleanupOnce, [] { EVP_cleanup(); });
}

std::optional<QString> OrdaxFingerprintHex(const unsigned char *bytes, size_t count)
{
    // The bound keeps count * 3, the length reserved below, at most 4294967292.
    if (count > 1431655764u)
        return std::nullopt;
    static const char digits[] = "0123456789abcdef";
    QString text;
    text.reserve(qsizetype(count * 3));
    // Example: bytes 0x0a, 0xff give "0a:ff"; a colon goes before every byte but the first.
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += QLatin1Char(':');
        text += QLatin1Char(digits[bytes[i] >> 4]);
        text += QLatin1Char(digits[bytes[i] & 0x0f]);
    }
    return text;
}

void appendBlockData(QByteArray &buffer, const QByteArray &data)
{
    // The length goes out as 32 bits, high byte first: 3 bytes of data give the header 00 00 00
    // 03.
    const quint32 length = quint32(quint64(data.size()) & 0xffffffffu);
    const char header[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    buffer.append(header, 4);
    buffer.append(data);
}

void appendBigNum(QByteArray &buffer, const BIGNUM *number)
{
    if (!number)
        return;
    const int bits = BN_num_bits(number);
    // Larger numbers leave the buffer untouched, as do a null number and a failed conversion.
    if (bits > 16384)
        return;
    // Example: 0x80 has 8 bits and length 1; its top bit is set, so the zero byte stays and the
    // string is 00 00 00 02 00 80. Zero has 0 bits and becomes an empty string.
    const int length = (bits + 7) / 8;
    QByteArray contents(length + 1, '\0');
    auto *magnitude = reinterpret_cast<unsigned char *>(contents.data()) + 1;
    if (BN_bn2bin(number, magnitude) != length)
        return;
    // A leading zero byte keeps a magnitude whose top bit is set from reading as negative.
    if (!(bits > 0 && (magnitude[0] & 0x80)))
        contents.remove(0, 1);
    appendBlockData(buffer, contents);
    OrdaxWipe(contents);
}

std::optional<QByteArray> readBlockData(const QByteArray &buffer, qsizetype &offset)
{
    // Checked in 64 bits so offset + 4 + length cannot wrap; on any failure offset keeps its
    // value.
    if (offset < 0 || quint64(offset) + 4 > quint64(buffer.size()))
        return std::nullopt;
    const auto *p = reinterpret_cast<const unsigned char *>(buffer.constData()) + offset;
    const quint64 length = (quint64(p[0]) << 24) | (quint64(p[1]) << 16) | (quint64(p[2]) << 8) | quint64(p[3]);
    if (quint64(offset) + 4 + length > quint64(buffer.size()))
        return std::nullopt;
    QByteArray contents = buffer.mid(offset + 4, qsizetype(length));
    // Example: at offset 0 of 00 00 00 03 "abc" the contents are "abc" and offset becomes 7.
    offset += 4 + qsizetype(length);
    return contents;
}

OrdaxBigNumPtr OrdaxKeyBigNumParam(const EVP_PKEY *key, const char *name)
{
    BIGNUM *number = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key, name, &number) != 1)
        return nullptr;
    return OrdaxBigNumPtr(number);
}

OrdaxECGroupPtr OrdaxKeyGroup(const EVP_PKEY *key)
{
    OSSL_PARAM *params = nullptr;
    if (!key || EVP_PKEY_todata(key, EVP_PKEY_KEY_PARAMETERS, &params) != 1)
        return nullptr;
    // Building from the exported parameters serves named and explicit curves alike; the parameter
    // array is freed whether or not this succeeds.
    OrdaxECGroupPtr group(EC_GROUP_new_from_params(params, nullptr, nullptr));
    OSSL_PARAM_free(params);
    return group;
}

TvError OrdaxPosixError(int errorNumber, const QString &path)
{
    return TvError::make(QStringLiteral("POSIX"), errorNumber,
        QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errorNumber))));
}

TvResult<QByteArray> OrdaxReadKeyFile(const QString &path, bool followSymlinks)
{
    const QByteArray encoded = QFile::encodeName(path);
    // O_NONBLOCK keeps open from waiting on a FIFO; without following, opening a symbolic link
    // fails.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!followSymlinks)
        flags |= O_NOFOLLOW;
    const int fd = ::open(encoded.constData(), flags);
    if (fd < 0)
        return OrdaxPosixError(errno, path);
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status;
    // The opened descriptor is checked, not the path, so the tests apply to the very file that is
    // read.
    if (::fstat(fd, &status) != 0)
        return OrdaxPosixError(errno, path);
    if (!S_ISREG(status.st_mode))
        return OrdaxPosixError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, path);
    if (status.st_size > OrdaxMaxKeyFileSize)
        return OrdaxPosixError(EFBIG, path);
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    // Reads at most the size fstat gave, retrying after EINTR; a file that grew meanwhile is read
    // only that far.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            // Partly read key bytes are wiped before the error goes back.
            OrdaxWipe(bytes);
            return OrdaxPosixError(error, path);
        }
        if (got == 0)
            break;
        done += got;
    }
    // A file that shrank while it was read ends where the read ended.
    bytes.truncate(done);
    return bytes;
}
