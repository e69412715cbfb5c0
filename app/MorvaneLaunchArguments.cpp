#include "app/MorvaneLaunchArguments.h"

#include "app/AppDelegate.h"

std::optional<QString> MorvaneLaunchRequest(const QStringList &arguments)
{
    const bool on = arguments.mid(1).contains(QStringLiteral("--turn-all-on"));
    const bool off = arguments.mid(1).contains(QStringLiteral("--turn-all-off"));
    if (on && off)
        return std::nullopt;
    if (on)
        return AppDelegate::TurnAllOnRequest;
    if (off)
        return AppDelegate::TurnAllOffRequest;
    return AppDelegate::ShowRequest;
}
