#pragma once

#include <QString>

// What the smart-group sheet tells the window that opened it.
class TvSaveSearchPanelControllerDelegate
{
public:
    virtual ~TvSaveSearchPanelControllerDelegate() = default;

    // The keywords in the open sheet changed (to `text`, the empty text included).
    virtual void actionKeywordsDidChange(const QString &text) { Q_UNUSED(text); }
};
