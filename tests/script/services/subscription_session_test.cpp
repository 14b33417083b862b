// The session's subscription slots against the loopback test server: what
// arrives at the server (a handler reads each request), what a failed
// conversion sends (nothing), and the engine's answers taken over.
#include "session_server_fixture.h"

#include <functional>
#include <vector>

#include "stack/support/failing_allocator.h"

namespace {

static const bool registered = kxtest::UseServices();

class SubscriptionSession : public kxtest::SessionServerTest {};

TEST_F(SubscriptionSession, RequestsArriveInTheirFieldOrderUnchanged)
{
    // seen gets one line per decoded request. Each handler appends before it answers, and Call
    // waits for the answer, so the order of the lines is the order of the calls below.
    std::vector<std::string> seen;
    // Each Capture ties a handler to one type id, and the handler casts the decoded request to the
    // struct it expects, so the id and the cast must change together. Only the fields written into
    // the line are checked.
    Capture(785, [&](void* r) {
        auto* c = static_cast<ZibKx_CreateSubscriptionRequest*>(r);
        // std::to_string prints a double with six decimals, so 250.5 shows as "250.500000". A
        // Boolean field prints as the integer value of its byte, 0 or 1.
        seen.push_back("create " + std::to_string(c->RequestedPublishingInterval) + " " +
                       std::to_string(c->RequestedLifetimeCount) + " " + std::to_string(c->RequestedMaxKeepAliveCount) +
                       " " + std::to_string(c->MaxNotificationsPerPublish) + " " +
                       std::to_string(c->PublishingEnabled) + " " + std::to_string(c->Priority));
    });
    Capture(791, [&](void* r) {
        auto* c = static_cast<ZibKx_ModifySubscriptionRequest*>(r);
        seen.push_back("modify " + std::to_string(c->SubscriptionId) + " " +
                       std::to_string(c->RequestedPublishingInterval) + " " +
                       std::to_string(c->RequestedLifetimeCount) + " " + std::to_string(c->RequestedMaxKeepAliveCount) +
                       " " + std::to_string(c->MaxNotificationsPerPublish) + " " + std::to_string(c->Priority));
    });
    Capture(797, [&](void* r) {
        auto* c = static_cast<ZibKx_SetPublishingModeRequest*>(r);
        std::string ids;
        // Ids are joined in index order from NoOfSubscriptionIds. An empty array adds nothing,
        // leaving just "mode 1".
        for (int i = 0; i < c->NoOfSubscriptionIds; ++i)
            ids += " " + std::to_string(c->SubscriptionIds[i]);
        seen.push_back("mode " + std::to_string(c->PublishingEnabled) + ids);
    });
    // Only the number of acknowledgements is recorded; a default publish request carries none,
    // hence "publish 0".
    Capture(824, [&](void* r) {
        seen.push_back("publish " +
                       std::to_string(static_cast<ZibKx_PublishRequest*>(r)->NoOfSubscriptionAcknowledgements));
    });
    Capture(839, [&](void* r) {
        auto* c = static_cast<ZibKx_TransferSubscriptionsRequest*>(r);
        seen.push_back("transfer " + std::to_string(c->NoOfSubscriptionIds) + " " +
                       std::to_string(c->SendInitialValues));
    });
    Capture(779, [&](void* r) {
        auto* c = static_cast<ZibKx_DeleteMonitoredItemsRequest*>(r);
        seen.push_back("items " + std::to_string(c->SubscriptionId) + " " + std::to_string(c->NoOfMonitoredItemIds));
    });

    // Priority 255 is the largest byte value, so the expected "… 1 255" shows it arrives without
    // wrapping.
    KxCreateSubscriptionRequestClass create;
    create.setRequestedPublishingInterval(250.5);
    create.setRequestedLifetimeCount(3);
    create.setRequestedMaxKeepAliveCount(4);
    create.setMaxNotificationsPerPublish(5);
    create.setPublishingEnabled(true);
    create.setPriority(255);
    KxCreateSubscriptionResponseClass created;
    // The member-pointer overload of Call fills the request header (timeout hint 5000) and then
    // runs the slot on a thread of its own.
    EXPECT_EQ(Call(&KxSessionClass::createSubscription, &create, &created), ZibKx_Good);

    // A Boolean read from a stream as the byte 2 still goes out as 1.
    ZibKx_ModifySubscriptionRequest c;
    // Initialize first gives every field not set below its default value before the wrapper reads
    // the struct.
    ZibKx_ModifySubscriptionRequest_Initialize(&c);
    // 4294967295 is the largest 32-bit unsigned value; the expected "modify 4294967295" shows no
    // sign or width is lost on the way.
    c.SubscriptionId = 4294967295u;
    c.RequestedPublishingInterval = 250.5;
    c.RequestedLifetimeCount = 3;
    c.RequestedMaxKeepAliveCount = 4;
    c.MaxNotificationsPerPublish = 5;
    c.Priority = 255;
    // The wrapper is built from the C struct, so the values above reach the server only if this
    // constructor reads every field.
    KxModifySubscriptionRequestClass modify(&c);
    KxModifySubscriptionResponseClass modified;
    EXPECT_EQ(Call(&KxSessionClass::modifySubscription, &modify, &modified), ZibKx_Good);

    ZibKx_SetPublishingModeRequest m;
    ZibKx_SetPublishingModeRequest_Initialize(&m);
    // The expected line is "mode 1 7 8": the byte 2 set here leaves the client as 1, and the ids
    // follow it.
    m.PublishingEnabled = 2;
    KxSetPublishingModeRequestClass mode(&m);
    // The getter hands over a new object that the caller owns. The expected "7 8" shows that
    // resize and setAt act on the request's own array.
    auto ids = std::unique_ptr<KxUInt32sClass>(mode.getSubscriptionIds());
    ids->resize(2);
    ids->setAt(0, 7);
    ids->setAt(1, 8);
    KxSetPublishingModeResponseClass moded;
    EXPECT_EQ(Call(&KxSessionClass::setPublishingMode, &mode, &moded), ZibKx_Good);

    KxPublishRequestClass publish;
    KxPublishResponseClass published;
    EXPECT_EQ(Call(&KxSessionClass::publish, &publish, &published), ZibKx_Good);

    // A default transfer request has no ids and SendInitialValues false, which gives "transfer 0
    // 0".
    KxTransferSubscriptionsRequestClass transfer;
    KxTransferSubscriptionsResponseClass transferred;
    EXPECT_EQ(Call(&KxSessionClass::transferSubscriptions, &transfer, &transferred), ZibKx_Good);

    KxDeleteMonitoredItemsRequestClass items;
    items.setSubscriptionId(7);
    KxDeleteMonitoredItemsResponseClass deleted;
    EXPECT_EQ(Call(&KxSessionClass::deleteMonitoredItems, &items, &deleted), ZibKx_Good);

    // One entry per call in call order; a missing or extra request, or one out of order, fails
    // this comparison.
    EXPECT_EQ(seen, (std::vector<std::string>{"create 250.500000 3 4 5 1 255", "modify 4294967295 250.500000 3 4 5 255",
                                              "mode 1 7 8", "publish 0", "transfer 0 0", "items 7 0"}));
}

TEST_F(SubscriptionSession, AConversionThatFailsSendsNothing)
{
    KxSetPublishingModeRequestClass request;
    // Three ids give the request an array that the conversion has to allocate.
    std::unique_ptr<KxUInt32sClass>(request.getSubscriptionIds())->resize(3);
    KxSetPublishingModeResponseClass response;
    // The header is filled before the failing allocator exists, so none of its allocations are the
    // one counted.
    std::unique_ptr<KxRequestHeaderClass> header(request.getRequestHeader());
    session->buildRequestHeader(header.get());
    header->setTimeoutHint(5000);
    {
        // The first allocation of the call is the request's conversion.
        kxtest::FailingAllocator allocator(1);
        std::unique_ptr<KxStatusCodeClass> status(session->setPublishingMode(&request, &response));
        EXPECT_EQ(status->code(), ZibKx_BadOutOfMemory);
        // Failed shows that the allocator really refused an allocation, so the BadOutOfMemory
        // above comes from it and not from some other check.
        EXPECT_TRUE(allocator.Failed());
    }
    // The conversion failed before sending, so no request at all reached the server.
    EXPECT_TRUE(server->requests().empty());

    // A request that holds itself (its header's additional header carries a
    // notification whose value is that header again) is refused as the
    // encoder would refuse it, and nothing is sent.
    KxDeleteSubscriptionsRequestClass cyclic;
    std::unique_ptr<KxRequestHeaderClass> cyclicHeader(cyclic.getRequestHeader());
    // additional is the extension object held inside the request's header; the steps below put
    // that same object back inside its own body.
    std::unique_ptr<KxExtensionObjectClass> additional(cyclicHeader->getAdditionalHeader());
    KxMonitoredItemNotificationClass item;
    KxVariantClass variant;
    variant.setExtensionObject(additional.get());
    std::unique_ptr<KxDataValueClass>(item.getValue())->setValue(&variant);
    KxDataChangeNotificationClass body;
    std::unique_ptr<KxMonitoredItemNotificationsClass> items(body.getMonitoredItems());
    items->resize(1);
    items->setAt(0, &item);
    additional->setDataChangeNotification(&body);
    KxDeleteSubscriptionsResponseClass cyclicResponse;
    // The call must return BadEncodingLimitsExceeded rather than recurse without end, and the next
    // line checks that nothing was sent.
    EXPECT_EQ(Call(&KxSessionClass::deleteSubscriptions, &cyclic, &cyclicResponse), ZibKx_BadEncodingLimitsExceeded);
    EXPECT_TRUE(server->requests().empty());
    items->resize(0); // counted references cannot free a cycle: break it
}

TEST_F(SubscriptionSession, TheEngineAnswersThroughTheSlots)
{
    ZibKx_NotificationMessage message;
    ZibKx_NotificationMessage_Initialize(&message);
    // The text form gives one data change with ClientHandle 4294967295 and value 2.5, which the
    // string check below expects back.
    ASSERT_TRUE(kxtest::SubscriptionEngine::ParseNotification("datachange:4294967295=2.5", &message));
    // The message is queued before any subscription exists, so the first publish below is answered
    // with it.
    server->QueueNotification(&message);

    KxCreateSubscriptionRequestClass create;
    create.setPublishingEnabled(true);
    KxCreateSubscriptionResponseClass created;
    ASSERT_EQ(Call(&KxSessionClass::createSubscription, &create, &created), ZibKx_Good);
    // 7 and 1000 are what the test server's engine returns, not values the request asked for.
    EXPECT_EQ(created.getSubscriptionId(), 7u);
    EXPECT_EQ(created.getRevisedPublishingInterval(), 1000);

    KxPublishRequestClass publish;
    KxPublishResponseClass published;
    ASSERT_EQ(Call(&KxSessionClass::publish, &publish, &published), ZibKx_Good);
    std::unique_ptr<KxNotificationMessageClass> received(published.getNotificationMessage());
    // Sequence number 1 belongs to the first queued message, so a republish of number 2 asks for
    // one that was never sent.
    EXPECT_EQ(received->getSequenceNumber(), 1u);
    std::unique_ptr<KxExtensionObjectsClass> data(received->getNotificationData());
    ASSERT_EQ(data->length(), 1);
    std::unique_ptr<KxDataChangeNotificationClass> change(
        std::unique_ptr<KxExtensionObjectClass>(data->at(0))->toDataChangeNotification());
    ASSERT_TRUE(change);
    EXPECT_TRUE(change->toString().startsWith(QStringLiteral("MonitoredItems: Size: 1 [0] = ClientHandle: 4294967295, "
                                                             "Value: Value: 2.5, StatusCode: Good")));

    KxRepublishRequestClass republish;
    republish.setSubscriptionId(7);
    republish.setRetransmitSequenceNumber(2);
    KxRepublishResponseClass republished;
    // The slot itself returns Good; the engine's refusal arrives only as the service result inside
    // the response header.
    ASSERT_EQ(Call(&KxSessionClass::republish, &republish, &republished), ZibKx_Good);
    EXPECT_EQ(std::unique_ptr<KxStatusCodeClass>(
                  std::unique_ptr<KxResponseHeaderClass>(republished.getResponseHeader())->getServiceResult())
                  ->code(),
              0x807B0000u);
}

// The request and response checks of modifySubscription log under the
// misspelt source; the channel check under the slot's own.
TEST_F(SubscriptionSession, ModifySubscriptionLogsItsChecksUnderTwoSources)
{
    // The log is cleared so the comparison sees only the three lines written by this test.
    kxtest::Log().clear();
    KxModifySubscriptionRequestClass request;
    KxModifySubscriptionResponseClass response;
    // The three calls pass a null request, a null response, and a session with no channel; each
    // returned status is owned and dropped at once.
    std::unique_ptr<KxStatusCodeClass>(session->modifySubscription(nullptr, &response));
    std::unique_ptr<KxStatusCodeClass>(session->modifySubscription(&request, nullptr));
    std::unique_ptr<KxStatusCodeClass>(KxSessionClass().modifySubscription(&request, &response));
    EXPECT_EQ(kxtest::Log().lines(100), QStringList()
                                            << "100 KxSession::modifiySubscription(): Invalid parameter Request"
                                            << "100 KxSession::modifiySubscription(): Invalid parameter Response"
                                            << "100 KxSession::modifySubscription(): Invalid parameter Channel");
    // None of the three calls passed its checks, so nothing reached the server.
    EXPECT_TRUE(server->requests().empty());
}

} // namespace
