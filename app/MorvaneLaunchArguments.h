#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How `morvane` is started, for the line shown with a refusal.
inline const QString MorvaneUsage = QStringLiteral("Usage: morvane [--turn-all-on | --turn-all-off] [Qt options]");

// What a launch of `morvane` asks for, from the arguments Qt has left (the program's name first):
// "--turn-all-on" or "--turn-all-off" (the desktop entry's two actions) turn every tunnel on or off, and no
// flag shows the main window. None when the launch is refused: for an argument Morvane does not know (a
// mistyped flag must not quietly do something else), or for both flags together; `refusal` then says why.
std::optional<QString> MorvaneLaunchRequest(const QStringList &arguments, QString *refusal = nullptr);

// Whether this process can make Qt's GUI application object, which takes Qt's own options (-platform,
// -style, -display...) out of the arguments: when the environment names a display or a Qt platform, or
// the arguments choose a platform. Without any, Qt could not start its GUI and would end the process.
bool MorvaneCanShowWindows(const QStringList &arguments);
