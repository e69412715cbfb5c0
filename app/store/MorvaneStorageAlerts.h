#pragma once

#include "platform/tvkit/TvAlert.h"
#include "platform/tvkit/TvUserDefaults.h"

#include <QList>
#include <QStringList>

#include <optional>

// What the keychain refused of the proxy-password changes of one or more stores of the tunnel list, gathered
// until the person is told.
struct MorvaneProxyPasswordRefusal
{
    // Names of the tunnels whose password could not be saved, or (cleared) removed.
    QStringList notSaved;
    QStringList notRemoved;
    // Records of deleted tunnels that could not be removed.
    int deletedNotRemoved = 0;
    // The keychain's reason for the first refusal.
    std::optional<TvError> why;

    bool isEmpty() const { return !why; }
    // In the form of the tunnel sheet's keychain refusals: what could not be done, the keychain's reason and
    // its suggestion, one OK.
    TvAlert alert() const;
};

// The start-up alert on stored lists that could not be read (`unreadable`: none empty), beside the settings
// file at `settingsPath`. `listNames` gives each key the name the person knows the list by.
TvAlert MorvaneUnreadableSettingsAlert(
    const QList<TvUnreadableValue> &unreadable, const QString &settingsPath, const QHash<QString, QString> &listNames);
