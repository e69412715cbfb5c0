#include "platform/brask/BraskCoreFinalize.h"

#include "platform/brask/BraskEngine.h"
#include "platform/tvkit/TvKit.h"

#include <libssh/libssh.h>

#include <atomic>

namespace {
// After the drain limit a session still closes its connection and says its last word.
constexpr std::chrono::seconds kCloseMargin{5};
} // namespace

std::chrono::milliseconds BraskCoreFinalizeTimeout()
{
    return BraskEngineDrainTimeout + kCloseMargin;
}

bool BraskCoreFinalize()
{
    return BraskCoreFinalize(BraskCoreFinalizeTimeout());
}

bool BraskCoreFinalize(std::chrono::milliseconds timeout)
{
    // Engine threads may wait for a person or for the main thread; neither will answer from now on.
    TvKitBeginQuit();
    BraskEngineRegistry::disconnectAll();
    if (!BraskEngineRegistry::waitUntilNone(timeout))
        return false;
    // The reference libssh took when it was loaded; each engine thread holds (and drops) its own.
    static std::atomic<bool> released{false};
    if (!released.exchange(true))
        ssh_finalize();
    return true;
}

int BraskCoreLiveEngineCount()
{
    return BraskEngineRegistry::liveCount();
}
