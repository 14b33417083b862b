// The enumeration holders and their name functions as the script engine
// shows them, and the independence of every engine's constants.
#include "script/support/script_fixture.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QRegularExpression>

#include <cmath>
#include <limits>

#include "kxconstants.h"
#include "kxenumerations.h"

namespace {

const bool qt = kxtest::UseQt();

// The enumeration objects in the order they are registered.
const char* const kEnumerations[] = {
    "AccessLevel",
    "ApplicationType",
    "Attribute",
    "AttributeWriteMask",
    "BrowseDirection",
    "BrowseResultMask",
    "BuiltInType",
    "ComplianceLevel",
    "DataChangeTrigger",
    "DeadbandType",
    "DiagnosticsMask",
    "EnumeratedTestType",
    "EventNotifier",
    "ExceptionDeviationFormat",
    "ExtensionObjectEncoding",
    "FilterOperator",
    "HistoryUpdateType",
    "IdentifierType",
    "MessageSecurityMode",
    "MinimumSamplingInterval",
    "ModelChangeStructureVerbMask",
    "MonitoringMode",
    "NodeAttributesMask",
    "NodeClass",
    "RedundancySupport",
    "SecurityTokenRequestType",
    "ServerState",
    "StackStatusCode",
    "StatusCode",
    "TimestampsToReturn",
    "UserTokenType",
    "ValueRank",
    "VariantArrayType",
    "WriteAccessMask",
};

// Every key of the 32 enumerations with a name function, in ascending order
// of value: <value> "<name>".
const struct {
    // Name of the holder, as spelled in kEnumerations.
    const char* enumeration;
    // Raw string of value "name" pairs, parsed by namePairs; values must be decimal, since that
    // pattern takes only an optional minus and digits.
    const char* pairs;
} kNamePairs[] = {
    {"AccessLevel",
     R"(0 "None", 1 "CurrentRead", 2 "CurrentWrite", 3 "CurrentReadOrWrite", 4 "HistoryRead", 8 "HistoryWrite", 12 "HistoryReadOrWrite")"},
    {"ApplicationType", R"(0 "Server", 1 "Client", 2 "ClientAndServer", 3 "DiscoveryServer")"},
    {"Attribute",
     R"(1 "NodeId", 2 "NodeClass", 3 "BrowseName", 4 "DisplayName", 5 "Description", 6 "WriteMask", 7 "UserWriteMask", 8 "IsAbstract", 9 "Symmetric", 10 "InverseName", 11 "ContainsNoLoops", 12 "EventNotifier", 13 "Value", 14 "DataType", 15 "ValueRank", 16 "ArrayDimensions", 17 "AccessLevel", 18 "UserAccessLevel", 19 "MinimumSamplingInterval", 20 "Historizing", 21 "Executable", 22 "UserExecutable")"},
    {"AttributeWriteMask",
     R"(0 "None", 1 "AccessLevel", 2 "ArrayDimensions", 4 "BrowseName", 8 "ContainsNoLoops", 16 "DataType", 32 "Description", 64 "DisplayName", 128 "EventNotifier", 256 "Executable", 512 "Historizing", 1024 "InverseName", 2048 "IsAbstract", 4096 "MinimumSamplingInterval", 8192 "NodeClass", 16384 "NodeId", 32768 "Symmetric", 65536 "UserAccessLevel", 131072 "UserExecutable", 262144 "UserWriteMask", 524288 "ValueRank", 1048576 "WriteMask", 2097152 "ValueForVariableType")"},
    {"BrowseDirection", R"(0 "Forward", 1 "Inverse", 2 "Both")"},
    {"BrowseResultMask",
     R"(0 "None", 1 "ReferenceTypeId", 2 "IsForward", 3 "ReferenceTypeInfo", 4 "NodeClass", 8 "BrowseName", 16 "DisplayName", 32 "TypeDefinition", 60 "TargetInfo", 63 "All")"},
    {"BuiltInType",
     R"(0 "Null", 1 "Boolean", 2 "SByte", 3 "Byte", 4 "Int16", 5 "UInt16", 6 "Int32", 7 "UInt32", 8 "Int64", 9 "UInt64", 10 "Float", 11 "Double", 12 "String", 13 "DateTime", 14 "Guid", 15 "ByteString", 16 "XmlElement", 17 "NodeId", 18 "ExpandedNodeId", 19 "StatusCode", 20 "QualifiedName", 21 "LocalizedText", 22 "ExtensionObject", 23 "DataValue", 24 "Variant", 25 "DiagnosticInfo")"},
    {"ComplianceLevel", R"(0 "Untested", 1 "Partial", 2 "SelfTested", 3 "Certified")"},
    {"DataChangeTrigger", R"(0 "Status", 1 "StatusValue", 2 "StatusValueTimestamp")"},
    {"DeadbandType", R"(0 "None", 1 "Absolute", 2 "Percent")"},
    {"DiagnosticsMask",
     R"(1 "ServiceSymbolicId", 2 "ServiceLocalizedText", 3 "ServiceSymbolicIdAndText", 4 "ServiceAdditionalInfo", 8 "ServiceInnerStatusCode", 15 "ServiceNoInnerStatus", 16 "ServiceInnerDiagnostics", 31 "ServiceAll", 32 "OperationSymbolicId", 33 "SymbolicId", 64 "OperationLocalizedText", 66 "LocalizedText", 96 "OperationSymbolicIdAndText", 99 "SymbolicIdAndText", 128 "OperationAdditionalInfo", 132 "AdditionalInfo", 224 "OperationNoInnerStatus", 239 "NoInnerStatus", 256 "OperationInnerStatusCode", 264 "InnerStatusCode", 512 "OperationInnerDiagnostics", 528 "InnerDiagnostics", 992 "OperationAll", 1023 "All")"},
    {"EnumeratedTestType", R"(1 "Red", 4 "Yellow", 5 "Green")"},
    {"EventNotifier", R"(0 "None", 1 "SubscribeToEvents", 4 "HistoryRead", 8 "HistoryWrite")"},
    {"ExceptionDeviationFormat",
     R"(0 "AbsoluteValue", 1 "PercentOfRange", 2 "PercentOfValue", 3 "PercentOfEURange", 4 "Unknown")"},
    {"ExtensionObjectEncoding", R"(0 "None", 1 "Binary", 2 "Xml", 3 "EncodeableObject")"},
    {"FilterOperator",
     R"(0 "Equals", 1 "IsNull", 2 "GreaterThan", 3 "LessThan", 4 "GreaterThanOrEqual", 5 "LessThanOrEqual", 6 "Like", 7 "Not", 8 "Between", 9 "InList", 10 "And", 11 "Or", 12 "Cast", 13 "InView", 14 "OfType", 15 "RelatedTo", 16 "BitwiseAnd", 17 "BitwiseOr")"},
    {"HistoryUpdateType", R"(1 "Insert", 2 "Replace", 3 "Update", 4 "Delete")"},
    {"IdentifierType", R"(0 "Numeric", 1 "String", 2 "Guid", 3 "Opaque")"},
    {"MessageSecurityMode", R"(0 "Invalid", 1 "None", 2 "Sign", 3 "SignAndEncrypt")"},
    {"MinimumSamplingInterval", R"(-1 "Indeterminate", 0 "Continuous")"},
    {"ModelChangeStructureVerbMask",
     R"(1 "NodeAdded", 2 "NodeDeleted", 4 "ReferenceAdded", 8 "ReferenceDeleted", 16 "DataTypeChanged")"},
    {"MonitoringMode", R"(0 "Disabled", 1 "Sampling", 2 "Reporting")"},
    {"NodeAttributesMask",
     R"(0 "None", 1 "AccessLevel", 2 "ArrayDimensions", 8 "ContainsNoLoops", 16 "DataType", 32 "Description", 64 "DisplayName", 128 "EventNotifier", 256 "Executable", 512 "Historizing", 1024 "InverseName", 2048 "IsAbstract", 4096 "MinimumSamplingInterval", 32768 "Symmetric", 65536 "UserAccessLevel", 131072 "UserExecutable", 262144 "UserWriteMask", 524288 "ValueRank", 1048576 "WriteMask", 1335396 "BaseNode", 1335524 "Object", 1335532 "View", 1337444 "ObjectTypeOrDataType", 1371236 "ReferenceType", 1466724 "Method", 2097152 "Value", 3958902 "VariableType", 4026999 "Variable", 4194303 "All")"},
    {"NodeClass",
     R"(0 "Unspecified", 1 "Object", 2 "Variable", 4 "Method", 8 "ObjectType", 16 "VariableType", 32 "ReferenceType", 64 "DataType", 128 "View")"},
    {"RedundancySupport", R"(0 "None", 1 "Cold", 2 "Warm", 3 "Hot", 4 "Transparent")"},
    {"SecurityTokenRequestType", R"(0 "Issue", 1 "Renew")"},
    {"ServerState",
     R"(0 "Running", 1 "Failed", 2 "NoConfiguration", 3 "Suspended", 4 "Shutdown", 5 "Test", 6 "CommunicationFault", 7 "Unknown")"},
    {"TimestampsToReturn", R"(0 "Source", 1 "Server", 2 "Both", 3 "Neither")"},
    {"UserTokenType", R"(0 "Anonymous", 1 "UserName", 2 "Certificate", 3 "IssuedToken")"},
    {"ValueRank",
     R"(-3 "ScalarOrOneDimension", -2 "Any", -1 "Scalar", 0 "OneOrMoreDimensions", 1 "OneDimension", 2 "TwoDimensions")"},
    {"VariantArrayType", R"(0 "Scalar", 1 "Array", 2 "Matrix")"},
    {"WriteAccessMask",
     R"(0 "None", 1 "BrowseName", 2 "DisplayName", 4 "Description", 8 "IsAbstract", 16 "Symmetric", 32 "InverseName", 64 "ContainsNoLoops", 128 "EventNotifier", 256 "DataType", 512 "ValueRank", 1024 "AccessLevel", 2048 "UserAccessLevel", 4096 "MinimumSamplingInterval", 8192 "Historizing", 16384 "Executable", 32768 "UserExecutable", 65536 "WriteAccess", 131072 "UserWriteAccess")"},
};

// The enumerations whose keys are not declared in ascending order of value,
// or that have no name function, in their declared order: <name> <value>.
// BrowseResultMask keeps the standard's order, the combinations after the
// single bits.
const struct {
    // Name of the holder whose declared key order is given.
    const char* enumeration;
    // name value pairs parsed by keyList; values may be decimal or 0x hex, as StackStatusCode
    // uses.
    const char* keys;
} kDeclaredOrder[] = {
    {"AccessLevel",
     "None 0, CurrentRead 1, CurrentWrite 2, CurrentReadOrWrite 3, HistoryRead 4, HistoryWrite 8, HistoryReadOrWrite 12"},
    {"DiagnosticsMask",
     "ServiceSymbolicId 1, ServiceLocalizedText 2, ServiceAdditionalInfo 4, ServiceInnerStatusCode 8, ServiceInnerDiagnostics 16, ServiceSymbolicIdAndText 3, ServiceNoInnerStatus 15, ServiceAll 31, OperationSymbolicId 32, OperationLocalizedText 64, OperationAdditionalInfo 128, OperationInnerStatusCode 256, OperationInnerDiagnostics 512, OperationSymbolicIdAndText 96, OperationNoInnerStatus 224, OperationAll 992, SymbolicId 33, LocalizedText 66, AdditionalInfo 132, InnerStatusCode 264, InnerDiagnostics 528, SymbolicIdAndText 99, NoInnerStatus 239, All 1023"},
    {"EventNotifier", "None 0, SubscribeToEvents 1, HistoryRead 4, HistoryWrite 8"},
    {"ExtensionObjectEncoding", "None 0, Binary 1, Xml 2, EncodeableObject 3"},
    {"MinimumSamplingInterval", "Indeterminate -1, Continuous 0"},
    {"NodeAttributesMask",
     "None 0, AccessLevel 1, ArrayDimensions 2, ContainsNoLoops 8, DataType 16, Description 32, DisplayName 64, EventNotifier 128, Executable 256, Historizing 512, InverseName 1024, IsAbstract 2048, MinimumSamplingInterval 4096, Symmetric 32768, UserAccessLevel 65536, UserExecutable 131072, UserWriteMask 262144, ValueRank 524288, WriteMask 1048576, Value 2097152, All 4194303, BaseNode 1335396, Object 1335524, ObjectTypeOrDataType 1337444, Variable 4026999, VariableType 3958902, Method 1466724, ReferenceType 1371236, View 1335532"},
    {"StackStatusCode",
     "StartOfStackStatusCodes 0x81000000, BadSignatureInvalid 0x81010000, BadExtensibleParameterInvalid 0x81040000, BadExtensibleParameterUnsupported 0x81050000, BadHostUnknown 0x81060000, BadTooManyPosts 0x81070000, BadSecurityConfig 0x81080000, BadFileNotFound 0x81090000"},
    {"ValueRank", "ScalarOrOneDimension -3, Any -2, Scalar -1, OneOrMoreDimensions 0, OneDimension 1, TwoDimensions 2"},
    {"VariantArrayType", "Scalar 0, Array 1, Matrix 2"},
    {"WriteAccessMask",
     "None 0, BrowseName 1, DisplayName 2, Description 4, IsAbstract 8, Symmetric 16, InverseName 32, ContainsNoLoops 64, EventNotifier 128, DataType 256, ValueRank 512, AccessLevel 1024, UserAccessLevel 2048, MinimumSamplingInterval 4096, Historizing 8192, Executable 16384, UserExecutable 32768, WriteAccess 65536, UserWriteAccess 131072"},
    {"BrowseResultMask", "None 0, ReferenceTypeId 1, IsForward 2, NodeClass 4, BrowseName 8, DisplayName 16, "
                         "TypeDefinition 32, All 63, ReferenceTypeInfo 3, TargetInfo 60"},
};

// The status-code text table's names of sub-codes 0x001 to 0x0BD, in order.
// The StatusCode enumeration takes them, its severity from the first word,
// but leaves out 0x029 and 0x09C and renames 0x08F and 0x090.
const char kStatusTextNames[] = R"(
    BadUnexpectedError BadInternalError BadOutOfMemory BadResourceUnavailable
    BadCommunicationError BadEncodingError BadDecodingError BadEncodingLimitsExceeded
    BadUnknownResponse BadTimeout BadServiceUnsupported BadShutdown
    BadServerNotConnected BadServerHalted BadNothingToDo BadTooManyOperations
    BadDataTypeIdUnknown BadCertificateInvalid BadSecurityChecksFailed BadCertificateTimeInvalid
    BadCertificateIssuerTimeInvalid BadCertificateHostNameInvalid BadCertificateUriInvalid BadCertificateUseNotAllowed
    BadCertificateIssuerUseNotAllowed BadCertificateUntrusted BadCertificateRevocationUnknown BadCertificateIssuerRevocationUnknown
    BadCertificateRevoked BadCertificateIssuerRevoked BadUserAccessDenied BadIdentityTokenInvalid
    BadIdentityTokenRejected BadSecureChannelIdInvalid BadInvalidTimestamp BadNonceInvalid
    BadSessionIdInvalid BadSessionClosed BadSessionNotActivated BadSubscriptionIdInvalid
    BadNoSubscriptions BadRequestHeaderInvalid BadTimestampsToReturnInvalid BadRequestCancelledByClient
    GoodSubscriptionTransferred GoodCompletesAsynchronously GoodOverload GoodClamped
    BadNoCommunication BadWaitingForInitialData BadNodeIdInvalid BadNodeIdUnknown
    BadAttributeIdInvalid BadIndexRangeInvalid BadIndexRangeNoData BadDataEncodingInvalid
    BadDataEncodingUnsupported BadNotReadable BadNotWritable BadOutOfRange
    BadNotSupported BadNotFound BadObjectDeleted BadNotImplemented
    BadMonitoringModeInvalid BadMonitoredItemIdInvalid BadMonitoredItemFilterInvalid BadMonitoredItemFilterUnsupported
    BadFilterNotAllowed BadStructureMissing BadEventFilterInvalid BadContentFilterInvalid
    BadFilterOperandInvalid BadContinuationPointInvalid BadNoContinuationPoints BadReferenceTypeIdInvalid
    BadBrowseDirectionInvalid BadNodeNotInView BadServerUriInvalid BadServerNameMissing
    BadDiscoveryUrlMissing BadSempahoreFileMissing BadRequestTypeInvalid BadSecurityModeRejected
    BadSecurityPolicyRejected BadTooManySessions BadUserSignatureInvalid BadApplicationSignatureInvalid
    BadNoValidCertificates BadRequestCancelledByRequest BadParentNodeIdInvalid BadReferenceNotAllowed
    BadNodeIdRejected BadNodeIdExists BadNodeClassInvalid BadBrowseNameInvalid
    BadBrowseNameDuplicated BadNodeAttributesInvalid BadTypeDefinitionInvalid BadSourceNodeIdInvalid
    BadTargetNodeIdInvalid BadDuplicateReferenceNotAllowed BadInvalidSelfReference BadReferenceLocalOnly
    BadNoDeleteRights BadServerIndexInvalid BadViewIdUnknown UncertainReferenceOutOfServer
    BadTooManyMatches BadQueryTooComplex BadNoMatch BadMaxAgeInvalid
    BadHistoryOperationInvalid BadHistoryOperationUnsupported BadWriteNotSupported BadTypeMismatch
    BadMethodInvalid BadArgumentsMissing BadTooManySubscriptions BadTooManyPublishRequests
    BadNoSubscription BadSequenceNumberUnknown BadMessageNotAvailable BadInsufficientClientProfile
    BadTcpServerTooBusy BadTcpMessageTypeInvalid BadTcpSecureChannelUnknown BadTcpMessageTooLarge
    BadTcpNotEnoughResources BadTcpInternalError BadTcpEndpointUrlInvalid BadRequestInterrupted
    BadRequestTimeout BadSecureChannelClosed BadSecureChannelTokenUnknown BadSequenceNumberInvalid
    BadConfigurationError BadNotConnected BadDeviceFailure BadSensorFailure
    BadOutOfService BadDeadbandFilterInvalid UncertainNoCommunicationLastValue UncertainLastUsuableValue
    UncertainSubstituteValue UncertainInitialValue UncertainSensorNotAccurate UncertainEngineeringUnitsExceeded
    UncertainSubNormal GoodLocalOverride BadRefreshInProgress BadConditionAlreadyDisabled
    BadConditionDisabled BadEventIdUnknown BadNoData BadNoBound
    BadDataLost BadDataUnavailable BadEntryExists BadNoEntryExists
    BadTimestampNotSupported GoodEntryInserted GoodEntryReplaced UncertainDataSubNormal
    GoodNoData GoodMoreData GoodCommunicationEvent GoodShutdownEvent
    GoodCallAgain GoodNonCriticalTimeout BadInvalidArgument BadConnectionRejected
    BadDisconnect BadConnectionClosed BadInvalidState BadEndOfStream
    BadNoDataAvailable BadWaitingForResponse BadOperationAbandoned BadExpectedStreamToBlock
    BadWouldBlock BadSyntaxError BadMaxConnectionsReached BadRequestTooLarge
    BadResponseTooLarge GoodResultsMayBeIncomplete BadEventNotAcknowledgeable UncertainReferenceNotDeleted
    BadInvalidTimestampArgument
)";
// The StatusCode keys past that table.
const char kLaterStatusCodes[] =
    "BadProtocolVersionUnsupported 0x80BE0000, BadStateNotActive 0x80BF0000, "
    "UncertainNotAllNodesAvailable 0x40C00000, BadFilterOperatorInvalid 0x80C10000, "
    "BadFilterOperatorUnsupported 0x80C20000, BadFilterOperandCountMismatch 0x80C30000, "
    "BadFilterElementInvalid 0x80C40000, BadFilterLiteralInvalid 0x80C50000, "
    "BadIdentityChangeNotSupported 0x80C60000, BadNotTypeDefinition 0x80C80000, BadViewTimestampInvalid "
    "0x80C90000, BadViewParameterMismatch 0x80CA0000, BadViewVersionInvalid 0x80CB0000, "
    "BadConditionAlreadyEnabled 0x80CC0000, BadDialogNotActive 0x80CD0000, BadDialogResponseInvalid "
    "0x80CE0000, BadConditionBranchAlreadyAcked 0x80CF0000, BadConditionBranchAlreadyConfirmed "
    "0x80D00000, BadConditionAlreadyShelved 0x80D10000, BadConditionNotShelved 0x80D20000, "
    "BadShelvingTimeOutOfRange 0x80D30000, BadAggregateListMismatch 0x80D40000, BadAggregateNotSupported "
    "0x80D50000, BadAggregateInvalidInputs 0x80D60000, BadBoundNotFound 0x80D70000, BadBoundNotSupported "
    "0x80D80000";

using Keys = QList<QPair<QString, int>>;

// Formats keys as name=value joined by ", ", so a mismatch shows the whole expected and actual
// lists side by side.
QString show(const Keys& keys)
{
    QStringList parts;
    for (const auto& k : keys)
        parts << k.first + QLatin1Char('=') + QString::number(k.second);
    return parts.join(QStringLiteral(", "));
}

// Reads decimal or, after a leading 0x, hex as a 64-bit number and keeps its low 32 bits as a
// signed int, so 0x80000000 becomes -2147483648 and 0x81000000 is negative too, while -1 stays -1;
// a text that does not parse fails the current test.
int signedValue(const QString& text)
{
    bool ok = false;
    const qint64 value = text.startsWith(QLatin1String("0x")) ? text.mid(2).toLongLong(&ok, 16) : text.toLongLong(&ok);
    EXPECT_TRUE(ok) << text.toStdString();
    return static_cast<int>(static_cast<quint32>(value));
}

// Collects every value "name" match in order, with the name first in each pair.
Keys namePairs(const char* pairs)
{
    Keys keys;
    // Only decimal values with an optional minus match here, e.g. -3 "ScalarOrOneDimension".
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("(-?\\d+) \"(\\w+)\"")).globalMatch(QLatin1String(pairs));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        keys << qMakePair(m.captured(2), signedValue(m.captured(1)));
    }
    return keys;
}

// Collects every name value match; a hex value matches as well, since \w also takes the x and the
// hex letters.
Keys keyList(const char* text)
{
    Keys keys;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("(\\w+) (-?\\w+)")).globalMatch(QLatin1String(text));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        keys << qMakePair(m.captured(1), signedValue(m.captured(2)));
    }
    return keys;
}

Keys statusCodes()
{
    // The three severities lead the list with sub-code 0; Bad goes through signedValue so it is
    // the negative int.
    Keys keys{{QStringLiteral("Good"), 0},
              {QStringLiteral("Uncertain"), 0x40000000},
              {QStringLiteral("Bad"), signedValue(QStringLiteral("0x80000000"))}};
    const QStringList names =
        QString::fromLatin1(kStatusTextNames).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // The table must hold exactly 0xBD = 189 names, one per sub-code from 0x001.
    EXPECT_EQ(0xBD, names.size());
    // sub counts from 1, so names[sub - 1] is the name of sub-code sub.
    for (int sub = 1; sub <= names.size(); ++sub) {
        QString name = names[sub - 1];
        // These two sub-codes have no key in the enumeration.
        if (sub == 0x029 || sub == 0x09C)
            continue;
        if (sub == 0x08F)
            name = QStringLiteral("UncertainNoCommunicationLastUsableValue");
        if (sub == 0x090)
            name = QStringLiteral("UncertainLastUsableValue");
        // Severity from the name's first word: Good 0, Uncertain 0x40000000, anything else Bad
        // 0x80000000.
        const quint32 severity = name.startsWith(QLatin1String("Good"))        ? 0u
                                 : name.startsWith(QLatin1String("Uncertain")) ? 0x40000000u
                                                                               : 0x80000000u;
        // The sub-code goes into bits 16 and up, e.g. sub 1, BadUnexpectedError, gives 0x80010000,
        // a negative value as an int.
        keys << qMakePair(name, static_cast<int>(severity | static_cast<quint32>(sub) << 16));
    }
    // 3 severities, 187 table names and 26 later keys make the 216 checked at the end of the first
    // test.
    return keys + keyList(kLaterStatusCodes);
}

Keys expectedDeclaration(const QString& enumeration)
{
    // StatusCode has its own builder; the others are looked up in kDeclaredOrder first, so an
    // enumeration listed in both tables is compared against its declared order.
    if (enumeration == QLatin1String("StatusCode"))
        return statusCodes();
    for (const auto& d : kDeclaredOrder) {
        if (enumeration == QLatin1String(d.enumeration))
            return keyList(d.keys);
    }
    for (const auto& n : kNamePairs) {
        if (enumeration == QLatin1String(n.enumeration))
            return namePairs(n.pairs);
    }
    // A holder in neither table yields no keys and fails the test here.
    ADD_FAILURE() << "no expected keys for " << enumeration.toStdString();
    return {};
}

Keys declared(const QMetaObject* meta, const QString& enumeration)
{
    // Exactly one enumerator must belong to the class itself, counting past those of the classes
    // it inherits.
    EXPECT_EQ(1, meta->enumeratorCount() - meta->enumeratorOffset()) << enumeration.toStdString();
    // Keys come back in declaration order, each value as an int.
    const QMetaEnum e = meta->enumerator(meta->indexOfEnumerator(enumeration.toLatin1().constData()));
    Keys keys;
    for (int i = 0; i < e.keyCount(); ++i)
        keys << qMakePair(QString::fromLatin1(e.key(i)), e.value(i));
    return keys;
}

TEST(Enumerations, EveryHolderDeclaresExactlyItsKeysInOrderAndScriptsReadThemSigned)
{
    kxtest::ScriptEngine s;
    registerKxEnumerations(&s.engine());
    // The loop indexes kxEnumerationObjects by position, so the registered count must equal the 34
    // names before anything else is checked.
    const int count = static_cast<int>(sizeof kEnumerations / sizeof kEnumerations[0]);
    ASSERT_EQ(count, kxEnumerationObjectCount);
    int withName = 0;
    for (int i = 0; i < count; ++i) {
        const QString name = QLatin1String(kEnumerations[i]);
        SCOPED_TRACE(name.toStdString());
        // Entry i must be the holder named kEnumerations[i]: the table's order is the registration
        // order.
        const KxEnumerationObject& object = kxEnumerationObjects[i];
        EXPECT_EQ(name.toStdString(), object.name);
        // Each holder's class name is the enumeration's name with the Kx prefix.
        EXPECT_EQ("Kx" + name.toStdString(), object.metaObject->className());
        EXPECT_TRUE(object.metaObject->inherits(&QObject::staticMetaObject));
        const Keys keys = declared(object.metaObject, name);
        // Comparing the shown text checks names, values and order at once.
        EXPECT_EQ(show(expectedDeclaration(name)).toStdString(), show(keys).toStdString());

        // Registration puts each holder on the engine's global object under its enumeration name.
        const QScriptValue global = s.engine().globalObject().property(name);
        for (const auto& k : keys)
            EXPECT_TRUE(global.property(k.first).strictlyEquals(QScriptValue(k.second))) << k.first.toStdString();
        // The two status-code holders are the only ones without a name function.
        const bool hasName = name != QLatin1String("StatusCode") && name != QLatin1String("StackStatusCode");
        EXPECT_EQ(hasName, object.toString != nullptr);
        // ResolveLocal looks only at the object itself, so an inherited toString does not count.
        EXPECT_EQ(hasName, global.property(QStringLiteral("toString"), QScriptValue::ResolveLocal).isFunction());
        withName += hasName;

        // Listed and answered: its own keys and "toString", nothing of Qt's
        // namespace or of the meta-object value behind it.
        QStringList expected;
        for (const auto& k : keys)
            expected << k.first;
        if (hasName)
            expected << QStringLiteral("toString");
        // for-in lists the enumerable properties; both lists are sorted because only the set
        // matters here.
        QStringList listed =
            s.eval(QStringLiteral("var listed = []; for (var p in %1) listed.push(p); listed.join()").arg(name))
                .split(QLatin1Char(','));
        expected.sort();
        listed.sort();
        EXPECT_EQ(expected, listed);
        // No Qt namespace member such as AlignLeft and no className show through, and the
        // prototype is plain Object.prototype; a holder with a name function returns undefined
        // when it is called without an argument, while the others fall back to the inherited
        // toString, which returns a string.
        EXPECT_EQ(s.eval(QStringLiteral("[typeof %1.AlignLeft, typeof %1.className, typeof %1.toString(), "
                                        "Object.getPrototypeOf(%1) === Object.prototype].join()")
                             .arg(name)),
                  hasName ? QStringLiteral("undefined,undefined,undefined,true")
                          : QStringLiteral("undefined,undefined,string,true"));
    }
    // Every holder but the two status-code ones, 34 - 2 = 32.
    EXPECT_EQ(32, withName);
    // 3 + 189 - 2 + 26 = 216 StatusCode keys.
    EXPECT_EQ(216, statusCodes().size());
}

TEST(Enumerations, NameFunctionsNameEveryKeyAndNothingElse)
{
    kxtest::ScriptEngine s;
    registerKxEnumerations(&s.engine());
    int pairs = 0;
    for (const auto& n : kNamePairs) {
        const QString name = QLatin1String(n.enumeration);
        SCOPED_TRACE(name.toStdString());
        // The name function is the holder's own toString property.
        QScriptValue function = s.engine().globalObject().property(name).property(QStringLiteral("toString"));
        ASSERT_TRUE(function.isFunction());
        // It declares no parameters even though it takes one.
        EXPECT_EQ(0, function.property(QStringLiteral("length")).toInt32());
        const Keys keys = namePairs(n.pairs);
        int highest = std::numeric_limits<int>::min();
        for (const auto& k : keys) {
            // Called with no this object and the key's value as its one argument; the result must
            // be that key's name.
            const QScriptValue text = function.call(QScriptValue(), QScriptValueList{QScriptValue(k.second)});
            EXPECT_TRUE(text.isString());
            EXPECT_EQ(k.first.toStdString(), text.toString().toStdString());
            // The largest value is tracked so the value just above it can be tried.
            highest = qMax(highest, k.second);
        }
        pairs += keys.size();
        const QString invalid = QStringLiteral("Invalid ") + name;
        // One past the highest key and the smallest int, e.g. 13 for AccessLevel, whose keys stop
        // at 12; neither names a key.
        for (double other : {double(highest) + 1, double(std::numeric_limits<int>::min())})
            EXPECT_EQ(invalid.toStdString(),
                      function.call(QScriptValue(), QScriptValueList{QScriptValue(other)}).toString().toStdString());
    }
    // Sum of the keys over the 32 name functions.
    EXPECT_EQ(274, pairs);
}

TEST(Enumerations, ArgumentIsTruncatedTowardZeroAndNeverWraps)
{
    // min is the result for every number the conversion cannot hold as an int.
    const int min = std::numeric_limits<int>::min();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double number;
        int expected;
    } cases[] = {
        {3.0, 3},
        {-1.9, -1},
        {-0.5, 0},
        {0.99, 0},
        {2147483647.0, 2147483647},
        {2147483647.9, 2147483647},
        {-2147483648.0, min},
        {2147483648.0, min},
        {-2147483649.0, min},
        {4294967299.0, min},
        {-4294967293.0, min},
        {std::nan(""), min},
        {inf, min},
        {-inf, min},
        {1e300, min},
    };
    // Traced: -1.9 gives -1 and -0.5 gives 0, truncating toward zero; 2147483647.9 still truncates
    // into range; -2147483648.0 gives min because it is exactly in range; 2147483648.0 and larger
    // magnitudes give min, not a wrapped value; NaN and both infinities give min too.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, kxEnumerationArgument(c.number)) << c.number;
}

// Wrapper properties typed with a holder's enumeration store any 32-bit value;
// loading one that names no key must be defined (the sanitizer checks it).
template <class E>
int roundTrip(int value)
{
    // volatile keeps the store and the load of the enum value in the compiled code, so the
    // sanitizer sees a real load of a value that may name no key.
    volatile int raw = value;
    volatile E stored = static_cast<E>(raw);
    // This is the load the sanitizer checks.
    const E loaded = stored;
    return static_cast<int>(loaded);
}

TEST(Enumerations, HoldersKeepValuesThatNameNoKey)
{
    // Values inside and outside each holder's keys, up to the extremes of int; each must come back
    // unchanged.
    for (int value : {-1, 3, 1000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        EXPECT_EQ(value, roundTrip<KxMonitoringMode::MonitoringMode>(value));
        EXPECT_EQ(value, roundTrip<KxTimestampsToReturn::TimestampsToReturn>(value));
        EXPECT_EQ(value, roundTrip<KxDeadbandType::DeadbandType>(value));
        EXPECT_EQ(value, roundTrip<KxAttribute::Attribute>(value));
        EXPECT_EQ(value, roundTrip<KxDiagnosticsMask::DiagnosticsMask>(value));
        EXPECT_EQ(value, roundTrip<KxServerState::ServerState>(value));
        EXPECT_EQ(value, roundTrip<KxStatusCode::StatusCode>(value));
    }
}

TEST(Enumerations, EachEngineHasConstantsOfItsOwn)
{
    // Two engines built side by side, each registered on its own.
    kxtest::ScriptEngine first;
    kxtest::ScriptEngine second;
    registerKxEnumerations(&first.engine());
    registerKxEnumerations(&second.engine());
    // The first engine deletes a key, replaces a name function and overwrites two constants; its
    // own reads show each change, and StatusCode still has no own toString.
    EXPECT_EQ("true,x,true,0,9", first
                                     .eval(QStringLiteral("delete Identifier.Boolean;"
                                                          "NodeClass.toString = function () { return 'x'; };"
                                                          "Constants.Int32_Max = 0; Identifier.RootFolder = 9;"
                                                          "[Identifier.Boolean === undefined, NodeClass.toString(2),"
                                                          " StatusCode.hasOwnProperty('toString') === false,"
                                                          " Constants.Int32_Max, Identifier.RootFolder].join()"))
                                     .toStdString());
    const QString whole = QStringLiteral(
        "[Identifier.Boolean, NodeClass.toString(2), Constants.Int32_Max, Identifier.RootFolder].join()");
    // The second engine still sees the registered values, Boolean 1, NodeClass 2 named Variable,
    // Int32_Max 2147483647 and RootFolder 84, so the first engine's changes stayed in its own
    // objects.
    EXPECT_EQ("1,Variable,2147483647,84", second.eval(whole).toStdString());
    // The next run's engine is built whole again.
    kxtest::ScriptEngine third;
    // Registered after the first engine was changed, a third engine must still get untouched
    // values.
    registerKxEnumerations(&third.engine());
    EXPECT_EQ("1,Variable,2147483647,84", third.eval(whole).toStdString());
}

} // namespace
