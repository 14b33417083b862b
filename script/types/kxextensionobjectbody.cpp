#include "kxextensionobjectbody.h"

namespace {
// Encoding id = DataType id + 2, except TimeZoneDataType.
KxExtensionObjectBodyType g_bodies[KxExtensionObjectBodyTypeCount] = {
    {"AnonymousIdentityToken", 319, 321, "KxAnonymousIdentityTokenPrivate*", nullptr},
    {"ApplicationDescription", 308, 310, "KxApplicationDescriptionPrivate*", nullptr},
    {"Argument", 296, 298, "KxArgumentPrivate*", nullptr},
    {"AttributeOperand", 598, 600, "KxAttributeOperandPrivate*", nullptr},
    {"BuildInfo", 338, 340, "KxBuildInfoPrivate*", nullptr},
    {"ContentFilter", 586, 588, "KxContentFilterPrivate*", nullptr},
    {"ContentFilterElement", 583, 585, "KxContentFilterElementPrivate*", nullptr},
    {"ContentFilterElementResult", 604, 606, "KxContentFilterElementResultPrivate*", nullptr},
    {"ContentFilterResult", 607, 609, "KxContentFilterResultPrivate*", nullptr},
    {"DataChangeFilter", 722, 724, "KxDataChangeFilterPrivate*", nullptr},
    {"DataChangeNotification", 809, 811, "KxDataChangeNotificationPrivate*", nullptr},
    {"EUInformation", 887, 889, "KxEUInformationPrivate*", nullptr},
    {"ElementOperand", 592, 594, "KxElementOperandPrivate*", nullptr},
    {"EventFilter", 725, 727, "KxEventFilterPrivate*", nullptr},
    {"EventFilterResult", 734, 736, "KxEventFilterResultPrivate*", nullptr},
    {"EventNotificationList", 914, 916, "KxEventNotificationListPrivate*", nullptr},
    {"HistoryData", 656, 658, "KxHistoryDataPrivate*", nullptr},
    {"LiteralOperand", 595, 597, "KxLiteralOperandPrivate*", nullptr},
    {"Range", 884, 886, "KxRangePrivate*", nullptr},
    {"ReadRawModifiedDetails", 647, 649, "KxReadRawModifiedDetailsPrivate*", nullptr},
    {"ServerDiagnosticsSummaryDataType", 859, 861, "KxServerDiagnosticsSummaryDataTypePrivate*", nullptr},
    {"ServerStatusDataType", 862, 864, "KxServerStatusDataTypePrivate*", nullptr},
    {"ServiceCounterDataType", 871, 873, "KxServiceCounterDataTypePrivate*", nullptr},
    {"SessionDiagnosticsDataType", 865, 867, "KxSessionDiagnosticsDataTypePrivate*", nullptr},
    {"SessionSecurityDiagnosticsDataType", 868, 870, "KxSessionSecurityDiagnosticsDataTypePrivate*", nullptr},
    {"SimpleAttributeOperand", 601, 603, "KxSimpleAttributeOperandPrivate*", nullptr},
    {"StatusChangeNotification", 818, 820, "KxStatusChangeNotificationPrivate*", nullptr},
    {"SubscriptionDiagnosticsDataType", 874, 876, "KxSubscriptionDiagnosticsDataTypePrivate*", nullptr},
    {"TimeZoneDataType", 8912, 8917, "KxTimeZoneDataTypePrivate*", nullptr},
    {"UserNameIdentityToken", 322, 324, "KxUserNameIdentityTokenPrivate*", nullptr},
};
} // namespace

const KxExtensionObjectBodyType* KxExtensionObjectBodies_at(int index)
{
    if (index < 0 || index >= KxExtensionObjectBodyTypeCount)
        return nullptr;
    return &g_bodies[index];
}

const KxExtensionObjectBodyType* KxExtensionObjectBodies_find(qint32 dataTypeId)
{
    for (const KxExtensionObjectBodyType& body : g_bodies)
        if (body.dataTypeId == dataTypeId)
            return &body;
    return nullptr;
}

const KxExtensionObjectBodyType* KxExtensionObjectBodies_usable(qint32 dataTypeId)
{
    const KxExtensionObjectBodyType* body = KxExtensionObjectBodies_find(dataTypeId);
    return body && body->ops ? body : nullptr;
}

bool KxExtensionObjectBodies_install(qint32 dataTypeId, const KxExtensionObjectBodyOps* ops)
{
    for (KxExtensionObjectBodyType& body : g_bodies) {
        if (body.dataTypeId == dataTypeId) {
            body.ops = ops;
            return true;
        }
    }
    return false;
}
