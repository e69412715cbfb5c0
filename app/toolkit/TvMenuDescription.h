#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class QMenu;
class QMenuBar;
class QWidget;

// Menus as data: what a menu holds can be read (and its actions run) by a test without showing anything;
// TvFillMenuBar and TvMakeMenu turn the data into Qt menus.
struct TvMenuItemDescription
{
    // Fixed texts may carry a mnemonic ("&Quit"); supplied texts must have their "&" doubled first.
    QString title;
    QString objectName;
    QKeySequence shortcut;
    QIcon icon;
    std::function<void()> action;
    bool enabled = true;
    bool isSeparator = false;

    static TvMenuItemDescription separator()
    {
        TvMenuItemDescription item;
        item.isSeparator = true;
        return item;
    }
};

struct TvMenuDescription
{
    QString title;
    QString objectName;
    QList<TvMenuItemDescription> items;

    // The item with that object name; none when the menu has no such item.
    const TvMenuItemDescription *item(const QString &objectName) const;
};

// A menu holding the described items, owned by `parent`.
QMenu *TvMakeMenu(const TvMenuDescription &description, QWidget *parent);
// Replaces the items of `menu` with the described ones (a menu rebuilt each time it is about to show).
void TvFillMenu(QMenu &menu, const TvMenuDescription &description);
// Replaces the bar's menus with the described ones.
void TvFillMenuBar(QMenuBar &bar, const QList<TvMenuDescription> &menus);
// The same, and each menu is described afresh by `describe` whenever it is about to show (titles and
// enabled states that follow the selection, lists that change), matched to its description by object name.
void TvFillMenuBar(QMenuBar &bar, const std::function<QList<TvMenuDescription>()> &describe);
