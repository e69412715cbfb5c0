#include "session/BraskSessionModelClasses.h"

#include "platform/model/BraskModelRegistry.h"
#include "session/BraskAuthMethodModel.h"
#include "session/BraskForwardingModel.h"
#include "session/BraskRuleModel.h"
#include "session/BraskSessionModel.h"

void registerSessionModelClasses()
{
    BraskModelRegistry::registerClass<BraskSessionModel>();
    BraskModelRegistry::registerClass<BraskForwardingModel>();
    BraskModelRegistry::registerClass<BraskAuthMethodModel>();
    BraskModelRegistry::registerClass<BraskRuleModel>();
    BraskModelRegistry::registerAlias(QStringLiteral("BraskAuthMethod"), QStringLiteral("BraskAuthMethodModel"));
}
