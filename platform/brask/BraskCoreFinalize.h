#pragma once

#include <chrono>

// Once at quit, on the main thread. Every question still waiting for the user is answered "cancelled"
// and the main queue stops taking tasks from engine threads (quitting), every running session is asked
// to disconnect, and then it waits for the engine threads to end: as long as a disconnect may take by
// the engine's own limits (its channels' drain limit, then the close). libssh's global state is released
// only when none is left. Answers whether every engine thread ended in time.
bool BraskCoreFinalize();
// How long BraskCoreFinalize() waits at most.
std::chrono::milliseconds BraskCoreFinalizeTimeout();
// The same, waiting at most `timeout`.
bool BraskCoreFinalize(std::chrono::milliseconds timeout);

// Engine threads running now (tests, diagnostics).
int BraskCoreLiveEngineCount();
