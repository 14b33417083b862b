// The monitored items of the test server's subscription engine, driven with
// C requests over a small node table; each answer is read the moment the
// engine sends it.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "subscription_services.h"
#include "support/stack_fixture.h"

namespace {

// Evaluated during static initialization, so kxtest::UseStack() runs before any test in this file
// does; the stored value itself is not read anywhere here.
static const bool registered = kxtest::UseStack();

// Expected status codes, written as raw numbers and compared directly with the status fields the
// answers carry.
const ZibKx_StatusCode kBadSubscriptionIdInvalid = 0x80280000u;
const ZibKx_StatusCode kBadMonitoredItemIdInvalid = 0x80420000u;
const ZibKx_StatusCode kBadNodeIdUnknown = 0x80340000u;
const ZibKx_StatusCode kBadAttributeIdInvalid = 0x80350000u;
const ZibKx_StatusCode kBadFilterOperandInvalid = 0x80490000u;

// One item's answer of CreateMonitoredItems or ModifyMonitoredItems.
struct ItemResult {
    ZibKx_StatusCode status = 0;
    uint32_t id = 0;
    double interval = 0;
    uint32_t queueSize = 0;
    // -1 is not an encoding the engine sends; ReadFilterResult overwrites it for every item it
    // reads, so it is -1 only for results never read.
    int32_t filterEncoding = -1;
    // Stays 0 unless the filter result is an encodeable object with a type.
    uint32_t filterType = 0;
    std::vector<ZibKx_StatusCode> selectResults;
    // One entry per where-clause element: the element's status, then the status of each of its
    // operands in order.
    std::vector<std::pair<ZibKx_StatusCode, std::vector<ZibKx_StatusCode>>> whereResults;
};

// Filled by one Call; typeId tells a normal response from a ServiceFault (395), for which only
// serviceResult is meaningful; results holds per-id answers of SetMonitoringMode,
// DeleteMonitoredItems and SetTriggering's added links, removeResults only SetTriggering's removed
// links.
struct Answer {
    uint32_t typeId = 0;
    ZibKx_StatusCode serviceResult = 0;
    std::vector<ItemResult> items;
    std::vector<ZibKx_StatusCode> results, removeResults;
    // Publish: (client handle, value) of each data change, per message body.
    std::vector<std::vector<std::pair<uint32_t, double>>> changes;
};

// Copies a filter result out of the response: the encoding is always recorded, while type, select
// results and where results are filled only for an encodeable body with a type, which is then read
// through the EventFilterResult layout.
void ReadFilterResult(const ZibKx_ExtensionObject& e, ItemResult* item)
{
    item->filterEncoding = e.Encoding;
    // Items created without a filter, or with a DataChangeFilter, come back here with encoding
    // None and keep empty result lists.
    if (e.Encoding != ZibKx_ExtensionObjectEncoding_EncodeableObject || !e.Body.Object.Type) {
        return;
    }
    item->filterType = e.Body.Object.Type->TypeId;
    const auto* r = static_cast<const ZibKx_EventFilterResult*>(e.Body.Object.Object);
    item->selectResults.assign(r->SelectClauseResults, r->SelectClauseResults + r->NoOfSelectClauseResults);
    for (ZibKx_Int32 i = 0; i < r->WhereClauseResult.NoOfElementResults; ++i) {
        const ZibKx_ContentFilterElementResult& el = r->WhereClauseResult.ElementResults[i];
        item->whereResults.emplace_back(
            el.StatusCode,
            std::vector<ZibKx_StatusCode>(el.OperandStatusCodes, el.OperandStatusCodes + el.NoOfOperandStatusCodes));
    }
}

// An extension object holding a new body of `type`.
template <class T>
T* Body(ZibKx_EncodeableType* type, ZibKx_ExtensionObject* e)
{
    // Starts at nullptr; a failed creation is recorded by EXPECT_EQ and the test carries on with
    // whatever the call left in body.
    void* body = nullptr;
    EXPECT_EQ(ZibKx_EncodeableObject_CreateExtension(type, e, &body), ZibKx_Good);
    return static_cast<T*>(body);
}

template <class T>
T* NewArray(int n)
{
    // The elements are not initialized; every caller runs the matching _Initialize on each one.
    // The array comes from the stack's allocator, matching the _Clear calls made on the requests
    // that hold these arrays.
    return static_cast<T*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(sizeof(T) * n)));
}

// Every test gets a fresh engine with a two-node table and one subscription created in SetUp.
class MonitoredItemsEngine : public ::testing::Test {
protected:
    kxtest::SubscriptionEngine engine;
    // Node 1001 holds 2.5 and node 1002 holds -7; tests may change an entry between calls, and the
    // lookup reads the map each time it runs, so later samples see the new value.
    std::map<uint32_t, double> values{{1001, 2.5}, {1002, -7}};
    // Set by SetUp from the CreateSubscription response; Create and WithIds send it unless Create
    // is given another id.
    uint32_t subscription = 0;

    void SetUp() override
    {
        // Only numeric ids in namespace 1 that are keys of values count as existing; any other
        // node returns false, which is how id 1999 gets kBadNodeIdUnknown. value may be null, in
        // which case only existence is answered.
        engine.SetNodes([this](const ZibKx_NodeId& node, ZibKx_Variant* value) {
            if (node.IdentifierType != ZibKx_IdentifierType_Numeric || node.NamespaceIndex != 1) return false;
            auto found = values.find(node.Identifier.Numeric);
            if (found == values.end()) return false;
            if (value) {
                value->Datatype = ZibKx_BuiltInType_Double;
                value->Value.Double = found->second;
            }
            return true;
        });
        // The subscription is created with request type 785 before any test body runs; the
        // callback keeps only the id the engine assigned.
        ZibKx_CreateSubscriptionRequest r;
        ZibKx_CreateSubscriptionRequest_Initialize(&r);
        r.PublishingEnabled = 1;
        engine.Answer(785, &r, [&](void* response, ZibKx_EncodeableType*) {
            subscription = static_cast<ZibKx_CreateSubscriptionResponse*>(response)->SubscriptionId;
            return ZibKx_Good;
        });
    }

    // Serves both create and modify results; only create results carry MonitoredItemId, so items
    // read from a modify answer keep id 0.
    template <class Results>
    static void ReadItems(const Results* results, ZibKx_Int32 n, Answer* a)
    {
        for (ZibKx_Int32 i = 0; i < n; ++i) {
            ItemResult item;
            item.status = results[i].StatusCode;
            item.interval = results[i].RevisedSamplingInterval;
            item.queueSize = results[i].RevisedQueueSize;
            if constexpr (std::is_same_v<Results, ZibKx_MonitoredItemCreateResult>)
                item.id = results[i].MonitoredItemId;
            ReadFilterResult(results[i].FilterResult, &item);
            a->items.push_back(item);
        }
    }

    // The callback copies everything a test checks into the returned Answer and keeps no pointer
    // into the response. The outer EXPECT_EQ checks the engine's own status, which is separate
    // from the serviceResult recorded inside.
    Answer Call(uint32_t typeId, void* request)
    {
        Answer a;
        EXPECT_EQ(
            engine.Answer(typeId, request,
                          [&](void* response, ZibKx_EncodeableType* type) {
                              a.typeId = type->TypeId;
                              // Reads the header through a cast, which relies on every response
                              // type handled here, the fault included, starting with its
                              // ResponseHeader.
                              a.serviceResult = static_cast<ZibKx_ResponseHeader*>(response)->ServiceResult;
                              switch (type->TypeId) {
                              case 752: {
                                  auto* r = static_cast<ZibKx_CreateMonitoredItemsResponse*>(response);
                                  ReadItems(r->Results, r->NoOfResults, &a);
                                  break;
                              }
                              case 764: {
                                  auto* r = static_cast<ZibKx_ModifyMonitoredItemsResponse*>(response);
                                  ReadItems(r->Results, r->NoOfResults, &a);
                                  break;
                              }
                              // Both are read through the SetMonitoringMode layout, a Results
                              // array with its count; 782 is the answer to DeleteMonitoredItems,
                              // whose per-id results the tests read from results.
                              case 770:
                              case 782: {
                                  auto* r = static_cast<ZibKx_SetMonitoringModeResponse*>(response);
                                  a.results.assign(r->Results, r->Results + r->NoOfResults);
                                  break;
                              }
                              // Added-link results go to results and removed-link results to
                              // removeResults, each keeping request order.
                              case 776: {
                                  auto* r = static_cast<ZibKx_SetTriggeringResponse*>(response);
                                  a.results.assign(r->AddResults, r->AddResults + r->NoOfAddResults);
                                  a.removeResults.assign(r->RemoveResults, r->RemoveResults + r->NoOfRemoveResults);
                                  break;
                              }
                              // Each notification body of type 809 becomes one inner vector of
                              // changes, so changes.size() counts data-change bodies and an empty
                              // changes means Publish carried none.
                              case 827: {
                                  const ZibKx_NotificationMessage& m =
                                      static_cast<ZibKx_PublishResponse*>(response)->NotificationMessage;
                                  for (ZibKx_Int32 i = 0; i < m.NoOfNotificationData; ++i) {
                                      const ZibKx_ExtensionObject& e = m.NotificationData[i];
                                      // Notification bodies of any other type are skipped.
                                      if (!e.Body.Object.Type || e.Body.Object.Type->TypeId != 809) continue;
                                      const auto* d =
                                          static_cast<const ZibKx_DataChangeNotification*>(e.Body.Object.Object);
                                      a.changes.emplace_back();
                                      for (ZibKx_Int32 k = 0; k < d->NoOfMonitoredItems; ++k) {
                                          const ZibKx_MonitoredItemNotification& n = d->MonitoredItems[k];
                                          EXPECT_EQ(n.Value.StatusCode, ZibKx_Good);
                                          // Low | High is 0 only when both halves are 0, so each
                                          // value must arrive without a source timestamp.
                                          EXPECT_EQ(n.Value.SourceTimestamp.Low | n.Value.SourceTimestamp.High, 0u);
                                          // Reads the Double member without checking Datatype;
                                          // every node in the table holds a Double.
                                          a.changes.back().emplace_back(n.ClientHandle, n.Value.Value.Value.Double);
                                      }
                                  }
                                  break;
                              }
                              default: break;
                              }
                              return ZibKx_Good;
                          }),
            ZibKx_Good);
        return a;
    }

    struct Item {
        uint32_t node; // ns=1;i=<node>
        uint32_t attribute;
        // Passed unchanged as MonitoringMode; in these tests only items in mode 2 show up in
        // Publish.
        int32_t mode;
        uint32_t handle;
    };
    // CreateMonitoredItems; `filter` fills each item's filter when given.
    Answer Create(const std::vector<Item>& items, uint32_t on = 0,
                  const std::function<void(ZibKx_ExtensionObject*)>& filter = nullptr)
    {
        // A nonzero on replaces the fixture's subscription id, which is how the first test reaches
        // subscription 99.
        ZibKx_CreateMonitoredItemsRequest r;
        ZibKx_CreateMonitoredItemsRequest_Initialize(&r);
        r.SubscriptionId = on ? on : subscription;
        r.ItemsToCreate = NewArray<ZibKx_MonitoredItemCreateRequest>(static_cast<int>(items.size()));
        r.NoOfItemsToCreate = static_cast<ZibKx_Int32>(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            ZibKx_MonitoredItemCreateRequest& c = r.ItemsToCreate[i];
            ZibKx_MonitoredItemCreateRequest_Initialize(&c);
            c.ItemToMonitor.NodeId.NamespaceIndex = 1;
            c.ItemToMonitor.NodeId.Identifier.Numeric = items[i].node;
            c.ItemToMonitor.AttributeId = items[i].attribute;
            c.MonitoringMode = items[i].mode;
            c.RequestedParameters.ClientHandle = items[i].handle;
            // Every item asks for 250.5 and 4; the first test expects these exact numbers back as
            // the revised values of good items.
            c.RequestedParameters.SamplingInterval = 250.5;
            c.RequestedParameters.QueueSize = 4;
            // Runs after _Initialize, so the callback writes into an empty Filter of each item.
            if (filter) filter(&c.RequestedParameters.Filter);
        }
        const Answer a = Call(749, &r);
        // Clear runs only after Call has copied the answer, and it releases the item array along
        // with it.
        ZibKx_CreateMonitoredItemsRequest_Clear(&r);
        return a;
    }

    // SetMonitoringMode 767, DeleteMonitoredItems 779.
    Answer WithIds(uint32_t typeId, std::vector<uint32_t> ids, int32_t mode = 0)
    {
        // The SetMonitoringMode request is built for both services; for 779 only its count is
        // reused. Neither request is cleared, because the id array belongs to the vector ids,
        // which is held by value until the call returns.
        ZibKx_SetMonitoringModeRequest r;
        ZibKx_SetMonitoringModeRequest_Initialize(&r);
        r.SubscriptionId = subscription;
        r.MonitoringMode = mode;
        r.NoOfMonitoredItemIds = static_cast<ZibKx_Int32>(ids.size());
        r.MonitoredItemIds = ids.data();
        if (typeId == 767) return Call(typeId, &r);
        ZibKx_DeleteMonitoredItemsRequest d;
        ZibKx_DeleteMonitoredItemsRequest_Initialize(&d);
        d.SubscriptionId = subscription;
        d.NoOfMonitoredItemIds = r.NoOfMonitoredItemIds;
        d.MonitoredItemIds = ids.data();
        return Call(typeId, &d);
    }

    Answer Publish()
    {
        // An empty request; the answer holds the data changes queued since the last Publish.
        ZibKx_PublishRequest r;
        ZibKx_PublishRequest_Initialize(&r);
        return Call(824, &r);
    }
};

using Changes = std::vector<std::pair<uint32_t, double>>;

// Only items 1–4 succeed and take ids 1 to 4; the unknown node 1999 and attribute 1 of node 1002
// fail with id 0. Of the good items only handles 11 and 12 (attribute 13, mode 2) report a value.
TEST_F(MonitoredItemsEngine, CreateAnswersPerItemAndQueuesOneMessageOfTheReportingValues)
{
    const Answer a = Create({{1001, 13, 2, 11},
                             {1002, 13, 2, 12},
                             {1001, 13, 1, 13},
                             {1001, 12, 2, 14},
                             {1999, 13, 2, 15},
                             {1002, 1, 2, 16}});
    EXPECT_EQ(a.typeId, 752u);
    // ASSERT stops the test before the loop indexes six items.
    ASSERT_EQ(a.items.size(), 6u);
    const std::vector<std::pair<ZibKx_StatusCode, uint32_t>> expected{
        {ZibKx_Good, 1}, {ZibKx_Good, 2},        {ZibKx_Good, 3},
        {ZibKx_Good, 4}, {kBadNodeIdUnknown, 0}, {kBadAttributeIdInvalid, 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.items[i].status, expected[i].first);
        EXPECT_EQ(a.items[i].id, expected[i].second);
        const bool good = expected[i].first == ZibKx_Good;
        // Failed items get both the revised interval and the queue size as 0.
        EXPECT_EQ(a.items[i].interval, good ? 250.5 : 0);
        EXPECT_EQ(a.items[i].queueSize, good ? 4u : 0u);
        EXPECT_EQ(a.items[i].filterEncoding, ZibKx_ExtensionObjectEncoding_None);
    }
    // Sampling (13) and EventNotifier (14) items report no value.
    EXPECT_EQ(Publish().changes, (std::vector<Changes>{{{11, 2.5}, {12, -7}}}));
    // The values queued by Create went out with the first Publish only once.
    EXPECT_TRUE(Publish().changes.empty());

    // Ids go on per engine; a second call makes a message of its own.
    EXPECT_EQ(Create({{1002, 13, 2, 21}}).items.at(0).id, 5u);
    EXPECT_EQ(Publish().changes, (std::vector<Changes>{{{21, -7}}}));

    // An unknown subscription faults the whole request, so no per-item results are read.
    const Answer unknown = Create({{1001, 13, 2, 1}}, 99);
    EXPECT_EQ(unknown.typeId, 395u); // ServiceFault
    EXPECT_EQ(unknown.serviceResult, kBadSubscriptionIdInvalid);
}

// Items: id 1 handle 11 mode 1, id 2 handle 12 mode 0, id 3 handle 13 mode 2; this Publish drains
// item 3's initial value.
TEST_F(MonitoredItemsEngine, ModeSwitchToReportingQueuesTheValuesAgainModifyAndDeleteNeedHeldItems)
{
    Create({{1001, 13, 1, 11}, {1002, 13, 0, 12}, {1001, 13, 2, 13}});
    Publish();
    // Changed before the mode switch, so handle 11 reports 3.5, not 2.5.
    values[1001] = 3.5;
    // Only items that were not reporting are switched; unknown ids fail.
    const Answer mode = WithIds(767, {1, 2, 3, 77}, 2);
    EXPECT_EQ(mode.results,
              (std::vector<ZibKx_StatusCode>{ZibKx_Good, ZibKx_Good, ZibKx_Good, kBadMonitoredItemIdInvalid}));
    EXPECT_EQ(Publish().changes, (std::vector<Changes>{{{11, 3.5}, {12, -7}}}));
    // Switching item 1 to mode 0 queues nothing, as the next Publish shows.
    EXPECT_TRUE(WithIds(767, {1}, 0).results == std::vector<ZibKx_StatusCode>{ZibKx_Good});
    EXPECT_TRUE(Publish().changes.empty());

    ZibKx_ModifyMonitoredItemsRequest m;
    ZibKx_ModifyMonitoredItemsRequest_Initialize(&m);
    m.SubscriptionId = subscription;
    m.ItemsToModify = NewArray<ZibKx_MonitoredItemModifyRequest>(2);
    m.NoOfItemsToModify = 2;
    for (int i = 0; i < 2; ++i) {
        ZibKx_MonitoredItemModifyRequest_Initialize(&m.ItemsToModify[i]);
        // Item 2 exists; id 40 was never created and fails.
        m.ItemsToModify[i].MonitoredItemId = i == 0 ? 2 : 40;
        m.ItemsToModify[i].RequestedParameters.ClientHandle = 99;
        m.ItemsToModify[i].RequestedParameters.SamplingInterval = 10.25;
        m.ItemsToModify[i].RequestedParameters.QueueSize = 9;
    }
    const Answer modified = Call(761, &m);
    ZibKx_ModifyMonitoredItemsRequest_Clear(&m);
    ASSERT_EQ(modified.items.size(), 2u);
    EXPECT_EQ(modified.items[0].status, ZibKx_Good);
    EXPECT_EQ(modified.items[0].interval, 10.25);
    EXPECT_EQ(modified.items[0].queueSize, 9u);
    EXPECT_EQ(modified.items[1].status, kBadMonitoredItemIdInvalid);
    // A failed modify revises the interval to 0.
    EXPECT_EQ(modified.items[1].interval, 0);
    // The new client handle reports from then on.
    WithIds(767, {2}, 0);
    WithIds(767, {2}, 2);
    EXPECT_EQ(Publish().changes, (std::vector<Changes>{{{99, -7}}}));

    // The duplicate id fails because the first entry has already deleted item 2.
    EXPECT_EQ(WithIds(779, {2, 2}).results, (std::vector<ZibKx_StatusCode>{ZibKx_Good, kBadMonitoredItemIdInvalid}));
    EXPECT_EQ(WithIds(767, {2}, 2).results, std::vector<ZibKx_StatusCode>{kBadMonitoredItemIdInvalid});
}

TEST_F(MonitoredItemsEngine, SetTriggeringNeedsAHeldTriggerAndAnswersEveryLink)
{
    // Item 1 reports (mode 2) and item 2 does not (mode 1).
    Create({{1001, 13, 2, 11}, {1002, 13, 1, 12}});
    std::vector<uint32_t> add{2, 9}, remove{1, 2, 3};
    ZibKx_SetTriggeringRequest r;
    ZibKx_SetTriggeringRequest_Initialize(&r);
    r.SubscriptionId = subscription;
    r.TriggeringItemId = 1;
    r.NoOfLinksToAdd = 2;
    r.LinksToAdd = add.data();
    r.NoOfLinksToRemove = 3;
    r.LinksToRemove = remove.data();
    const Answer a = Call(773, &r);
    EXPECT_EQ(a.typeId, 776u);
    // Link 2 names a held item and is Good; link 9 names none.
    EXPECT_EQ(a.results, (std::vector<ZibKx_StatusCode>{ZibKx_Good, kBadMonitoredItemIdInvalid}));
    // Held ids 1 and 2 are answered Good on removal; 3 is not held.
    EXPECT_EQ(a.removeResults, (std::vector<ZibKx_StatusCode>{ZibKx_Good, ZibKx_Good, kBadMonitoredItemIdInvalid}));

    // Id 5 is not held in this test, so the whole request faults instead of answering per link.
    r.TriggeringItemId = 5;
    const Answer fault = Call(773, &r);
    EXPECT_EQ(fault.typeId, 395u);
    EXPECT_EQ(fault.serviceResult, kBadMonitoredItemIdInvalid);
    // Subscription id 1 is expected to be unknown to the engine here; the subscription check gives
    // the fault status although the trigger id is still 5.
    r.SubscriptionId = 1;
    EXPECT_EQ(Call(773, &r).serviceResult, kBadSubscriptionIdInvalid);
    // Detaches the arrays owned by the vectors add and remove from the request.
    r.LinksToAdd = nullptr;
    r.LinksToRemove = nullptr;
}

TEST_F(MonitoredItemsEngine, EventFilterGetsAResultPerSelectClauseElementAndOperand)
{
    // The same filter goes to an item on attribute 12 and one on attribute 13; both get identical
    // filter results.
    const Answer a = Create({{1001, 12, 2, 1}, {1001, 13, 2, 2}}, 0, [](ZibKx_ExtensionObject* e) {
        auto* f = Body<ZibKx_EventFilter>(&ZibKx_EventFilter_EncodeableType, e);
        f->SelectClauses = NewArray<ZibKx_SimpleAttributeOperand>(2);
        f->NoOfSelectClauses = 2;
        for (int i = 0; i < 2; ++i) ZibKx_SimpleAttributeOperand_Initialize(&f->SelectClauses[i]);
        f->WhereClause.Elements = NewArray<ZibKx_ContentFilterElement>(2);
        f->WhereClause.NoOfElements = 2;
        for (int i = 0; i < 2; ++i) ZibKx_ContentFilterElement_Initialize(&f->WhereClause.Elements[i]);
        // Element 0: a literal and an empty extension object; element 1: none.
        ZibKx_ContentFilterElement& first = f->WhereClause.Elements[0];
        first.FilterOperands = NewArray<ZibKx_ExtensionObject>(2);
        first.NoOfFilterOperands = 2;
        ZibKx_ExtensionObject_Initialize(&first.FilterOperands[0]);
        ZibKx_ExtensionObject_Initialize(&first.FilterOperands[1]);
        // Only operand 0 gets a body; operand 1 stays an initialized, empty extension object and
        // gets kBadFilterOperandInvalid.
        Body<ZibKx_LiteralOperand>(&ZibKx_LiteralOperand_EncodeableType, &first.FilterOperands[0]);
    });
    ASSERT_EQ(a.items.size(), 2u);
    for (const ItemResult& item : a.items) {
        EXPECT_EQ(item.status, ZibKx_Good);
        // The result comes back as an encodeable object of type 734, which ReadFilterResult reads
        // as an EventFilterResult.
        EXPECT_EQ(item.filterType, 734u);
        EXPECT_EQ(item.selectResults, (std::vector<ZibKx_StatusCode>{ZibKx_Good, ZibKx_Good}));
        ASSERT_EQ(item.whereResults.size(), 2u);
        EXPECT_EQ(item.whereResults[0].first, ZibKx_Good);
        EXPECT_EQ(item.whereResults[0].second, (std::vector<ZibKx_StatusCode>{ZibKx_Good, kBadFilterOperandInvalid}));
        // Element 1 has no operands, so its operand status list is empty.
        EXPECT_TRUE(item.whereResults[1].second.empty());
    }

    // A DataChangeFilter gets no filter result.
    const Answer change = Create({{1002, 13, 1, 3}}, 0, [](ZibKx_ExtensionObject* e) {
        Body<ZibKx_DataChangeFilter>(&ZibKx_DataChangeFilter_EncodeableType, e)->DeadbandValue = 0.5;
    });
    EXPECT_EQ(change.items.at(0).filterEncoding, ZibKx_ExtensionObjectEncoding_None);
}

} // namespace
