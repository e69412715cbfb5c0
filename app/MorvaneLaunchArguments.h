#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a launch of `morvane` asks for, from its arguments (the program's name first): "--turn-all-on" or
// "--turn-all-off" (the desktop entry's two actions) turn every tunnel on or off, and no flag shows the
// main window. Arguments that are not ours are left to Qt. None when the two flags are given together.
std::optional<QString> MorvaneLaunchRequest(const QStringList &arguments);
