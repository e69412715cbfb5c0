#pragma once

#include "platform/tvkit/TvError.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>

class QSettings;

// A stored value that could not be read: what was wrong with it and where its text was kept.
struct TvUnreadableValue
{
    QString key;
    // What could not be read, in the decoder's words.
    QStringList problems;
    // The copy of the stored text; empty when none could be written, and then `backupFailure` says why.
    QString backupPath;
    QString backupFailure;
};

// The application's user defaults: one settings file in the user's configuration directory, readable
// by the user alone (0600) and replaced atomically at every write, so a crash never leaves half a file.
//
// A write that fails keeps every value in memory, and the next write tries the whole file again. The person
// is told of a failed write through the question queue once the main thread is free, with the file and the
// system's reason, once per cause: the same cause is told again only after a write has worked in between.
class TvUserDefaults
{
public:
    static inline const QString ErrorDomain = QStringLiteral("Tv.UserDefaults");

    // The defaults of this user; the file lives in the XDG configuration directory.
    static TvUserDefaults &standardUserDefaults();

    explicit TvUserDefaults(const QString &filePath);
    ~TvUserDefaults();

    QString filePath() const { return m_path; }

    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    // Stores and writes the file at once. Answers what the write met: an error when the file could not be
    // written (the value is kept all the same, and written by the next write that works).
    TvStatus setValue(const QString &key, const QVariant &value);
    TvStatus removeValue(const QString &key);

    // What the last write met; none once a write worked.
    TvStatus writeFailure() const;
    // The same, for a caller that tells the person of it in its own words (an import's summary): that cause
    // is then not told again.
    TvStatus claimWriteFailure();

    // Keeps a copy of stored text that could not be decoded beside the settings file, so the next write of
    // the key does not lose it, and notes what could not be read for takeUnreadableValues. Answers the
    // copy's path, or an empty text when it could not be written: the key's stored text is then held in the
    // file as it is (a value set meanwhile is kept here and read back) until releaseHeldValues().
    QString backupUndecodable(const QString &key, const QString &text, const QStringList &problems = {});
    // What could not be read since the last call.
    QList<TvUnreadableValue> takeUnreadableValues();
    // The person has been told of what could not be read: values set meanwhile for held keys are written
    // now, and from now on every write of those keys replaces their stored text.
    void releaseHeldValues();

private:
    struct WriteFailures;
    // A value set for a key whose stored text is held.
    struct Held
    {
        bool changed = false;
        QVariant value; // invalid: removed
    };

    TvStatus writeNow();
    // Empty when the file was written; else the system's reason.
    QString writeFile();
    QString reasonWriteFailed() const;
    void renewSettings();

    QString m_path;
    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    std::shared_ptr<WriteFailures> m_failures;
    QHash<QString, Held> m_held;
    QList<TvUnreadableValue> m_unreadable;
};
