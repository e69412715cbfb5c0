/*
 * Lists the interfaces Qt reports as valid and up, in system order, with each one's name, readable
 * name and the text of every IP address it carries. Interfaces that are down or invalid are
 * skipped.
 */
#include "platform/tvkit/TvNetworkInterface.h"

#include <QNetworkInterface>

QList<TvNetworkInterface> TvNetworkInterface::allAvailableInterfaces()
{
    QList<TvNetworkInterface> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (!iface.isValid() || !(iface.flags() & QNetworkInterface::IsUp))
            continue;
        TvNetworkInterface entry;
        entry.name = iface.name();
        entry.displayName = iface.humanReadableName();
        const auto addresses = iface.addressEntries();
        for (const QNetworkAddressEntry &address : addresses)
            entry.addresses << address.ip().toString();
        result.append(entry);
    }
    return result;
}
