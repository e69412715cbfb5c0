#pragma once

#include <QString>

#include <functional>
#include <optional>

// Runs `task` on the main thread and returns once it has run; when called on the main thread the task
// runs at once, in place. Returns false, without running the task, once the application is quitting,
// so an engine thread never waits on a main thread that will not come back to its event loop.
bool TvKitDispatchSyncOnMainQueue(const std::function<void()> &task);

// Queues `task` on the main thread's event loop and returns at once. From any thread.
void TvKitDispatchAsyncOnMainQueue(std::function<void()> task);

// Marks the application as quitting: queued synchronous tasks that have not started return "cancelled"
// to their callers, later ones are refused, and every open question is answered "cancelled".
void TvKitBeginQuit();
bool TvKitIsQuitting();

// The display text of a host and port: "host:port", "[v6]:port" for an IPv6 address.
QString TvKitGetHostNotation(const QString &host, quint16 port);

// The user's home directory from the password database, not from $HOME.
QString TvKitGetUserRealHomePath();

// Whether the process runs as root. Tests replace the answer, since CI runs as root.
bool TvKitIsRunAsRoot();
void TvKitSetRunAsRootOverride(std::optional<bool> answer);

// Tests only: forget a previous TvKitBeginQuit so the next test starts fresh.
void TvKitResetQuitForTesting();
