/*
 * Holds one static table of the client trace's services and answers questions about it: a pointer
 * and a count for walking it, the default filter, and a lookup by request type id. Callers see the
 * rows in the table's own order. The two query rows at the end have no check box text and are not
 * forwarded, so they are left out of the default filter and of the forwarded class tables.
 */
#include "kxclienttraceservices.h"

namespace {

// clang-format off
const KxClientTraceService kServices[] = {
    {420, "FindServers", "Find Servers", "m_pCheckBox_FindServers", "m_pGroupBox_Discovery", "Discovery Service Set", 1, true},
    {426, "GetEndpoints", "Get Endpoints", "m_pCheckBox_GetEndpoints", "m_pGroupBox_Discovery", "Discovery Service Set", 1, true},
    {435, "RegisterServer", "Register Server", "m_pCheckBox_RegisterServer", "m_pGroupBox_Discovery", "Discovery Service Set", 1, true},
    {444, "OpenSecureChannel", "Open Secure Channel", "m_pCheckBox_OpenSecureChannel", "m_pGroupBox_SecureChannel", "Secure Channel Service Set", 1, false},
    {450, "CloseSecureChannel", "Close Secure Channel", "m_pCheckBox_CloseSecureChannel", "m_pGroupBox_SecureChannel", "Secure Channel Service Set", 1, false},
    {459, "CreateSession", "Create Session", "m_pCheckBox_CreateSession", "m_pGroupBox_Session", "Session Service Set", 1, true},
    {465, "ActivateSession", "Activate Session", "m_pCheckBox_ActivateSession", "m_pGroupBox_Session", "Session Service Set", 1, true},
    {471, "CloseSession", "Close Session", "m_pCheckBox_CloseSession", "m_pGroupBox_Session", "Session Service Set", 1, true},
    {477, "Cancel", "Cancel", "m_pCheckBox_Cancel", "m_pGroupBox_Session", "Session Service Set", 1, true},
    {710, "Call", "Call", "m_pCheckBox_Call", "m_pGroupBox_Method", "Method Service Set", 1, true},
    {785, "CreateSubscription", "Create Subscription", "m_pCheckBox_CreateSubscription", "m_pGroupBox_Subscription", "Subscription Service Set", 2, true},
    {791, "ModifySubscription", "Modify Subscription", "m_pCheckBox_ModifySubscription", "m_pGroupBox_Subscription", "Subscription Service Set", 2, true},
    {797, "SetPublishingMode", "Set Publishing Mode", "m_pCheckBox_SetPublishingMode", "m_pGroupBox_Subscription", "Subscription Service Set", 2, true},
    {824, "Publish", "Publish", "m_pCheckBox_Publish", "m_pGroupBox_Subscription", "Subscription Service Set", 2, true},
    {830, "Republish", "Republish", "m_pCheckBox_Republish", "m_pGroupBox_Subscription", "Subscription Service Set", 2, true},
    {839, "TransferSubscriptions", "Transfer Subscriptions", "m_pCheckBox_TransferSubscriptions", "m_pGroupBox_Subscription", "Subscription Service Set", 2, true},
    {845, "DeleteSubscriptions", "Delete Subscriptions", "m_pCheckBox_DeleteSubscriptions", "m_pGroupBox_Subscription", "Subscription Service Set", 2, true},
    {749, "CreateMonitoredItems", "Create Monitored Items", "m_pCheckBox_CreateMonitoredItems", "m_pGroupBox_MonitoredItem", "MonitoredItem Service Set", 2, true},
    {761, "ModifyMonitoredItems", "Modify Monitored Items", "m_pCheckBox_ModifyMonitoredItems", "m_pGroupBox_MonitoredItem", "MonitoredItem Service Set", 2, true},
    {767, "SetMonitoringMode", "Set Monitoring Mode", "m_pCheckBox_SetMonitoringMode", "m_pGroupBox_MonitoredItem", "MonitoredItem Service Set", 2, true},
    {773, "SetTriggering", "Set Triggering", "m_pCheckBox_SetTriggering", "m_pGroupBox_MonitoredItem", "MonitoredItem Service Set", 2, true},
    {779, "DeleteMonitoredItems", "Delete Monitored Items", "m_pCheckBox_DeleteMonitoredItems", "m_pGroupBox_MonitoredItem", "MonitoredItem Service Set", 2, true},
    {525, "Browse", "Browse", "m_pCheckBox_Browse", "m_pGroupBox_View", "View Service Set", 3, true},
    {531, "BrowseNext", "Browse Next", "m_pCheckBox_BrowseNext", "m_pGroupBox_View", "View Service Set", 3, true},
    {552, "TranslateBrowsePathsToNodeIds", "Translate Browse Paths\nTo Node Ids", "m_pCheckBox_TranslateBrowsePathsToNodeIds", "m_pGroupBox_View", "View Service Set", 3, true},
    {558, "RegisterNodes", "Register Nodes", "m_pCheckBox_RegisterNodes", "m_pGroupBox_View", "View Service Set", 3, true},
    {564, "UnregisterNodes", "Unregister Nodes", "m_pCheckBox_UnregisterNodes", "m_pGroupBox_View", "View Service Set", 3, true},
    {629, "Read", "Read", "m_pCheckBox_Read", "m_pGroupBox_Attribute", "Attribute Service Set", 3, true},
    {662, "HistoryRead", "History Read", "m_pCheckBox_HistoryRead", "m_pGroupBox_Attribute", "Attribute Service Set", 3, true},
    {671, "Write", "Write", "m_pCheckBox_Write", "m_pGroupBox_Attribute", "Attribute Service Set", 3, true},
    {698, "HistoryUpdate", "History Update", "m_pCheckBox_HistoryUpdate", "m_pGroupBox_Attribute", "Attribute Service Set", 3, true},
    {486, "AddNodes", "Add Nodes", "m_pCheckBox_AddNodes", "m_pGroupBox_NodeManagement", "NodeManagement Service Set", 3, true},
    {492, "AddReferences", "Add References", "m_pCheckBox_AddReferences", "m_pGroupBox_NodeManagement", "NodeManagement Service Set", 3, true},
    {498, "DeleteNodes", "Delete Nodes", "m_pCheckBox_DeleteNodes", "m_pGroupBox_NodeManagement", "NodeManagement Service Set", 3, true},
    {504, "DeleteReferences", "Delete References", "m_pCheckBox_DeleteReferences", "m_pGroupBox_NodeManagement", "NodeManagement Service Set", 3, true},
    {613, "QueryFirst", nullptr, nullptr, nullptr, nullptr, 0, false},
    {619, "QueryNext", nullptr, nullptr, nullptr, nullptr, 0, false},
};
// clang-format on

} // namespace

const KxClientTraceService* kxClientTraceServices()
{
    // The array lasts for the whole program, so this pointer stays valid. The table has no end
    // marker, so a walk must stop at kxClientTraceServiceCount.
    return kServices;
}

int kxClientTraceServiceCount()
{
    // Worked out from the array's size at compile time, so it follows any row that is added or
    // removed; with this table it is 37.
    return static_cast<int>(sizeof(kServices) / sizeof(kServices[0]));
}

QSet<int> kxDefaultClientTraceFilter()
{
    QSet<int> filter;
    for (const KxClientTraceService& service : kServices) {
        // Rows are chosen by check box text, not by the forwarded flag. The two secure channel
        // rows have a check box but are not forwarded, so they are in the filter. Only the query
        // rows, whose text is null, stay out, which leaves 35 ids.
        if (service.checkBoxText)
            filter.insert(service.requestTypeId);
    }
    // Each call builds a new set, so a caller can change its copy without changing the defaults.
    return filter;
}

const KxClientTraceService* kxClientTraceService(int requestTypeId)
{
    for (const KxClientTraceService& service : kServices) {
        // A linear scan over the 37 rows. The ids in the table are all different, so the first
        // match is the only one; for example 629 gives the Read row.
        if (service.requestTypeId == requestTypeId)
            return &service;
    }
    // An id that no row has ends up here. Callers must check for null before using the result.
    return nullptr;
}
