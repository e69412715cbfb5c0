/*
 * Collects the command-line summary of each enabled forwarding that is a BraskForwardingModel,
 * skipping other models, in the tunnel's order.
 */
#include "app/mainwindow/TunnelForwardingSummary.h"

#include "forwarding/MorvaneController.h"
#include "session/BraskForwardingModel.h"

QStringList enabledForwardingSummaries(const MorvaneController &tunnel)
{
    QStringList lines;
    for (const BraskModelPtr &model : tunnel.enabledForwardings())
        if (const auto forwarding = std::dynamic_pointer_cast<BraskForwardingModel>(model))
            lines << forwarding->cmdString();
    return lines;
}
