#include "kxservices.h"

#include "kxchannel.h"
#include "kxdiscovery.h"
#include "kxsession.h"

void registerKxServiceTypes(QScriptEngine* engine)
{
    registerKxChannelClass(engine);
    registerKxSessionClass(engine);
    registerKxDiscoveryClass(engine);
}
