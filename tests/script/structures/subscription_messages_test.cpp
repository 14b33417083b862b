// The subscription messages and notifications: the texts and stream forms
// their tables give (doubles in 32 bits, Booleans that keep their byte), the
// take-over of received responses in place, the transfer results' C form,
// the three notification bodies of extension objects, and values that hold
// themselves.
#include "script/support/script_fixture.h"

#include "kxapplicationtypes.h"
#include "kxstructures_generated.h"

#include <cmath>
#include <limits>
#include <memory>

namespace {

static const bool kUsesQt = kxtest::UseQt();

template <class T>
std::unique_ptr<T> own(T* p)
{
    return std::unique_ptr<T>(p);
}

QString defaultResponseHeader()
{
    return KxResponseHeaderClass().toString();
}

// Each interval is set on a fresh response, and the whole text is compared with the default
// header's text spliced in, so only the interval's form can differ between cases.
TEST(SubscriptionMessages, TextsShowIntervalsIdsAndBooleanBytes)
{
    // The third case shows the printed form of a large double: 1234567 appears as 1.23457e+06, six
    // significant digits in exponent form.
    struct Case {
        double interval;
        const char* shown;
    } intervals[] = {{1000, "1000"}, {250.5, "250.5"}, {1234567, "1.23457e+06"}};
    for (const Case& c : intervals) {
        KxCreateSubscriptionResponseClass r;
        r.setSubscriptionId(7);
        r.setRevisedPublishingInterval(c.interval);
        r.setRevisedLifetimeCount(30);
        r.setRevisedMaxKeepAliveCount(10);
        EXPECT_EQ(r.toString(), QStringLiteral("ResponseHeader: %1, SubscriptionId: 7, RevisedPublishingInterval: %2, "
                                               "RevisedLifetimeCount: 30, RevisedMaxKeepAliveCount: 10")
                                    .arg(defaultResponseHeader(), QLatin1String(c.shown)));
    }

    // 4294967295 is the largest quint32; the expected text shows it printed unsigned, not as -1.
    KxDeleteMonitoredItemsRequestClass items;
    items.setSubscriptionId(4294967295u);
    EXPECT_TRUE(items.toString().endsWith(QStringLiteral(", SubscriptionId: 4294967295, MonitoredItemIds: Size: 0 ")));

    // A Boolean set by a script shows 1; one taken from C keeps its byte.
    KxTransferSubscriptionsRequestClass transfer;
    // A default transfer request already ends with the Boolean shown as 0, before any setter runs.
    EXPECT_TRUE(transfer.toString().endsWith(QStringLiteral("SendInitialValues: 0")));
    transfer.setSendInitialValues(true);
    EXPECT_TRUE(transfer.toString().endsWith(QStringLiteral("SendInitialValues: 1")));
    // Initializing the C struct first gives every other field its default, so only the two fields
    // set next differ.
    ZibKx_CreateSubscriptionRequest c;
    ZibKx_CreateSubscriptionRequest_Initialize(&c);
    // Any nonzero byte reads as true, so the getter answers true while the text and equality still
    // see 5.
    c.PublishingEnabled = 5;
    c.Priority = 255;
    KxCreateSubscriptionRequestClass fromC(&c);
    EXPECT_TRUE(fromC.getPublishingEnabled());
    EXPECT_TRUE(fromC.toString().endsWith(QStringLiteral("PublishingEnabled: 5, Priority: 255")));
    KxCreateSubscriptionRequestClass set;
    set.setPublishingEnabled(true);
    set.setPriority(255);
    // Equality compares the stored bytes, so a script's true (1) and the C byte 5 count as
    // different requests.
    EXPECT_FALSE(set.equals(&fromC)) << "5 and 1 are different bytes";
    // The session hands a request's Boolean over as it reads it: 1.
    ZibKx_CreateSubscriptionRequest out;
    ZibKx_CreateSubscriptionRequest_Initialize(&out);
    // The request form of copyTo writes the Boolean as a plain 1 for any true byte; Priority
    // checks that the next field still lines up.
    ASSERT_TRUE(fromC.privatePart()->copyTo(&out));
    EXPECT_EQ(out.PublishingEnabled, 1);
    EXPECT_EQ(out.Priority, 255);
    // Clear frees whatever copyTo allocated into out.
    ZibKx_CreateSubscriptionRequest_Clear(&out);
    // A response written back to C keeps the byte.
    ZibKx_PublishResponse response;
    ZibKx_PublishResponse_Initialize(&response);
    response.MoreNotifications = 5;
    // The response is wrapped from C and written back into the same struct; the 5 that survives
    // shows responses keep the byte where requests turn it into 1.
    KxPublishResponseClass publish(&response);
    ASSERT_TRUE(publish.copyTo(&response));
    EXPECT_EQ(response.MoreNotifications, 5);
    ZibKx_PublishResponse_Clear(&response);

    // The count constructor fills one default element, so the text lists index 0 with both fields
    // at 0.
    KxSubscriptionAcknowledgementsClass acks(1);
    EXPECT_EQ(acks.toString(), QStringLiteral("Size: 1 [0] = SubscriptionId: 0, SequenceNumber: 0"));
    // PublishTime is compared with a default date's own text instead of a fixed string.
    EXPECT_EQ(KxNotificationMessageClass().toString(),
              QStringLiteral("SequenceNumber: 0, PublishTime: %1, NotificationData: Size: 0 ")
                  .arg(KxDateTimeClass().toString()));
    EXPECT_EQ(KxDataChangeNotificationClass().toString(),
              QStringLiteral("MonitoredItems: Size: 0 , DiagnosticInfos: Size: 0 "));
    EXPECT_EQ(KxEventNotificationListClass().toString(), QStringLiteral("Events: Size: 0 "));
    EXPECT_TRUE(KxPublishRequestClass().toString().endsWith(QStringLiteral("SubscriptionAcknowledgements: Size: 0 ")));
}

TEST(SubscriptionMessages, StreamKeepsDoublesIn32BitsAndBooleansInTheirLowByte)
{
    // The cases trace the 32-bit unsigned image of the interval: 1000.75 truncates to 1000, -1
    // wraps to 4294967295, -0.5 truncates to 0, and 4294967301 (2^32 + 5) wraps to 5. NaN, ±2^63,
    // 1e20 and infinity all come back as 0.
    const double two63 = 9223372036854775808.0;
    struct Case {
        double interval;
        double back;
    } cases[] = {{1000.75, 1000},   {-1, 4294967295.0}, {-0.5, 0},
                 {std::nan(""), 0}, {two63, 0},         {-two63, 0},
                 {4294967301.0, 5}, {1e20, 0},          {std::numeric_limits<double>::infinity(), 0}};
    for (const Case& c : cases) {
        KxModifySubscriptionRequestClass r;
        r.setRequestedPublishingInterval(c.interval);
        r.setPriority(255);
        // StreamBytes holds the written bytes, and read parses them into a fresh object, so each
        // case is a full stream round trip.
        kxtest::StreamBytes s;
        ASSERT_TRUE(s.write(r));
        KxModifySubscriptionRequestClass back;
        ASSERT_TRUE(s.read(back));
        EXPECT_EQ(back.getRequestedPublishingInterval(), c.back) << c.interval;
        // Priority 255 after the interval shows the reader stayed aligned whatever value the
        // interval had.
        EXPECT_EQ(back.getPriority(), 255);
    }

    KxTransferSubscriptionsRequestClass transfer;
    transfer.setSendInitialValues(true);
    kxtest::StreamBytes t;
    ASSERT_TRUE(t.write(transfer));
    KxTransferSubscriptionsRequestClass transferBack;
    ASSERT_TRUE(t.read(transferBack));
    // A true Boolean written by a script reads back true and equal to the original.
    EXPECT_TRUE(transferBack.getSendInitialValues());
    EXPECT_TRUE(transferBack.equals(&transfer));

    KxMonitoredItemNotificationClass item;
    // The largest quint32 is used so a signed or narrower encoding of the handle would show up.
    item.setClientHandle(4294967295u);
    kxtest::StreamBytes i;
    ASSERT_TRUE(i.write(item));
    KxMonitoredItemNotificationClass itemBack;
    ASSERT_TRUE(i.read(itemBack));
    EXPECT_EQ(itemBack.getClientHandle(), 4294967295u);

    // A stored MoreNotifications of 256 keeps its low byte: false.
    auto publishStream = [](qint32 more, qint32 sequenceCount) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kxPrepareDataStream(out);
        KxResponseHeaderPrivate().write(out);
        out << qint32(7) << sequenceCount;
        // With the huge count nothing more is written, so the reader runs out of data straight
        // after the count.
        if (sequenceCount != 0x7FFFFFFF) {
            out << more;
            KxNotificationMessagePrivate().write(out);
            out << qint32(0) << qint32(0);
        }
        return kxtest::StreamBytes{bytes};
    };
    KxPublishResponseClass publish;
    // 256 is 0x100: its low byte is 0, so MoreNotifications reads false. 257 leaves a low byte of
    // 1 and reads true.
    ASSERT_TRUE(publishStream(256, 0).read(publish));
    EXPECT_FALSE(publish.getMoreNotifications());
    EXPECT_EQ(publish.getSubscriptionId(), 7u);
    ASSERT_TRUE(publishStream(257, 0).read(publish));
    EXPECT_TRUE(publish.getMoreNotifications());
    // A count far beyond the stream fails without allocating for it.
    KxPublishResponseClass huge;
    // The count claims 2^31 - 1 elements but the stream ends there; the read must fail and the
    // array stays empty.
    EXPECT_FALSE(publishStream(0, 0x7FFFFFFF).read(huge));
    EXPECT_EQ(own(huge.getAvailableSequenceNumbers())->length(), 0);
}

TEST(SubscriptionMessages, ResponsesTakeTheAnswerOverInPlace)
{
    KxPublishResponseClass response;
    // The getters run once, before any takeFrom. The checks in the loop go through these same
    // objects, so they show takeFrom updates the response in place rather than replacing its
    // parts.
    auto header = own(response.getResponseHeader());
    auto message = own(response.getNotificationMessage());
    auto results = own(response.getResults());
    auto available = own(response.getAvailableSequenceNumbers());
    std::unique_ptr<KxStatusCodeClass> firstResult;
    // Two rounds with different handles, sequence numbers and array lengths make the second
    // take-over visible through the wrappers taken before the first.
    for (quint32 round = 1; round <= 2; ++round) {
        ZibKx_PublishResponse c;
        ZibKx_PublishResponse_Initialize(&c);
        c.ResponseHeader.RequestHandle = round;
        c.SubscriptionId = 7;
        c.MoreNotifications = 1;
        c.NotificationMessage.SequenceNumber = 10 + round;
        c.NoOfAvailableSequenceNumbers = static_cast<ZibKx_Int32>(round);
        // The arrays come from the library allocator, at four bytes per UInt32. The checks after
        // takeFrom expect their counts zeroed and pointers nulled in c, so the wrapper now holds
        // them.
        c.AvailableSequenceNumbers = static_cast<ZibKx_UInt32*>(ZibKx_Memory_Alloc(4 * round));
        for (quint32 n = 0; n < round; ++n)
            c.AvailableSequenceNumbers[n] = 10 + n;
        c.NoOfResults = 1;
        c.Results = static_cast<ZibKx_StatusCode*>(ZibKx_Memory_Alloc(4));
        // Round 1 carries a bad code and round 2 Good, so the two answers can be told apart
        // afterwards.
        c.Results[0] = round == 1 ? 0x807A0000u : ZibKx_Good;
        response.takeFrom(&c);
        EXPECT_EQ(c.NoOfAvailableSequenceNumbers, 0);
        EXPECT_EQ(c.AvailableSequenceNumbers, nullptr);
        EXPECT_EQ(c.NoOfResults, 0);
        EXPECT_EQ(c.Results, nullptr);
        EXPECT_EQ(header->getRequestHandle(), round);
        EXPECT_EQ(message->getSequenceNumber(), 10 + round);
        EXPECT_EQ(available->length(), static_cast<int>(round));
        EXPECT_EQ(results->length(), 1);
        // Keeps round 1's element 0 as a separate wrapper to see what the second take-over does to
        // it.
        if (round == 1)
            firstResult = own(results->at(0));
        // Clear frees what c still holds; the moved arrays are already null, so nothing is freed
        // twice.
        ZibKx_PublishResponse_Clear(&c);
    }
    // The array now reports round 2's Good, while the element taken out earlier still reports
    // round 1's code. Taking over replaces the elements rather than writing into ones already
    // handed out.
    EXPECT_EQ(own(results->at(0))->code(), ZibKx_Good);
    EXPECT_EQ(firstResult->code(), 0x807A0000u) << "an element taken out before keeps the first answer";

    // Transfer and publishing-mode responses, empty arrays included.
    KxTransferSubscriptionsResponseClass transfer;
    auto transferred = own(transfer.getResults());
    ZibKx_TransferSubscriptionsResponse t;
    ZibKx_TransferSubscriptionsResponse_Initialize(&t);
    t.NoOfResults = 1;
    // One TransferResult is allocated and initialized before its status is set, so its other
    // members are defaults.
    t.Results = static_cast<ZibKx_TransferResult*>(ZibKx_Memory_Alloc(sizeof(ZibKx_TransferResult)));
    ZibKx_TransferResult_Initialize(&t.Results[0]);
    t.Results[0].StatusCode = 0x80280000u;
    transfer.takeFrom(&t);
    EXPECT_EQ(t.Results, nullptr);
    ASSERT_EQ(transferred->length(), 1);
    // Both at() and getStatusCode() return new wrappers, so each is wrapped in own.
    EXPECT_EQ(own(own(transferred->at(0))->getStatusCode())->code(), 0x80280000u);
    ZibKx_TransferSubscriptionsResponse_Clear(&t);

    KxSetPublishingModeResponseClass mode;
    auto modeResults = own(mode.getResults());
    // Resizing to 3 first makes the effect of an empty C response visible: takeFrom must leave
    // zero results.
    modeResults->resize(3);
    ZibKx_SetPublishingModeResponse m;
    ZibKx_SetPublishingModeResponse_Initialize(&m);
    mode.takeFrom(&m);
    EXPECT_EQ(modeResults->length(), 0);
    EXPECT_EQ(own(mode.getDiagnosticInfos())->length(), 0);
}

TEST(SubscriptionMessages, TransferResultsGoToCWithTheirSequenceNumbers)
{
    KxTransferSubscriptionsResponseClass response;
    auto results = own(response.getResults());
    // Two default results; only the first gets sequence numbers, so the second checks how an empty
    // inner array converts.
    results->resize(2);
    auto numbers = own(own(results->at(0))->getAvailableSequenceNumbers());
    numbers->resize(2);
    numbers->setAt(0, 5);
    numbers->setAt(1, 6);
    ZibKx_TransferSubscriptionsResponse c;
    ZibKx_TransferSubscriptionsResponse_Initialize(&c);
    ASSERT_TRUE(response.copyTo(&c));
    ASSERT_EQ(c.NoOfResults, 2);
    ASSERT_EQ(c.Results[0].NoOfAvailableSequenceNumbers, 2);
    EXPECT_EQ(c.Results[0].AvailableSequenceNumbers[0], 5u);
    EXPECT_EQ(c.Results[0].AvailableSequenceNumbers[1], 6u);
    // An empty inner array goes to C as count 0 with a null pointer, as do the empty diagnostic
    // infos below.
    EXPECT_EQ(c.Results[1].NoOfAvailableSequenceNumbers, 0);
    EXPECT_EQ(c.Results[1].AvailableSequenceNumbers, nullptr);
    EXPECT_EQ(c.NoOfDiagnosticInfos, 0);
    EXPECT_EQ(c.DiagnosticInfos, nullptr);
    // Wrapping c again and comparing with the original shows the conversion kept both results and
    // their numbers.
    EXPECT_TRUE(KxTransferSubscriptionsResponseClass(&c).equals(&response));
    ZibKx_TransferSubscriptionsResponse_Clear(&c);
}

// The three notification bodies through an extension object: from C, into
// C through the application's registry, and through the stream.
class NotificationBodies : public ::testing::Test {
protected:
    // Runs once before the suite's tests: the bodies are installed and the application's
    // encodeable types registered, which the extension-object conversions below need.
    static void SetUpTestSuite()
    {
        KxStructures_installBodies();
        ASSERT_EQ(kxCreateApplicationEncodeableTypes(), ZibKx_Good);
    }
    // Deletes the encodeable types registered in setup.
    static void TearDownTestSuite() { kxDeleteApplicationEncodeableTypes(); }
};

TEST_F(NotificationBodies, EachBodyTravelsThroughCTheRegistryAndTheStream)
{
    // Each notification type is paired with its encoding id; the ids are only used to pick which
    // getter should answer.
    struct Body {
        ZibKx_EncodeableType* type;
        quint32 encodingId;
    } bodies[] = {{&ZibKx_DataChangeNotification_EncodeableType, 811},
                  {&ZibKx_EventNotificationList_EncodeableType, 916},
                  {&ZibKx_StatusChangeNotification_EncodeableType, 820}};
    for (const Body& b : bodies) {
        ZibKx_ExtensionObject c;
        ZibKx_ExtensionObject_Initialize(&c);
        void* object = nullptr;
        // CreateExtension puts a new body of the type into c and returns it in object, so fields
        // can be set in place.
        ASSERT_EQ(ZibKx_EncodeableObject_CreateExtension(b.type, &c, &object), ZibKx_Good);
        if (b.type == &ZibKx_StatusChangeNotification_EncodeableType)
            static_cast<ZibKx_StatusChangeNotification*>(object)->Status = 0x80000000u;
        if (b.type == &ZibKx_DataChangeNotification_EncodeableType) {
            auto* d = static_cast<ZibKx_DataChangeNotification*>(object);
            d->MonitoredItems = static_cast<ZibKx_MonitoredItemNotification*>(
                ZibKx_Memory_Alloc(sizeof(ZibKx_MonitoredItemNotification)));
            ZibKx_MonitoredItemNotification_Initialize(d->MonitoredItems);
            d->NoOfMonitoredItems = 1;
            d->MonitoredItems[0].ClientHandle = 4294967295u;
        }
        // c is cleared right after wrapping, so every later check passes only if the wrapper holds
        // its own data.
        KxExtensionObjectClass eo(new KxExtensionObjectPrivate(&c));
        ZibKx_ExtensionObject_Clear(&c);
        // Only the body's own getter hands it out.
        const int kinds = (own(eo.toDataChangeNotification()) ? 1 : 0) + (own(eo.toEventNotificationList()) ? 2 : 0) +
                          (own(eo.toStatusChangeNotification()) ? 4 : 0);
        EXPECT_EQ(kinds, b.encodingId == 811 ? 1 : b.encodingId == 916 ? 2 : 4) << b.type->TypeName;

        ZibKx_ExtensionObject back;
        ZibKx_ExtensionObject_Initialize(&back);
        // copyTo goes through the registered types; the C body must come back with a type whose id
        // matches the one created.
        ASSERT_TRUE(eo.copyTo(&back));
        ASSERT_NE(back.Body.Object.Type, nullptr);
        EXPECT_EQ(back.Body.Object.Type->TypeId, b.type->TypeId);
        EXPECT_TRUE(KxExtensionObjectClass(new KxExtensionObjectPrivate(&back)).equals(&eo));
        ZibKx_ExtensionObject_Clear(&back);

        kxtest::StreamBytes s;
        ASSERT_TRUE(s.write(eo));
        KxExtensionObjectClass read;
        ASSERT_TRUE(s.read(read));
        EXPECT_TRUE(read.equals(&eo)) << read.toString().toStdString();
    }

    // Setting a body shares it: a change of the script's wrapper shows.
    KxStatusChangeNotificationClass status;
    KxExtensionObjectClass eo;
    // Setting null leaves no status body, so its getter returns null.
    eo.setStatusChangeNotification(nullptr);
    EXPECT_EQ(eo.toStatusChangeNotification(), nullptr);
    eo.setStatusChangeNotification(&status);
    KxStatusCodeClass bad;
    bad.setCode(0x80000000u);
    // The status is set on the wrapper after it was given to eo. The text then shows the body's
    // node id i=820 and the getter returns the new code.
    status.setStatus(&bad);
    EXPECT_TRUE(eo.toString().contains(QStringLiteral("NodeId: i=820")));
    EXPECT_EQ(own(own(eo.toStatusChangeNotification())->getStatus())->code(), 0x80000000u);
}

// ---- values that hold themselves ---------------------------------------------

// An extension object whose DataChangeNotification holds one item whose
// value holds `inner` (null: an Int32 marker of the depth).
KxExtensionObjectClass* notificationAround(KxExtensionObjectClass* inner, int depth)
{
    KxMonitoredItemNotificationClass item;
    // The client handle records the depth, so texts show which level a value comes from.
    item.setClientHandle(static_cast<quint32>(depth));
    KxVariantClass v;
    if (inner)
        v.setExtensionObject(inner);
    else
        v.setInt32(depth);
    // getValue returns the item's data value, and setting its variant stores the inner object, or
    // the Int32 marker, in the item.
    own(item.getValue())->setValue(&v);
    KxDataChangeNotificationClass body;
    auto items = own(body.getMonitoredItems());
    items->resize(1);
    items->setAt(0, &item);
    // The caller owns the returned object.
    auto* eo = new KxExtensionObjectClass;
    eo->setDataChangeNotification(&body);
    return eo;
}

std::unique_ptr<KxExtensionObjectClass> chain(int levels)
{
    // The innermost object carries the marker `levels`. Each pass wraps the current object one
    // level further out, down to level 0, so chain(2) is level 0 around 1 around 2. The new level
    // is built before reset deletes the previous wrapper.
    std::unique_ptr<KxExtensionObjectClass> eo(notificationAround(nullptr, levels));
    for (int level = levels - 1; level >= 0; --level)
        eo.reset(notificationAround(eo.get(), level));
    return eo;
}

// Every operation on `eo` ends; those that cannot finish fail cleanly.
void expectEveryOperationEnds(const KxExtensionObjectClass& eo, const KxExtensionObjectClass& unshared)
{
    // Text must be produced and a self-comparison must hold, while an independently built twin
    // compares unequal. Converting to C and streaming must fail, leaving c at its initialized
    // state (encoding 0, null body).
    EXPECT_FALSE(eo.toString().isEmpty());
    EXPECT_FALSE(eo.equals(&unshared));
    EXPECT_TRUE(eo.equals(&eo));
    // Clone must also return; the copy is only destroyed.
    std::unique_ptr<KxExtensionObjectClass> copy(eo.clone());
    ZibKx_ExtensionObject c;
    ZibKx_ExtensionObject_Initialize(&c);
    EXPECT_FALSE(eo.copyTo(&c));
    EXPECT_EQ(c.Encoding, 0);
    EXPECT_EQ(c.Body.Object.Object, nullptr);
    ZibKx_ExtensionObject_Clear(&c);
    kxtest::StreamBytes s;
    EXPECT_FALSE(s.write(eo));
}

// Reuses the registry setup of the notification suite.
class NestedValues : public NotificationBodies {};

TEST_F(NestedValues, ACycleThroughADataValueEnds)
{
    KxDataValueClass dv;
    KxVariantClass v;
    v.setDataValue(&dv);
    dv.setValue(&v); // the data value now holds itself
    KxMonitoredItemNotificationClass item;
    item.setValue(&dv);
    EXPECT_FALSE(item.toString().isEmpty());
    ZibKx_MonitoredItemNotification c;
    ZibKx_MonitoredItemNotification_Initialize(&c);
    // Conversion of the self-holding value fails and leaves the C value's datatype at 0.
    EXPECT_FALSE(item.copyTo(&c));
    EXPECT_EQ(c.Value.Value.Datatype, 0);
    ZibKx_MonitoredItemNotification_Clear(&c);
    kxtest::StreamBytes s;
    EXPECT_FALSE(s.write(item));
    KxMonitoredItemNotificationClass other;
    KxDataValueClass otherValue;
    KxVariantClass otherVariant;
    otherVariant.setDataValue(&otherValue);
    otherValue.setValue(&otherVariant);
    other.setValue(&otherValue);
    // Two separately built self-holding values compare unequal; the comparison must still stop on
    // the cycle.
    EXPECT_FALSE(item.equals(&other));
    KxVariantClass none;
    dv.setValue(&none); // counted references cannot free a cycle: break it
    // The second cycle is broken in the same way before the test ends.
    otherValue.setValue(&none);
}

// An extension object whose EventNotificationList holds an event whose one
// field is that extension object again; `breakIt` undoes the cycle, which
// counted references cannot free.
struct EventCycle {
    KxExtensionObjectClass eo;
    // The events array is kept so the destructor can empty it and free the cycle.
    std::unique_ptr<KxEventFieldListsClass> events;
    EventCycle()
    {
        KxEventNotificationListClass list;
        // The list is attached while still empty; filling it later through events reaches eo only
        // because the body is shared.
        eo.setEventNotificationList(&list);
        KxEventFieldListClass event;
        auto fields = own(event.getEventFields());
        fields->resize(1);
        KxVariantClass field;
        // The field holds eo itself, which closes the cycle once the event is placed in the list.
        field.setExtensionObject(&eo);
        fields->setAt(0, &field);
        events.reset(list.getEvents());
        events->resize(1);
        events->setAt(0, &event);
    }
    // Emptying the events drops the field that refers back to eo, so both can be freed.
    ~EventCycle() { events->resize(0); }
};

TEST_F(NestedValues, ACycleThroughAnEventFieldEnds)
{
    // Two independent cycles, so equality has to compare two distinct structures.
    EventCycle a, b;
    expectEveryOperationEnds(a.eo, b.eo);
}

// A data-change notification whose item's data value holds an array of the
// next data value twice, 40 levels deep: 2^40 paths.
std::unique_ptr<KxExtensionObjectClass> twoReferencesPerLevel()
{
    std::unique_ptr<KxDataValueClass> value(new KxDataValueClass);
    // Each level stores the previous value twice in a pair array. After 40 levels there are 41
    // values but 2^40 paths through them, which a walk without a step limit could not finish.
    for (int level = 0; level < 40; ++level) {
        KxDataValuesClass pair(2);
        pair.setAt(0, value.get());
        pair.setAt(1, value.get());
        KxVariantClass v;
        v.setDataValueArray(&pair);
        value.reset(new KxDataValueClass);
        value->setValue(&v);
    }
    KxDataChangeNotificationClass body;
    auto items = own(body.getMonitoredItems());
    items->resize(1);
    own(items->at(0))->setValue(value.get());
    std::unique_ptr<KxExtensionObjectClass> eo(new KxExtensionObjectClass);
    eo->setDataChangeNotification(&body);
    return eo;
}

TEST_F(NestedValues, TwoReferencesPerLevelStopAtTheStepBudget)
{
    // Two identical but separately built structures serve as the object and its unequal twin.
    expectEveryOperationEnds(*twoReferencesPerLevel(), *twoReferencesPerLevel());
}

TEST_F(NestedValues, AChainPastTheStacksBoundEndsAndOneWithinItConvertsInFull)
{
    // 1000 levels lie past the stack's bound, so every operation must end, with conversion and
    // streaming failing.
    std::unique_ptr<KxExtensionObjectClass> deep = chain(1000);
    expectEveryOperationEnds(*deep, *chain(1000));

    // 40 levels (80 variants and extension objects) are what the stack carries.
    std::unique_ptr<KxExtensionObjectClass> a = chain(40), b = chain(40);
    EXPECT_TRUE(a->equals(b.get()));
    // The innermost level shows as client handle 40 holding the Int32 marker 40, proving all 40
    // levels were converted to text.
    EXPECT_TRUE(a->toString().contains(QStringLiteral("ClientHandle: 40, Value: Value: 40, ")));
    // From C the type ids come back as the stack keeps them, so the first
    // value from C is compared with a second one.
    ZibKx_ExtensionObject c;
    ZibKx_ExtensionObject_Initialize(&c);
    ASSERT_TRUE(a->copyTo(&c));
    KxExtensionObjectClass once(new KxExtensionObjectPrivate(&c));
    // The value wrapped from C is written back into the same struct, and the result is compared
    // with that wrapper rather than with a.
    ASSERT_TRUE(once.copyTo(&c));
    EXPECT_TRUE(KxExtensionObjectClass(new KxExtensionObjectPrivate(&c)).equals(&once));
    EXPECT_TRUE(once.toString().contains(QStringLiteral("ClientHandle: 40, Value: Value: 40, ")));
    ZibKx_ExtensionObject_Clear(&c);
    kxtest::StreamBytes s;
    // At 40 levels the stream round trip succeeds and reads back an equal object.
    ASSERT_TRUE(s.write(*a));
    KxExtensionObjectClass read;
    ASSERT_TRUE(s.read(read));
    EXPECT_TRUE(read.equals(a.get()));
}

// Inner diagnostic infos count as the stack counts them: a status change
// in an extension object carries 99 of them, not 100.
TEST_F(NestedValues, DiagnosticInfoLevelsCountTowardsTheBound)
{
    // 99 levels still fit within the bound; 100 exceed it.
    for (int levels : {99, 100}) {
        std::unique_ptr<KxDiagnosticInfoClass> diagnostics(new KxDiagnosticInfoClass);
        // Starting from one info, levels - 1 outer infos are added, giving exactly `levels` nested
        // infos.
        for (int i = 1; i < levels; ++i) {
            std::unique_ptr<KxDiagnosticInfoClass> outer(new KxDiagnosticInfoClass);
            outer->setInnerDiagnosticInfo(diagnostics.get());
            diagnostics = std::move(outer);
        }
        KxStatusChangeNotificationClass status;
        status.setDiagnosticInfo(diagnostics.get());
        KxExtensionObjectClass eo;
        eo.setStatusChangeNotification(&status);
        ZibKx_ExtensionObject c;
        ZibKx_ExtensionObject_Initialize(&c);
        // Both copyTo and the stream write succeed only at 99 levels and fail at 100.
        EXPECT_EQ(eo.copyTo(&c), levels == 99) << levels;
        ZibKx_ExtensionObject_Clear(&c);
        kxtest::StreamBytes s;
        EXPECT_EQ(s.write(eo), levels == 99) << levels;
    }
}

} // namespace
