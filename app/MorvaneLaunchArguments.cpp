/*
 * Reads a command line into one request for the delegate and tells whether a window can be shown.
 * sortArguments skips the program name, takes out Qt's options along with their values, and keeps
 * the rest for Morvane. MorvaneLaunchRequest then accepts only the two turn-all flags, and
 * MorvaneCanShowWindows looks at the names of the Qt options that were taken out.
 */
#include "app/MorvaneLaunchArguments.h"

#include "app/AppDelegate.h"

#include <QStringView>

namespace {

// The options Qt 6 takes out of the command line: QCoreApplication's, QGuiApplication's, QApplication's
// and the X11 platform's. Each is written with one dash or two; one with a value takes the next argument,
// and those marked also take "-name=value" in one.
struct QtOption
{
    // Written without dashes; qtOptionOf strips them before comparing.
    QStringView name;
    bool takesValue;
    bool takesJoinedValue;
};

constexpr QtOption qtOptions[] = {
    {u"qmljsdebugger", true, true},
    {u"platform", true, false},
    {u"platformpluginpath", true, false},
    {u"platformtheme", true, false},
    {u"plugin", true, false},
    {u"qwindowgeometry", true, false},
    {u"qwindowicon", true, false},
    {u"qwindowtitle", true, false},
    {u"reverse", false, false},
    {u"session", true, false},
    {u"style", true, true},
    {u"testability", false, false},
    {u"stylesheet", true, true},
    {u"widgetcount", false, false},
    {u"qdevel", false, false},
    {u"qdebug", false, false},
    {u"display", true, false},
    {u"name", true, false},
    {u"visual", true, false},
    {u"nograb", false, false},
    {u"dograb", false, false},
    {u"geometry", true, false},
    {u"icon", true, false},
    {u"title", true, false},
};

// A command line sorted into Morvane's arguments and the names of Qt's options.
struct SortedArguments
{
    QStringList morvane;
    QStringList qtOptionNames;
    // One of Qt's options that wants a value and came last, without one.
    QString withoutValue;
};

// Example: "--style=fusion" loses two dashes, does not equal "style", but style takes a joined
// value and "=fusion" follows the name, so joinedValue is true and no next argument is used.
// "-platform=xcb" matches nothing, because platform takes no joined value, and so stays Morvane's
// and is refused.
const QtOption *qtOptionOf(const QString &argument, bool *joinedValue)
{
    QStringView name(argument);
    if (!name.startsWith(u'-'))
        return nullptr;
    // One or two dashes are stripped. A lone "-" leaves an empty name that matches no option.
    name = name.sliced(name.startsWith(u"--") ? 2 : 1);
    for (const QtOption &option : qtOptions) {
        if (name == option.name) {
            *joinedValue = false;
            return &option;
        }
        if (option.takesJoinedValue && name.startsWith(option.name)
            && name.sliced(option.name.size()).startsWith(u'=')) {
            *joinedValue = true;
            return &option;
        }
    }
    return nullptr;
}

SortedArguments sortArguments(const QStringList &arguments)
{
    SortedArguments sorted;
    // Starts at 1 to skip the program's name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        bool joinedValue = false;
        const QtOption *option = qtOptionOf(arguments[i], &joinedValue);
        if (!option) {
            sorted.morvane << arguments[i];
            continue;
        }
        sorted.qtOptionNames << option->name.toString();
        // The next argument is taken as the value whatever it looks like: in "-display
        // --turn-all-on", the flag becomes the display.
        if (option->takesValue && !joinedValue) {
            // A value-taking option in the last place has nothing to take; it is recorded, and ++i
            // ends the loop.
            if (i + 1 == arguments.size())
                sorted.withoutValue = arguments[i];
            ++i;
        }
    }
    return sorted;
}

} // namespace

std::optional<QString> MorvaneLaunchRequest(const QStringList &arguments, QString *refusal)
{
    const QString turnAllOn = QStringLiteral("--turn-all-on");
    const QString turnAllOff = QStringLiteral("--turn-all-off");
    const SortedArguments sorted = sortArguments(arguments);
    // Tested by null, not by empty: withoutValue is set only from an argument, which starts with
    // "-" and so is never null.
    if (!sorted.withoutValue.isNull()) {
        if (refusal)
            *refusal = QStringLiteral("“%1” needs a value").arg(sorted.withoutValue);
        return std::nullopt;
    }
    bool on = false;
    bool off = false;
    // A flag may repeat and order does not matter; the first unknown argument ends the search.
    for (const QString &argument : sorted.morvane) {
        if (argument == turnAllOn) {
            on = true;
        } else if (argument == turnAllOff) {
            off = true;
        } else {
            if (refusal)
                *refusal = QStringLiteral("unknown argument “%1”").arg(argument);
            return std::nullopt;
        }
    }
    if (on && off) {
        if (refusal)
            *refusal = QStringLiteral("choose one of %1 and %2").arg(turnAllOn, turnAllOff);
        return std::nullopt;
    }
    if (on)
        return AppDelegate::TurnAllOnRequest;
    if (off)
        return AppDelegate::TurnAllOffRequest;
    // No flag, or only Qt options, means showing the window.
    return AppDelegate::ShowRequest;
}

bool MorvaneCanShowWindows(const QStringList &arguments)
{
    // One non-empty variable is enough; the command line is read only when none is set.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    // Only the option's name counts, so "-platform offscreen" is enough.
    const QStringList named = sortArguments(arguments).qtOptionNames;
    return named.contains(QStringLiteral("platform")) || named.contains(QStringLiteral("display"));
}
