// The structure-wrapper family, walked over every catalogue type of the
// wrapper table: the meta-object scripts see, C value to wrapper and back,
// copyTo twice, the data-stream round trip, the text shape, the meta types
// and a failing allocation at every step of copyTo.
#include "script/support/script_fixture.h"
#include "stack/support/failing_allocator.h"
#include "stack/support/type_filler.h"

#include "kxstructures_generated.h"

#include <QtCore/QMetaMethod>
#include <QtCore/QMetaProperty>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace {

// Calls kxtest::UseQt() during static initialisation of this file, before any test body runs; the
// value itself is never read.
static const bool kUsesQt = kxtest::UseQt();

// Pairs a wrapper class with its C struct, so that one typed-test parameter carries both and the
// fixture can pull them out as W and C.
template <class W, class C>
struct Row {
    using Wrapper = W;
    using CType = C;
};

// Builds a row by token pasting: T must name both the wrapper KxTClass and the C struct ZibKx_T,
// so a row whose two names do not line up fails to compile.
#define KX_ROW(T) Row<Kx##T##Class, ZibKx_##T>
// Specialises layoutOf for one wrapper so that it returns the address of the generated
// ZibKx_T_Layout. A catalogue row with no matching KX_LAYOUT line fails at link time, because the
// primary template is only declared.
#define KX_LAYOUT(T)                                 \
    template <>                                      \
    const ZibKx_TypeLayout* layoutOf<Kx##T##Class>() \
    {                                                \
        return &ZibKx_##T##_Layout;                  \
    }

// Declared and never defined, so that only wrappers given a specialisation below can be used by
// the fixture.
template <class W>
const ZibKx_TypeLayout* layoutOf();
// One line per catalogue wrapper. The order here need not match the row list, which groups the
// subscription types differently.
KX_LAYOUT(RequestHeader)
KX_LAYOUT(ResponseHeader)
KX_LAYOUT(Range)
KX_LAYOUT(EUInformation)
KX_LAYOUT(TimeZoneDataType)
KX_LAYOUT(BuildInfo)
KX_LAYOUT(ServerStatusDataType)
KX_LAYOUT(ServiceCounterDataType)
KX_LAYOUT(ServerDiagnosticsSummaryDataType)
KX_LAYOUT(SessionDiagnosticsDataType)
KX_LAYOUT(SessionSecurityDiagnosticsDataType)
KX_LAYOUT(SubscriptionDiagnosticsDataType)
KX_LAYOUT(ApplicationDescription)
KX_LAYOUT(CreateSubscriptionRequest)
KX_LAYOUT(CreateSubscriptionResponse)
KX_LAYOUT(ModifySubscriptionRequest)
KX_LAYOUT(ModifySubscriptionResponse)
KX_LAYOUT(SetPublishingModeRequest)
KX_LAYOUT(SetPublishingModeResponse)
KX_LAYOUT(DeleteSubscriptionsRequest)
KX_LAYOUT(DeleteSubscriptionsResponse)
KX_LAYOUT(DeleteMonitoredItemsRequest)
KX_LAYOUT(DeleteMonitoredItemsResponse)
KX_LAYOUT(TransferSubscriptionsRequest)
KX_LAYOUT(TransferSubscriptionsResponse)
KX_LAYOUT(TransferResult)
KX_LAYOUT(PublishRequest)
KX_LAYOUT(PublishResponse)
KX_LAYOUT(SubscriptionAcknowledgement)
KX_LAYOUT(RepublishRequest)
KX_LAYOUT(RepublishResponse)
KX_LAYOUT(NotificationMessage)
KX_LAYOUT(StatusChangeNotification)
KX_LAYOUT(DataChangeNotification)
KX_LAYOUT(MonitoredItemNotification)
KX_LAYOUT(EventNotificationList)
KX_LAYOUT(EventFieldList)
KX_LAYOUT(ReadValueId)
KX_LAYOUT(ReadRequest)
KX_LAYOUT(ReadResponse)
KX_LAYOUT(WriteValue)
KX_LAYOUT(WriteRequest)
KX_LAYOUT(WriteResponse)
KX_LAYOUT(HistoryReadValueId)
KX_LAYOUT(ReadRawModifiedDetails)
KX_LAYOUT(HistoryReadResult)
KX_LAYOUT(HistoryData)
KX_LAYOUT(HistoryReadRequest)
KX_LAYOUT(HistoryReadResponse)
KX_LAYOUT(HistoryUpdateRequest)
KX_LAYOUT(HistoryUpdateResponse)
KX_LAYOUT(HistoryUpdateResult)
KX_LAYOUT(ViewDescription)
KX_LAYOUT(BrowseDescription)
KX_LAYOUT(ReferenceDescription)
KX_LAYOUT(BrowseResult)
KX_LAYOUT(BrowseRequest)
KX_LAYOUT(BrowseResponse)
KX_LAYOUT(BrowseNextRequest)
KX_LAYOUT(BrowseNextResponse)
KX_LAYOUT(RelativePathElement)
KX_LAYOUT(RelativePath)
KX_LAYOUT(BrowsePath)
KX_LAYOUT(BrowsePathTarget)
KX_LAYOUT(BrowsePathResult)
KX_LAYOUT(TranslateBrowsePathsToNodeIdsRequest)
KX_LAYOUT(TranslateBrowsePathsToNodeIdsResponse)
KX_LAYOUT(RegisterNodesRequest)
KX_LAYOUT(RegisterNodesResponse)
KX_LAYOUT(UnregisterNodesRequest)
KX_LAYOUT(UnregisterNodesResponse)
KX_LAYOUT(AddNodesItem)
KX_LAYOUT(AddNodesResult)
KX_LAYOUT(AddNodesRequest)
KX_LAYOUT(AddNodesResponse)
KX_LAYOUT(AddReferencesItem)
KX_LAYOUT(AddReferencesRequest)
KX_LAYOUT(AddReferencesResponse)
KX_LAYOUT(DeleteNodesItem)
KX_LAYOUT(DeleteNodesRequest)
KX_LAYOUT(DeleteNodesResponse)
KX_LAYOUT(DeleteReferencesItem)
KX_LAYOUT(DeleteReferencesRequest)
KX_LAYOUT(DeleteReferencesResponse)
KX_LAYOUT(Argument)
KX_LAYOUT(CallMethodRequest)
KX_LAYOUT(CallMethodResult)
KX_LAYOUT(CallRequest)
KX_LAYOUT(CallResponse)

KX_LAYOUT(MonitoringParameters)
KX_LAYOUT(MonitoredItemCreateRequest)
KX_LAYOUT(MonitoredItemCreateResult)
KX_LAYOUT(CreateMonitoredItemsRequest)
KX_LAYOUT(CreateMonitoredItemsResponse)
KX_LAYOUT(MonitoredItemModifyRequest)
KX_LAYOUT(MonitoredItemModifyResult)
KX_LAYOUT(ModifyMonitoredItemsRequest)
KX_LAYOUT(ModifyMonitoredItemsResponse)
KX_LAYOUT(SetMonitoringModeRequest)
KX_LAYOUT(SetMonitoringModeResponse)
KX_LAYOUT(SetTriggeringRequest)
KX_LAYOUT(SetTriggeringResponse)
KX_LAYOUT(DataChangeFilter)
KX_LAYOUT(EventFilter)
KX_LAYOUT(EventFilterResult)
KX_LAYOUT(ContentFilterElement)
KX_LAYOUT(ContentFilter)
KX_LAYOUT(ContentFilterElementResult)
KX_LAYOUT(ContentFilterResult)
KX_LAYOUT(ElementOperand)
KX_LAYOUT(LiteralOperand)
KX_LAYOUT(AttributeOperand)
KX_LAYOUT(SimpleAttributeOperand)

using CatalogueRows = ::testing::Types<
    KX_ROW(RequestHeader), KX_ROW(ResponseHeader), KX_ROW(Range), KX_ROW(EUInformation), KX_ROW(TimeZoneDataType),
    KX_ROW(BuildInfo), KX_ROW(ServerStatusDataType), KX_ROW(ServiceCounterDataType),
    KX_ROW(ServerDiagnosticsSummaryDataType), KX_ROW(SessionDiagnosticsDataType),
    KX_ROW(SessionSecurityDiagnosticsDataType), KX_ROW(SubscriptionDiagnosticsDataType), KX_ROW(ApplicationDescription),
    KX_ROW(ReadValueId), KX_ROW(ReadRequest), KX_ROW(ReadResponse), KX_ROW(WriteValue), KX_ROW(WriteRequest),
    KX_ROW(WriteResponse), KX_ROW(HistoryReadValueId), KX_ROW(ReadRawModifiedDetails), KX_ROW(HistoryReadResult),
    KX_ROW(HistoryData), KX_ROW(HistoryReadRequest), KX_ROW(HistoryReadResponse), KX_ROW(HistoryUpdateRequest),
    KX_ROW(HistoryUpdateResponse), KX_ROW(HistoryUpdateResult),
    // The view, node-management and method messages and their structures.
    KX_ROW(ViewDescription), KX_ROW(BrowseDescription), KX_ROW(ReferenceDescription), KX_ROW(BrowseResult),
    KX_ROW(BrowseRequest), KX_ROW(BrowseResponse), KX_ROW(BrowseNextRequest), KX_ROW(BrowseNextResponse),
    KX_ROW(RelativePathElement), KX_ROW(RelativePath), KX_ROW(BrowsePath), KX_ROW(BrowsePathTarget),
    KX_ROW(BrowsePathResult), KX_ROW(TranslateBrowsePathsToNodeIdsRequest),
    KX_ROW(TranslateBrowsePathsToNodeIdsResponse), KX_ROW(RegisterNodesRequest), KX_ROW(RegisterNodesResponse),
    KX_ROW(UnregisterNodesRequest), KX_ROW(UnregisterNodesResponse), KX_ROW(AddNodesItem), KX_ROW(AddNodesResult),
    KX_ROW(AddNodesRequest), KX_ROW(AddNodesResponse), KX_ROW(AddReferencesItem), KX_ROW(AddReferencesRequest),
    KX_ROW(AddReferencesResponse), KX_ROW(DeleteNodesItem), KX_ROW(DeleteNodesRequest), KX_ROW(DeleteNodesResponse),
    KX_ROW(DeleteReferencesItem), KX_ROW(DeleteReferencesRequest), KX_ROW(DeleteReferencesResponse), KX_ROW(Argument),
    KX_ROW(CallMethodRequest), KX_ROW(CallMethodResult), KX_ROW(CallRequest), KX_ROW(CallResponse),
    // The subscription messages and notifications.
    KX_ROW(CreateSubscriptionRequest), KX_ROW(CreateSubscriptionResponse), KX_ROW(ModifySubscriptionRequest),
    KX_ROW(ModifySubscriptionResponse), KX_ROW(SetPublishingModeRequest), KX_ROW(SetPublishingModeResponse),
    KX_ROW(DeleteSubscriptionsRequest), KX_ROW(DeleteSubscriptionsResponse), KX_ROW(DeleteMonitoredItemsRequest),
    KX_ROW(DeleteMonitoredItemsResponse), KX_ROW(TransferSubscriptionsRequest), KX_ROW(TransferSubscriptionsResponse),
    KX_ROW(TransferResult), KX_ROW(PublishRequest), KX_ROW(PublishResponse), KX_ROW(SubscriptionAcknowledgement),
    KX_ROW(RepublishRequest), KX_ROW(RepublishResponse), KX_ROW(NotificationMessage), KX_ROW(StatusChangeNotification),
    KX_ROW(DataChangeNotification), KX_ROW(MonitoredItemNotification), KX_ROW(EventNotificationList),
    KX_ROW(EventFieldList),
    // The monitored-item messages, filters and operands.
    KX_ROW(MonitoringParameters), KX_ROW(MonitoredItemCreateRequest), KX_ROW(MonitoredItemCreateResult),
    KX_ROW(CreateMonitoredItemsRequest), KX_ROW(CreateMonitoredItemsResponse), KX_ROW(MonitoredItemModifyRequest),
    KX_ROW(MonitoredItemModifyResult), KX_ROW(ModifyMonitoredItemsRequest), KX_ROW(ModifyMonitoredItemsResponse),
    KX_ROW(SetMonitoringModeRequest), KX_ROW(SetMonitoringModeResponse), KX_ROW(SetTriggeringRequest),
    KX_ROW(SetTriggeringResponse), KX_ROW(DataChangeFilter), KX_ROW(EventFilter), KX_ROW(EventFilterResult),
    KX_ROW(ContentFilterElement), KX_ROW(ContentFilter), KX_ROW(ContentFilterElementResult),
    KX_ROW(ContentFilterResult), KX_ROW(ElementOperand), KX_ROW(LiteralOperand), KX_ROW(AttributeOperand),
    KX_ROW(SimpleAttributeOperand)>;

// Fixture that every TYPED_TEST below runs once per catalogue row. It derives W and C from the row
// and gives each test the layout that drives field names, counts, filling and comparison.
template <class R>
class StructureFamily : public ::testing::Test {
protected:
    using W = typename R::Wrapper;
    using C = typename R::CType;
    // Looked up again for each fixture instance. It is the single source of field count, field
    // names, allocation size and the Initialize/Clear functions used throughout.
    const ZibKx_TypeLayout* layout = layoutOf<W>();

    // A C value with every field set (arrays of two, nested values filled).
    // The filler writes where the layout says, so the value lies in memory
    // of the size the layout gives, and a row whose layout is not its C
    // type's fails here instead of writing past the value.
    struct Filled {
        // The storage is sized to the larger of the layout's AllocationSize and sizeof(C), so
        // FillValue stays inside the buffer even when the two differ. The members are declared
        // layout, storage, value, and value binds to storage.data(), so this declaration order
        // must be kept.
        explicit Filled(const ZibKx_TypeLayout* l)
            : layout(l), storage(std::max<std::size_t>(l->Type->AllocationSize, sizeof(C))),
              value(*reinterpret_cast<C*>(storage.data()))
        {
            // A size mismatch is reported with the type name but construction carries on; the
            // max() sizing keeps the fill in bounds.
            EXPECT_EQ(layout->Type->AllocationSize, sizeof(C)) << layout->Type->TypeName;
            // The value is initialised before it is filled, so FillValue writes into a defined
            // value and the destructor's Clear has a consistent value to free.
            layout->Type->Initialize(&value);
            // Every test passes 7 here, so all tests of one row start from the same filled value.
            kxtest::FillValue(layout, &value, 7);
        }
        // Clear frees what FillValue allocated in the value. The vector holding the bytes is
        // destroyed only after this body has run.
        ~Filled() { layout->Type->Clear(&value); }
        // Copying is deleted: a copy would Clear the same nested allocations a second time, and
        // its value reference would still point into the other object's storage.
        Filled(const Filled&) = delete;
        Filled& operator=(const Filled&) = delete;
        const ZibKx_TypeLayout* layout;
        std::vector<unsigned char> storage;
        C& value;
    };
    // An initialised C value held as a plain member, used as a copyTo target or a comparison
    // baseline. Unlike Filled, it is sized by sizeof(C) alone.
    struct Empty {
        explicit Empty(const ZibKx_TypeLayout* l) : layout(l) { layout->Type->Initialize(&value); }
        ~Empty() { layout->Type->Clear(&value); }
        const ZibKx_TypeLayout* layout;
        C value;
    };

    // Writes the wrapper to a data stream and returns the bytes. A failed write adds a test
    // failure but still returns whatever bytes were produced.
    static QByteArray bytesOf(const W& w)
    {
        kxtest::StreamBytes s;
        EXPECT_TRUE(s.write(w));
        return s.bytes;
    }
};
// Instantiates each test below for every row in CatalogueRows.
TYPED_TEST_SUITE(StructureFamily, CatalogueRows);

TYPED_TEST(StructureFamily, ScriptsSeeThreeSlotsAndOnePropertyPerCatalogueField)
{
    using W = typename TestFixture::W;
    const QMetaObject& meta = W::staticMetaObject;
    // Subtracting methodOffset counts only the methods W declares itself, not those of its bases.
    // Exactly three slots are expected, in the order checked next.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 3);
    EXPECT_EQ(meta.method(meta.methodOffset()).methodSignature(), QByteArray("toString()"));
    EXPECT_EQ(meta.method(meta.methodOffset() + 1).methodSignature(), QByteArray("clone()"));
    const QMetaMethod equals = meta.method(meta.methodOffset() + 2);
    // equals takes a const pointer to the wrapper's own class, so the expected signature is built
    // from className().
    EXPECT_EQ(equals.methodSignature(), "equals(const " + QByteArray(meta.className()) + "*)");
    EXPECT_EQ(equals.parameterNames(), QList<QByteArray>{"pOther"});
    // W declares no enumerators of its own.
    EXPECT_EQ(meta.enumeratorCount() - meta.enumeratorOffset(), 0);

    // The property count must equal the layout's field count, and property i must carry field i's
    // name, so the property order follows the layout's field order.
    ASSERT_EQ(meta.propertyCount() - meta.propertyOffset(), this->layout->NoOfFields);
    for (int i = 0; i < this->layout->NoOfFields; ++i) {
        const QMetaProperty p = meta.property(meta.propertyOffset() + i);
        EXPECT_STREQ(p.name(), this->layout->Fields[i].Name);
        // All five flags must hold for each property, not just readability.
        EXPECT_TRUE(p.isReadable() && p.isWritable() && p.isStored() && p.isDesignable() && p.isScriptable());
    }

    W w;
    // Casting by the base class name must return the pointer converted to QzibSerializeKxObject,
    // and casting by W's own name must return the object's own address.
    EXPECT_EQ(w.qt_metacast("QzibSerializeKxObject"), static_cast<QzibSerializeKxObject*>(&w));
    EXPECT_EQ(w.qt_metacast(meta.className()), static_cast<void*>(&w));
}

// Registration is checked through QMetaType alone, without any script engine.
TYPED_TEST(StructureFamily, MetaTypesWorkWithoutAnEngine)
{
    using W = typename TestFixture::W;
    const QByteArray name = W::staticMetaObject.className();
    const int pointerId = qMetaTypeId<W*>();
    // The pointer type is registered under the class name followed by "*".
    EXPECT_EQ(QMetaType::typeName(pointerId), name + "*");
    const int valueId = qMetaTypeId<W>();
    // Looking the value type up by class name must give the same id as qMetaTypeId<W>().
    EXPECT_EQ(QMetaType::type(name.constData()), valueId);

    typename TestFixture::Filled c(this->layout);
    W source(&c.value);
    // create with a source copy-constructs W. The copy must equal the source but own a different
    // private part.
    std::unique_ptr<W> copy(static_cast<W*>(QMetaType::create(valueId, &source)));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->equals(&source));
    EXPECT_NE(copy->privatePart(), source.privatePart());
    // create with no source default-constructs W, and the result must equal a freshly made default
    // wrapper.
    std::unique_ptr<W> fresh(static_cast<W*>(QMetaType::create(valueId)));
    EXPECT_TRUE(fresh->equals(std::unique_ptr<W>(new W).get()));
}

TYPED_TEST(StructureFamily, StackValueConvertsToTheWrapperAndBackUnchanged)
{
    using W = typename TestFixture::W;
    typename TestFixture::Filled c(this->layout);
    W w(&c.value);
    typename TestFixture::Empty back(this->layout);
    // copyTo writes into an initialised empty C value and reports failure by returning false.
    ASSERT_TRUE(w.privatePart()->copyTo(&back.value));
    // The extension objects' type ids come back with an empty rather than a
    // null namespace URI (the ExpandedNodeId's own rule), so the first C
    // value is compared through a second round trip.
    W again(&back.value);
    EXPECT_TRUE(again.equals(&w));
    typename TestFixture::Empty backAgain(this->layout);
    ASSERT_TRUE(again.privatePart()->copyTo(&backAgain.value));
    // ValuesEqual compares the two C values through the layout. The first and second conversions
    // must agree.
    EXPECT_TRUE(kxtest::ValuesEqual(this->layout, &back.value, &backAgain.value));
    // The second copyTo frees the first result before it writes again.
    ASSERT_TRUE(w.privatePart()->copyTo(&back.value));
    // Overwriting an already filled target must give the same value as writing into an empty one.
    EXPECT_TRUE(kxtest::ValuesEqual(this->layout, &back.value, &backAgain.value));

    // A clone is equal and deep; the wrapper built from the copy too.
    std::unique_ptr<W> clone(w.clone());
    EXPECT_TRUE(clone->equals(&w));
    EXPECT_TRUE(W(&back.value).equals(&w));
    // A null argument to equals gives false.
    EXPECT_FALSE(w.equals(nullptr));
    // A default wrapper must differ from the filled one.
    EXPECT_FALSE(W().equals(&w));
}

TYPED_TEST(StructureFamily, DataStreamRoundTripIsStable)
{
    using W = typename TestFixture::W;
    typename TestFixture::Filled c(this->layout);
    W w(&c.value);
    // The first written form is the reference for both the round trip and the truncated read.
    const QByteArray first = TestFixture::bytesOf(w);
    W back;
    kxtest::StreamBytes in{first};
    ASSERT_TRUE(in.read(back));
    // Doubles keep only their 32-bit integer part, so the second form is
    // compared, not the values.
    EXPECT_EQ(TestFixture::bytesOf(back), first);

    // A stream cut short fails, whatever the last field is.
    W cut;
    // The same bytes are read again, now shortened by the second argument, and the read must
    // report failure.
    EXPECT_FALSE(in.read(cut, 1));
}

// Every prefix of a stream, and the stream with any one byte set to 0xFF
// (counts and lengths become huge or negative), reads without running away.
TYPED_TEST(StructureFamily, DamagedStreamsReadWithoutRunningAway)
{
    using W = typename TestFixture::W;
    typename TestFixture::Filled c(this->layout);
    const QByteArray bytes = TestFixture::bytesOf(W(&c.value));
    // Every cut length is tried, from one byte up to the whole stream, and each must fail.
    for (int cut = 1; cut <= bytes.size(); ++cut) {
        W back;
        kxtest::StreamBytes in{bytes};
        EXPECT_FALSE(in.read(back, cut)) << cut;
    }
    // Each byte in turn is set to 0xFF in a fresh copy. The read result is ignored: only that the
    // read returns matters, and that toString then completes on whatever was read.
    for (int at = 0; at < bytes.size(); ++at) {
        kxtest::StreamBytes damaged{bytes};
        damaged.bytes[at] = char(0xFF);
        W back;
        damaged.read(back);
        back.toString();
    }
}

TYPED_TEST(StructureFamily, TextNamesEveryFieldInOrder)
{
    using W = typename TestFixture::W;
    // A default wrapper is used, so the labels are checked whatever the field values are.
    const QString text = W().toString();
    int from = 0;
    for (int i = 0; i < this->layout->NoOfFields; ++i) {
        const QString label = QString::fromLatin1(this->layout->Fields[i].Name) + QStringLiteral(": ");
        // The search starts after the previous label, so a label found before it counts as missing
        // and the field order is enforced.
        const int at = text.indexOf(label, from);
        ASSERT_GE(at, from) << text.toStdString();
        if (i == 0) {
            // The first field's label must open the text, with nothing before it.
            EXPECT_EQ(at, 0);
        }
        from = at + label.size();
    }
}

// ExpectEachAllocationFailure runs the lambda repeatedly, failing allocations inside it; the
// lambda reports each run's outcome back through the status it returns.
TYPED_TEST(StructureFamily, FailedAllocationInCopyToLeavesTheValueCleared)
{
    using W = typename TestFixture::W;
    typename TestFixture::Filled c(this->layout);
    const W w(&c.value);
    const ZibKx_TypeLayout* layout = this->layout;
    kxtest::ExpectEachAllocationFailure([&] {
        // out and cleared are built fresh on every run, so no earlier failure carries over.
        typename TestFixture::Empty out(layout);
        typename TestFixture::Empty cleared(layout);
        // cleared is initialised and then cleared: the state a failed copyTo must leave its target
        // in.
        layout->Type->Clear(&cleared.value);
        const bool ok = w.privatePart()->copyTo(&out.value);
        if (!ok) {
            // Only a failed run is compared; a successful run leaves out filled, and Empty's
            // destructor frees it.
            EXPECT_TRUE(kxtest::ValuesEqual(layout, &out.value, &cleared.value));
        }
        return ok ? ZibKx_Good : ZibKx_BadOutOfMemory;
    });
}

} // namespace
