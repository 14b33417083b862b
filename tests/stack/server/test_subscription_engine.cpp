// The subscription engine of the loopback test server, driven with C
// requests; each answer is read the moment the engine sends it.
#include <gtest/gtest.h>

#include <vector>

#include "support/stack_fixture.h"
#include "subscription_services.h"

namespace {

// Evaluated during static initialization, so kxtest::UseStack runs before any test in this file
// starts.
static const bool registered = kxtest::UseStack();

// What one answer carried.
struct Answer {
    uint32_t typeId = 0;
    ZibKx_StatusCode serviceResult = 0;
    uint32_t requestHandle = 0;
    uint32_t subscriptionId = 0;
    double interval = 0;
    uint32_t lifetime = 0, keepAlive = 0;
    std::vector<ZibKx_StatusCode> results;
    std::vector<uint32_t> available;
    std::vector<std::vector<uint32_t>> transferred;
    bool more = false;
    uint32_t sequence = 0;
    uint64_t publishTime = 0;
    std::vector<uint32_t> bodies; // the body type ids of the notification data
};

// Copies the sequence number and publish time, plus the body type id of each notification. A body
// with no type is recorded as 0.
void ReadMessage(const ZibKx_NotificationMessage& m, Answer* a)
{
    a->sequence = m.SequenceNumber;
    // The 64-bit time is rebuilt from its halves; for example, High 1 and Low 2 give 0x100000002.
    a->publishTime = (uint64_t(m.PublishTime.High) << 32) | m.PublishTime.Low;
    for (ZibKx_Int32 i = 0; i < m.NoOfNotificationData; ++i) {
        const ZibKx_ExtensionObject& e = m.NotificationData[i];
        a->bodies.push_back(e.Body.Object.Type ? e.Body.Object.Type->TypeId : 0);
    }
}

// Each test gets a new engine. handle starts at 100, so the first call made through Call carries
// 101.
class SubscriptionEngine : public ::testing::Test {
protected:
    kxtest::SubscriptionEngine engine;
    uint32_t handle = 100;

    // Call stamps a new request handle and passes the request to the engine. It copies fields out
    // of the response inside the callback, chosen by the response type id. The callback must run
    // before Answer returns, or a stays empty and the handle check fails.
    Answer Call(uint32_t typeId, void* request)
    {
        // This cast relies on each request struct beginning with its RequestHeader. The same holds
        // for responses and their ResponseHeader below.
        static_cast<ZibKx_RequestHeader*>(request)->RequestHandle = ++handle;
        Answer a;
        EXPECT_EQ(
            engine.Answer(typeId, request,
                          [&](void* response, ZibKx_EncodeableType* type) {
                              a.typeId = type->TypeId;
                              a.serviceResult = static_cast<ZibKx_ResponseHeader*>(response)->ServiceResult;
                              a.requestHandle = static_cast<ZibKx_ResponseHeader*>(response)->RequestHandle;
                              switch (type->TypeId) {
                              case 788: {
                                  auto* r = static_cast<ZibKx_CreateSubscriptionResponse*>(response);
                                  a.subscriptionId = r->SubscriptionId;
                                  a.interval = r->RevisedPublishingInterval;
                                  a.lifetime = r->RevisedLifetimeCount;
                                  a.keepAlive = r->RevisedMaxKeepAliveCount;
                                  break;
                              }
                              case 794: {
                                  auto* r = static_cast<ZibKx_ModifySubscriptionResponse*>(response);
                                  a.interval = r->RevisedPublishingInterval;
                                  a.lifetime = r->RevisedLifetimeCount;
                                  a.keepAlive = r->RevisedMaxKeepAliveCount;
                                  break;
                              }
                              case 800:
                              case 848:
                              case 782: {
                                  // The three share the layout header, results, diagnostics.
                                  auto* r = static_cast<ZibKx_DeleteSubscriptionsResponse*>(response);
                                  a.results.assign(r->Results, r->Results + r->NoOfResults);
                                  break;
                              }
                              // Each result adds one status and one list of available sequence
                              // numbers, so results and transferred always have the same length.
                              case 842: {
                                  auto* r = static_cast<ZibKx_TransferSubscriptionsResponse*>(response);
                                  for (ZibKx_Int32 i = 0; i < r->NoOfResults; ++i) {
                                      a.results.push_back(r->Results[i].StatusCode);
                                      const ZibKx_TransferResult& t = r->Results[i];
                                      a.transferred.emplace_back(t.AvailableSequenceNumbers,
                                                                 t.AvailableSequenceNumbers +
                                                                     t.NoOfAvailableSequenceNumbers);
                                  }
                                  break;
                              }
                              case 827: {
                                  auto* r = static_cast<ZibKx_PublishResponse*>(response);
                                  a.subscriptionId = r->SubscriptionId;
                                  a.available.assign(r->AvailableSequenceNumbers,
                                                     r->AvailableSequenceNumbers + r->NoOfAvailableSequenceNumbers);
                                  // The flag is stored as a bool, so any nonzero MoreNotifications
                                  // reads as true.
                                  a.more = r->MoreNotifications != 0;
                                  a.results.assign(r->Results, r->Results + r->NoOfResults);
                                  ReadMessage(r->NotificationMessage, &a);
                                  break;
                              }
                              case 833:
                                  ReadMessage(static_cast<ZibKx_RepublishResponse*>(response)->NotificationMessage, &a);
                                  break;
                              // Other types, such as the ServiceFault 395, record only the
                              // header's type, result and handle.
                              default: break;
                              }
                              return ZibKx_Good;
                          }),
            ZibKx_Good);
        // Checks that the engine echoes the handle stamped above into the response.
        EXPECT_EQ(a.requestHandle, handle);
        return a;
    }

    // Sends a default create request with only PublishingEnabled set. If the engine answers with a
    // fault, subscriptionId keeps its default and 0 is returned.
    uint32_t Create(bool enabled)
    {
        ZibKx_CreateSubscriptionRequest r;
        ZibKx_CreateSubscriptionRequest_Initialize(&r);
        r.PublishingEnabled = enabled;
        const Answer a = Call(785, &r);
        return a.subscriptionId;
    }

    // Publish with (subscription, sequence) acknowledgements.
    Answer Publish(std::vector<std::pair<uint32_t, uint32_t>> acks = {})
    {
        // The request points into c, and c lives until Call returns.
        std::vector<ZibKx_SubscriptionAcknowledgement> c(acks.size());
        for (size_t i = 0; i < acks.size(); ++i) {
            c[i].SubscriptionId = acks[i].first;
            c[i].SequenceNumber = acks[i].second;
        }
        ZibKx_PublishRequest r;
        ZibKx_PublishRequest_Initialize(&r);
        r.NoOfSubscriptionAcknowledgements = static_cast<ZibKx_Int32>(c.size());
        // An empty list is sent as a count of 0 with a null pointer.
        r.SubscriptionAcknowledgements = c.empty() ? nullptr : c.data();
        const Answer a = Call(824, &r);
        return a;
    }

    Answer Republish(uint32_t subscription, uint32_t sequence)
    {
        ZibKx_RepublishRequest r;
        ZibKx_RepublishRequest_Initialize(&r);
        r.SubscriptionId = subscription;
        r.RetransmitSequenceNumber = sequence;
        return Call(830, &r);
    }

    // SetPublishingMode 797, TransferSubscriptions 839, DeleteSubscriptions 845.
    Answer WithIds(uint32_t typeId, std::vector<uint32_t> ids, bool flag = false)
    {
        ZibKx_TransferSubscriptionsRequest t;
        ZibKx_SetPublishingModeRequest p;
        ZibKx_DeleteSubscriptionsRequest d;
        const auto n = static_cast<ZibKx_Int32>(ids.size());
        if (typeId == 797) {
            ZibKx_SetPublishingModeRequest_Initialize(&p);
            p.PublishingEnabled = flag;
            p.NoOfSubscriptionIds = n;
            p.SubscriptionIds = ids.data();
            return Call(typeId, &p);
        }
        if (typeId == 839) {
            ZibKx_TransferSubscriptionsRequest_Initialize(&t);
            t.NoOfSubscriptionIds = n;
            t.SubscriptionIds = ids.data();
            return Call(typeId, &t);
        }
        ZibKx_DeleteSubscriptionsRequest_Initialize(&d);
        d.NoOfSubscriptionIds = n;
        d.SubscriptionIds = ids.data();
        return Call(typeId, &d);
    }

    // Parses text into a notification message and queues it. The checks below expect the engine to
    // take the notification data, leaving m with no data, so nothing here frees it.
    void Queue(const std::string& text)
    {
        ZibKx_NotificationMessage m;
        ZibKx_NotificationMessage_Initialize(&m);
        ASSERT_TRUE(kxtest::SubscriptionEngine::ParseNotification(text, &m)) << text;
        engine.Queue(&m);
        EXPECT_EQ(m.NoOfNotificationData, 0);
        EXPECT_EQ(m.NotificationData, nullptr);
    }
};

const ZibKx_StatusCode kBadSubscriptionIdInvalid = 0x80280000u;
const ZibKx_StatusCode kBadSequenceNumberUnknown = 0x807A0000u;

TEST_F(SubscriptionEngine, SubscriptionsAreNumberedFromSevenWithTheRevisedValues)
{
    ZibKx_CreateSubscriptionRequest r;
    ZibKx_CreateSubscriptionRequest_Initialize(&r);
    r.RequestedPublishingInterval = 250.5;
    r.RequestedLifetimeCount = 3;
    // On create, an interval of 250.5 and a lifetime of 3 come back revised to 1000 and 30, with a
    // keep-alive count of 10. The same interval sent by the modify at 676 is kept as asked.
    const Answer first = Call(785, &r);
    EXPECT_EQ(first.typeId, 788u);
    EXPECT_EQ(first.subscriptionId, 7u);
    EXPECT_EQ(first.interval, 1000);
    EXPECT_EQ(first.lifetime, 30u);
    EXPECT_EQ(first.keepAlive, 10u);
    EXPECT_EQ(Create(true), 8u);
    EXPECT_EQ(engine.subscriptionIds(), (std::set<uint32_t>{7, 8}));

    ZibKx_ModifySubscriptionRequest m;
    ZibKx_ModifySubscriptionRequest_Initialize(&m);
    m.SubscriptionId = 8;
    m.RequestedPublishingInterval = 250.5;
    m.RequestedLifetimeCount = 60;
    m.RequestedMaxKeepAliveCount = 20;
    const Answer modified = Call(791, &m);
    EXPECT_EQ(modified.typeId, 794u);
    EXPECT_EQ(modified.interval, 250.5);
    EXPECT_EQ(modified.lifetime, 60u);
    EXPECT_EQ(modified.keepAlive, 20u);
}

TEST_F(SubscriptionEngine, UnknownSubscriptionsAndMessagesAreServiceFaults)
{
    const Answer noSubscription = Publish();
    // A Publish with no subscription yet is answered as a ServiceFault 395 carrying its own code.
    EXPECT_EQ(noSubscription.typeId, 395u);
    EXPECT_EQ(noSubscription.serviceResult, 0x80790000u);
    Create(true);

    ZibKx_ModifySubscriptionRequest m;
    ZibKx_ModifySubscriptionRequest_Initialize(&m);
    m.SubscriptionId = 99;
    ZibKx_DeleteMonitoredItemsRequest d;
    ZibKx_DeleteMonitoredItemsRequest_Initialize(&d);
    d.SubscriptionId = 99;
    // The array elements are built in order, so the four Calls run as listed and take handles 103
    // to 106 after the create's 102.
    struct Case {
        const char* what;
        Answer answer;
        ZibKx_StatusCode expected;
    } cases[] = {
        {"modify", Call(791, &m), kBadSubscriptionIdInvalid},
        {"delete items", Call(779, &d), kBadSubscriptionIdInvalid},
        {"republish of another subscription", Republish(99, 1), kBadSubscriptionIdInvalid},
        {"republish of a message never sent", Republish(7, 1), 0x807B0000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer.typeId, 395u) << c.what;
        EXPECT_EQ(c.answer.serviceResult, c.expected) << c.what;
    }
}

TEST_F(SubscriptionEngine, PublishSendsQueuedMessagesInOrderHoldsThemAndKeepsAlive)
{
    Queue("datachange:1=2.5,2=-1");
    Queue("event:3=overheated");
    Queue("status:80000000");
    // The three messages, queued before any subscription existed, all go out on this first one in
    // queue order.
    const uint32_t id = Create(true); // the three wait for the first subscription

    const Answer first = Publish();
    EXPECT_EQ(first.subscriptionId, id);
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_NE(first.publishTime, 0);
    // Each Publish sends one queued message. Its body comes from the text's kind: datachange gives
    // 809, event gives 914 and status gives 818. more stays true while any message is still
    // queued.
    EXPECT_EQ(first.bodies, std::vector<uint32_t>{809});
    EXPECT_TRUE(first.more);
    EXPECT_EQ(first.available, std::vector<uint32_t>{1});
    EXPECT_TRUE(first.results.empty());

    // The first ack of 1 is Good and releases it. The repeated ack finds 1 already gone, and
    // subscription 99 does not exist. That leaves only 2 held after this answer's message.
    const Answer second = Publish({{id, 1}, {id, 1}, {99, 1}});
    EXPECT_EQ(second.results,
              (std::vector<ZibKx_StatusCode>{ZibKx_Good, kBadSequenceNumberUnknown, kBadSubscriptionIdInvalid}));
    EXPECT_EQ(second.sequence, 2u);
    EXPECT_EQ(second.bodies, std::vector<uint32_t>{914});
    EXPECT_EQ(second.available, std::vector<uint32_t>{2});

    const Answer third = Publish();
    EXPECT_EQ(third.bodies, std::vector<uint32_t>{818});
    EXPECT_FALSE(third.more);
    EXPECT_EQ(third.available, (std::vector<uint32_t>{2, 3}));

    // Nothing queued: a keep-alive with the next number, nothing held.
    const Answer keepAlive = Publish();
    // A keep-alive carries the next number, 4, but is not held. The following keep-alive at 745
    // reports 4 again, so the number is not used up.
    EXPECT_EQ(keepAlive.sequence, 4u);
    EXPECT_TRUE(keepAlive.bodies.empty());
    EXPECT_EQ(keepAlive.available, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(Publish().sequence, 4u);

    // Republish sends the held message unchanged.
    const Answer again = Republish(id, 2);
    EXPECT_EQ(again.typeId, 833u);
    EXPECT_EQ(again.sequence, 2u);
    // The republished message keeps the original publish time, not a new one.
    EXPECT_EQ(again.publishTime, second.publishTime);
    EXPECT_EQ(again.bodies, std::vector<uint32_t>{914});
}

TEST_F(SubscriptionEngine, PublishingModeTransferAndDeletionWorkPerId)
{
    Queue("status:0");
    const uint32_t first = Create(true);
    const uint32_t second = Create(true);
    EXPECT_EQ(WithIds(797, {first, 99}, false).results,
              (std::vector<ZibKx_StatusCode>{ZibKx_Good, kBadSubscriptionIdInvalid}));
    // Publishing disabled: the queued message stays, a keep-alive of the lowest id goes.
    Answer a = Publish();
    // With first disabled, the keep-alive still comes from it, even though second is enabled and
    // has a higher id.
    EXPECT_EQ(a.subscriptionId, first);
    EXPECT_TRUE(a.bodies.empty());
    EXPECT_EQ(WithIds(797, {first}, true).results, std::vector<ZibKx_StatusCode>{ZibKx_Good});
    a = Publish();
    EXPECT_EQ(a.sequence, 1u);
    EXPECT_EQ(a.bodies, std::vector<uint32_t>{818});

    // first still holds message 1 because it was never acknowledged. second holds nothing, and 99
    // fails but still adds an empty list.
    const Answer transfer = WithIds(839, {first, second, 99});
    EXPECT_EQ(transfer.results, (std::vector<ZibKx_StatusCode>{ZibKx_Good, ZibKx_Good, kBadSubscriptionIdInvalid}));
    EXPECT_EQ(transfer.transferred, (std::vector<std::vector<uint32_t>>{{1}, {}, {}}));
    // The same id appears twice in one delete: the first deletes it, and the second finds it gone.
    EXPECT_EQ(WithIds(845, {first, first}).results,
              (std::vector<ZibKx_StatusCode>{ZibKx_Good, kBadSubscriptionIdInvalid}));
    EXPECT_EQ(WithIds(839, {first}).results, std::vector<ZibKx_StatusCode>{kBadSubscriptionIdInvalid});
    // After the delete, only second is left to answer the Publish.
    EXPECT_EQ(Publish().subscriptionId, second);

    ZibKx_DeleteMonitoredItemsRequest d;
    ZibKx_DeleteMonitoredItemsRequest_Initialize(&d);
    uint32_t items[] = {1, 2};
    d.SubscriptionId = second;
    d.NoOfMonitoredItemIds = 2;
    d.MonitoredItemIds = items;
    // No monitored items were ever created, so each requested item id gets the same bad code.
    EXPECT_EQ(Call(779, &d).results, (std::vector<ZibKx_StatusCode>{0x80420000u, 0x80420000u}));
}

TEST(SubscriptionEngineNotifications, TextsOfOtherFormsAreRefused)
{
    // Refused texts include a missing or empty list, a non-numeric key, a trailing comma, a
    // negative key, the key 4294967296 (one past the 32-bit range), a value with trailing
    // characters, a status wider than 32 bits, and the unknown kind alarm.
    for (const char* text : {"", "datachange", "datachange:", "datachange:1", "datachange:x=1", "datachange:1=2,",
                             "datachange:-1=2", "datachange:4294967296=1", "datachange:1=2x", "event:1", "event:=a",
                             "status:", "status:xyz", "status:1FFFFFFFF", "alarm:1=2"}) {
        ZibKx_NotificationMessage m;
        ZibKx_NotificationMessage_Initialize(&m);
        EXPECT_FALSE(kxtest::SubscriptionEngine::ParseNotification(text, &m)) << text;
        // A refusal leaves the message with no notification data.
        EXPECT_EQ(m.NotificationData, nullptr) << text;
    }
    ZibKx_NotificationMessage m;
    ZibKx_NotificationMessage_Initialize(&m);
    // The boundary handles 4294967295 and 0 are accepted, and so is the value 1e300.
    ASSERT_TRUE(kxtest::SubscriptionEngine::ParseNotification("datachange:4294967295=1e300,0=0", &m));
    auto* body = static_cast<ZibKx_DataChangeNotification*>(m.NotificationData[0].Body.Object.Object);
    ASSERT_EQ(body->NoOfMonitoredItems, 2);
    EXPECT_EQ(body->MonitoredItems[0].ClientHandle, 4294967295u);
    EXPECT_EQ(body->MonitoredItems[0].Value.Value.Value.Double, 1e300);
    // An item's status defaults to Good and its source timestamp to zero.
    EXPECT_EQ(body->MonitoredItems[0].Value.StatusCode, ZibKx_Good);
    EXPECT_EQ(body->MonitoredItems[0].Value.SourceTimestamp.Low | body->MonitoredItems[0].Value.SourceTimestamp.High,
              0u);
    // Clears the message before it is parsed into again.
    ZibKx_NotificationMessage_Clear(&m);
    // An event with empty text after its number is accepted, while "event:=a", which lacks the
    // number, is refused.
    ASSERT_TRUE(kxtest::SubscriptionEngine::ParseNotification("event:5=", &m));
    ZibKx_NotificationMessage_Clear(&m);
}

} // namespace
