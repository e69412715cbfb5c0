/*
 * Reads a server login's keychain records on the global thread pool and hands the result back on
 * the main thread. Each request raises a generation counter, and deliver drops any answer whose
 * generation is no longer current. The task holds only a weak copy of m_self, so an answer that
 * arrives after the lookup is destroyed finds it expired and is discarded.
 */
#include "app/sheet/TvServerKeychainLookup.h"

#include "credentials/BraskAuthHelper.h"

#include <QCoreApplication>
#include <QThreadPool>

// m_self is owned solely by this object, so its destruction expires every weak copy held by
// running tasks.
TvServerKeychainLookup::TvServerKeychainLookup(QObject *parent)
    : QObject(parent), m_self(std::make_shared<TvServerKeychainLookup *>(this))
{ }

TvServerKeychainLookup::~TvServerKeychainLookup() = default;

TvServerKeychainAnswer TvServerKeychainLookup::read(const QString &host, qint64 port, const QString &user)
{
    TvServerKeychainAnswer answer{host, port, user};
    // The first record is the password; if it is absent, password stays empty and status stays
    // NotFound.
    if (const auto record = BraskAuthHelper::initWithServer(host, port, user)) {
        answer.password = record->password();
        answer.status = record->lastStatus();
    }
    // The extra true argument selects the interactive-answers record; only a non-empty value
    // counts.
    if (const auto record = BraskAuthHelper::initWithServer(host, port, user, true)) {
        const std::optional<QString> answers = record->password();
        answer.hasInteractiveAnswers = answers && !answers->isEmpty();
    }
    return answer;
}

void TvServerKeychainLookup::request(const QString &host, qint64 port, const QString &user)
{
    // Raising the generation makes any answer still in flight stale. After requests 1 and 2, for
    // example, a late answer for 1 meets m_generation 2 and is dropped.
    const quint64 generation = ++m_generation;
    m_pending = true;
    if (host.isNull() || user.isNull()) {
        // Delivered synchronously, so answered() is emitted before request returns.
        deliver(generation, TvServerKeychainAnswer{host, port, user});
        return;
    }
    std::weak_ptr<TvServerKeychainLookup *> self = m_self;
    QThreadPool::globalInstance()->start([self, generation, host, port, user] {
        const TvServerKeychainAnswer answer = read(host, port, user);
        // The lookup lives on the main thread and is only looked at there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, answer] {
                // The weak pointer is checked on the main thread, where the lookup is destroyed,
                // so the object cannot vanish between the check and the call.
                if (const auto alive = self.lock())
                    (*alive)->deliver(generation, answer);
            },
            Qt::QueuedConnection);
    });
}

void TvServerKeychainLookup::deliver(quint64 generation, const TvServerKeychainAnswer &answer)
{
    // A stale answer leaves m_pending set, because the newer request is still outstanding.
    if (generation != m_generation)
        return;
    m_pending = false;
    m_answer = answer;
    Q_EMIT answered();
}
