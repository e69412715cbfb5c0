/*
 * Turns lists of StatusMenuEntry into QActions, with nested QMenus built recursively for submenus.
 * Each entry that is neither a separator nor an alternate becomes an action carrying its object
 * name, icon, tooltip and represented object. Entries with an action also get a triggered handler
 * that calls perform, and picks the following alternate when Alt is held. fill clears the menu
 * first, so it can run on every opening.
 */
#include "app/status/StatusMenuRenderer.h"

#include "app/toolkit/MorvaneImages.h"

#include <QAction>
#include <QMenu>

namespace {

QIcon imageOf(const StatusMenuEntry &entry)
{
    // A tunnel's status image takes precedence over a named drawing.
    if (entry.statusImage)
        return MorvaneImageForStatus(*entry.statusImage);
    if (!entry.imageName.isEmpty())
        return MorvaneImageNamed(entry.imageName);
    return {};
}

void addEntries(QMenu &menu, const QList<StatusMenuEntry> &entries, const StatusMenuRenderer::Perform &perform,
    const StatusMenuRenderer::Modifiers &modifiers)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const StatusMenuEntry &entry = entries[i];
        if (entry.isSeparator) {
            menu.addSeparator();
            continue;
        }
        if (entry.isAlternate)
            continue;
        // Qt menus have no indentation levels: leading blanks stand in for them.
        const QString title = QString(entry.indentationLevel * 2, QLatin1Char(' ')) + entry.title;
        QAction *action = nullptr;
        if (!entry.submenu.isEmpty()) {
            auto *submenu = new QMenu(title, &menu);
            submenu->setObjectName(entry.objectName + QStringLiteral("Menu"));
            submenu->setToolTipsVisible(true);
            addEntries(*submenu, entry.submenu, perform, modifiers);
            action = menu.addMenu(submenu);
        } else {
            action = menu.addAction(title);
        }
        action->setObjectName(entry.objectName);
        action->setIcon(imageOf(entry));
        action->setToolTip(entry.toolTip);
        action->setData(entry.representedObject);
        // An entry with a submenu stays enabled even without an action, so "More…" and the smart
        // groups can still open.
        action->setEnabled(entry.enabled && (entry.action != StatusMenuAction::None || !entry.submenu.isEmpty()));
        if (entry.action == StatusMenuAction::None)
            continue;

        // With no alternate directly after it, holding Alt runs the main action itself.
        const bool hasAlternate = i + 1 < entries.size() && entries[i + 1].isAlternate;
        const StatusMenuAction alternate = hasAlternate ? entries[i + 1].action : entry.action;
        const QString alternateObject = hasAlternate ? entries[i + 1].representedObject : entry.representedObject;
        // The action is the handler's context, so the connection ends when the next fill deletes
        // the action.
        QObject::connect(action, &QAction::triggered, action,
            [perform, modifiers, main = entry.action, object = entry.representedObject, alternate, alternateObject] {
                // An empty modifiers function counts as Alt never being held.
                if (modifiers && modifiers().testFlag(Qt::AltModifier))
                    perform(alternate, alternateObject);
                else
                    perform(main, object);
            });
    }
}

} // namespace

namespace StatusMenuRenderer {

void fill(QMenu &menu, const QList<StatusMenuEntry> &entries, const Perform &perform, const Modifiers &modifiers)
{
    // Submenus of the previous build are the menu's children; clear() takes only the actions.
    const QList<QMenu *> old = menu.findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
    menu.clear();
    for (QMenu *submenu : old)
        submenu->deleteLater();
    menu.setToolTipsVisible(true);
    addEntries(menu, entries, perform, modifiers);
}

} // namespace StatusMenuRenderer
