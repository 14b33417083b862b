// The monitored-item messages, filters and operands: the 32-bit stream form
// of intervals and deadbands, enumeration fields that keep any value
// through stream and C, filters and operands converted to and from C, and
// filters that hold themselves, whose every operation ends.
#include "script/support/script_fixture.h"

#include "kxapplicationtypes.h"
#include "kxstructures_generated.h"

#include <memory>

extern "C" {
#include "zibkx_typeregistry.h"
}

namespace {

// Evaluated once when the test binary loads, before any test in this file runs.
static const bool kUsesQt = kxtest::UseQt();

// Wraps a pointer handed out by the getters below, so each wrapper the tests obtain is deleted at
// the end of its scope; a null pointer gives an empty unique_ptr.
template <class T>
std::unique_ptr<T> own(T* p)
{
    return std::unique_ptr<T>(p);
}

class MonitoredItemMessages : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Bodies are installed first, then the
    // application encodeable types are created, and that creation must report ZibKx_Good.
    static void SetUpTestSuite()
    {
        KxStructures_installBodies();
        ASSERT_EQ(kxCreateApplicationEncodeableTypes(), ZibKx_Good);
    }
    // Undoes the type creation made in SetUpTestSuite, once after the last test.
    static void TearDownTestSuite() { kxDeleteApplicationEncodeableTypes(); }

    // Writes w into a fresh byte stream and reads it back into a newly allocated W owned by the
    // caller. Failures are only recorded as expectations, so the object is still returned and a
    // test can go on comparing its fields.
    template <class W>
    static std::unique_ptr<W> roundTrip(const W& w)
    {
        kxtest::StreamBytes s;
        EXPECT_TRUE(s.write(w));
        std::unique_ptr<W> back(new W);
        EXPECT_TRUE(s.read(*back));
        return back;
    }
};

// Each case sets one double on three different fields. The stream form keeps it as a truncated
// 32-bit unsigned value: 250.75 gives 250, -1 wraps to 4294967295, and 4294967296 + 5 loses the
// bits above 32 and gives 5. The C form keeps the double exactly.
TEST_F(MonitoredItemMessages, DoublesTravelAsTruncatedThirtyTwoBitIntegersAndReachCUnchanged)
{
    struct Case {
        double value;
        double back;
    };
    // Each pair holds the value set and the value the stream gives back. Fractions are cut toward
    // zero, so 0.1 gives 0 and 2.75 gives 2.
    const Case cases[] = {
        {250.5, 250}, {-1, 4294967295.0}, {4294967296.0 + 5, 5}, {250.75, 250}, {-1.5, 4294967295.0}, {4294967296.5, 0},
        {1e20, 0},    {0.1, 0},           {1234567, 1234567},    {2.75, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The same value is set on a request field, a result field and a filter field, so all
        // three stream paths are checked against one expectation.
        KxMonitoringParametersClass p;
        p.setSamplingInterval(c.value);
        KxMonitoredItemModifyResultClass r;
        r.setRevisedSamplingInterval(c.value);
        KxDataChangeFilterClass f;
        f.setDeadbandValue(c.value);
        EXPECT_EQ(roundTrip(p)->getSamplingInterval(), c.back);
        EXPECT_EQ(roundTrip(r)->getRevisedSamplingInterval(), c.back);
        EXPECT_EQ(roundTrip(f)->getDeadbandValue(), c.back);

        // The C copy is compared with c.value, not with c.back: truncation happens only in the
        // stream form.
        ZibKx_MonitoringParameters cp;
        ZibKx_MonitoringParameters_Initialize(&cp);
        ASSERT_TRUE(p.privatePart()->copyTo(&cp));
        EXPECT_EQ(cp.SamplingInterval, c.value);
        ZibKx_MonitoringParameters_Clear(&cp);
        ZibKx_DataChangeFilter cf;
        ZibKx_DataChangeFilter_Initialize(&cf);
        ASSERT_TRUE(f.privatePart()->copyTo(&cf));
        EXPECT_EQ(cf.DeadbandValue, c.value);
    }
}

// Out of the enumerations' named values, -1 and 99 are cast in unchecked. Both the stream and the
// C form must return the raw number unchanged.
TEST_F(MonitoredItemMessages, EnumerationsAndIndexesKeepEveryThirtyTwoBitValue)
{
    for (qint32 n : {-1, 99}) {
        SCOPED_TRACE(n);
        KxMonitoredItemCreateRequestClass item;
        item.setMonitoringMode(static_cast<KxMonitoringMode::MonitoringMode>(n));
        KxCreateMonitoredItemsRequestClass request;
        request.setTimestampsToReturn(static_cast<KxTimestampsToReturn::TimestampsToReturn>(n));
        KxDataChangeFilterClass filter;
        filter.setTrigger(static_cast<KxDataChangeTrigger::DataChangeTrigger>(n));
        filter.setDeadbandType(static_cast<KxDeadbandType::DeadbandType>(n));
        KxContentFilterElementClass element;
        element.setFilterOperator(static_cast<KxFilterOperator::FilterOperator>(n));
        KxAttributeOperandClass operand;
        operand.setAttributeId(static_cast<KxAttribute::Attribute>(n));

        // Each field is read from its own round trip. A value that was clamped or mapped to a
        // default would fail here.
        EXPECT_EQ(roundTrip(item)->getMonitoringMode(), n);
        EXPECT_EQ(roundTrip(request)->getTimestampsToReturn(), n);
        EXPECT_EQ(roundTrip(filter)->getTrigger(), n);
        EXPECT_EQ(roundTrip(filter)->getDeadbandType(), n);
        EXPECT_EQ(roundTrip(element)->getFilterOperator(), n);
        EXPECT_EQ(roundTrip(operand)->getAttributeId(), n);

        ZibKx_MonitoredItemCreateRequest ci;
        ZibKx_MonitoredItemCreateRequest_Initialize(&ci);
        // MonitoringMode is compared to n as a signed value, while DeadbandType and AttributeId
        // are unsigned in C, so -1 must come out as 4294967295 there.
        ASSERT_TRUE(item.copyTo(&ci));
        EXPECT_EQ(ci.MonitoringMode, n);
        // Building a class from the C struct and comparing it with the original shows that the C
        // form keeps the value in both directions.
        EXPECT_TRUE(KxMonitoredItemCreateRequestClass(&ci).equals(&item));
        ZibKx_MonitoredItemCreateRequest_Clear(&ci);
        ZibKx_DataChangeFilter cf;
        ZibKx_DataChangeFilter_Initialize(&cf);
        ASSERT_TRUE(filter.privatePart()->copyTo(&cf));
        EXPECT_EQ(cf.Trigger, n);
        EXPECT_EQ(cf.DeadbandType, static_cast<ZibKx_UInt32>(n));
        ZibKx_AttributeOperand co;
        ZibKx_AttributeOperand_Initialize(&co);
        ASSERT_TRUE(operand.privatePart()->copyTo(&co));
        EXPECT_EQ(co.AttributeId, static_cast<ZibKx_UInt32>(n));
        ZibKx_AttributeOperand_Clear(&co);
    }

    // Index 4294967295 goes out as the 32-bit integer -1 and comes back.
    KxElementOperandClass index;
    // The largest unsigned index is printed unsigned in the text.
    index.setIndex(4294967295u);
    EXPECT_EQ(index.toString(), QStringLiteral("Index: 4294967295"));
    kxtest::StreamBytes s;
    ASSERT_TRUE(s.write(index));
    // The index takes exactly four bytes in the stream, all bits set.
    EXPECT_EQ(s.bytes, QByteArray("\xff\xff\xff\xff", 4));
    // Reading the four bytes back gives the unsigned value again, not -1.
    EXPECT_EQ(roundTrip(index)->getIndex(), 4294967295u);
}

TEST_F(MonitoredItemMessages, ReadsStopAtANodeIdOfAnUnknownIdentifierTypeAndGoOnAfterAShortBrowsePath)
{
    // AttributeOperand: a NodeId of identifier type 5 fails before Alias.
    KxAttributeOperandClass operand;
    operand.setAlias(QStringLiteral("kept"));
    kxtest::StreamBytes bad;
    {
        // The bytes are built by hand: a qint8 identifier type followed by two qint32 zeros.
        QDataStream out(&bad.bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_6);
        out << qint8(5) << qint32(0) << qint32(0);
    }
    EXPECT_FALSE(bad.read(operand));
    // The failed read leaves Alias as it was set before.
    EXPECT_EQ(operand.getAlias(), QStringLiteral("kept"));

    // SimpleAttributeOperand: a stream ending inside BrowsePath fails
    // rather than succeeding with AttributeId and IndexRange read from
    // nothing; what was read before stays.
    KxSimpleAttributeOperandClass full;
    // Resizing through the returned wrapper changes full's BrowsePath, so two path elements are
    // written before AttributeId and IndexRange.
    own(full.getBrowsePath())->resize(2);
    full.setAttributeId(static_cast<KxAttribute::Attribute>(13));
    full.setIndexRange(QStringLiteral("1:2"));
    kxtest::StreamBytes s;
    ASSERT_TRUE(s.write(full));
    // Dropping the last 20 bytes leaves a stream that ends inside BrowsePath.
    const QByteArray prefix = s.bytes.left(s.bytes.size() - 20);
    KxSimpleAttributeOperandClass cut;
    kxtest::StreamBytes in{prefix};
    EXPECT_FALSE(in.read(cut));
    // AttributeId and IndexRange keep their defaults because the read stops before reaching them.
    EXPECT_EQ(cut.getAttributeId(), 0);
    EXPECT_TRUE(cut.getIndexRange().isEmpty());
    // The uncut bytes still read back equal, so the failure comes only from the cut.
    EXPECT_TRUE(roundTrip(full)->equals(&full));
}

TEST_F(MonitoredItemMessages, FiltersAndOperandsConvertToCAndBack)
{
    // A default EventFilter: no select clauses, no where-clause elements.
    KxEventFilterClass empty;
    ZibKx_EventFilter ce;
    ZibKx_EventFilter_Initialize(&ce);
    ASSERT_TRUE(empty.privatePart()->copyTo(&ce));
    // A default filter converts to zero counts with null arrays, not to empty allocations.
    EXPECT_EQ(ce.NoOfSelectClauses, 0);
    EXPECT_EQ(ce.SelectClauses, nullptr);
    EXPECT_EQ(ce.WhereClause.NoOfElements, 0);
    EXPECT_EQ(ce.WhereClause.Elements, nullptr);
    ZibKx_EventFilter_Clear(&ce);

    // Three elements, the second with a literal operand of 500.
    KxContentFilterClass filter;
    // The elements wrapper changes filter itself, so resizing it to 3 gives filter three default
    // elements.
    auto elements = own(filter.getElements());
    elements->resize(3);
    KxLiteralOperandClass literal;
    // The literal's variant is set to an Int32 500 through its private part. The LiteralOperand is
    // then wrapped in an extension object so that it can sit in an operand list.
    own(literal.getValue())->privatePart()->setNumber(ZibKx_BuiltInType_Int32, 500);
    KxExtensionObjectClass operand;
    operand.setLiteralOperand(&literal);
    // Only the second element gets an operator and one operand; the first and third stay empty, as
    // the counts below check.
    auto second = own(elements->at(1));
    second->setFilterOperator(KxFilterOperator::GreaterThan);
    auto operands = own(second->getFilterOperands());
    operands->resize(1);
    operands->setAt(0, &operand);
    ZibKx_ContentFilter cf;
    ZibKx_ContentFilter_Initialize(&cf);
    ASSERT_TRUE(filter.privatePart()->copyTo(&cf));
    ASSERT_EQ(cf.NoOfElements, 3);
    EXPECT_EQ(cf.Elements[0].NoOfFilterOperands, 0);
    ASSERT_EQ(cf.Elements[1].NoOfFilterOperands, 1);
    const ZibKx_ExtensionObject& co = cf.Elements[1].FilterOperands[0];
    // The operand must arrive as an encodeable object whose type is checked by its numeric type id
    // before its body is cast to a LiteralOperand.
    ASSERT_EQ(co.Encoding, ZibKx_ExtensionObjectEncoding_EncodeableObject);
    ASSERT_EQ(co.Body.Object.Type->TypeId, 595u);
    const auto* cl = static_cast<const ZibKx_LiteralOperand*>(co.Body.Object.Object);
    EXPECT_EQ(cl->Value.Datatype, ZibKx_BuiltInType_Int32);
    EXPECT_EQ(cl->Value.Value.Int32, 500);
    // Back from C: the same filter over new parts.
    KxContentFilterClass back(&cf);
    auto backOperands = own(own(own(back.getElements())->at(1))->getFilterOperands());
    auto backLiteral = own(own(backOperands->at(0))->toLiteralOperand());
    ASSERT_TRUE(backLiteral);
    EXPECT_TRUE(backLiteral->equals(&literal));
    // Equal contents but distinct private parts: the literal read back is a copy and does not
    // share the original.
    EXPECT_NE(backLiteral->privatePart(), literal.privatePart());
    EXPECT_NE(back.privatePart(), filter.privatePart());
    ZibKx_ContentFilter_Clear(&cf);

    // An empty SimpleAttributeOperand leaves the C path and texts empty.
    KxSimpleAttributeOperandClass simple;
    ZibKx_SimpleAttributeOperand cs;
    ZibKx_SimpleAttributeOperand_Initialize(&cs);
    ASSERT_TRUE(simple.copyTo(&cs));
    EXPECT_EQ(cs.NoOfBrowsePath, 0);
    EXPECT_EQ(cs.BrowsePath, nullptr);
    EXPECT_EQ(cs.IndexRange.Data, nullptr);
    ZibKx_SimpleAttributeOperand_Clear(&cs);

    // Results from C: an EventFilterResult with a where-clause result.
    ZibKx_EventFilterResult cr;
    ZibKx_EventFilterResult_Initialize(&cr);
    // The C value is built by hand: two select-clause results and one element result, each array
    // sized to its count.
    cr.NoOfSelectClauseResults = 2;
    cr.SelectClauseResults = static_cast<ZibKx_StatusCode*>(ZibKx_Memory_Alloc(2 * sizeof(ZibKx_StatusCode)));
    cr.SelectClauseResults[0] = ZibKx_Good;
    cr.SelectClauseResults[1] = 0x80490000u;
    cr.WhereClauseResult.NoOfElementResults = 1;
    cr.WhereClauseResult.ElementResults =
        static_cast<ZibKx_ContentFilterElementResult*>(ZibKx_Memory_Alloc(sizeof(ZibKx_ContentFilterElementResult)));
    ZibKx_ContentFilterElementResult_Initialize(&cr.WhereClauseResult.ElementResults[0]);
    cr.WhereClauseResult.ElementResults[0].StatusCode = 0x80490000u;
    // cr is cleared right after the class is built from it, so the copyTo below can only see what
    // result itself holds.
    KxEventFilterResultClass result(&cr);
    ZibKx_EventFilterResult_Clear(&cr);
    ZibKx_EventFilterResult again;
    ZibKx_EventFilterResult_Initialize(&again);
    ASSERT_TRUE(result.privatePart()->copyTo(&again));
    ASSERT_EQ(again.NoOfSelectClauseResults, 2);
    EXPECT_EQ(again.SelectClauseResults[1], 0x80490000u);
    // No diagnostic infos were given, so their count stays zero in the copy.
    EXPECT_EQ(again.NoOfSelectClauseDiagnosticInfos, 0);
    ASSERT_EQ(again.WhereClauseResult.NoOfElementResults, 1);
    EXPECT_EQ(again.WhereClauseResult.ElementResults[0].StatusCode, 0x80490000u);
    // The element result had no operand status codes, so that count also comes back as zero.
    EXPECT_EQ(again.WhereClauseResult.ElementResults[0].NoOfOperandStatusCodes, 0);
    ZibKx_EventFilterResult_Clear(&again);
}

// ---- filters that hold themselves ------------------------------------------

// Every operation on a value that holds itself ends: the text, equality
// with an unshared twin (false) and itself (true), a clone, copyTo and the
// write (both failing).
void expectEveryOperationEnds(const KxExtensionObjectClass& eo, const KxExtensionObjectClass& twin)
{
    EXPECT_FALSE(eo.toString().isEmpty());
    EXPECT_FALSE(eo.equals(&twin));
    EXPECT_TRUE(eo.equals(&eo));
    // The clone is not inspected: its creation must end, and the unique_ptr deletes it again.
    std::unique_ptr<KxExtensionObjectClass> copy(eo.clone());
    ZibKx_ExtensionObject c;
    ZibKx_ExtensionObject_Initialize(&c);
    EXPECT_FALSE(eo.copyTo(&c));
    // A failed copyTo leaves no object body in the C value, so the Clear that follows has nothing
    // half built to release.
    EXPECT_EQ(c.Body.Object.Object, nullptr);
    ZibKx_ExtensionObject_Clear(&c);
    kxtest::StreamBytes s;
    EXPECT_FALSE(s.write(eo));
}

// An extension object with a ContentFilter body whose one element has
// `references` operands that are that extension object again.
struct WhereLoop {
    KxExtensionObjectClass eo;
    std::unique_ptr<KxExtensionObjectsClass> operands;
    explicit WhereLoop(int references)
    {
        KxContentFilterClass filter;
        auto elements = own(filter.getElements());
        elements->resize(1);
        // The operand array is kept so that the destructor can empty it and break the loop.
        operands.reset(own(elements->at(0))->getFilterOperands());
        operands->resize(references);
        for (int i = 0; i < references; ++i)
            operands->setAt(i, &eo);
        // eo takes the filter last, after eo is already stored in the element's operands, so this
        // is the step that closes the loop.
        eo.setContentFilter(&filter);
    }
    ~WhereLoop() { operands->resize(0); } // counted references cannot free a cycle
};

TEST_F(MonitoredItemMessages, AWhereClauseHoldingItselfEnds)
{
    // With two references, one element lists the same extension object twice.
    for (int references : {1, 2}) {
        SCOPED_TRACE(references);
        // a and b have the same shape but share nothing, so comparing them must end with false
        // rather than recursing forever.
        WhereLoop a(references), b(references);
        expectEveryOperationEnds(a.eo, b.eo);
    }
}

TEST_F(MonitoredItemMessages, ALiteralOperandHoldingItselfThroughItsVariantEnds)
{
    // The loop runs through three values: eo holds the literal, the literal holds a variant, and
    // that variant holds eo.
    struct LiteralLoop {
        KxExtensionObjectClass eo;
        KxLiteralOperandClass literal;
        LiteralLoop()
        {
            KxVariantClass v;
            v.setExtensionObject(&eo);
            literal.setValue(&v);
            eo.setLiteralOperand(&literal);
        }
        // Replacing the literal's value with an empty variant drops the variant's hold on eo and
        // breaks the loop.
        ~LiteralLoop()
        {
            KxVariantClass none;
            literal.setValue(&none);
        }
    } a, b;
    expectEveryOperationEnds(a.eo, b.eo);
}

TEST_F(MonitoredItemMessages, AnEventFilterHoldingItselfThroughItsWhereClauseEnds)
{
    struct EventLoop {
        KxExtensionObjectClass eo;
        std::unique_ptr<KxExtensionObjectsClass> operands;
        EventLoop()
        {
            // The loop runs through the where clause: eo is the only operand of the second of two
            // elements.
            KxEventFilterClass filter;
            auto where = own(filter.getWhereClause());
            auto elements = own(where->getElements());
            elements->resize(2);
            operands.reset(own(elements->at(1))->getFilterOperands());
            operands->resize(1);
            operands->setAt(0, &eo);
            eo.setEventFilter(&filter);
        }
        ~EventLoop() { operands->resize(0); }
    } a, b;
    expectEveryOperationEnds(a.eo, b.eo);

    // Inside monitoring parameters the C conversion fails as a whole.
    KxMonitoringParametersClass parameters;
    // The looping filter is set inside other parameters, so the check reaches it one level down.
    parameters.setFilter(&a.eo);
    ZibKx_MonitoringParameters c;
    ZibKx_MonitoringParameters_Initialize(&c);
    // The nested loop fails the whole conversion, not only the filter field.
    EXPECT_FALSE(parameters.privatePart()->copyTo(&c));
    ZibKx_MonitoringParameters_Clear(&c);
}

// A chain of 1000 content filters, each the only operand of the one before:
// deeper than the stack carries, so it is refused like a loop, and it is
// freed without running out of stack.
TEST_F(MonitoredItemMessages, AChainAThousandDeepEnds)
{
    // The chain is built from the inside out. Each pass makes the current value the only operand
    // of a new content filter, then wraps that filter in a new extension object.
    auto chain = [](int depth = 1000) {
        std::unique_ptr<KxExtensionObjectClass> next(new KxExtensionObjectClass);
        for (int i = 0; i < depth; ++i) {
            KxContentFilterClass filter;
            auto elements = own(filter.getElements());
            elements->resize(1);
            auto operands = own(own(elements->at(0))->getFilterOperands());
            operands->resize(1);
            operands->setAt(0, next.get());
            // reset deletes the previous wrapper. The filter's operand array still holds that
            // value, so the chain stays whole.
            next.reset(new KxExtensionObjectClass);
            next->setContentFilter(&filter);
        }
        return next;
    };
    auto a = chain();
    auto b = chain();
    // The text must still be produced at this depth, while copyTo and write are expected to
    // refuse.
    EXPECT_FALSE(a->toString().isEmpty());
    // Two chains of equal shape that share nothing are expected to compare unequal, and the
    // comparison must end.
    EXPECT_FALSE(a->equals(b.get()));
    std::unique_ptr<KxExtensionObjectClass> copy(a->clone());
    ZibKx_ExtensionObject c;
    ZibKx_ExtensionObject_Initialize(&c);
    EXPECT_FALSE(a->copyTo(&c));
    ZibKx_ExtensionObject_Clear(&c);
    kxtest::StreamBytes s;
    EXPECT_FALSE(s.write(*a));
}


// The stream of such a chain, as a damaged or hostile trace could hold it:
// one level's bytes are a prefix of the next level's, so a chain a thousand
// deep is that prefix a thousand times before the innermost value. Its read
// fails without running out of stack.
TEST_F(MonitoredItemMessages, AThousandDeepChainInAStreamFailsToRead)
{
    // Builds the chain the same way as above, at a given depth, and returns the bytes it writes.
    // The write must succeed at these small depths.
    auto bytesOf = [](int depth) {
        std::unique_ptr<KxExtensionObjectClass> next(new KxExtensionObjectClass);
        for (int i = 0; i < depth; ++i) {
            KxContentFilterClass filter;
            auto elements = own(filter.getElements());
            elements->resize(1);
            auto operands = own(own(elements->at(0))->getFilterOperands());
            operands->resize(1);
            operands->setAt(0, next.get());
            next.reset(new KxExtensionObjectClass);
            next->setContentFilter(&filter);
        }
        kxtest::StreamBytes s;
        EXPECT_TRUE(s.write(*next));
        return s.bytes;
    };
    const QByteArray one = bytesOf(1);
    const QByteArray two = bytesOf(2);
    ASSERT_TRUE(two.endsWith(one));
    // level is the part that one extra nesting adds in front of the innermost value. If one has N
    // bytes and two has N + L, level is the first L bytes of two.
    const QByteArray level = two.left(two.size() - one.size());
    // 1000 levels in front of one give a stream 1001 filters deep.
    kxtest::StreamBytes deep{level.repeated(1000) + one};
    KxExtensionObjectClass back;
    EXPECT_FALSE(deep.read(back));
    // After the failed read, back must still give a text without running out of stack.
    back.toString();

    // Ten levels read back equal.
    kxtest::StreamBytes shallow{level.repeated(9) + one};
    KxExtensionObjectClass ten;
    ASSERT_TRUE(shallow.read(ten));
    kxtest::StreamBytes again;
    ASSERT_TRUE(again.write(ten));
    EXPECT_EQ(again.bytes, bytesOf(10));
}

} // namespace
