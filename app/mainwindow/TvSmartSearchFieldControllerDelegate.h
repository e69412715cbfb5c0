#pragma once

#include "app/mainwindow/TvSmartGroupEntry.h"

class QObject;

// What the search field asks of the window it sits in. Every operation is optional: the defaults do
// nothing and know no smart groups.
class TvSmartSearchFieldControllerDelegate
{
public:
    virtual ~TvSmartSearchFieldControllerDelegate() = default;

    // Return in the field, the end of editing or a smart group chosen; never with the empty text.
    virtual void actionSearch(const QString &text) { Q_UNUSED(text); }
    // Every change of the field's text while typing, the empty text included.
    virtual void actionSearchFieldDidChange(const QString &text) { Q_UNUSED(text); }
    // The field was emptied by its cancel button.
    virtual void actionCancelButtonClicked(QObject *sender) { Q_UNUSED(sender); }
    virtual TvSmartGroupEntries actionUpdateSmartGroups() { return {}; }
    virtual void actionNewSmartGroups() { }
    virtual void actionImportSmartGroups() { }
    virtual void actionExportSmartGroups() { }
};
