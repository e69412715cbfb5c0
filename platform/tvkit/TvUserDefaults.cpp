#include "platform/tvkit/TvUserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

TvUserDefaults &TvUserDefaults::standardUserDefaults()
{
    static TvUserDefaults instance(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Morvane/Morvane.conf"));
    return instance;
}

TvUserDefaults::TvUserDefaults(const QString &filePath) : m_path(filePath)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    m_settings->setAtomicSyncRequired(true);
}

TvUserDefaults::~TvUserDefaults() = default;

QVariant TvUserDefaults::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->value(key);
}

bool TvUserDefaults::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

void TvUserDefaults::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    m_settings->setValue(key, value);
    writeNow();
}

void TvUserDefaults::removeValue(const QString &key)
{
    std::lock_guard lock(m_mutex);
    m_settings->remove(key);
    writeNow();
}

void TvUserDefaults::writeNow()
{
    // The file is created owner-only before QSettings first writes it; its atomic replacement keeps
    // the mode of the file it replaces.
    if (!QFile::exists(m_path)) {
        QSaveFile file(m_path);
        if (file.open(QIODevice::WriteOnly)) {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.commit();
        }
    }
    m_settings->sync();
    ::chmod(QFile::encodeName(m_path).constData(), S_IRUSR | S_IWUSR);
}

QString TvUserDefaults::backupUndecodable(const QString &key, const QString &text) const
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString safeKey = key;
    safeKey.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString path = m_path + QStringLiteral(".") + safeKey + QStringLiteral(".") + stamp + QStringLiteral(".bak");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(text.toUtf8());
    return file.commit() ? path : QString();
}
