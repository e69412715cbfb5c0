#pragma once

#include <QString>

// Told when the user picks a smart group's row in the search field's menu.
class TvSmartGroupItemViewDelegate
{
public:
    virtual ~TvSmartGroupItemViewDelegate() = default;

    virtual void updateSearchFieldNTrigerSearch(const QString &searchText) { Q_UNUSED(searchText); }
};
