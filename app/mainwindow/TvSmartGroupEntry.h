#pragma once

#include <QList>
#include <QString>

// One smart group as the search field's menu shows it: the main window builds one per stored group, in
// stored order, so the field never reaches the settings store itself.
struct TvSmartGroupEntry
{
    QString smartGroupName;
    QString smartGroupSearchText;
    // How many tunnels the group's search finds at the moment the entry was made.
    quint64 smartGroupHitCount = 0;

    bool operator==(const TvSmartGroupEntry &) const = default;
};

using TvSmartGroupEntries = QList<TvSmartGroupEntry>;
