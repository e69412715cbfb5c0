#include "app/MorvaneLaunchArguments.h"

#include "app/AppDelegate.h"

std::optional<QString> MorvaneLaunchRequest(const QStringList &arguments, QString *refusal)
{
    const QString turnAllOn = QStringLiteral("--turn-all-on");
    const QString turnAllOff = QStringLiteral("--turn-all-off");
    bool on = false;
    bool off = false;
    for (const QString &argument : arguments.mid(1)) {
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
    return AppDelegate::ShowRequest;
}

bool MorvaneCanShowWindows(const QStringList &arguments)
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    return arguments.contains(QStringLiteral("-platform")) || arguments.contains(QStringLiteral("--platform"));
}
