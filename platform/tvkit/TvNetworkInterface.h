#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A network interface a tunnel can be bound to when it connects (the profile's connect_interface).
class TvNetworkInterface
{
public:
    QString name; // what the profile stores and the connector binds to, e.g. "eth0"
    QString displayName; // what the user reads
    QStringList addresses;

    // The interfaces that are up, loopback included, in the system's order.
    static QList<TvNetworkInterface> allAvailableInterfaces();
};
