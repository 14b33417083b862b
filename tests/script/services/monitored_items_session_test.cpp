// The session's monitored-item slots against the loopback test server: what
// arrives at the server (a handler reads each request), and a filter that
// holds itself, which sends nothing and leaves the session working.
#include "session_server_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace {

static const bool registered = kxtest::UseServices();

using kxtest::own;

class MonitoredItemsSession : public kxtest::SessionServerTest {};

// The text of a C filter: its body type and what the test looks at.
std::string FilterText(const ZibKx_ExtensionObject& e)
{
    // Anything that is not a decoded object with a type prints "none", as the modify item that
    // `FillParameters` gave no filter shows in the expected text.
    if (e.Encoding != ZibKx_ExtensionObjectEncoding_EncodeableObject || !e.Body.Object.Type)
        return "none";
    switch (e.Body.Object.Type->TypeId) {
    // The type id decides how the body is read. This branch reads it as a data-change filter, so
    // the filter built by `DataChange` prints "change -1 2 0.500000".
    case 722: {
        auto* f = static_cast<const ZibKx_DataChangeFilter*>(e.Body.Object.Object);
        return "change " + std::to_string(f->Trigger) + " " + std::to_string(f->DeadbandType) + " " +
               std::to_string(f->DeadbandValue);
    }
    // This branch reads the body as an event filter. It prints the select-clause count, the
    // where-clause element count, then "op<operator>" for each element and ":<type id>" for each
    // operand of it.
    case 725: {
        auto* f = static_cast<const ZibKx_EventFilter*>(e.Body.Object.Object);
        std::string text = "event " + std::to_string(f->NoOfSelectClauses) + " " +
                           std::to_string(f->WhereClause.NoOfElements);
        for (ZibKx_Int32 i = 0; i < f->WhereClause.NoOfElements; ++i) {
            const ZibKx_ContentFilterElement& el = f->WhereClause.Elements[i];
            text += " op" + std::to_string(el.FilterOperator);
            for (ZibKx_Int32 k = 0; k < el.NoOfFilterOperands; ++k) {
                const ZibKx_ExtensionObject& o = el.FilterOperands[k];
                // An operand with no type prints as 0 and is not dereferenced, so an operand left
                // empty still yields text.
                text += ":" + std::to_string(o.Body.Object.Type ? o.Body.Object.Type->TypeId : 0);
            }
        }
        return text;
    }
    default: return "type " + std::to_string(e.Body.Object.Type->TypeId);
    }
}

std::string ParametersText(const ZibKx_MonitoringParameters& p)
{
    // The fields follow the setter order in `FillParameters`. `std::to_string` gives a double six
    // decimals, so the interval 250.5 reads "250.500000".
    return std::to_string(p.ClientHandle) + " " + std::to_string(p.SamplingInterval) + " " + FilterText(p.Filter) +
           " " + std::to_string(p.QueueSize) + " " + std::to_string(p.DiscardOldest);
}

// Prints `n` ids space-separated in brackets: (2, {1, 2}) gives "[1 2]", and `n` of 0 gives "[]".
std::string Ids(ZibKx_Int32 n, const ZibKx_UInt32* ids)
{
    std::string text = "[";
    for (ZibKx_Int32 i = 0; i < n; ++i)
        text += (i ? " " : "") + std::to_string(ids[i]);
    return text + "]";
}

// Monitoring parameters: client handle 5, interval 250.5, queue 3,
// DiscardOldest `discard`, and a filter made by `filter` (if any).
void FillParameters(KxMonitoringParametersClass* p, bool discard,
                    const std::function<void(KxExtensionObjectClass*)>& filter)
{
    p->setClientHandle(5);
    p->setSamplingInterval(250.5);
    p->setQueueSize(3);
    p->setDiscardOldest(discard);
    // With no `filter` callback the parameters' filter is left as it is, and the server then sees
    // "none".
    if (filter) {
        // The callback writes into the object that `getFilter` returns. The expected text shows
        // those writes reaching `p`'s filter.
        auto f = own(p->getFilter());
        filter(f.get());
    }
}

void DataChange(KxExtensionObjectClass* e)
{
    KxDataChangeFilterClass f;
    // -1 is outside the enum's named values. The expected "change -1" shows that it reaches the
    // server as it was set.
    f.setTrigger(static_cast<KxDataChangeTrigger::DataChangeTrigger>(-1));
    f.setDeadbandType(static_cast<KxDeadbandType::DeadbandType>(2));
    f.setDeadbandValue(0.5);
    e->setDataChangeFilter(&f);
}

void Event(KxExtensionObjectClass* e)
{
    KxEventFilterClass f;
    // The two select clauses stay default. Only their count, the 2 in "event 2 1", is checked.
    own(f.getSelectClauses())->resize(2);
    auto elements = own(own(f.getWhereClause())->getElements());
    elements->resize(1);
    auto element = own(elements->at(0));
    // Arrives as "op6" in the expected text.
    element->setFilterOperator(KxFilterOperator::Like);
    auto operands = own(element->getFilterOperands());
    // Two operands of different kinds, so the printed "op6:592:601" shows each operand's type id
    // in order.
    operands->resize(2);
    KxElementOperandClass index;
    own(operands->at(0))->setElementOperand(&index);
    KxSimpleAttributeOperandClass simple;
    own(operands->at(1))->setSimpleAttributeOperand(&simple);
    e->setEventFilter(&f);
}

// Each handler turns one request kind into a line of text. Comparing the whole vector at the end
// checks both the field values and the order in which the five requests arrived.
TEST_F(MonitoredItemsSession, RequestsArriveInTheirFieldOrderUnchanged)
{
    std::vector<std::string> seen;
    // The handler gets the request as `void*` and casts it to the create request that this
    // registration receives.
    Capture(749, [&](void* r) {
        auto* c = static_cast<ZibKx_CreateMonitoredItemsRequest*>(r);
        std::string text = "create " + std::to_string(c->SubscriptionId) + " " + std::to_string(c->TimestampsToReturn) +
                           " " + std::to_string(c->NoOfItemsToCreate);
        for (ZibKx_Int32 i = 0; i < c->NoOfItemsToCreate; ++i) {
            const ZibKx_MonitoredItemCreateRequest& item = c->ItemsToCreate[i];
            text += " | " + std::to_string(item.ItemToMonitor.NodeId.Identifier.Numeric) + " " +
                    std::to_string(item.ItemToMonitor.AttributeId) + " " + std::to_string(item.MonitoringMode) + " " +
                    ParametersText(item.RequestedParameters);
        }
        seen.push_back(text);
    });
    Capture(761, [&](void* r) {
        auto* c = static_cast<ZibKx_ModifyMonitoredItemsRequest*>(r);
        std::string text = "modify " + std::to_string(c->SubscriptionId) + " " + std::to_string(c->TimestampsToReturn) +
                           " " + std::to_string(c->NoOfItemsToModify);
        for (ZibKx_Int32 i = 0; i < c->NoOfItemsToModify; ++i)
            text += " | " + std::to_string(c->ItemsToModify[i].MonitoredItemId) + " " +
                    ParametersText(c->ItemsToModify[i].RequestedParameters);
        seen.push_back(text);
    });
    Capture(767, [&](void* r) {
        auto* c = static_cast<ZibKx_SetMonitoringModeRequest*>(r);
        seen.push_back("mode " + std::to_string(c->SubscriptionId) + " " + std::to_string(c->MonitoringMode) + " " +
                       Ids(c->NoOfMonitoredItemIds, c->MonitoredItemIds));
    });
    Capture(773, [&](void* r) {
        auto* c = static_cast<ZibKx_SetTriggeringRequest*>(r);
        seen.push_back("trigger " + std::to_string(c->SubscriptionId) + " " + std::to_string(c->TriggeringItemId) +
                       " " + Ids(c->NoOfLinksToAdd, c->LinksToAdd) + " " + Ids(c->NoOfLinksToRemove, c->LinksToRemove));
    });

    KxCreateMonitoredItemsRequestClass create;
    create.setSubscriptionId(7);
    // Left as -1, and the expected text starts "create 7 -1".
    create.setTimestampsToReturn(static_cast<KxTimestampsToReturn::TimestampsToReturn>(-1));
    auto items = own(create.getItemsToCreate());
    items->resize(2);
    for (int i = 0; i < 2; ++i) {
        auto item = own(items->at(i));
        auto what = own(item->getItemToMonitor());
        // Items 0 and 1 monitor node 1001 and node 1002, with attribute 13 and attribute 12. Item
        // 0 gets mode -1 and item 1 gets mode 2.
        KxNodeIdClass node(1001 + i, 1);
        what->setNodeId(&node);
        what->setAttributeId(static_cast<KxAttribute::Attribute>(13 - i));
        item->setMonitoringMode(static_cast<KxMonitoringMode::MonitoringMode>(i == 0 ? -1 : 2));
        // Item 0 gets DiscardOldest true and a data-change filter, ending "3 1". Item 1 gets false
        // and an event filter, ending "3 0".
        FillParameters(own(item->getRequestedParameters()).get(), i == 0, i == 0 ? DataChange : Event);
    }
    KxCreateMonitoredItemsResponseClass created;
    EXPECT_EQ(Call(&KxSessionClass::createMonitoredItems, &create, &created), ZibKx_Good);

    KxModifyMonitoredItemsRequestClass modify;
    // `TimestampsToReturn` is not set on this request; the expected text shows 2 at the server.
    modify.setSubscriptionId(8);
    auto toModify = own(modify.getItemsToModify());
    toModify->resize(1);
    // The largest 32-bit id arrives whole as 4294967295.
    own(toModify->at(0))->setMonitoredItemId(4294967295u);
    FillParameters(own(own(toModify->at(0))->getRequestedParameters()).get(), false, nullptr);
    KxModifyMonitoredItemsResponseClass modified;
    EXPECT_EQ(Call(&KxSessionClass::modifyMonitoredItems, &modify, &modified), ZibKx_Good);

    KxSetMonitoringModeRequestClass mode;
    mode.setSubscriptionId(7);
    mode.setMonitoringMode(static_cast<KxMonitoringMode::MonitoringMode>(-1));
    auto ids = own(mode.getMonitoredItemIds());
    ids->resize(2);
    ids->setAt(0, 1);
    ids->setAt(1, 2);
    KxSetMonitoringModeResponseClass moded;
    EXPECT_EQ(Call(&KxSessionClass::setMonitoringMode, &mode, &moded), ZibKx_Good);
    // Shrinking the list through the same `ids` object changes the request already sent once. The
    // second call therefore sends subscription 7, mode -1 and an empty id list, expected as "mode
    // 7 -1 []".
    ids->resize(0);
    EXPECT_EQ(Call(&KxSessionClass::setMonitoringMode, &mode, &moded), ZibKx_Good);

    KxSetTriggeringRequestClass trigger;
    trigger.setSubscriptionId(7);
    trigger.setTriggeringItemId(1);
    auto add = own(trigger.getLinksToAdd());
    add->resize(2);
    add->setAt(0, 2);
    add->setAt(1, 3);
    auto remove = own(trigger.getLinksToRemove());
    remove->resize(1);
    remove->setAt(0, 4);
    KxSetTriggeringResponseClass triggered;
    EXPECT_EQ(Call(&KxSessionClass::setTriggering, &trigger, &triggered), ZibKx_Good);

    // Five entries, because `setMonitoringMode` was called twice.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "create 7 -1 2 | 1001 13 -1 5 250.500000 change -1 2 0.500000 3 1"
                        " | 1002 12 2 5 250.500000 event 2 1 op6:592:601 3 0",
                        "modify 8 2 1 | 4294967295 5 250.500000 none 3 0",
                        "mode 7 -1 [1 2]",
                        "mode 7 -1 []",
                        "trigger 7 1 [2 3] [4]",
                    }));
}

TEST_F(MonitoredItemsSession, AFilterThatHoldsItselfSendsNothingAndTheSessionWorksOn)
{
    // An event filter whose where-clause element holds the extension object
    // that carries the filter.
    KxExtensionObjectClass looped;
    KxEventFilterClass filter;
    auto elements = own(own(filter.getWhereClause())->getElements());
    elements->resize(1);
    auto operands = own(own(elements->at(0))->getFilterOperands());
    operands->resize(2);
    // Both operands hold `looped`, and `looped` is then given the filter that contains them. This
    // makes a cycle of references through the where-clause.
    operands->setAt(0, &looped);
    operands->setAt(1, &looped);
    looped.setEventFilter(&filter);

    KxCreateMonitoredItemsRequestClass create;
    auto items = own(create.getItemsToCreate());
    items->resize(3); // the C items before the looped one are freed again
    // Only the third item carries the looped filter. The first two are plain items that must still
    // be released when conversion fails.
    own(own(items->at(2))->getRequestedParameters())->setFilter(&looped);
    KxCreateMonitoredItemsResponseClass created;
    // Turning the cycle into request data fails with this code, and the call returns it.
    EXPECT_EQ(Call(&KxSessionClass::createMonitoredItems, &create, &created), ZibKx_BadEncodingLimitsExceeded);

    KxModifyMonitoredItemsRequestClass modify;
    auto toModify = own(modify.getItemsToModify());
    toModify->resize(2);
    // The looped filter again sits after a plain item, this time in a modify request.
    own(own(toModify->at(1))->getRequestedParameters())->setFilter(&looped);
    KxModifyMonitoredItemsResponseClass modified;
    EXPECT_EQ(Call(&KxSessionClass::modifyMonitoredItems, &modify, &modified), ZibKx_BadEncodingLimitsExceeded);
    // Neither failed call left a request at the server.
    EXPECT_TRUE(server->requests().empty());

    // The same session then creates items: an unknown subscription is a
    // ServiceFault of the engine.
    KxCreateMonitoredItemsRequestClass plain;
    own(plain.getItemsToCreate())->resize(1);
    // The call itself succeeds. The fault comes back in the response header's service result,
    // which the next line checks.
    EXPECT_EQ(Call(&KxSessionClass::createMonitoredItems, &plain, &created), ZibKx_Good);
    EXPECT_EQ(own(created.getResponseHeader())->privatePart()->ServiceResult->code(), 0x80280000u);
    // Exactly one request is recorded, the plain create, so the session still sends after the two
    // failures.
    EXPECT_EQ(server->requests().size(), 1u);

    operands->resize(0); // counted references cannot free a cycle: break it
}

} // namespace
