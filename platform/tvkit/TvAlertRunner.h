#pragma once

#include "platform/tvkit/TvAlert.h"

// Shows an alert application-modally on the main thread and returns the answer (tvSafeRunModal).
class TvAlertRunner
{
public:
    virtual ~TvAlertRunner() = default;

    // Main thread only. Returns once the user answered or cancelCurrent() was called.
    virtual TvAlertResult runModal(const TvAlert &alert) = 0;

    // Main thread only: ends the alert that runModal shows now with its cancel answer.
    virtual void cancelCurrent() = 0;
};
