#pragma once

// Key files made by ssh-keygen and openssl for the tests, and what ssh-keygen says about them.

#include "tests/support/Processes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace TestKeys {

inline ProcessResult run(const QString &program, const QStringList &arguments)
{
    ProcessResult result = runProcess(program, arguments, 120000);
    EXPECT_TRUE(result.ok()) << program.toStdString() << " " << arguments.join(u' ').toStdString() << ": "
                             << result.err.toStdString();
    return result;
}

// ssh-keygen -t TYPE [-b BITS] without a passphrase, in OpenSSH format.
inline QString generate(const QString &dir, const QString &name, const QString &type, int bits = 0)
{
    const QString path = dir + u'/' + name;
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), QString(),
        QStringLiteral("-C"), QStringLiteral("test@morvane"), QStringLiteral("-f"), path};
    if (bits > 0)
        arguments << QStringLiteral("-b") << QString::number(bits);
    run(QStringLiteral("ssh-keygen"), arguments);
    return path;
}

// A copy of `source` rewritten by ssh-keygen in `format` ("RFC4716" is the OpenSSH format, "PEM", "PKCS8")
// with `passphrase` (empty: not encrypted).
inline QString convert(const QString &source, const QString &target, const QString &format, const QString &passphrase)
{
    QFile::remove(target);
    QFile::remove(target + QStringLiteral(".pub"));
    EXPECT_TRUE(QFile::copy(source, target));
    EXPECT_TRUE(QFile::copy(source + QStringLiteral(".pub"), target + QStringLiteral(".pub")));
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    run(QStringLiteral("ssh-keygen"),
        {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-f"), target, QStringLiteral("-m"), format,
            QStringLiteral("-P"), QString(), QStringLiteral("-N"), passphrase});
    return target;
}

// What ssh-keygen -l -E md5 prints for a public key file: bits and the fingerprint without "MD5:".
struct Listing
{
    qint64 bits = 0;
    QString md5;
};

inline Listing list(const QString &publicKeyPath)
{
    const ProcessResult result = run(QStringLiteral("ssh-keygen"),
        {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("md5"), QStringLiteral("-f"), publicKeyPath});
    const QStringList fields = QString::fromUtf8(result.out).split(u' ');
    Listing listing;
    if (fields.size() >= 2) {
        listing.bits = fields.at(0).toLongLong();
        listing.md5 = fields.at(1).mid(4);
    }
    return listing;
}

// The base64 field of a one-line public key file.
inline QString publicBase64(const QString &publicKeyPath)
{
    QFile file(publicKeyPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList fields = QString::fromUtf8(file.readAll()).split(u' ');
    return fields.size() >= 2 ? fields.at(1).trimmed() : QString();
}

// Writes the public key of a private key file that ssh-keygen can read to PATH.pub.
inline QString derivePublic(const QString &privatePath, const QString &passphrase = {})
{
    const ProcessResult result = run(QStringLiteral("ssh-keygen"),
        {QStringLiteral("-y"), QStringLiteral("-P"), passphrase, QStringLiteral("-f"), privatePath});
    const QString path = privatePath + QStringLiteral(".pub");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(result.out);
    return path;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace TestKeys
