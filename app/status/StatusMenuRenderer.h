#pragma once

#include "app/status/StatusMenuEntry.h"

#include <Qt>

#include <functional>

class QMenu;

// Turns status-menu data into a Qt menu. An alternate entry is not shown: it rides on the item before it,
// whose choice runs the alternate's action when Alt is held at that moment.
namespace StatusMenuRenderer {

using Perform = std::function<void(StatusMenuAction action, const QString &representedObject)>;
// The keyboard modifiers at the moment an item is chosen.
using Modifiers = std::function<Qt::KeyboardModifiers()>;

// Replaces everything `menu` holds, submenus included, with the entries.
void fill(QMenu &menu, const QList<StatusMenuEntry> &entries, const Perform &perform, const Modifiers &modifiers);

} // namespace StatusMenuRenderer
