/*
 * Keeps the application's tunnel list, smart groups and icon mode in the user defaults, and runs
 * the tunnel search over them. Each list is decoded by loadStoredList into an optional cache the
 * first time allTunnels or smartGroups is called. Each setter replaces the cache and rewrites the
 * whole stored text through storeList. Proxy passwords travel beside the tunnel list:
 * loadProxyPasswords fills m_proxyPasswordRecords when the tunnels are first read, and
 * storeProxyPasswords writes each tunnel's record, removes records of tunnels no longer listed,
 * and gathers refusals that takeProxyPasswordRefusal hands out once. A search splits the text into
 * terms and narrows the list term by term, so only tunnels that every term hits remain.
 */
#include "app/store/MorvanePreferences.h"

#include "app/store/MorvaneSearchFolding.h"
#include "forwarding/MorvaneController.h"
#include "platform/model/BraskModelArchiver.h"
#include "platform/tvkit/TvAlertRunner.h"
#include "platform/tvkit/TvImmortal.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "session/BraskKeychainProxyPasswordStore.h"

#include <QSet>

#include <utility>

#ifndef MORVANE_UPGRADE_NOTES_MAIL
#define MORVANE_UPGRADE_NOTES_MAIL ""
#endif

namespace {

// Reads a stored list of models of class T. Text that does not decode whole is copied to a backup first,
// so the next store, which overwrites the key, loses nothing.
template <class T> QList<std::shared_ptr<T>> loadStoredList(TvUserDefaults &defaults, const QString &key)
{
    QList<std::shared_ptr<T>> list;
    const QVariant stored = defaults.value(key);
    if (!stored.isValid())
        return list;
    const QString text = stored.toString();
    // A stored value that yields no text and is not of string type is neither a missing key nor
    // empty text. What toStringList makes of it, joined by newlines, is backed up so the warning
    // can name where the copy went.
    if (text.isEmpty() && stored.typeId() != QMetaType::QString) {
        // A value of another kind (not text at all) reads as absent; keep it all the same.
        const QString backup = defaults.backupUndecodable(key, stored.toStringList().join(QLatin1Char('\n')),
            {QStringLiteral("the stored value is not a list; it counts as empty")});
        qWarning("The stored \"%s\" is not a list; it counts as empty (copy kept in %s)", qUtf8Printable(key),
            qUtf8Printable(backup));
        return list;
    }
    // Empty string text means no models; the archiver is not called.
    if (text.isEmpty())
        return list;
    const BraskUnarchivedModels decoded = BraskModelArchiver::unarchiveModels(text.toUtf8(), &T::staticMetaObject);
    // A damaged decode still returns the models it could read, and they are used. Only the raw
    // text goes to the backup, so it survives the next storeList that overwrites the key.
    if (decoded.isDamaged()) {
        const QString backup = defaults.backupUndecodable(key, text, decoded.problems);
        qWarning("Some of the stored \"%s\" could not be read (%s); the stored text was kept in %s",
            qUtf8Printable(key), qUtf8Printable(decoded.problems.join(QStringLiteral("; "))), qUtf8Printable(backup));
    }
    // Models that do not cast to T are dropped one by one rather than failing the whole list.
    for (const BraskModelPtr &model : decoded.models) {
        if (auto typed = std::dynamic_pointer_cast<T>(model))
            list.append(std::move(typed));
    }
    return list;
}

// Writes the whole list as one UTF-8 string under the key, replacing what was there;
// loadStoredList reads the same form back.
template <class T> void storeList(TvUserDefaults &defaults, const QString &key, const QList<std::shared_ptr<T>> &list)
{
    defaults.setValue(
        key, QString::fromUtf8(BraskModelArchiver::archivedDataWithModels(BraskModel::toModelList(list))));
}

// Whether one forwarding rule matches an already folded term. Bind address and host are folded
// before comparing. The two ports are compared as decimal text, so the term "80" hits both port 80
// and port 8080. An absent key never hits.
bool forwardingHit(const BraskForwardingModel &rule, const QString &foldedTerm)
{
    const auto textHit = [&](const char *key) {
        const QVariant value = rule.value(QLatin1String(key));
        return value.isValid() && MorvaneFoldedContains(value.toString(), foldedTerm);
    };
    const auto numberHit = [&](const char *key) {
        const QVariant value = rule.value(QLatin1String(key));
        return value.isValid() && QString::number(value.toLongLong()).contains(foldedTerm);
    };
    return textHit("bind_address") || numberHit("port") || textHit("host") || numberHit("hostport");
}

// Fields are tried in this order, returning at the first hit: name, comment, ssh host, ssh user,
// ssh port, then each forwarding rule. `foldedTerm` must be MorvaneFoldForSearch(term); the caller
// computes it once per term rather than once per tunnel.
bool tunnelHit(const MorvaneController &tunnel, const QString &term, const QString &foldedTerm)
{
    // Name and comment ignore case but not diacritics; host, user and port are plain containment; the
    // forwardings ignore both.
    if (tunnel.name().contains(term, Qt::CaseInsensitive))
        return true;
    const QVariant comment = tunnel.value(QStringLiteral("comment"));
    if (comment.isValid() && comment.toString().contains(term, Qt::CaseInsensitive))
        return true;
    if (tunnel.ssh_host().contains(term) || tunnel.ssh_user().contains(term))
        return true;
    const QVariant port = tunnel.value(QStringLiteral("ssh_port"));
    // The port is compared as decimal text: the term "22" hits 22 and 2222, and the term "2" hits
    // both.
    if (port.isValid() && QString::number(port.toLongLong()).contains(term))
        return true;
    for (const auto &rule : tunnel.forwardingRules()) {
        if (forwardingHit(*rule, foldedTerm))
            return true;
    }
    return false;
}

} // namespace

MorvanePreferences &MorvanePreferences::sharedPreferences()
{
    // Never destroyed: it holds the tunnels, whose engine threads may still be ending at exit.
    static TvImmortal<MorvanePreferences> instance;
    return *instance;
}

// When no store is given, a keychain store is created and owned here. m_ownProxyPasswords is
// declared before m_proxyPasswords, so it is already built when the raw pointer is taken from it.
MorvanePreferences::MorvanePreferences(
    TvUserDefaults *defaults, BraskProxyPasswordStore *proxyPasswords, QObject *parent)
    : BraskPreferences(defaults, parent),
      m_ownProxyPasswords(proxyPasswords ? nullptr : std::make_unique<BraskKeychainProxyPasswordStore>()),
      m_proxyPasswords(proxyPasswords ? proxyPasswords : m_ownProxyPasswords.get()),
      m_supportMailAddress(QStringLiteral(MORVANE_UPGRADE_NOTES_MAIL))
{
    // Stored lists name these classes; copies need them too.
    registerTunnelClasses();
    registerSmartGroupClasses();
    // Reading allTunnels here also loads the proxy passwords, so the password store is asked
    // during construction. The table starts as the whole list, holding the same objects.
    m_tunnels = allTunnels();
}

MorvanePreferences::~MorvanePreferences() = default;

MorvaneTunnelList MorvanePreferences::allTunnels()
{
    // Only the first call reads and decodes. Later calls return the cache even if the stored text
    // changed in the meantime.
    if (!m_cachedTunnels) {
        m_cachedTunnels = loadStoredList<MorvaneController>(userDefaults(), TunnelsKey);
        // Passwords are loaded only on this first read, never for lists handed to setAllTunnels.
        loadProxyPasswords(*m_cachedTunnels);
    }
    return *m_cachedTunnels;
}

void MorvanePreferences::setAllTunnels(const MorvaneTunnelList &tunnels)
{
    // The table list m_tunnels is not touched here; searchTunnels or searchFieldCleared refresh
    // it.
    m_cachedTunnels = tunnels;
    storeList(userDefaults(), TunnelsKey, tunnels);
    // Written after the list text, one record per tunnel, checked against what
    // m_proxyPasswordRecords knows the store holds.
    storeProxyPasswords(tunnels);
}

BraskSmartGroupList MorvanePreferences::smartGroups()
{
    if (!m_cachedSmartGroups)
        m_cachedSmartGroups = loadStoredList<BraskSmartGroup>(userDefaults(), SmartGroupsKey);
    return *m_cachedSmartGroups;
}

void MorvanePreferences::setSmartGroups(const BraskSmartGroupList &groups)
{
    // As with tunnels, the cache becomes the truth first, then the whole list is rewritten.
    m_cachedSmartGroups = groups;
    storeList(userDefaults(), SmartGroupsKey, groups);
}

qint64 MorvanePreferences::iconMode() const
{
    bool numeric = false;
    // A missing key gives an invalid QVariant whose conversion fails, so it reads 0. Stored text
    // "2" reads 2, and "x" reads 0.
    const qint64 mode = userDefaults().value(IconModeKey).toLongLong(&numeric);
    return numeric ? mode : 0;
}

void MorvanePreferences::setIconMode(qint64 mode)
{
    userDefaults().setValue(IconModeKey, mode);
    // Emitted on every set, even when the value is unchanged, unlike setTunnels.
    Q_EMIT iconModeChanged();
}

void MorvanePreferences::setTunnels(const MorvaneTunnelList &tunnels)
{
    // List equality compares the shared pointers in order, so a search that finds the same objects
    // in the same order emits nothing.
    if (tunnels == m_tunnels)
        return;
    m_tunnels = tunnels;
    Q_EMIT tunnelsChanged();
}

QStringList MorvanePreferences::subStringInSearchText(const QString &searchText)
{
    // Example: "web  22" splits into "web" and "22"; the empty piece between the two blanks is
    // dropped.
    return searchText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

MorvaneTunnelList MorvanePreferences::getHitTunnels(const QString &term, const MorvaneTunnelList &inTunnels)
{
    // An empty term returns the list as given, null entries included.
    if (term.isEmpty())
        return inTunnels;
    // Folded once per term here. tunnelHit uses the raw term for name, comment, host, user and
    // port, and the folded form only for the forwardings.
    const QString foldedTerm = MorvaneFoldForSearch(term);
    MorvaneTunnelList hits;
    for (const auto &tunnel : inTunnels) {
        // Null entries are skipped and never count as hits.
        if (tunnel && tunnelHit(*tunnel, term, foldedTerm))
            hits.append(tunnel);
    }
    return hits;
}

MorvaneTunnelList MorvanePreferences::getHitTunnels(const QString &searchText)
{
    MorvaneTunnelList candidates = allTunnels();
    // Each term narrows the previous result, so terms combine with AND. "web 22" keeps tunnels
    // that hit "web" and also hit "22", and each term may match a different field.
    for (const QString &term : subStringInSearchText(searchText))
        candidates = getHitTunnels(term, candidates);
    return candidates;
}

quint64 MorvanePreferences::hitCountOfSmartGroup(const QString &searchText)
{
    // The full search runs on every call and nothing is cached, so the count follows the current
    // tunnel list.
    return quint64(getHitTunnels(searchText).size());
}

void MorvanePreferences::searchTunnels(const QString &searchText)
{
    // setTunnels emits tunnelsChanged only when the hit list differs from what the table shows.
    setTunnels(getHitTunnels(searchText));
}

void MorvanePreferences::searchFieldCleared()
{
    setTunnels(allTunnels());
}

void MorvanePreferences::showUpgradeNotesAlert(TvAlertRunner &runner)
{
    // Returns at once when the stored flag is off; a ticked suppression box below turns it off.
    if (!showUpgradeNotes())
        return;
    const QStringList paragraphs = {
        QStringLiteral(
            "Your ssh host may support “keyboard-interactive” rather than “password” authentication method."),
        QStringLiteral(
            "Before version 15.02, Morvane treats both “keyboard-interactive” and “password” as “Password”. But since "
            "version 15.02, a new “Interactive” (aka. keyboard-interactive) authentication method was introduced."),
        QStringLiteral("So if you could not connect to your server with “Password” authentication method, switch to "
                       "“Interactive” and try again."),
        QStringLiteral("If “Interactive” authentication method still does not work, send us a mail with connection log "
                       "attached if possible"),
        QStringLiteral("PS, thanks for “Interactive” method, Morvane now supports Google Authenticator and Authy two "
                       "factor authentication."),
    };
    TvAlert alert;
    alert.style = TvAlert::Style::Informational;
    alert.messageText = QStringLiteral("Upgrade Notes (15.02)");
    QStringList text = paragraphs;
    // The address follows the dash; a build without one ends the sentence there instead.
    const QString address = m_supportMailAddress.trimmed();
    // Index 3 is the paragraph that asks for a mail. Either the address or a closing period is
    // appended to it.
    if (address.isEmpty())
        text[3] += QLatin1Char('.');
    else
        text[3] += QStringLiteral(" - ") + address;
    alert.informativeText = text.join(QStringLiteral("\n\n"));
    alert.buttons = {QStringLiteral("OK")};
    // Index 0, the only button, is also named as the cancel button.
    alert.cancelButton = 0;
    alert.showsSuppressionButton = true;
    alert.suppressionButtonTitle = QStringLiteral("Never show this again");
    alert.suppressionState = false;
    const TvAlertResult result = runner.runModal(alert);
    // Only the suppression box counts; which button closed the alert does not.
    if (result.suppressionState)
        setShowUpgradeNotes(false);
}

// Gives every tunnel a record, keyed by uid. A record that comes back unknown, for a tunnel that
// held no password value beforehand, marks the keychain as unreadable. Every remaining tunnel then
// gets an empty, unknown record without asking the store.
void MorvanePreferences::loadProxyPasswords(const MorvaneTunnelList &tunnels)
{
    bool unavailable = false;
    for (const auto &tunnel : tunnels) {
        // Once the keychain could not answer, asking again for each tunnel would only repeat the unlock
        // prompt; the rest stay unknown, so nothing is removed later.
        if (unavailable) {
            m_proxyPasswordRecords.insert(tunnel->uid(), BraskProxyPasswordRecord{});
            continue;
        }
        // Read before loadProxyPassword is called, so the check sees the tunnel as it was before
        // loading.
        const bool heldAlready = tunnel->hasValue(QStringLiteral("proxy_command_password"));
        const BraskProxyPasswordRecord record = tunnel->loadProxyPassword(*m_proxyPasswords);
        m_proxyPasswordRecords.insert(tunnel->uid(), record);
        if (!record.known && !heldAlready) {
            unavailable = true;
            // Logged once per store object, not once per load.
            if (!m_reportedUnavailableKeychain) {
                m_reportedUnavailableKeychain = true;
                qWarning("The keychain could not be read: proxy passwords stay where they are and are not "
                         "offered until it can be");
            }
        }
    }
}

// Works in two passes. First, every listed tunnel's record is written through storeProxyPassword.
// Second, records of uids no longer listed are removed from the store. New refusals are gathered
// in m_proxyPasswordRefusal and signalled once at the end.
void MorvanePreferences::storeProxyPasswords(const MorvaneTunnelList &tunnels)
{
    QSet<QString> present;
    bool refused = false;
    for (const auto &tunnel : tunnels) {
        const QString uid = tunnel->uid();
        present.insert(uid);
        // operator[] creates a default record for a uid not seen before. storeProxyPassword
        // receives it by reference.
        BraskProxyPasswordRecord &record = m_proxyPasswordRecords[uid];
        const QString typed = tunnel->proxy_command_password();
        // An empty typed password counts as a removal (no attempt), the same none that marks
        // removals in m_toldProxyPasswordRefusals.
        const std::optional<QString> attempt = typed.isEmpty() ? std::nullopt : std::optional<QString>(typed);
        // A set status is a refusal.
        if (const TvStatus status = tunnel->storeProxyPassword(*m_proxyPasswords, record)) {
            if (noteProxyPasswordRefusal(uid, attempt, *status)) {
                (attempt ? m_proxyPasswordRefusal.notSaved : m_proxyPasswordRefusal.notRemoved) << tunnel->name();
                refused = true;
            }
        } else {
            // A success forgets the told refusal, so a later refusal of the same change is told
            // again.
            m_toldProxyPasswordRefusals.remove(uid);
        }
    }
    // Records of tunnels that are gone. One known to hold nothing needs no call; one that cannot be
    // removed now stays listed, so the next store tries again.
    for (auto it = m_proxyPasswordRecords.begin(); it != m_proxyPasswordRecords.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        // Unknown records (the keychain was unreadable at load) and records known to hold a
        // password need a removal call. A record known to be empty is simply dropped.
        if (!it->known || it->password) {
            if (const TvStatus status = m_proxyPasswords->removeProxyPassword(it.key())) {
                if (noteProxyPasswordRefusal(it.key(), std::nullopt, *status)) {
                    ++m_proxyPasswordRefusal.deletedNotRemoved;
                    refused = true;
                }
                // Kept on failure, so the next store tries the removal again.
                ++it;
                continue;
            }
        }
        m_toldProxyPasswordRefusals.remove(it.key());
        it = m_proxyPasswordRecords.erase(it);
    }
    // One signal for the whole store, however many refusals it found.
    if (refused)
        Q_EMIT proxyPasswordRefused();
}

// Returns true only when the refusal is new and should go into the alert. Example: saving "a" for
// uid U is refused at two stores in a row. The first call records U → "a" and returns true; the
// second finds the same attempt and returns false. If the person then types "b", U → "b" differs
// and the refusal is told again.
bool MorvanePreferences::noteProxyPasswordRefusal(
    const QString &uid, const std::optional<QString> &attempt, const TvError &why)
{
    // Tried again at every store; told only once for the same change.
    if (const auto told = m_toldProxyPasswordRefusals.constFind(uid);
        told != m_toldProxyPasswordRefusals.constEnd() && *told == attempt)
        return false;
    m_toldProxyPasswordRefusals.insert(uid, attempt);
    // Only the first reason is kept; later refusals add names but not reasons.
    if (!m_proxyPasswordRefusal.why)
        m_proxyPasswordRefusal.why = why;
    qWarning("A proxy password could not be %s the keychain (%s); it is tried again at the next change",
        attempt ? "written to" : "removed from", qUtf8Printable(why.description));
    return true;
}

std::optional<TvAlert> MorvanePreferences::takeProxyPasswordRefusal()
{
    // Takes the gathered refusals and resets them in one step, so each is handed out only once.
    // isEmpty tests only whether a reason was noted.
    const MorvaneProxyPasswordRefusal refusal = std::exchange(m_proxyPasswordRefusal, {});
    if (refusal.isEmpty())
        return std::nullopt;
    return refusal.alert();
}

void MorvanePreferences::showUnreadableSettingsAlert(TvAlertRunner &runner)
{
    // Every list is read now, so what could not be read is told at start-up rather than at first use.
    allTunnels();
    smartGroups();
    knownHosts();
    TvUserDefaults &defaults = userDefaults();
    const QList<TvUnreadableValue> unreadable = defaults.takeUnreadableValues();
    if (unreadable.isEmpty())
        return;
    // Maps each stored key to the name the person knows; a key missing from this map is shown as
    // the raw key.
    const QHash<QString, QString> names{{TunnelsKey, QStringLiteral("Tunnels")},
        {SmartGroupsKey, QStringLiteral("Smart groups")}, {KnownHostsKey, QStringLiteral("Known hosts")}};
    // An alert the application's quit took away was not read: what it holds back stays held.
    if (!runner.runModal(MorvaneUnreadableSettingsAlert(unreadable, defaults.filePath(), names)).cancelled)
        defaults.releaseHeldValues();
}
