/*
 * Registers the script service object types on one engine, calling each type's own registration
 * function in turn.
 */
#include "kxservices.h"

#include "kxchannel.h"
#include "kxcryptoprovider.h"
#include "kxdiscovery.h"
#include "kxpkicertificate.h"
#include "kxpkiutility.h"
#include "kxsession.h"

void registerKxServiceTypes(QScriptEngine* engine)
{
    registerKxChannelClass(engine);
    registerKxSessionClass(engine);
    registerKxDiscoveryClass(engine);
    // The PKI utility's registration also sets the "PkiType" global; the crypto provider's sets
    // the policy and algorithm globals.
    registerKxPkiUtilityClass(engine);
    registerKxCryptoProviderClass(engine);
    registerKxPkiCertificateClass(engine);
    registerKxPkiIdentityClass(engine);
}
