#pragma once

#include "session/BraskKnownHostModel.h"
#include "session/BraskLoginItem.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class TvUserDefaults;

using BraskKnownHostList = QList<std::shared_ptr<BraskKnownHostModel>>;

// The settings of the SSH layer over the application's user defaults: start at login, the upgrade-notes
// flag, the data model version with the one-time upgrade, and the known hosts. Values are read when asked
// and written at once when set. The known-host list is one for the whole process: every store object
// sees the same list and cache, and engine threads may look entries up while the main thread changes it.
class BraskPreferences : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool autoLaunch READ autoLaunch WRITE setAutoLaunch NOTIFY autoLaunchChanged)

public:
    static constexpr qint64 CurrentModelVersion = 150300;
    static constexpr qint64 LastVersionToUpgrade = 150200;
    static constexpr quint64 UpgradeNotesThreshold = 1502;
    static inline const QString KnownHostsKey = QStringLiteral("known_hosts");

    static BraskPreferences &sharedPreferences();

    explicit BraskPreferences(TvUserDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~BraskPreferences() override;

    TvUserDefaults &userDefaults() const { return *m_defaults; }
    void setUserDefaults(TvUserDefaults *defaults);

    // Whether the autostart entry is there.
    bool autoLaunch() const;
    // Registers or removes the autostart entry; a failure is shown to the user. The stored flag follows
    // the entry as it is afterwards, and the notice is sent either way.
    void setAutoLaunch(bool enabled);
    void setLoginItem(const BraskLoginItem &item) { m_loginItem = item; }

    bool showUpgradeNotes() const;
    void setShowUpgradeNotes(bool show);

    qint64 modelVersionNumber() const;
    void updateModelVersionNumber();
    // Runs the data upgrade when the stored data is older than this version: the key store's migration
    // of older key files, then the new version is stored once no key is left to copy.
    void upgrade();
    // What the upgrade runs to copy older key files (the private key store sets it); answers whether none
    // is left to copy.
    void setKeyMigration(std::function<bool()> migration) { m_keyMigration = std::move(migration); }

    // The known hosts (loaded on first use).
    BraskKnownHostList knownHosts() const;
    void setKnownHosts(const BraskKnownHostList &hosts);
    void addKnownHost(const std::shared_ptr<BraskKnownHostModel> &host);
    void updateKnownHost(const std::shared_ptr<BraskKnownHostModel> &host);
    void removeKnownHost(const std::shared_ptr<BraskKnownHostModel> &host);
    std::shared_ptr<BraskKnownHostModel> getKnownHost(const QString &host, quint16 port) const;

    // Tests only: forget the loaded list, as a new process would.
    static void resetKnownHostsForTesting();

Q_SIGNALS:
    void autoLaunchChanged();

private:
    BraskLoginItem loginItem() const;

    TvUserDefaults *m_defaults;
    std::optional<BraskLoginItem> m_loginItem;
    std::function<bool()> m_keyMigration;
};
