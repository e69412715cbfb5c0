#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>

class QSettings;

// The application's user defaults: one settings file in the user's configuration directory, readable
// by the user alone (0600) and replaced atomically at every write, so a crash never leaves half a file.
class TvUserDefaults
{
public:
    // The defaults of this user; the file lives in the XDG configuration directory.
    static TvUserDefaults &standardUserDefaults();

    explicit TvUserDefaults(const QString &filePath);
    ~TvUserDefaults();

    QString filePath() const { return m_path; }

    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    // Stores and writes the file at once.
    void setValue(const QString &key, const QVariant &value);
    void removeValue(const QString &key);

    // Keeps a copy of stored text that could not be decoded beside the settings file, so the next
    // write of the key does not lose it. Answers the backup's path, or an empty text on failure.
    QString backupUndecodable(const QString &key, const QString &text) const;

private:
    void writeNow();

    QString m_path;
    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};
