#pragma once

#include <QString>

// The images the status item shows: idle, connected, and the three frames of the busy animation.
enum class StatusIconFrame { Idle, Connected, Busy2, Busy3, Busy4 };

// The image the next tick shows, from the one shown now and the aggregate status of all tunnels
// (TunnelTaskManger::AggregateStatus): busy steps the animation 2 -> 3 -> 4 -> 2 (from any other image it
// starts at 2), connected and idle show their own image, and an unknown status keeps what is shown.
StatusIconFrame nextStatusIconFrame(StatusIconFrame shown, int aggregateStatus);

// The named drawing of a frame (MorvaneImages).
QString statusIconFrameImageName(StatusIconFrame frame);
