#pragma once

#include <chrono>

// Once at quit, on the main thread. Every question still waiting for the user is answered "cancelled"
// and the main queue stops taking tasks from engine threads (quitting), every running session is asked
// to disconnect, and then it waits at most `timeout` for the engine threads to end. libssh's global
// state is released only when none is left. Answers whether every engine thread ended in time.
bool BraskCoreFinalize(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Engine threads running now (tests, diagnostics).
int BraskCoreLiveEngineCount();
