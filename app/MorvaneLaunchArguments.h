#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How `morvane` is started, for the line shown with a refusal.
inline const QString MorvaneUsage = QStringLiteral("Usage: morvane [--turn-all-on | --turn-all-off] [Qt options]");

// What a launch of `morvane` asks for, from its whole command line (the program's name first):
// "--turn-all-on" or "--turn-all-off" (the desktop entry's two actions) turn every tunnel on or off, and no
// flag shows the main window. Qt's own options (-display, -platform, -style...), with their values, are
// Qt's and skipped here, whether or not this process ever makes the GUI application that takes them. None
// when the launch is refused: for an argument neither Morvane nor Qt knows (a mistyped flag must not
// quietly do something else), for one of Qt's options without its value, or for both flags together;
// `refusal` then says why.
std::optional<QString> MorvaneLaunchRequest(const QStringList &arguments, QString *refusal = nullptr);

// Whether this process may try to show a window: when the environment names a display or a Qt platform,
// or the command line gives Qt a platform or an X display. Without any, Qt has nothing to open.
bool MorvaneCanShowWindows(const QStringList &arguments);
