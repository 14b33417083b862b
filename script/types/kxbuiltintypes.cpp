/*
 * Gives a script engine every built-in value wrapper by calling each type's own registration
 * function once, in turn. No call depends on another, so the order here carries no meaning.
 */
#include "kxbuiltintypes.h"

#include "kxbytestring.h"
#include "kxdatetime.h"
#include "kxdiagnosticinfo.h"
#include "kxexpandednodeid.h"
#include "kxextensionobject.h"
#include "kxguid.h"
#include "kxnodeid.h"
#include "kxstatuscode.h"
#include "kxvariant.h"
#include "kxxmlelement.h"

// The engine must be non-null and fresh: each register call is passed the same engine and adds
// that type's global and conversions to it.
void registerKxBuiltInTypes(QScriptEngine* engine)
{
    registerKxByteStringClass(engine);
    registerKxDateTimeClass(engine);
    registerKxDiagnosticInfoClass(engine);
    registerKxExpandedNodeIdClass(engine);
    registerKxExtensionObjectClass(engine);
    registerKxGuidClass(engine);
    registerKxNodeIdClass(engine);
    registerKxStatusCodeClass(engine);
    registerKxVariantClass(engine);
    registerKxXmlElementClass(engine);
}
