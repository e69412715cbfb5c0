/*
 * Sets the process's application and organisation identity, which QCoreApplication holds
 * statically so it can be set before the application object exists, then registers the value
 * transformers and the tunnel, known-host and private-key model classes.
 */
#include "app/MorvaneProcess.h"

#include "app/toolkit/BraskValueTransformers.h"
#include "credentials/BraskPrivateKeyModel.h"
#include "forwarding/MorvaneController.h"
#include "session/BraskKnownHostModel.h"

#include <QCoreApplication>

void MorvanePrepareProcess()
{
    QCoreApplication::setApplicationName(QStringLiteral("Morvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVANE_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvick"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tarvick.com"));
    RegisterValueTransformers();
    registerTunnelClasses();
    registerKnownHostModelClasses();
    registerPrivateKeyModelClasses();
}
