#pragma once

#include "credentials/BraskKeychain.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// What the keychain holds for one server login: its saved password and whether interactive answers are
// saved. `status` says how the password read ended, so a locked or missing keychain is never mistaken
// for "nothing saved".
struct TvServerKeychainAnswer
{
    QString host;
    qint64 port = 0;
    QString user;
    std::optional<QString> password;
    BraskKeychainStatus status = BraskKeychainStatus::NotFound;
    bool hasInteractiveAnswers = false;

    bool isFor(const QString &otherHost, qint64 otherPort, const QString &otherUser) const
    {
        return host == otherHost && port == otherPort && user == otherUser && host.isNull() == otherHost.isNull()
            && user.isNull() == otherUser.isNull();
    }
    // The saved password when there is a non-empty one.
    std::optional<QString> savedPassword() const { return password && !password->isEmpty() ? password : std::nullopt; }
};

// Reads a server login's keychain records off the main thread: a keychain call blocks, and a locked
// keyring may ask the user to unlock it, which must not stall typing in the sheet. Only the answer to the
// latest request is delivered (on the main thread); earlier ones are dropped when they arrive.
class TvServerKeychainLookup : public QObject
{
    Q_OBJECT

public:
    explicit TvServerKeychainLookup(QObject *parent = nullptr);
    ~TvServerKeychainLookup() override;

    // Starts reading the records of this login. A null host or user names no record: that answer
    // (nothing saved) comes at once.
    void request(const QString &host, qint64 port, const QString &user);

    // The latest answer delivered; none before the first.
    const std::optional<TvServerKeychainAnswer> &answer() const { return m_answer; }
    bool isPending() const { return m_pending; }

    // Reads both records now, on the calling thread.
    static TvServerKeychainAnswer read(const QString &host, qint64 port, const QString &user);

Q_SIGNALS:
    void answered();

private:
    void deliver(quint64 generation, const TvServerKeychainAnswer &answer);

    quint64 m_generation = 0;
    bool m_pending = false;
    std::optional<TvServerKeychainAnswer> m_answer;
    // Lets a late answer know, on the main thread, whether its lookup still exists.
    std::shared_ptr<TvServerKeychainLookup *> m_self;
};
