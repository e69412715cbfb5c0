/*
 * Holds the SSH layer's settings in a TvUserDefaults and keeps the known-host list in one
 * process-wide KnownHostStore behind a recursive mutex. Each known-host method locks, loads the
 * archived text under KnownHostsKey once per process, then reads the list or a "name:port" hash,
 * or builds a new list and stores it. Storing rewrites the list, the hash and the archived text in
 * one step under the lock. Start-at-login is read back from the login item's file, and the upgrade
 * runs the key migration before it marks the model version.
 */
#include "session/BraskPreferences.h"

#include "platform/model/BraskModelArchiver.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/tvkit/TvUserDefaults.h"

#include <QHash>

#include <mutex>

namespace {

QString cacheKey(const QString &host, qint64 port)
{
    // Example: "example.org" and 22 give "example.org:22"; the host text is used as given, so
    // lookups must match its case.
    return QStringLiteral("%1:%2").arg(host, QString::number(port));
}

// The one known-host list of the process, whichever store object reaches it.
struct KnownHostStore
{
    // Held by every known-host method for its whole load, read or replace.
    std::recursive_mutex mutex;
    bool loaded = false;
    BraskKnownHostList list;
    // Stays empty until a load finds stored text or a store runs; getKnownHost answers none while
    // it is empty.
    std::optional<QHash<QString, std::shared_ptr<BraskKnownHostModel>>> cache;

    static KnownHostStore &shared()
    {
        static KnownHostStore store;
        return store;
    }

    void updateCachedKnownHostMap()
    {
        QHash<QString, std::shared_ptr<BraskKnownHostModel>> map;
        for (const auto &host : list)
            map.insert(cacheKey(host->host_name(), host->host_port()), host);
        cache = std::move(map);
    }

    void load(TvUserDefaults &defaults)
    {
        if (loaded)
            return;
        // Marked before reading, so empty or damaged stored text is not read again on each call.
        loaded = true;
        const QString text = defaults.value(BraskPreferences::KnownHostsKey).toString();
        if (text.isEmpty())
            return;
        const BraskUnarchivedModels decoded
            = BraskModelArchiver::unarchiveModels(text.toUtf8(), &BraskKnownHostModel::staticMetaObject);
        // The undecodable text is copied aside; the models that did decode still load, and the
        // next store writes only them.
        if (decoded.isDamaged()) {
            const QString backup = defaults.backupUndecodable(BraskPreferences::KnownHostsKey, text, decoded.problems);
            qWarning("Some known hosts could not be read (%s); the stored text was kept in %s",
                qUtf8Printable(decoded.problems.join(QStringLiteral("; "))), qUtf8Printable(backup));
        }
        for (const auto &model : decoded.models)
            if (auto host = std::dynamic_pointer_cast<BraskKnownHostModel>(model))
                list.append(host);
        updateCachedKnownHostMap();
    }

    void store(TvUserDefaults &defaults, const BraskKnownHostList &hosts)
    {
        // Marking loaded keeps a later load from replacing this list with the older stored text.
        loaded = true;
        list = hosts;
        updateCachedKnownHostMap();
        defaults.setValue(BraskPreferences::KnownHostsKey,
            QString::fromUtf8(BraskModelArchiver::archivedDataWithModels(BraskModel::toModelList(list))));
    }
};

} // namespace

BraskPreferences &BraskPreferences::sharedPreferences()
{
    static BraskPreferences instance;
    return instance;
}

BraskPreferences::BraskPreferences(TvUserDefaults *defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults ? defaults : &TvUserDefaults::standardUserDefaults())
{
    // Entries are copied before questions change them, and read back from archives.
    registerKnownHostModelClasses();
}

BraskPreferences::~BraskPreferences() = default;

void BraskPreferences::setUserDefaults(TvUserDefaults *defaults)
{
    m_defaults = defaults ? defaults : &TvUserDefaults::standardUserDefaults();
}

bool BraskPreferences::autoLaunch() const
{
    // The entry decides, not the flag last asked for: a change that could not be written, or an entry
    // removed by hand, shows as it really is.
    return loginItem().isEnabled();
}

BraskLoginItem BraskPreferences::loginItem() const
{
    // A login item set with setLoginItem is used; otherwise one for this process is built on each
    // call.
    return m_loginItem ? *m_loginItem : BraskLoginItem::forCurrentApplication();
}

void BraskPreferences::setAutoLaunch(bool enabled)
{
    const BraskLoginItem item = loginItem();
    if (!item.setEnabled(enabled)) {
        TvAlert alert;
        alert.messageText = QStringLiteral("An error occurred");
        alert.informativeText = (enabled ? QStringLiteral("Couldn't add %1 to launch at login item list.")
                                         : QStringLiteral("Couldn't remove %1 from launch at login item list."))
                                    .arg(QLatin1String(BraskLoginItem::displayName));
        alert.buttons = {QStringLiteral("OK")};
        alert.cancelButton = 0;
        TvQuestionQueue::shared().ask(this, alert);
    }
    // What the entry now is, whether or not the change could be made; the notice puts a box that was just
    // ticked back when it could not.
    m_defaults->setValue(QStringLiteral("auto_launch"), item.isEnabled());
    Q_EMIT autoLaunchChanged();
}

bool BraskPreferences::showUpgradeNotes() const
{
    // Hiding stores CurrentModelVersion, 150300, and showing stores 0. A missing value reads as 0,
    // so notes show until hidden: 0 < 1502 shows, 150300 does not.
    return m_defaults->value(QStringLiteral("upgrade_notes")).toULongLong() < UpgradeNotesThreshold;
}

void BraskPreferences::setShowUpgradeNotes(bool show)
{
    m_defaults->setValue(QStringLiteral("upgrade_notes"), show ? qint64(0) : CurrentModelVersion);
}

qint64 BraskPreferences::modelVersionNumber() const
{
    return m_defaults->value(QStringLiteral("model_version")).toLongLong();
}

void BraskPreferences::updateModelVersionNumber()
{
    m_defaults->setValue(QStringLiteral("model_version"), CurrentModelVersion);
}

void BraskPreferences::upgrade()
{
    // A missing version reads as 0, so a first run upgrades; once 150300 is stored, later calls
    // return here.
    if (modelVersionNumber() > LastVersionToUpgrade)
        return;
    // Keys that could not be copied keep the upgrade pending: the next start tries them again.
    if (m_keyMigration && !m_keyMigration())
        return;
    updateModelVersionNumber();
}

BraskKnownHostList BraskPreferences::knownHosts() const
{
    auto &store = KnownHostStore::shared();
    std::lock_guard lock(store.mutex);
    store.load(*m_defaults);
    // The list is copied, but its entries are shared with the store.
    return store.list;
}

void BraskPreferences::setKnownHosts(const BraskKnownHostList &hosts)
{
    auto &store = KnownHostStore::shared();
    std::lock_guard lock(store.mutex);
    store.store(*m_defaults, hosts);
}

void BraskPreferences::addKnownHost(const std::shared_ptr<BraskKnownHostModel> &host)
{
    if (!host)
        return;
    auto &store = KnownHostStore::shared();
    std::lock_guard lock(store.mutex);
    store.load(*m_defaults);
    BraskKnownHostList hosts = store.list;
    // No duplicate check: a second entry with the same name and port becomes the one getKnownHost
    // returns.
    hosts.append(host);
    store.store(*m_defaults, hosts);
}

void BraskPreferences::updateKnownHost(const std::shared_ptr<BraskKnownHostModel> &host)
{
    if (!host)
        return;
    auto &store = KnownHostStore::shared();
    std::lock_guard lock(store.mutex);
    store.load(*m_defaults);
    // Entries are replaced whole, never changed in place: engine threads copy the entries they looked up
    // outside the lock, and must never see an old address beside a new key.
    BraskKnownHostList hosts = store.list;
    bool changed = false;
    for (auto &entry : hosts) {
        // Matched by name and port; entries already equal are left alone, so an unchanged update
        // writes nothing.
        if (entry->host_name() == host->host_name() && entry->host_port() == host->host_port()
            && !entry->isEqual(*host)) {
            // The replacement keeps the old entry's other values and takes IP, key and type from
            // the given host.
            auto replacement = entry->copyAs<BraskKnownHostModel>();
            replacement->setHost_ip(host->host_ip());
            replacement->setHost_key(host->host_key());
            replacement->setHost_key_type(host->host_key_type());
            entry = replacement;
            changed = true;
        }
    }
    if (changed)
        store.store(*m_defaults, hosts);
}

void BraskPreferences::removeKnownHost(const std::shared_ptr<BraskKnownHostModel> &host)
{
    if (!host)
        return;
    auto &store = KnownHostStore::shared();
    std::lock_guard lock(store.mutex);
    store.load(*m_defaults);
    // Every entry with this name and port goes, duplicates included, and the list is written even
    // when nothing matched.
    const quint16 port = quint16(host->host_port());
    BraskKnownHostList remaining;
    for (const auto &entry : std::as_const(store.list))
        if (!(entry->host_name() == host->host_name() && entry->host_port() == port))
            remaining.append(entry);
    store.store(*m_defaults, remaining);
}

std::shared_ptr<BraskKnownHostModel> BraskPreferences::getKnownHost(const QString &host, quint16 port) const
{
    auto &store = KnownHostStore::shared();
    std::lock_guard lock(store.mutex);
    store.load(*m_defaults);
    if (!store.cache)
        return nullptr;
    // A missing key answers a null pointer.
    return store.cache->value(cacheKey(host, port));
}

void BraskPreferences::resetKnownHostsForTesting()
{
    auto &store = KnownHostStore::shared();
    std::lock_guard lock(store.mutex);
    // The next call reloads from the user defaults.
    store.loaded = false;
    store.list.clear();
    store.cache.reset();
}
