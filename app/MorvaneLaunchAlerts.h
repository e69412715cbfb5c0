#pragma once

#include "app/MorvaneSingleInstance.h"
#include "platform/tvkit/TvAlert.h"

#include <QString>

// What a person is told when one launch of Morvane cannot reach another. Started from a desktop launcher,
// nobody reads the standard error: these are shown as windows.

// A later launch whose request the running Morvane did not carry out (`outcome` Refused or NoAnswer);
// `reason` is MorvaneSingleInstance::errorString().
TvAlert MorvaneHandOffFailedAlert(
    MorvaneSingleInstance::HandOff outcome, const QString &request, const QString &reason);

// A Morvane that cannot serve its socket (`reason`, from MorvaneSingleInstance::errorString()): later
// launches cannot reach it.
TvAlert MorvaneUnreachableAlert(const QString &socketPath, const QString &reason);
