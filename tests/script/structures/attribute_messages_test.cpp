// The attribute-service messages' single-outs: MaxAge's 32-bit stream form,
// an unsigned AttributeId, empty arrays in C, responses taken over in place
// (seen through arrays fetched before), the update result's arrays, the
// history bodies in extension objects and the defaults that would otherwise
// be left undefined.
#include "script/support/script_fixture.h"

#include "kxstructures_generated.h"

#include <cstring>
#include <memory>

extern "C" {
#include "zibkx_encoder.h"
#include "zibkx_knowntypes.h"
#include "zibkx_memorystream.h"
#include "zibkx_typeregistry.h"
}

namespace {

static const bool kUsesQt = kxtest::UseQt();

// The history bodies need their extension-object operations, which an
// engine's registration installs.
class AttributeMessages : public ::testing::Test {
protected:
    // The bodies are installed once, before any test of this suite runs, because the history tests
    // below convert extension objects.
    static void SetUpTestSuite() { KxStructures_installBodies(); }
};

template <class T>
std::unique_ptr<T> own(T* p)
{
    return std::unique_ptr<T>(p);
}

TEST_F(AttributeMessages, MaxAgeTravelsAsATruncatedThirtyTwoBitInteger)
{
    struct Case {
        double maxAge;
        double readBack;
    };
    // Cases: 1.5 is truncated to 1; -1 wraps to 2^32 − 1 = 4294967295; 5e9 − 4294967296 =
    // 705032704. Each shows what the 32-bit stream form does to the double.
    for (const Case& c : {Case{1.5, 1.0}, Case{-1.0, 4294967295.0}, Case{5e9, 705032704.0}}) {
        KxReadRequestClass request;
        request.setMaxAge(c.maxAge);
        kxtest::StreamBytes s;
        ASSERT_TRUE(s.write(request));
        KxReadRequestClass back;
        ASSERT_TRUE(s.read(back));
        EXPECT_EQ(back.getMaxAge(), c.readBack) << c.maxAge;
        // Only the stream loses it: the C value keeps the double.
        ZibKx_ReadRequest out;
        ZibKx_ReadRequest_Initialize(&out);
        ASSERT_TRUE(request.copyTo(&out));
        // EXPECT_EQ on doubles is exact here because copyTo must pass the double on unchanged.
        EXPECT_EQ(out.MaxAge, c.maxAge);
        ZibKx_ReadRequest_Clear(&out);
    }
}

TEST_F(AttributeMessages, ReadRequestCopyToKeepsEmptyArraysNullAndAttributeIdsUnsigned)
{
    KxReadRequestClass request;
    // A default request renders TimestampsToReturn as 2 and an empty NodesToRead.
    EXPECT_TRUE(request.toString().endsWith(QStringLiteral("TimestampsToReturn: 2, NodesToRead: Size: 0 ")));
    ZibKx_ReadRequest out;
    ZibKx_ReadRequest_Initialize(&out);
    ASSERT_TRUE(request.copyTo(&out));
    EXPECT_EQ(out.NoOfNodesToRead, 0);
    // An empty wrapper array is converted to count 0 with a null pointer, not to an allocated
    // empty block.
    EXPECT_EQ(out.NodesToRead, nullptr);
    EXPECT_EQ(out.TimestampsToReturn, 2);

    request.privatePart()->NodesToRead->resize(1);
    auto item = own(own(request.getNodesToRead())->at(0));
    // -1 cast into the enum must print and copy as 4294967295, which shows AttributeId is handled
    // as an unsigned 32-bit value.
    item->setAttributeId(static_cast<KxAttribute::Attribute>(-1));
    EXPECT_TRUE(item->toString().contains(QStringLiteral("AttributeId: 4294967295,")));
    ASSERT_TRUE(request.copyTo(&out));
    ASSERT_EQ(out.NoOfNodesToRead, 1);
    EXPECT_EQ(out.NodesToRead[0].AttributeId, 0xFFFFFFFFu);
    // An empty IndexRange leaves the C string empty.
    EXPECT_EQ(out.NodesToRead[0].IndexRange.Data, nullptr);
    // Clear frees the NodesToRead array that copyTo allocated.
    ZibKx_ReadRequest_Clear(&out);
}

// A C read response with values 1.5 and 2.5.
void fillReadResponse(ZibKx_ReadResponse* c)
{
    ZibKx_ReadResponse_Initialize(c);
    c->ResponseHeader.RequestHandle = 9;
    c->NoOfResults = 2;
    // The results come from ZibKx_Memory_Alloc so that takeFrom or ZibKx_ReadResponse_Clear can
    // free them with the stack's own allocator.
    c->Results = static_cast<ZibKx_DataValue*>(ZibKx_Memory_Alloc(2 * sizeof(ZibKx_DataValue)));
    for (int i = 0; i < 2; ++i) {
        ZibKx_DataValue_Initialize(&c->Results[i]);
        c->Results[i].Value.Datatype = ZibKx_BuiltInType_Double;
        c->Results[i].Value.Value.Double = 1.5 + i;
    }
}

TEST_F(AttributeMessages, TakeFromFillsArraysFetchedBeforeAndClearsTheCResponse)
{
    KxReadResponseClass response;
    auto results = own(response.getResults());
    auto header = own(response.getResponseHeader());
    ZibKx_ReadResponse c;
    fillReadResponse(&c);
    // takeFrom fills the response in place: the results and header fetched before see the new
    // values, and the C response is left empty (count 0, null array).
    response.takeFrom(&c);
    ASSERT_EQ(results->size(), 2);
    EXPECT_TRUE(own(results->at(1))->toString().startsWith(QStringLiteral("Value: 2.5,")));
    EXPECT_EQ(header->getRequestHandle(), 9u);
    EXPECT_EQ(c.NoOfResults, 0);
    EXPECT_EQ(c.Results, nullptr);

    // The response goes back to C whole, as the forwarding server writes it.
    ZibKx_ReadResponse back;
    ZibKx_ReadResponse_Initialize(&back);
    ASSERT_TRUE(response.copyTo(&back));
    EXPECT_EQ(back.NoOfResults, 2);
    EXPECT_EQ(back.Results[1].Value.Value.Double, 2.5);
    // DiagnosticInfos were never set, so they go back as count 0 with a null pointer.
    EXPECT_EQ(back.NoOfDiagnosticInfos, 0);
    EXPECT_EQ(back.DiagnosticInfos, nullptr);
    ZibKx_ReadResponse_Clear(&back);
}

// `c` through the stack's encoder and back through its decoder, as a
// response arrives.
ZibKx_ReadResponse* throughTheWire(ZibKx_ReadResponse* c)
{
    ZibKx_EncodeableTypeTable types{};
    // The known types go into the table because the context points at it; it must outlive both the
    // writer and the reader, so it is deleted last.
    ZibKx_EncodeableTypeTable_Create(&types);
    ZibKx_EncodeableTypeTable_AddTypes(&types, ZibKx_KnownTypes);
    ZibKx_MessageContext context{};
    context.KnownTypes = &types;
    ZibKx_Encoder* encoder = nullptr;
    ZibKx_Decoder* decoder = nullptr;
    ZibKx_BinaryEncoder_Create(&encoder);
    ZibKx_BinaryDecoder_Create(&decoder);
    ZibKx_Stream* out = nullptr;
    ZibKx_MemoryStream_CreateOutput(0, &out);
    ZibKx_Encoder* writer = nullptr;
    // Open gives a separate writer bound to the output stream; Close releases the writer through
    // the encoder that opened it.
    encoder->Open(encoder, out, &context, &writer);
    EXPECT_EQ(writer->WriteMessage(writer, c, &ZibKx_ReadResponse_EncodeableType), ZibKx_Good);
    ZibKx_Encoder_Close(encoder, &writer);
    const ZibKx_Byte* data = nullptr;
    ZibKx_UInt32 length = 0;
    ZibKx_MemoryStream_GetData(out, &data, &length);
    ZibKx_Stream* in = nullptr;
    ZibKx_MemoryStream_CreateInput(data, length, &in);
    ZibKx_Decoder* reader = nullptr;
    decoder->Open(decoder, in, &context, &reader);
    // The expected type is given up front, and ReadMessage allocates the decoded message, which
    // the caller must delete.
    ZibKx_EncodeableType* type = &ZibKx_ReadResponse_EncodeableType;
    void* message = nullptr;
    EXPECT_EQ(reader->ReadMessage(reader, &type, &message), ZibKx_Good);
    ZibKx_Encoder_Close(decoder, &reader);
    ZibKx_MemoryStream_Delete(&in);
    ZibKx_MemoryStream_Delete(&out);
    ZibKx_Encoder_Delete(&encoder);
    ZibKx_Encoder_Delete(&decoder);
    ZibKx_EncodeableTypeTable_Delete(&types);
    // Failures are only reported through EXPECT, so the caller must check the result for null
    // before using it.
    return static_cast<ZibKx_ReadResponse*>(message);
}

TEST_F(AttributeMessages, DecodedResponsesAreTakenOverWhetherTheirValuesOwnMemoryOrNot)
{
    // Numbers only (a block whose values own nothing) and with a
    // String among them; each taken into a new wrapper and then in place.
    for (const bool withText : {false, true}) {
        KxReadResponseClass response;
        // The second pass takes a new response into the same wrapper, so the values must be
        // replaced in place rather than added to.
        for (const double first : {1.5, 7.5}) {
            ZibKx_ReadResponse c;
            fillReadResponse(&c);
            c.Results[0].Value.Value.Double = first;
            if (withText) {
                ZibKx_Variant_Clear(&c.Results[1].Value);
                c.Results[1].Value.Datatype = ZibKx_BuiltInType_String;
                ASSERT_EQ(ZibKx_String_CopyFromCString(&c.Results[1].Value.Value.String, "text"), ZibKx_Good);
            }
            ZibKx_ReadResponse* decoded = throughTheWire(&c);
            // c is cleared right after encoding, so everything the wrapper ends up with comes from
            // the decoded copy.
            ZibKx_ReadResponse_Clear(&c);
            ASSERT_NE(decoded, nullptr);
            response.takeFrom(decoded);
            // takeFrom moves the Results array out of decoded, so deleting decoded afterwards
            // frees only what is left and not the taken values.
            EXPECT_EQ(decoded->Results, nullptr);
            void* message = decoded;
            ZibKx_EncodeableObject_Delete(&ZibKx_ReadResponse_EncodeableType, &message);

            auto results = own(response.getResults());
            ASSERT_EQ(results->size(), 2);
            EXPECT_TRUE(own(results->at(0))->toString().startsWith(QStringLiteral("Value: %1,").arg(first)));
            EXPECT_TRUE(own(results->at(1))
                            ->toString()
                            .startsWith(withText ? QStringLiteral("Value: text,") : QStringLiteral("Value: 2.5,")))
                << withText;
        }
    }
}

TEST_F(AttributeMessages, ASecondResponseRefillsTheValuesNobodyHolds)
{
    // Results taken twice into one wrapper: the second response's values
    // go into the elements that nobody else holds, while an element a
    // script holds and a Value read from an element keep what they showed.
    KxReadResponseClass response;
    ZibKx_ReadResponse c;
    fillReadResponse(&c);
    response.takeFrom(&c);
    auto results = own(response.getResults());
    // heldElement and heldValue stand for objects a script still holds when the second response
    // arrives.
    auto heldElement = own(results->at(0));
    auto heldValue = own(own(results->at(1))->getValue());
    const QString valueBefore = heldValue->toString();
    KxDataValuePrivate* const unheld = own(results->at(1))->privatePart();

    // c was emptied by takeFrom, so it can be filled again; fillReadResponse initializes it before
    // allocating.
    fillReadResponse(&c);
    c.Results[0].Value.Value.Double = 7.5;
    c.Results[1].Value.Value.Double = 8.5;
    c.Results[1].StatusCode = 0x80340000u;
    response.takeFrom(&c);
    EXPECT_EQ(c.Results, nullptr);
    ASSERT_EQ(results->size(), 2);
    // The held element keeps 1.5 while the array's slot 0 shows 7.5, so a held element is left
    // alone instead of being overwritten.
    EXPECT_TRUE(heldElement->toString().startsWith(QStringLiteral("Value: 1.5,")));
    EXPECT_TRUE(own(results->at(0))->toString().startsWith(QStringLiteral("Value: 7.5,")));
    auto second = own(results->at(1));
    EXPECT_TRUE(second->toString().startsWith(QStringLiteral("Value: 8.5,")));
    EXPECT_EQ(own(second->getStatusCode())->code(), 0x80340000u);
    // A Value read from an element earlier keeps its text after the refill.
    EXPECT_EQ(heldValue->toString(), valueBefore);
    // The element nobody held was filled where it stood.
    EXPECT_EQ(second->privatePart(), unheld);
}

TEST_F(AttributeMessages, HistoryResponsesTakeTheirResultsOver)
{
    ZibKx_HistoryReadResponse c;
    ZibKx_HistoryReadResponse_Initialize(&c);
    c.NoOfResults = 2;
    c.Results = static_cast<ZibKx_HistoryReadResult*>(ZibKx_Memory_Alloc(2 * sizeof(ZibKx_HistoryReadResult)));
    for (int i = 0; i < 2; ++i)
        ZibKx_HistoryReadResult_Initialize(&c.Results[i]);
    c.Results[1].StatusCode = 0x80340000u;
    void* body = nullptr;
    // An empty HistoryData body is attached to the first result so that the conversion back
    // through toHistoryData can be checked.
    ASSERT_EQ(ZibKx_EncodeableObject_CreateExtension(&ZibKx_HistoryData_EncodeableType, &c.Results[0].HistoryData,
                                                     &body),
              ZibKx_Good);

    KxHistoryReadResponseClass response;
    // results is fetched before takeFrom to show that the taken-over results appear in an array
    // that already exists.
    auto results = own(response.getResults());
    response.takeFrom(&c);
    EXPECT_EQ(c.NoOfResults, 0);
    EXPECT_EQ(c.Results, nullptr);
    ASSERT_EQ(results->size(), 2);
    EXPECT_EQ(own(response.getDiagnosticInfos())->size(), 0);
    auto first = own(results->at(0));
    auto history = own(own(first->getHistoryData())->toHistoryData());
    ASSERT_TRUE(history);
    // The body survives the transfer as an empty HistoryData.
    EXPECT_EQ(history->toString(), QStringLiteral("DataValues: Size: 0 "));
    EXPECT_EQ(own(own(results->at(1))->getStatusCode())->privatePart()->code(), 0x80340000u);

    // A new response converts to empty C arrays.
    ZibKx_HistoryReadResponse out;
    ZibKx_HistoryReadResponse_Initialize(&out);
    // A new response converts to null arrays with count 0 for both Results and DiagnosticInfos.
    ASSERT_TRUE(KxHistoryReadResponseClass().copyTo(&out));
    EXPECT_EQ(out.NoOfResults, 0);
    EXPECT_EQ(out.Results, nullptr);
    EXPECT_EQ(out.DiagnosticInfos, nullptr);
    ZibKx_HistoryReadResponse_Clear(&out);
}

TEST_F(AttributeMessages, HistoryUpdateResultCopiesFilledArraysOnly)
{
    KxHistoryUpdateResultClass result;
    EXPECT_TRUE(result.toString().startsWith(QStringLiteral("StatusCode: Good (0x00000000), ")));
    auto codes = own(result.getOperationResults());
    codes->resize(2);
    KxStatusCodeClass bad;
    bad.setCode(0x803B0000u);
    // Index 0 stays unset and must convert to 0, the Good code, next to the bad code set at index
    // 1.
    codes->setAt(1, &bad);
    ZibKx_HistoryUpdateResult c;
    ZibKx_HistoryUpdateResult_Initialize(&c);
    ASSERT_TRUE(result.copyTo(&c));
    ASSERT_EQ(c.NoOfOperationResults, 2);
    EXPECT_EQ(c.OperationResults[0], 0u);
    EXPECT_EQ(c.OperationResults[1], 0x803B0000u);
    // The unfilled DiagnosticInfos stay count 0 with a null pointer; only the filled array is
    // allocated.
    EXPECT_EQ(c.NoOfDiagnosticInfos, 0);
    EXPECT_EQ(c.DiagnosticInfos, nullptr);
    ZibKx_HistoryUpdateResult_Clear(&c);
}

TEST_F(AttributeMessages, HistoryDetailsStartAtZeroAndShareTheirBody)
{
    // Every scalar has a value from the start (no undefined booleans or counts).
    KxReadRawModifiedDetailsClass details;
    ZibKx_ReadRawModifiedDetails c;
    // Filling with 0xAB makes any field that copyTo skips show up as non-zero, so the zero checks
    // prove that every default is written.
    std::memset(static_cast<void*>(&c), 0xAB, sizeof c);
    ASSERT_TRUE(details.privatePart()->copyTo(&c));
    EXPECT_EQ(c.IsReadModified, 0);
    EXPECT_EQ(c.ReturnBounds, 0);
    EXPECT_EQ(c.NumValuesPerNode, 0u);
    EXPECT_TRUE(KxHistoryReadRequestClass().toString().contains(
        QStringLiteral("TimestampsToReturn: 2, ReleaseContinuationPoints: 0, NodesToRead: Size: 0 ")));

    // The request's details hold the script's details: later edits show through.
    KxHistoryReadRequestClass request;
    // The details are stored by reference, so the setter called on details afterwards shows
    // through in the body read back below.
    own(request.getHistoryReadDetails())->setReadRawModifiedDetails(&details);
    details.setNumValuesPerNode(4294967295u);
    auto body = own(own(request.getHistoryReadDetails())->toReadRawModifiedDetails());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->getNumValuesPerNode(), 4294967295u);
    EXPECT_TRUE(body->toString().contains(QStringLiteral("NumValuesPerNode: 4294967295,")));
    // Asking for a body of another type returns null.
    EXPECT_FALSE(own(own(request.getHistoryReadDetails())->toHistoryData()));

    // A clone copies the details deeply.
    auto clone = own(request.clone());
    // Changing details after the clone does not reach the clone, so clone copied the body instead
    // of sharing it.
    details.setNumValuesPerNode(3);
    EXPECT_EQ(own(own(clone->getHistoryReadDetails())->toReadRawModifiedDetails())->getNumValuesPerNode(), 4294967295u);
}

TEST_F(AttributeMessages, ATruncatedHistoryDataFailsToRead)
{
    KxHistoryDataClass data;
    own(data.getDataValues())->resize(2);
    kxtest::StreamBytes s;
    ASSERT_TRUE(s.write(data));
    KxHistoryDataClass back;
    // The whole stream reads back; the read with 2 is the truncated case, which must report
    // failure rather than return a partly filled object.
    EXPECT_TRUE(s.read(back));
    KxHistoryDataClass cut;
    EXPECT_FALSE(s.read(cut, 2));
}

// The keep-alive read builds its NodesToRead from a C array (the cctor row word).
TEST_F(AttributeMessages, ReadValueIdsAndWriteValuesAreBuiltFromCArrays)
{
    ZibKx_ReadValueId ids[2];
    for (ZibKx_ReadValueId& id : ids)
        ZibKx_ReadValueId_Initialize(&id);
    ids[1].NodeId.Identifier.Numeric = 2259;
    ids[1].AttributeId = 13;
    // The constructor takes a count and a C array and builds one element per entry; the array is
    // only read.
    KxReadValueIdsClass nodes(2, ids);
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_TRUE(own(nodes.at(1))->toString().startsWith(QStringLiteral("NodeId: i=2259, AttributeId: 13,")));
    EXPECT_EQ(ids[1].NodeId.Identifier.Numeric, 2259u) << "the C array is only read";

    ZibKx_WriteValue values[1];
    ZibKx_WriteValue_Initialize(&values[0]);
    values[0].Value.StatusCode = 0x80340000u;
    KxWriteValuesClass writes(1, values);
    auto value = own(own(writes.at(0))->getValue());
    EXPECT_TRUE(value->toString().contains(QStringLiteral("StatusCode: BadNodeIdUnknown")));
    // A count of 0 with a null pointer gives an empty list instead of dereferencing the pointer.
    EXPECT_EQ(KxWriteValuesClass(0, nullptr).size(), 0);
}

TEST_F(AttributeMessages, RequestsAndResponsesAreMessages)
{
    // Each request and response type must have a message meta type id that is not zero.
    for (const char* name : {"KxReadRequestClass", "KxReadResponseClass", "KxWriteRequestClass", "KxWriteResponseClass",
                             "KxHistoryReadRequestClass", "KxHistoryReadResponseClass", "KxHistoryUpdateRequestClass",
                             "KxHistoryUpdateResponseClass"})
        EXPECT_NE(kxMessageMetaTypeId(name), 0) << name;
    // Element types such as a ReadValueId or a HistoryReadResult are not messages, so their id is
    // 0.
    EXPECT_EQ(kxMessageMetaTypeId("KxReadValueIdClass"), 0);
    EXPECT_EQ(kxMessageMetaTypeId("KxHistoryReadResultClass"), 0);
}

} // namespace
