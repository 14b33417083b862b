// The subscription engine of the loopback test server: CreateSubscription,
// ModifySubscription, SetPublishingMode, Publish, Republish,
// TransferSubscriptions, DeleteSubscriptions and DeleteMonitoredItems,
// answered at once and deterministically (no timers, no lifetimes).
//
// Subscriptions get the ids 7, 8, ...; each has its queue of notification
// messages that the next publish calls send, numbered 1, 2, ... per
// subscription and held until acknowledged (Republish sends a held message
// again, unchanged). A publish with nothing queued is answered with a
// keep-alive of the lowest subscription. Messages queued through Queue go to
// the first subscription created; before it exists they wait for it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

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

    // True for the request type ids of the eight services.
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
    struct Subscription {
        bool publishingEnabled = false;
        double publishingInterval = 0;
        uint32_t lifetimeCount = 0;
        uint32_t keepAliveCount = 0;
        uint32_t nextSequenceNumber = 1;
        std::deque<ZibKx_NotificationMessage> queued;
        std::map<uint32_t, ZibKx_NotificationMessage> held; // by sequence number
        std::set<uint32_t> monitoredItems;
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

    std::mutex mutex_;
    std::map<uint32_t, Subscription> subscriptions_;
    uint32_t nextId_ = 7;
    uint32_t firstId_ = 0; // the first subscription created; 0 before
    std::deque<ZibKx_NotificationMessage> waiting_; // queued before it
};

} // namespace kxtest
