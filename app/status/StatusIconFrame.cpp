/*
 * Steps the status icon through its frames from the tunnels' aggregate status, and names the
 * drawing that each frame loads.
 */
#include "app/status/StatusIconFrame.h"

#include "app/toolkit/MorvaneImages.h"
#include "forwarding/TunnelTaskManger.h"

StatusIconFrame nextStatusIconFrame(StatusIconFrame shown, int aggregateStatus)
{
    switch (aggregateStatus) {
    case TunnelTaskManger::StatusBusy:
        if (shown == StatusIconFrame::Busy2)
            return StatusIconFrame::Busy3;
        if (shown == StatusIconFrame::Busy3)
            return StatusIconFrame::Busy4;
        // Idle, Connected and Busy4 all lead to Busy2, so ticks while busy run Idle -> Busy2 ->
        // Busy3 -> Busy4 -> Busy2.
        return StatusIconFrame::Busy2;
    case TunnelTaskManger::StatusConnected:
        return StatusIconFrame::Connected;
    case TunnelTaskManger::StatusIdle:
        return StatusIconFrame::Idle;
    default:
        return shown;
    }
}

QString statusIconFrameImageName(StatusIconFrame frame)
{
    switch (frame) {
    case StatusIconFrame::Idle:
        return MorvaneImage::Disconnected;
    case StatusIconFrame::Connected:
        return MorvaneImage::Connected;
    case StatusIconFrame::Busy2:
        return MorvaneImage::Connecting2;
    case StatusIconFrame::Busy3:
        return MorvaneImage::Connecting3;
    case StatusIconFrame::Busy4:
        return MorvaneImage::Connecting4;
    }
    // Reached only for a value outside the enum, such as a cast int; it falls back to the idle
    // drawing.
    return MorvaneImage::Disconnected;
}
