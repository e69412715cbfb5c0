#pragma once

#include "app/store/BraskSmartGroup.h"
#include "app/store/MorvaneStorageAlerts.h"
#include "session/BraskPreferences.h"
#include "session/BraskProxyPasswordStore.h"

#include <QHash>
#include <QList>
#include <QMetaType>

#include <memory>
#include <optional>

class MorvaneController;
class TvAlertRunner;

using MorvaneTunnelList = QList<std::shared_ptr<MorvaneController>>;
Q_DECLARE_METATYPE(MorvaneTunnelList)

// The application's settings store: the tunnel list, the smart groups and the icon mode in the user
// defaults, the list the main window's table shows (all tunnels or a search's hits), and the tunnel search
// that the search field, the smart groups and the status menu use. Main thread only.
//
// Each list is read once, on first use; from then on the cache is the truth and every change stores the
// whole list at once. Stored lists that cannot be decoded are copied to a backup beside the settings file
// before anything overwrites them, and the person is told at start-up. Proxy passwords never go into the settings: each
// tunnel's is kept in a record of the proxy-password store, read when the list is read and written when it changed. A
// change the keychain refuses is kept until the person has been told of it (proxyPasswordRefused), and tried again at
// every store.
class MorvanePreferences : public BraskPreferences
{
    Q_OBJECT
    Q_PROPERTY(qint64 iconMode READ iconMode WRITE setIconMode NOTIFY iconModeChanged)
    Q_PROPERTY(MorvaneTunnelList tunnels READ tunnels WRITE setTunnels NOTIFY tunnelsChanged)

public:
    static inline const QString TunnelsKey = QStringLiteral("tunnels");
    static inline const QString SmartGroupsKey = QStringLiteral("saved_searches");
    static inline const QString IconModeKey = QStringLiteral("icon_mode");

    // The store of the process, over the standard user defaults and the keychain.
    static MorvanePreferences &sharedPreferences();

    // `defaults`: none for the standard user defaults. `proxyPasswords`: where proxy passwords are kept,
    // none for the keychain; it must outlive the store. The table starts with every tunnel.
    explicit MorvanePreferences(TvUserDefaults *defaults = nullptr, BraskProxyPasswordStore *proxyPasswords = nullptr,
        QObject *parent = nullptr);
    ~MorvanePreferences() override;

    // The whole tunnel list. Storing it does not change `tunnels`.
    MorvaneTunnelList allTunnels();
    void setAllTunnels(const MorvaneTunnelList &tunnels);
    // What the keychain refused of the proxy-password changes stored since the last call, as the alert that
    // tells the person; none when nothing new was refused. A refusal is told once, not again at each store
    // that tries the same change again.
    std::optional<TvAlert> takeProxyPasswordRefusal();

    BraskSmartGroupList smartGroups();
    void setSmartGroups(const BraskSmartGroupList &groups);

    // 0 task-bar presence only, 1 status item only, 2 both; a missing or non-numeric value reads as 0.
    qint64 iconMode() const;
    void setIconMode(qint64 mode);

    // What the table shows: the same tunnel objects as allTunnels, or those a search found.
    MorvaneTunnelList tunnels() const { return m_tunnels; }
    void setTunnels(const MorvaneTunnelList &tunnels);

    // The terms of a search text: split at every single blank (U+0020), empty pieces dropped. Tabs and
    // other white space stay inside a term.
    static QStringList subStringInSearchText(const QString &searchText);
    // The tunnels of the list that one term hits, in list order; an empty term hits every one.
    static MorvaneTunnelList getHitTunnels(const QString &term, const MorvaneTunnelList &inTunnels);
    // The tunnels of allTunnels that every term of the search text hits; no terms: every tunnel.
    MorvaneTunnelList getHitTunnels(const QString &searchText);
    quint64 hitCountOfSmartGroup(const QString &searchText);

    // tunnels = the hits of the search text; tunnels = allTunnels.
    void searchTunnels(const QString &searchText);
    void searchFieldCleared();

    // The upgrade notes, once per launch until the user ticks "Never show this again". Runs modally on
    // `runner`.
    void showUpgradeNotesAlert(TvAlertRunner &runner);
    // Reads every stored list and tells the person, modally on `runner`, what could not be read and where its
    // text was kept. Stored text that could not be copied stays in the settings file until this was answered.
    void showUnreadableSettingsAlert(TvAlertRunner &runner);
    // The address the upgrade notes end with (the build's support mail setting unless set here).
    QString supportMailAddress() const { return m_supportMailAddress; }
    void setSupportMailAddress(const QString &address) { m_supportMailAddress = address; }

Q_SIGNALS:
    void iconModeChanged();
    void tunnelsChanged();
    // The keychain refused a proxy-password change the person was not told of yet (takeProxyPasswordRefusal).
    void proxyPasswordRefused();

private:
    void loadProxyPasswords(const MorvaneTunnelList &tunnels);
    void storeProxyPasswords(const MorvaneTunnelList &tunnels);
    // Notes a refused change of the record of `uid` (to `attempt`, none: removal) unless the person was told of
    // that same change before.
    bool noteProxyPasswordRefusal(const QString &uid, const std::optional<QString> &attempt, const TvError &why);

    std::unique_ptr<BraskProxyPasswordStore> m_ownProxyPasswords;
    BraskProxyPasswordStore *m_proxyPasswords;
    std::optional<MorvaneTunnelList> m_cachedTunnels;
    std::optional<BraskSmartGroupList> m_cachedSmartGroups;
    MorvaneTunnelList m_tunnels;
    // What is known of each tunnel's proxy-password record, by uid; deleted tunnels stay here until their
    // record is gone.
    QHash<QString, BraskProxyPasswordRecord> m_proxyPasswordRecords;
    // Refusals not told yet, and per tunnel uid the change whose refusal was told (none: a removal).
    MorvaneProxyPasswordRefusal m_proxyPasswordRefusal;
    QHash<QString, std::optional<QString>> m_toldProxyPasswordRefusals;
    bool m_reportedUnavailableKeychain = false;
    QString m_supportMailAddress;
};
