#include "platform/tvkit/TvUserDefaults.h"

#include "platform/tvkit/TvMainQueue.h"
#include "platform/tvkit/TvQuestionQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <sys/stat.h>

// What the writes met, shared with the telling that runs later on the main thread: the defaults object may be
// gone by then.
struct TvUserDefaults::WriteFailures
{
    std::mutex mutex;
    std::optional<TvError> current;
    // The system's reason behind `current`, and the one the person was told of (or is being told of now).
    QString cause;
    QString toldCause;

    // Tells the person of the standing failure unless its cause was told already. Main thread.
    static void tell(const std::weak_ptr<WriteFailures> &weak)
    {
        const std::shared_ptr<WriteFailures> failures = weak.lock();
        if (!failures)
            return;
        TvAlert alert;
        QString cause;
        {
            std::lock_guard lock(failures->mutex);
            if (!failures->current || failures->cause == failures->toldCause)
                return;
            cause = failures->toldCause = failures->cause;
            alert = TvAlert::withError(*failures->current);
        }
        // Shown with the other questions, one at a time; one that was never shown (no runner, quitting) is
        // told at the next failure.
        if (TvQuestionQueue::shared().ask(failures.get(), alert).cancelled) {
            std::lock_guard lock(failures->mutex);
            if (failures->toldCause == cause)
                failures->toldCause.clear();
        }
    }
};

TvUserDefaults &TvUserDefaults::standardUserDefaults()
{
    static TvUserDefaults instance(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Morvane/Morvane.conf"));
    return instance;
}

TvUserDefaults::TvUserDefaults(const QString &filePath)
    : m_path(filePath), m_failures(std::make_shared<WriteFailures>())
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    m_settings->setAtomicSyncRequired(true);
}

TvUserDefaults::~TvUserDefaults() = default;

QVariant TvUserDefaults::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    if (const auto held = m_held.constFind(key); held != m_held.constEnd() && held->changed)
        return held->value;
    return m_settings->value(key);
}

bool TvUserDefaults::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    if (const auto held = m_held.constFind(key); held != m_held.constEnd() && held->changed)
        return held->value.isValid();
    return m_settings->contains(key);
}

TvStatus TvUserDefaults::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    if (const auto held = m_held.find(key); held != m_held.end()) {
        *held = Held{true, value};
        return std::nullopt;
    }
    m_settings->setValue(key, value);
    return writeNow();
}

TvStatus TvUserDefaults::removeValue(const QString &key)
{
    std::lock_guard lock(m_mutex);
    if (const auto held = m_held.find(key); held != m_held.end()) {
        *held = Held{true, QVariant()};
        return std::nullopt;
    }
    m_settings->remove(key);
    return writeNow();
}

TvStatus TvUserDefaults::writeFailure() const
{
    std::lock_guard lock(m_failures->mutex);
    return m_failures->current;
}

TvStatus TvUserDefaults::claimWriteFailure()
{
    std::lock_guard lock(m_failures->mutex);
    if (m_failures->current)
        m_failures->toldCause = m_failures->cause;
    return m_failures->current;
}

TvStatus TvUserDefaults::writeNow()
{
    const QString why = writeFile();
    std::lock_guard lock(m_failures->mutex);
    if (why.isEmpty()) {
        m_failures->current.reset();
        m_failures->cause.clear();
        m_failures->toldCause.clear();
        return std::nullopt;
    }
    qWarning("The settings file %s could not be written: %s", qUtf8Printable(m_path), qUtf8Printable(why));
    m_failures->current = TvError::make(ErrorDomain, 1, QStringLiteral("Morvane could not save your settings."),
        QStringLiteral("The settings file “%1” could not be written: %2.\n\nWhat you changed stays in effect while "
                       "Morvane runs, and Morvane saves it with your next change once the file can be written. "
                       "Make the folder “%3” writable (or free some disk space) before you quit Morvane, or "
                       "the changes are lost.")
            .arg(QDir::toNativeSeparators(m_path), why, QDir::toNativeSeparators(QFileInfo(m_path).absolutePath())));
    m_failures->cause = why;
    // Told once the change that failed is over, from the main thread: a write may happen on an engine thread,
    // or in the middle of something the main thread does.
    if (m_failures->cause != m_failures->toldCause)
        TvMainQueue::shared().dispatchAsync(
            [weak = std::weak_ptr<WriteFailures>(m_failures)] { WriteFailures::tell(weak); });
    return m_failures->current;
}

QString TvUserDefaults::writeFile()
{
    std::error_code folderError;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(QFileInfo(m_path).absolutePath()).toStdString()), folderError);
    if (folderError)
        return QString::fromLocal8Bit(folderError.message());
    // The file is created owner-only before QSettings first writes it; its atomic replacement keeps
    // the mode of the file it replaces.
    if (!QFile::exists(m_path)) {
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (!file.commit())
            return file.errorString();
    }
    // QSettings keeps the first error it met for as long as the object lives, so each write after a failure
    // starts on a new object.
    if (m_settings->status() != QSettings::NoError)
        renewSettings();
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        return reasonWriteFailed();
    ::chmod(QFile::encodeName(m_path).constData(), S_IRUSR | S_IWUSR);
    return {};
}

void TvUserDefaults::renewSettings()
{
    // QSettings objects of one file share its values, the unwritten ones included: the new object is made
    // while the old one still holds them.
    auto renewed = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    renewed->setAtomicSyncRequired(true);
    m_settings = std::move(renewed);
}

QString TvUserDefaults::reasonWriteFailed() const
{
    // QSettings says only that it failed. The same steps again (a new file beside the settings file, written
    // as long as the current one, then dropped) find the system's reason.
    QSaveFile probe(m_path);
    if (!probe.open(QIODevice::WriteOnly))
        return probe.errorString();
    const QByteArray filler(qMax<qint64>(QFileInfo(m_path).size(), 4096), '\n');
    if (probe.write(filler) != filler.size() || !probe.flush())
        return probe.errorString();
    probe.cancelWriting();
    return QStringLiteral("it could not be replaced");
}

QString TvUserDefaults::backupUndecodable(const QString &key, const QString &text, const QStringList &problems)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString safeKey = key;
    safeKey.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString path = m_path + QStringLiteral(".") + safeKey + QStringLiteral(".") + stamp + QStringLiteral(".bak");
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(text.toUtf8());
        written = file.commit();
    }
    std::lock_guard lock(m_mutex);
    TvUnreadableValue unreadable{key, problems, written ? path : QString(), written ? QString() : file.errorString()};
    // Without a copy the settings file holds the only one: it keeps it until the person was told.
    if (!written && !m_held.contains(key))
        m_held.insert(key, Held{});
    m_unreadable.append(unreadable);
    return unreadable.backupPath;
}

QList<TvUnreadableValue> TvUserDefaults::takeUnreadableValues()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_unreadable, {});
}

void TvUserDefaults::releaseHeldValues()
{
    std::lock_guard lock(m_mutex);
    const QHash<QString, Held> held = std::exchange(m_held, {});
    bool changed = false;
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (!it->changed)
            continue;
        changed = true;
        if (it->value.isValid())
            m_settings->setValue(it.key(), it->value);
        else
            m_settings->remove(it.key());
    }
    if (changed)
        writeNow();
}
