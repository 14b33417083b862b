// The host's registration table: every script type's registration, in the
// order in which the engine is built. The generated families (structure
// wrappers, array families) are found by their global name, so a new member
// of a family needs no edit here; a row that finds nothing names a type that
// does not exist yet and defines nothing.
#include "qzibscripthost.h"

#include "kxbytestring.h"
#include "kxconstants.h"
#include "kxdatetime.h"
#include "kxdiagnosticinfo.h"
#include "kxexpandednodeid.h"
#include "kxextensionobject.h"
#include "kxguid.h"
#include "kxhostinfo.h"
#include "kxnodeid.h"
#include "kxpkicertificate.h"
#include "kxpkiutility.h"
#include "kxarrays_generated.h"
#include "kxchannel.h"
#include "kxcryptoprovider.h"
#include "kxdiscovery.h"
#include "kxsession.h"
#include "kxstatuscode.h"
#include "kxstructures_generated.h"
#include "kxvariant.h"
#include "kxxmlelement.h"

namespace {

// Fills each row that has a null function with the generated structure wrapper looked up by that
// row's global name, and leaves rows with a written function as they are. Order is kept row for
// row, so the engine's build order is the written order. For example {"KxArgument", nullptr}
// becomes {"KxArgument", kxStructureRegistration("KxArgument")}, while {"KxByteString",
// registerKxByteStringClass} passes through unchanged.
QList<KxScriptRegistration> withGeneratedStructures(QList<KxScriptRegistration> rows)
{
    // The list arrives by value, so the loop works by reference on that copy; iterating by value
    // would change nothing in the list that is returned.
    for (KxScriptRegistration& row : rows) {
        // Only a null function triggers the lookup: a row written with its own registration never
        // consults the generated wrappers, so a handwritten class is used even where a generated
        // wrapper of the same name exists.
        if (!row.registerType)
            row.registerType = kxStructureRegistration(row.globalName);
    }
    // The filled copy becomes the static table in typeRegistrations, so these lookups run only
    // while that table is first built.
    return rows;
}

// Turns the global names into rows, one per name in the given order, each paired with the factory
// that the generated array families return for that name. For example {"KxBooleans", "KxBytes"}
// gives two rows, {"KxBooleans", factory of "KxBooleans"} then {"KxBytes", factory of "KxBytes"}.
// Names are not merged: a name listed twice would give two rows.
QList<KxArrayScriptClassRegistration> withArrayFactories(std::initializer_list<const char*> names)
{
    QList<KxArrayScriptClassRegistration> rows;
    // The lookup happens once per name, while the static table in arrayRegistrations is first
    // built, and whatever it returns, null included, is stored as the row's factory.
    for (const char* name : names)
        rows.append({name, kxArrayScriptClassFactory(name)});
    return rows;
}

} // namespace

// The table is a function-local static: it is built once, on the first call, with its
// initialisation guarded by the language even when several threads call at once. Every later call
// returns a reference to that same list without repeating the wrapper lookups. Rows written with a
// function are the handwritten classes; every other row depends on the generated structure family
// for its registration.
const QList<KxScriptRegistration>& QzibScriptHost::typeRegistrations()
{
    // "HostInfo" first, then the types in name order ignoring case, except
    // that KxEUInformation precedes KxElementOperand and KxEndpointDescription,
    // KxStatusCode precedes KxStatusChangeNotification, and
    // KxUserNameIdentityToken comes last.
    // A row written with a null function takes the generated structure
    // wrapper of its name, if there is one.
    static const QList<KxScriptRegistration> table = withGeneratedStructures({
        {"HostInfo", registerHostInfoClass},
        {"KxActivateSessionRequest", nullptr},
        {"KxActivateSessionResponse", nullptr},
        {"KxAddNodesItem", nullptr},
        {"KxAddNodesRequest", nullptr},
        {"KxAddNodesResponse", nullptr},
        {"KxAddNodesResult", nullptr},
        {"KxAddReferencesItem", nullptr},
        {"KxAddReferencesRequest", nullptr},
        {"KxAddReferencesResponse", nullptr},
        {"KxAnonymousIdentityToken", nullptr},
        {"KxApplicationDescription", nullptr},
        {"KxArgument", nullptr},
        {"KxAttributeOperand", nullptr},
        {"KxBrowseDescription", nullptr},
        {"KxBrowseNextRequest", nullptr},
        {"KxBrowseNextResponse", nullptr},
        {"KxBrowsePath", nullptr},
        {"KxBrowsePathResult", nullptr},
        {"KxBrowsePathTarget", nullptr},
        {"KxBrowseRequest", nullptr},
        {"KxBrowseResponse", nullptr},
        {"KxBrowseResult", nullptr},
        {"KxBuildInfo", nullptr},
        {"KxByteString", registerKxByteStringClass},
        {"KxCallMethodRequest", nullptr},
        {"KxCallMethodResult", nullptr},
        {"KxCallRequest", nullptr},
        {"KxCallResponse", nullptr},
        {"KxCancelRequest", nullptr},
        {"KxCancelResponse", nullptr},
        {"KxChannel", registerKxChannelClass},
        {"KxChannelSecurityToken", nullptr},
        {"KxCloseSecureChannelRequest", nullptr},
        {"KxCloseSecureChannelResponse", nullptr},
        {"KxCloseSessionRequest", nullptr},
        {"KxCloseSessionResponse", nullptr},
        {"KxContentFilter", nullptr},
        {"KxContentFilterElement", nullptr},
        {"KxContentFilterElementResult", nullptr},
        {"KxContentFilterResult", nullptr},
        {"KxCreateMonitoredItemsRequest", nullptr},
        {"KxCreateMonitoredItemsResponse", nullptr},
        {"KxCreateSessionRequest", nullptr},
        {"KxCreateSessionResponse", nullptr},
        {"KxCreateSubscriptionRequest", nullptr},
        {"KxCreateSubscriptionResponse", nullptr},
        {"KxCryptoProvider", registerKxCryptoProviderClass},
        {"KxDataChangeFilter", nullptr},
        {"KxDataChangeNotification", nullptr},
        {"KxDataValue", nullptr},
        {"KxDateTime", registerKxDateTimeClass},
        {"KxDeleteMonitoredItemsRequest", nullptr},
        {"KxDeleteMonitoredItemsResponse", nullptr},
        {"KxDeleteNodesItem", nullptr},
        {"KxDeleteNodesRequest", nullptr},
        {"KxDeleteNodesResponse", nullptr},
        {"KxDeleteReferencesItem", nullptr},
        {"KxDeleteReferencesRequest", nullptr},
        {"KxDeleteReferencesResponse", nullptr},
        {"KxDeleteSubscriptionsRequest", nullptr},
        {"KxDeleteSubscriptionsResponse", nullptr},
        {"KxDiagnosticInfo", registerKxDiagnosticInfoClass},
        {"KxDiscovery", registerKxDiscoveryClass},
        {"KxEUInformation", nullptr},
        {"KxElementOperand", nullptr},
        {"KxEndpointDescription", nullptr},
        {"KxEventFieldList", nullptr},
        {"KxEventFilter", nullptr},
        {"KxEventFilterResult", nullptr},
        {"KxEventNotificationList", nullptr},
        {"KxExpandedNodeId", registerKxExpandedNodeIdClass},
        {"KxExtensionObject", registerKxExtensionObjectClass},
        {"KxFindServersRequest", nullptr},
        {"KxFindServersResponse", nullptr},
        {"KxGetEndpointsRequest", nullptr},
        {"KxGetEndpointsResponse", nullptr},
        {"KxGuid", registerKxGuidClass},
        {"KxHistoryData", nullptr},
        {"KxHistoryReadRequest", nullptr},
        {"KxHistoryReadResponse", nullptr},
        {"KxHistoryReadResult", nullptr},
        {"KxHistoryReadValueId", nullptr},
        {"KxHistoryUpdateRequest", nullptr},
        {"KxHistoryUpdateResponse", nullptr},
        {"KxHistoryUpdateResult", nullptr},
        {"KxLiteralOperand", nullptr},
        {"KxLocalizedText", nullptr},
        {"KxModifyMonitoredItemsRequest", nullptr},
        {"KxModifyMonitoredItemsResponse", nullptr},
        {"KxModifySubscriptionRequest", nullptr},
        {"KxModifySubscriptionResponse", nullptr},
        {"KxMonitoredItemCreateRequest", nullptr},
        {"KxMonitoredItemCreateResult", nullptr},
        {"KxMonitoredItemModifyRequest", nullptr},
        {"KxMonitoredItemModifyResult", nullptr},
        {"KxMonitoredItemNotification", nullptr},
        {"KxMonitoringParameters", nullptr},
        {"KxNodeId", registerKxNodeIdClass},
        {"KxNotificationMessage", nullptr},
        {"KxOpenSecureChannelRequest", nullptr},
        {"KxOpenSecureChannelResponse", nullptr},
        {"KxPkiCertificate", registerKxPkiCertificateClass},
        {"KxPkiIdentity", registerKxPkiIdentityClass},
        {"KxPkiUtility", registerKxPkiUtilityClass},
        {"KxPublishRequest", nullptr},
        {"KxPublishResponse", nullptr},
        {"KxQualifiedName", nullptr},
        {"KxRange", nullptr},
        {"KxReadRawModifiedDetails", nullptr},
        {"KxReadRequest", nullptr},
        {"KxReadResponse", nullptr},
        {"KxReadValueId", nullptr},
        {"KxReferenceDescription", nullptr},
        {"KxRegisteredServer", nullptr},
        {"KxRegisterNodesRequest", nullptr},
        {"KxRegisterNodesResponse", nullptr},
        {"KxRegisterServerRequest", nullptr},
        {"KxRegisterServerResponse", nullptr},
        {"KxRelativePath", nullptr},
        {"KxRelativePathElement", nullptr},
        {"KxRepublishRequest", nullptr},
        {"KxRepublishResponse", nullptr},
        {"KxRequestHeader", nullptr},
        {"KxResponseHeader", nullptr},
        {"KxServerDiagnosticsSummaryDataType", nullptr},
        {"KxServerStatusDataType", nullptr},
        {"KxServiceCounterDataType", nullptr},
        {"KxSession", registerKxSessionClass},
        {"KxSessionDiagnosticsDataType", nullptr},
        {"KxSessionSecurityDiagnosticsDataType", nullptr},
        {"KxSetMonitoringModeRequest", nullptr},
        {"KxSetMonitoringModeResponse", nullptr},
        {"KxSetPublishingModeRequest", nullptr},
        {"KxSetPublishingModeResponse", nullptr},
        {"KxSetTriggeringRequest", nullptr},
        {"KxSetTriggeringResponse", nullptr},
        {"KxSignatureData", nullptr},
        {"KxSignedSoftwareCertificate", nullptr},
        {"KxSimpleAttributeOperand", nullptr},
        {"KxStatusCode", registerKxStatusCodeClass},
        {"KxStatusChangeNotification", nullptr},
        {"KxSubscriptionAcknowledgement", nullptr},
        {"KxSubscriptionDiagnosticsDataType", nullptr},
        {"KxTimeZoneDataType", nullptr},
        {"KxTransferResult", nullptr},
        {"KxTransferSubscriptionsRequest", nullptr},
        {"KxTransferSubscriptionsResponse", nullptr},
        {"KxTranslateBrowsePathsToNodeIdsRequest", nullptr},
        {"KxTranslateBrowsePathsToNodeIdsResponse", nullptr},
        {"KxUnregisterNodesRequest", nullptr},
        {"KxUnregisterNodesResponse", nullptr},
        {"KxUserTokenPolicy", nullptr},
        {"KxVariant", registerKxVariantClass},
        {"KxViewDescription", nullptr},
        {"KxWriteRequest", nullptr},
        {"KxWriteResponse", nullptr},
        {"KxWriteValue", nullptr},
        {"KxXmlElement", registerKxXmlElementClass},
        {"KxUserNameIdentityToken", nullptr},
    });
    // The reference stays valid for the rest of the program, so callers may keep it and walk it at
    // any time after the first call.
    return table;
}

// Declared as a function returning a pointer to a function that takes the engine and returns
// nothing. Unlike the two tables this is a single entry, and because it names a function directly,
// the pointer it returns is never null and callers need no check before calling it.
void (*QzibScriptHost::enumerationRegistration())(QScriptEngine*)
{
    // The 34 enumerations, "Identifier" and "Constants".
    return registerKxEnumerations;
}

// Built once on the first call, like the type table, and walked in this order. Each name is both
// the row's globalName, the constructor the script sees, and the key handed to the family lookup;
// the factory found is stored beside it, so reordering the names reorders the rows and nothing
// else.
const QList<KxArrayScriptClassRegistration>& QzibScriptHost::arrayRegistrations()
{
    // The twelve arrays of plain values, then the arrays of wrappers.
    // Each family's factory comes from the generated families by name.
    static const QList<KxArrayScriptClassRegistration> table = withArrayFactories({
        "KxBooleans",
        "KxBytes",
        "KxDoubles",
        "KxFloats",
        "KxInt16s",
        "KxInt32s",
        "KxInt64s",
        "KxSBytes",
        "KxStrings",
        "KxUInt16s",
        "KxUInt32s",
        "KxUInt64s",
        "KxAddNodesItems",
        "KxAddNodesResults",
        "KxAddReferencesItems",
        "KxApplicationDescriptions",
        "KxArguments",
        "KxBrowseDescriptions",
        "KxBrowsePathResults",
        "KxBrowsePathTargets",
        "KxBrowsePaths",
        "KxBrowseResults",
        "KxBuildInfos",
        "KxByteStrings",
        "KxCallMethodRequests",
        "KxCallMethodResults",
        "KxContentFilterElementResults",
        "KxContentFilterElements",
        "KxDataChangeNotifications",
        "KxDataValues",
        "KxDateTimes",
        "KxDeleteNodesItems",
        "KxDeleteReferencesItems",
        "KxDiagnosticInfos",
        "KxEndpointDescriptions",
        "KxEUInformations",
        "KxEventFieldLists",
        "KxExpandedNodeIds",
        "KxExtensionObjects",
        "KxGuids",
        "KxHistoryDatas",
        "KxHistoryReadResults",
        "KxHistoryReadValueIds",
        "KxHistoryUpdateResults",
        "KxLocalizedTexts",
        "KxMonitoredItemCreateRequests",
        "KxMonitoredItemCreateResults",
        "KxMonitoredItemModifyRequests",
        "KxMonitoredItemModifyResults",
        "KxMonitoredItemNotifications",
        "KxNodeIds",
        "KxNotificationMessages",
        "KxQualifiedNames",
        "KxRanges",
        "KxReadRawModifiedDetailss",
        "KxReadValueIds",
        "KxReferenceDescriptions",
        "KxRelativePathElements",
        "KxRelativePaths",
        "KxServerStatusDataTypes",
        "KxSignedSoftwareCertificates",
        "KxSimpleAttributeOperands",
        "KxStatusCodes",
        "KxSubscriptionAcknowledgements",
        "KxTransferResults",
        "KxUserTokenPolicys",
        "KxVariants",
        "KxViewDescriptions",
        "KxWriteValues",
        "KxXmlElements",
    });
    // A reference to the static list, valid for the rest of the program and identical on every
    // call.
    return table;
}
