#include "app/toolkit/TvMenuDescription.h"

#include <QMenu>
#include <QMenuBar>

const TvMenuItemDescription *TvMenuDescription::item(const QString &name) const
{
    for (const auto &entry : items)
        if (!entry.isSeparator && entry.objectName == name)
            return &entry;
    return nullptr;
}

QMenu *TvMakeMenu(const TvMenuDescription &description, QWidget *parent)
{
    auto *menu = new QMenu(description.title, parent);
    menu->setObjectName(description.objectName);
    TvFillMenu(*menu, description);
    return menu;
}

void TvFillMenu(QMenu &menu, const TvMenuDescription &description)
{
    // Actions the menu made before are its children; clear() deletes them.
    menu.clear();
    for (const auto &item : description.items) {
        if (item.isSeparator) {
            menu.addSeparator();
            continue;
        }
        QAction *action = menu.addAction(item.title);
        action->setObjectName(item.objectName);
        action->setShortcut(item.shortcut);
        action->setIcon(item.icon);
        action->setEnabled(item.enabled);
        if (item.action)
            QObject::connect(action, &QAction::triggered, action, [run = item.action] { run(); });
    }
}

void TvFillMenuBar(QMenuBar &bar, const QList<TvMenuDescription> &menus)
{
    // Menus made for the bar before are its children; they go with their actions.
    for (QMenu *old : bar.findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly))
        old->deleteLater();
    bar.clear();
    for (const auto &description : menus)
        bar.addMenu(TvMakeMenu(description, &bar));
}

void TvFillMenuBar(QMenuBar &bar, const std::function<QList<TvMenuDescription>()> &describe)
{
    TvFillMenuBar(bar, describe());
    // The bar's actions are the new menus' alone; menus it held before are still children until deleted.
    for (QAction *entry : bar.actions()) {
        QMenu *menu = entry->menu();
        if (!menu)
            continue;
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, describe] {
            for (const TvMenuDescription &fresh : describe())
                if (fresh.objectName == menu->objectName())
                    TvFillMenu(*menu, fresh);
        });
    }
}
