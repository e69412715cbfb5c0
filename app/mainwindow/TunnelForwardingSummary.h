#pragma once

#include <QStringList>

class MorvaneController;

// One line per enabled forwarding of the tunnel, in its order: the rule's one-line summary (cmdString).
QStringList enabledForwardingSummaries(const MorvaneController &tunnel);
