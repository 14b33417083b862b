// The subscription engine of the loopback test server: CreateSubscription,
// ModifySubscription, SetPublishingMode, Publish, Republish,
// TransferSubscriptions, DeleteSubscriptions and the monitored-item
// services (below), answered at once and deterministically (no timers, no lifetimes).
//
// Subscriptions get the ids 7, 8, ...; each has its queue of notification
// messages that the next publish calls send, numbered 1, 2, ... per
// subscription and held until acknowledged (Republish sends a held message
// again, unchanged). A publish with nothing queued is answered with a
// keep-alive of the lowest subscription; in the KeepAliveFirst mode (answers.h)
// the first publish that would send a subscription's first message sends a
// keep-alive of it instead, as a server may whose publishing cycle has not
// come round, and in the KeepAliveOnly mode every publish sends a keep-alive.
// Messages queued through Queue go to the first subscription
// created; before it exists they wait for it.
//
// Monitored items (CreateMonitoredItems, ModifyMonitoredItems,
// SetMonitoringMode, SetTriggering, DeleteMonitoredItems) watch the nodes
// that SetNodes names: the Value (13) or EventNotifier (12) attribute of a
// node it knows. Their ids are 1, 2, ... per engine. Creating Value items in
// Reporting mode, or switching them to it, queues one message with their
// current values for their subscription. An item with an EventFilter gets an
// EventFilterResult: Good per select clause and per where-clause element,
// and per operand Good for a decoded operand body, else
// BadFilterOperandInvalid; other items get no filter result.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include "zibkx_types_generated.h"
#include "zibkx_typeregistry.h"
}

namespace kxtest {

class SubscriptionEngine {
public:
    // Sends a response: it must be encoded before the call returns, since
    // the engine lends it held messages and deletes it afterwards.
    using Send = std::function<ZibKx_StatusCode(void* response, ZibKx_EncodeableType* type)>;

    SubscriptionEngine() = default;
    ~SubscriptionEngine();
    SubscriptionEngine(const SubscriptionEngine&) = delete;
    SubscriptionEngine& operator=(const SubscriptionEngine&) = delete;

    // Whether a node exists (`value` null) or its current value (`value` an
    // initialised Variant to fill); called with the engine's lock held.
    using Nodes = std::function<bool(const ZibKx_NodeId& node, ZibKx_Variant* value)>;
    void SetNodes(Nodes nodes);

    // True for the request type ids of the twelve services.
    static bool Answers(uint32_t requestTypeId);
    // Answers one request (a response, or a ServiceFault) through `send`;
    // the result of the send, or BadOutOfMemory when no answer could be made.
    ZibKx_StatusCode Answer(uint32_t requestTypeId, const void* request, const Send& send);

    // Takes a message over (`message` is left empty) and queues it for the
    // first subscription.
    void Queue(ZibKx_NotificationMessage* message);

    // One message from the text of a --notify option:
    //   datachange:<ClientHandle>=<double>[,<ClientHandle>=<double>]...
    //   event:<ClientHandle>=<text>
    //   status:<hexadecimal status code>
    // `message` must be initialised; false (and `message` empty) for a text
    // of another form.
    static bool ParseNotification(const std::string& text, ZibKx_NotificationMessage* message);

    // The ids of the subscriptions held, ascending.
    std::set<uint32_t> subscriptionIds();

private:
    // A node id kept by value; node() lends a C node id over it.
    struct NodeKey {
        uint16_t type = 0;
        uint16_t ns = 0;
        uint32_t numeric = 0;
        std::string bytes; // String or Opaque identifier
        ZibKx_Guid guid{};
        bool nullText = false;
        explicit NodeKey(const ZibKx_NodeId& id);
        ZibKx_NodeId node() const;
    };
    struct MonitoredItem {
        NodeKey node;
        uint32_t attributeId = 0;
        int32_t mode = 0;
        uint32_t clientHandle = 0;
    };
    struct Subscription {
        bool publishingEnabled = false;
        bool keptAliveFirst = false; // KeepAliveFirst: the keep-alive before its first message went out
        double publishingInterval = 0;
        uint32_t lifetimeCount = 0;
        uint32_t keepAliveCount = 0;
        uint32_t nextSequenceNumber = 1;
        std::deque<ZibKx_NotificationMessage> queued;
        std::map<uint32_t, ZibKx_NotificationMessage> held; // by sequence number
        std::map<uint32_t, MonitoredItem> monitoredItems;
    };

    static void Free(Subscription& s);
    ZibKx_StatusCode Fault(const void* request, ZibKx_StatusCode result, const Send& send);
    ZibKx_StatusCode CreateSubscription(const void* request, const Send& send);
    ZibKx_StatusCode ModifySubscription(const void* request, const Send& send);
    ZibKx_StatusCode SetPublishingMode(const void* request, const Send& send);
    ZibKx_StatusCode Publish(const void* request, const Send& send);
    ZibKx_StatusCode Republish(const void* request, const Send& send);
    ZibKx_StatusCode TransferSubscriptions(const void* request, const Send& send);
    ZibKx_StatusCode DeleteSubscriptions(const void* request, const Send& send);
    ZibKx_StatusCode DeleteMonitoredItems(const void* request, const Send& send);
    ZibKx_StatusCode CreateMonitoredItems(const void* request, const Send& send);
    ZibKx_StatusCode ModifyMonitoredItems(const void* request, const Send& send);
    ZibKx_StatusCode SetMonitoringMode(const void* request, const Send& send);
    ZibKx_StatusCode SetTriggering(const void* request, const Send& send);
    // Queues one message with the values of `items` (of `s`) that report.
    void QueueValues(Subscription& s, const std::vector<uint32_t>& items);

    std::mutex mutex_;
    std::map<uint32_t, Subscription> subscriptions_;
    Nodes nodes_;
    uint32_t nextId_ = 7;
    uint32_t nextItemId_ = 1;
    uint32_t firstId_ = 0;                          // the first subscription created; 0 before
    std::deque<ZibKx_NotificationMessage> waiting_; // queued before it
};

} // namespace kxtest
