// The encodeable types as a family: the known-type list and the ids of its
// records, the functions that records of the same layout share, and for every
// one of the known types that GetSize matches what Encode writes, that Decode
// gives back what was encoded, and that a body cut short or a failed
// allocation leaves the value cleared; then a few bodies byte for byte.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "stack/support/counting_allocator.h"
#include "stack/support/failing_allocator.h"
#include "stack/support/platform_fixture.h"
#include "stack/support/type_filler.h"

extern "C" {
#include "zibkx_encoder.h"
#include "zibkx_knowntypes.h"
#include "zibkx_memorystream.h"
#include "zibkx_typelayout.h"
#include "zibkx_typeregistry.h"
#include "zibkx_types_generated.h"
}

// The initialiser runs during static initialisation, so kxtest::UsePlatform is called before any
// test starts.
static const bool kUsesPlatform = kxtest::UsePlatform();

namespace {

using Bytes = std::vector<ZibKx_Byte>;

// Uppercase two-digit bytes separated by single spaces with no trailing space, e.g. {0x01, 0xAB}
// gives "01 AB"; an empty vector gives an empty string.
std::string Hex(const Bytes& bytes)
{
    std::string text;
    // Four chars hold two hex digits, the space and the terminator.
    char digits[4];
    for (ZibKx_Byte b : bytes) {
        std::snprintf(digits, sizeof(digits), "%02X ", b);
        text += digits;
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

// Storage for one value of any type, initialised on creation and cleared on
// destruction (a second Clear after the test's own is harmless).
class Value {
public:
    // Storage is counted in max_align_t units so any struct fits aligned; the element count rounds
    // down and adds one, e.g. AllocationSize 40 with a 16-byte max_align_t gives 3 units, or 48
    // bytes.
    explicit Value(const ZibKx_EncodeableType* type)
        : type_(type), storage_(type->AllocationSize / sizeof(std::max_align_t) + 1)
    {
        // Every value starts in its type's initialised state, which the round-trip and clear
        // comparisons use as their baseline.
        type_->Initialize(get());
    }
    ~Value() { type_->Clear(get()); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    void* get() { return storage_.data(); }
    template <typename T>
    T* as()
    {
        return static_cast<T*>(get());
    }

private:
    const ZibKx_EncodeableType* type_;
    std::vector<std::max_align_t> storage_;
};

const ZibKx_TypeLayout* LayoutOf(const ZibKx_EncodeableType* type)
{
    // Layouts are found by type id; KnownTypes below checks that every encoding id also finds the
    // same layout.
    return ZibKx_TypeLayout_Find(type->TypeId);
}

// A registry of the known types and an encoder and a decoder over it.
class TypesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table is filled before the context points at it, so every encoder and decoder opened
        // on context_ resolves the known types.
        ASSERT_EQ(ZibKx_EncodeableTypeTable_Create(&table_), ZibKx_Good);
        ASSERT_EQ(ZibKx_EncodeableTypeTable_AddTypes(&table_, ZibKx_KnownTypes), ZibKx_Good);
        // encoder_ and decoder_ are factories; Output and Decode open a per-stream encoder or
        // decoder from them.
        ASSERT_EQ(ZibKx_BinaryEncoder_Create(&encoder_), ZibKx_Good);
        ASSERT_EQ(ZibKx_BinaryDecoder_Create(&decoder_), ZibKx_Good);
        ZibKx_MessageContext_Initialize(&context_);
        context_.KnownTypes = &table_;
    }

    void TearDown() override
    {
        ZibKx_Encoder_Delete(&encoder_);
        ZibKx_Encoder_Delete(&decoder_);
        ZibKx_EncodeableTypeTable_Delete(&table_);
    }

    // An encoder open on a memory stream; Bytes() gives what it wrote.
    class Output {
    public:
        // Opens a per-stream encoder from the fixture's factory over a memory stream with 64 as
        // its initial size argument.
        explicit Output(TypesTest* test) : factory_(test->encoder_)
        {
            EXPECT_EQ(ZibKx_MemoryStream_CreateOutput(64, &stream_), ZibKx_Good);
            EXPECT_EQ(factory_->Open(factory_, stream_, &test->context_, &encoder_), ZibKx_Good);
        }
        ~Output()
        {
            // The encoder is closed before the stream it writes into is deleted.
            ZibKx_Encoder_Close(factory_, &encoder_);
            ZibKx_MemoryStream_Delete(&stream_);
        }
        ZibKx_Encoder* encoder() { return encoder_; }
        Bytes bytes()
        {
            const ZibKx_Byte* data = nullptr;
            ZibKx_UInt32 length = 0;
            EXPECT_EQ(ZibKx_MemoryStream_GetData(stream_, &data, &length), ZibKx_Good);
            // Copies the data, so the returned bytes outlive the stream.
            return Bytes(data, data + length);
        }

    private:
        ZibKx_Encoder* factory_;
        ZibKx_Stream* stream_ = nullptr;
        ZibKx_Encoder* encoder_ = nullptr;
    };

    // Sizes the value, then encodes it with the type's own operations; the
    // size must be what Encode appends.
    Bytes Encode(const ZibKx_EncodeableType* type, void* value)
    {
        Output out(this);
        // The -2 start is no size GetSize could report, so a GetSize that does not set the size
        // fails the comparison below.
        ZibKx_Int32 size = -2;
        EXPECT_EQ(type->GetSize(value, out.encoder(), &size), ZibKx_Good);
        EXPECT_EQ(type->Encode(value, out.encoder()), ZibKx_Good);
        Bytes bytes = out.bytes();
        // Casting to size_t also turns a negative failure size into a huge number, which cannot
        // match.
        EXPECT_EQ(static_cast<size_t>(size), bytes.size()) << type->TypeName;
        return bytes;
    }

    // Decodes `bytes` into `value`; `consumed` tells how much was read.
    ZibKx_StatusCode Decode(const ZibKx_EncodeableType* type, const Bytes& bytes, void* value,
                            size_t* consumed = nullptr)
    {
        ZibKx_Stream* stream = nullptr;
        ZibKx_Decoder* handle = nullptr;
        // The stream reads straight from bytes, which must stay alive until the stream is deleted
        // at the end.
        EXPECT_EQ(ZibKx_MemoryStream_CreateInput(bytes.data(), static_cast<ZibKx_UInt32>(bytes.size()), &stream),
                  ZibKx_Good);
        EXPECT_EQ(decoder_->Open(decoder_, stream, &context_, &handle), ZibKx_Good);
        ZibKx_StatusCode status = type->Decode(value, handle);
        ZibKx_UInt32 position = 0;
        // The position after Decode tells how many bytes it read, whether it succeeded or not.
        EXPECT_EQ(stream->GetPosition(stream, &position), ZibKx_Good);
        if (consumed != nullptr) {
            *consumed = position;
        }
        ZibKx_Encoder_Close(decoder_, &handle);
        ZibKx_MemoryStream_Delete(&stream);
        return status;
    }

    // A round trip holds when decoding reads every byte, gives a value equal by layout to the
    // original, and re-encoding gives the same bytes.
    void ExpectRoundTrip(const ZibKx_EncodeableType* type, void* original)
    {
        const ZibKx_TypeLayout* layout = LayoutOf(type);
        Bytes bytes = Encode(type, original);
        Value decoded(type);
        size_t consumed = 0;
        ASSERT_EQ(Decode(type, bytes, decoded.get(), &consumed), ZibKx_Good) << Hex(bytes);
        EXPECT_EQ(consumed, bytes.size());
        EXPECT_TRUE(kxtest::ValuesEqual(layout, original, decoded.get()));
        // Re-encoding catches fields that decode differently yet compare equal.
        EXPECT_EQ(Encode(type, decoded.get()), bytes);
    }

    // Zero-initialised here, then filled in SetUp.
    ZibKx_EncodeableTypeTable table_{};
    ZibKx_Encoder* encoder_ = nullptr;
    ZibKx_Decoder* decoder_ = nullptr;
    ZibKx_MessageContext context_{};
};

// ---- the known-type list ---------------------------------------------------

TEST(KnownTypes, HoldsEveryTypeOnceInTheOrderOfTheLayoutsWithoutNamespace)
{
    // The type list and the layout list are parallel and null-terminated; index i of one must
    // describe index i of the other.
    std::set<std::string> names;
    size_t count = 0;
    for (; ZibKx_KnownTypes[count] != nullptr; ++count) {
        const ZibKx_EncodeableType* type = ZibKx_KnownTypes[count];
        ASSERT_NE(ZibKx_KnownTypeLayouts[count], nullptr);
        EXPECT_EQ(ZibKx_KnownTypeLayouts[count]->Type, type);
        EXPECT_EQ(type->NamespaceUri, nullptr) << type->TypeName;
        // insert reports false for a name seen before, so a duplicate type name fails here.
        EXPECT_TRUE(names.insert(type->TypeName).second) << type->TypeName;
    }
    EXPECT_EQ(count, size_t(ZIBKX_KNOWNTYPES_COUNT));
    // The layout list must end at the same index as the type list.
    EXPECT_EQ(ZibKx_KnownTypeLayouts[count], nullptr);
    EXPECT_EQ(std::string(ZibKx_KnownTypes[0]->TypeName), "Node");
    EXPECT_EQ(std::string(ZibKx_KnownTypes[count - 1]->TypeName), "ProgramDiagnosticDataType");
}

TEST(KnownTypes, IdsAreDistinctAndFollowTheRuleButForFourTypes)
{
    // A type whose three ids do not follow the rule below, with the ids it must have instead.
    struct Exception {
        const ZibKx_EncodeableType* type;
        ZibKx_UInt32 id, binary, xml;
    };
    const Exception exceptions[] = {
        {&ZibKx_TimeZoneDataType_EncodeableType, 8912, 8917, 8913},
        {&ZibKx_EnumValueInfo_EncodeableType, 7594, 8251, 7616},
        {&ZibKx_ModificationInfo_EncodeableType, 11216, 11226, 11218},
        {&ZibKx_HistoryModifiedData_EncodeableType, 11217, 11227, 11219},
    };
    std::set<ZibKx_UInt32> ids;
    for (ZibKx_EncodeableType** type = ZibKx_KnownTypes; *type != nullptr; ++type) {
        const ZibKx_EncodeableType* t = *type;
        // All three ids of every type go into one set, so any id repeated within a type or across
        // types fails.
        for (ZibKx_UInt32 id : {t->TypeId, t->BinaryEncodingTypeId, t->XmlEncodingTypeId}) {
            EXPECT_TRUE(ids.insert(id).second) << "id " << id << " of " << t->TypeName;
        }
        bool exceptional = false;
        for (const Exception& e : exceptions) {
            if (e.type == t) {
                exceptional = true;
                EXPECT_EQ(t->TypeId, e.id);
                EXPECT_EQ(t->BinaryEncodingTypeId, e.binary);
                EXPECT_EQ(t->XmlEncodingTypeId, e.xml);
            }
        }
        if (!exceptional) {
            // The rule: XML id is the type id plus 1 and binary id plus 2, e.g. ReadRequest's
            // lookup below implies type 629, XML 630, binary 631.
            EXPECT_EQ(t->XmlEncodingTypeId, t->TypeId + 1) << t->TypeName;
            EXPECT_EQ(t->BinaryEncodingTypeId, t->TypeId + 2) << t->TypeName;
        }
    }
    // With every id distinct, 618 ids means 206 known types.
    EXPECT_EQ(ids.size(), 618u);
    EXPECT_EQ(ZibKx_TypeLayout_Find(631)->Type, &ZibKx_ReadRequest_EncodeableType);
    // Lookup by XML encoding id 630 finds the same layout as by the type id 629.
    EXPECT_EQ(ZibKx_TypeLayout_Find(630), ZibKx_TypeLayout_Find(629));
    // An id that no type uses finds no layout.
    EXPECT_EQ(ZibKx_TypeLayout_Find(12345), nullptr);
}

TEST(KnownTypes, RecordsOfTheSameLayoutShareTheirFunctions)
{
    // Within each group every type must use the first type's five functions.
    const std::vector<std::vector<const ZibKx_EncodeableType*>> sameFields = {
        {&ZibKx_ServiceFault_EncodeableType, &ZibKx_RegisterServerResponse_EncodeableType,
         &ZibKx_CloseSecureChannelResponse_EncodeableType, &ZibKx_CloseSessionResponse_EncodeableType,
         &ZibKx_UnregisterNodesResponse_EncodeableType},
        {&ZibKx_AddReferencesResponse_EncodeableType, &ZibKx_DeleteNodesResponse_EncodeableType,
         &ZibKx_DeleteReferencesResponse_EncodeableType, &ZibKx_WriteResponse_EncodeableType,
         &ZibKx_SetMonitoringModeResponse_EncodeableType, &ZibKx_DeleteMonitoredItemsResponse_EncodeableType,
         &ZibKx_SetPublishingModeResponse_EncodeableType, &ZibKx_DeleteSubscriptionsResponse_EncodeableType},
        {&ZibKx_BrowseResponse_EncodeableType, &ZibKx_BrowseNextResponse_EncodeableType},
        {&ZibKx_UserIdentityToken_EncodeableType, &ZibKx_AnonymousIdentityToken_EncodeableType},
        {&ZibKx_ObjectTypeNode_EncodeableType, &ZibKx_DataTypeNode_EncodeableType},
        {&ZibKx_ObjectTypeAttributes_EncodeableType, &ZibKx_DataTypeAttributes_EncodeableType},
    };
    for (const auto& group : sameFields) {
        for (const ZibKx_EncodeableType* t : group) {
            EXPECT_EQ(t->Initialize, group[0]->Initialize) << t->TypeName;
            EXPECT_EQ(t->Clear, group[0]->Clear) << t->TypeName;
            EXPECT_EQ(t->GetSize, group[0]->GetSize) << t->TypeName;
            EXPECT_EQ(t->Encode, group[0]->Encode) << t->TypeName;
            EXPECT_EQ(t->Decode, group[0]->Decode) << t->TypeName;
        }
    }
    // A structure that is one nested structure has that structure's layout.
    EXPECT_EQ(ZibKx_ServiceFault_EncodeableType.Initialize, ZibKx_ResponseHeader_EncodeableType.Initialize);
    EXPECT_EQ(ZibKx_CloseSecureChannelRequest_EncodeableType.Clear, ZibKx_RequestHeader_EncodeableType.Clear);
    EXPECT_EQ(ZibKx_StatusChangeNotification_EncodeableType.Clear, ZibKx_StatusResult_EncodeableType.Clear);
    EXPECT_EQ(ZibKx_RegisterNodesRequest_EncodeableType.Clear, ZibKx_UnregisterNodesRequest_EncodeableType.Clear);
    // Initialize alone: a 32-bit value and one array, whatever the array holds.
    EXPECT_EQ(ZibKx_ContentFilterElement_EncodeableType.Initialize, ZibKx_TransferResult_EncodeableType.Initialize);
    // Clear differs because the two arrays hold different element types, which need different
    // freeing.
    EXPECT_NE(ZibKx_ContentFilterElement_EncodeableType.Clear, ZibKx_TransferResult_EncodeableType.Clear);
    EXPECT_EQ(ZibKx_CallResponse_EncodeableType.Initialize, ZibKx_ReadResponse_EncodeableType.Initialize);
    EXPECT_EQ(ZibKx_SubscriptionAcknowledgement_EncodeableType.Clear,
              ZibKx_ServiceCounterDataType_EncodeableType.Clear);

    // Exactly the types that own nothing use their Initialize as their Clear.
    const std::set<std::string> ownNothing = {"TimeZoneDataType",
                                              "EndpointConfiguration",
                                              "ChannelSecurityToken",
                                              "ElementOperand",
                                              "ReadRawModifiedDetails",
                                              "DataChangeFilter",
                                              "AggregateConfiguration",
                                              "AggregateFilterResult",
                                              "SubscriptionAcknowledgement",
                                              "SamplingIntervalDiagnosticsDataType",
                                              "ServerDiagnosticsSummaryDataType",
                                              "ServiceCounterDataType",
                                              "Range"};
    for (ZibKx_EncodeableType** type = ZibKx_KnownTypes; *type != nullptr; ++type) {
        // A type whose Clear is its Initialize must be in this list, and every type in the list
        // must have that sharing.
        const bool sameSlot = (*type)->Clear == (*type)->Initialize;
        EXPECT_EQ(sameSlot, ownNothing.count((*type)->TypeName) == 1) << (*type)->TypeName;
    }
}

// ---- every known type ------------------------------------------------------

// One test per behaviour, each over every known type: a failure names the
// type in its trace and the field in its message.
class EveryKnownType : public TypesTest {
protected:
    // The trace names the type, so one test covers every type and still points at the failing one.
    template <typename Check>
    void ForEachType(Check check)
    {
        for (size_t i = 0; ZibKx_KnownTypes[i] != nullptr; ++i) {
            SCOPED_TRACE(ZibKx_KnownTypes[i]->TypeName);
            check(ZibKx_KnownTypes[i], ZibKx_KnownTypeLayouts[i]);
        }
    }

    void FilledValueRoundTrips(const ZibKx_EncodeableType* type, const ZibKx_TypeLayout* layout)
    {
        Value value(type);
        kxtest::FillValue(layout, value.get());
        Value fresh(type);
        // Guards the test itself: an unfilled value would round-trip trivially.
        ASSERT_FALSE(kxtest::ValuesEqual(layout, value.get(), fresh.get())) << "the filler changed nothing";
        ExpectRoundTrip(type, value.get());

        // Clear leaves what a cleared fresh value holds, and may run again.
        type->Clear(value.get());
        type->Clear(fresh.get());
        EXPECT_TRUE(kxtest::ValuesEqual(layout, value.get(), fresh.get()));
        type->Clear(value.get());
    }

    // Every strict prefix, from 0 bytes up to one short of the full body, must fail; the full
    // length is left out because it succeeds.
    void EveryCutFails(const ZibKx_EncodeableType* type, const ZibKx_TypeLayout* layout)
    {
        Value filled(type);
        kxtest::FillValue(layout, filled.get());
        const Bytes bytes = Encode(type, filled.get());
        Value cleared(type);
        // The baseline is a fresh value cleared once, which every failed decode must match.
        type->Clear(cleared.get());

        for (size_t length = 0; length < bytes.size(); ++length) {
            // A fresh value each pass, so no earlier partial decode affects this one.
            Value decoded(type);
            const ZibKx_StatusCode status = Decode(type, Bytes(bytes.begin(), bytes.begin() + length), decoded.get());
            ASSERT_TRUE(ZibKx_IsBad(status)) << "cut at " << length << " of " << bytes.size();
            // ASSERT stops at the first bad cut instead of reporting one failure per length.
            ASSERT_TRUE(kxtest::ValuesEqual(layout, decoded.get(), cleared.get())) << "cut at " << length;
        }
    }

    void EveryAllocationFailureLeavesTheValueCleared(const ZibKx_EncodeableType* type, const ZibKx_TypeLayout* layout)
    {
        Value filled(type);
        kxtest::FillValue(layout, filled.get());
        const Bytes bytes = Encode(type, filled.get());
        Value cleared(type);
        type->Clear(cleared.get());

        ZibKx_Stream* stream = nullptr;
        ZibKx_Decoder* decoder = nullptr;
        ASSERT_EQ(ZibKx_MemoryStream_CreateInput(bytes.data(), static_cast<ZibKx_UInt32>(bytes.size()), &stream),
                  ZibKx_Good);
        ASSERT_EQ(decoder_->Open(decoder_, stream, &context_, &decoder), ZibKx_Good);
        // The lambda rewinds the stream first, so it always decodes the body from byte 0, however
        // often it runs; a bad status must leave the cleared value and a good one the filled
        // value.
        const int allocations = kxtest::ExpectEachAllocationFailure([&] {
            EXPECT_EQ(stream->SetPosition(stream, 0), ZibKx_Good);
            Value decoded(type);
            const ZibKx_StatusCode status = type->Decode(decoded.get(), decoder);
            EXPECT_TRUE(ZibKx_IsBad(status) ? kxtest::ValuesEqual(layout, decoded.get(), cleared.get())
                                            : kxtest::ValuesEqual(layout, decoded.get(), filled.get()));
            return status;
        });
        // A filled value of every type that owns something needs memory.
        EXPECT_EQ(allocations == 0, type->Clear == type->Initialize);
        ZibKx_Encoder_Close(decoder_, &decoder);
        ZibKx_MemoryStream_Delete(&stream);
    }

    // What the decoder counts as the memory of a decoded filled value is
    // what the allocator holds for it, block for block.
    void CountedMemoryIsWhatTheValueHolds(const ZibKx_EncodeableType* type, const ZibKx_TypeLayout* layout)
    {
        Value filled(type);
        kxtest::FillValue(layout, filled.get());
        const Bytes bytes = Encode(type, filled.get());
        ZibKx_Stream* stream = nullptr;
        ZibKx_Decoder* handle = nullptr;
        ASSERT_EQ(ZibKx_MemoryStream_CreateInput(bytes.data(), static_cast<ZibKx_UInt32>(bytes.size()), &stream),
                  ZibKx_Good);
        ASSERT_EQ(decoder_->Open(decoder_, stream, &context_, &handle), ZibKx_Good);
        {
            // The counter is declared before the decoded value, so the value is destroyed first
            // and its memory is freed while the counter still exists.
            kxtest::CountingAllocator counter;
            Value decoded(type);
            ASSERT_EQ(type->Decode(decoded.get(), handle), ZibKx_Good);
            ZibKx_UInt64 counted = 0;
            ASSERT_EQ(ZibKx_BinaryDecoder_GetAllocated(handle, &counted), ZibKx_Good);
            // Each live block is counted with the decoder's per-block overhead added, so the
            // decoder's figure must equal the allocator's block for block.
            EXPECT_EQ(counted, counter.LiveBytes(ZIBKX_DECODER_BLOCK_OVERHEAD));
            // The count is zero exactly for the types that own nothing.
            EXPECT_EQ(counted == 0, type->Clear == type->Initialize);
        }
        ZibKx_Encoder_Close(decoder_, &handle);
        ZibKx_MemoryStream_Delete(&stream);
    }

    // The binary codec walks a type's fields inside itself when it is called
    // through its own record; through a copy of the record each field is one
    // member call. Both must write, size and read the same.
    void WalkMatchesMemberCalls(const ZibKx_EncodeableType* type, const ZibKx_TypeLayout* layout)
    {
        Value filled(type);
        kxtest::FillValue(layout, filled.get());
        // Both settings of AlwaysCheckLengths are tried because they may take different paths
        // through the codec.
        for (ZibKx_Boolean checkLengths : {ZibKx_False, ZibKx_True}) {
            SCOPED_TRACE(checkLengths ? "lengths checked" : "lengths unchecked");
            context_.AlwaysCheckLengths = checkLengths;
            const Bytes walked = Encode(type, filled.get());
            Output out(this);
            // A plain struct copy of the open encoder: its writes land in out's stream, so
            // out.bytes() reads them back for comparison with walked.
            ZibKx_Encoder copy = *out.encoder();
            ZibKx_Int32 size = -2;
            EXPECT_EQ(type->GetSize(filled.get(), &copy, &size), ZibKx_Good);
            EXPECT_EQ(type->Encode(filled.get(), &copy), ZibKx_Good);
            // Compared as hex text so a mismatch shows readable bytes.
            EXPECT_EQ(Hex(out.bytes()), Hex(walked));
            EXPECT_EQ(static_cast<size_t>(size), walked.size());

            ZibKx_Stream* stream = nullptr;
            ZibKx_Decoder* handle = nullptr;
            ASSERT_EQ(ZibKx_MemoryStream_CreateInput(walked.data(), static_cast<ZibKx_UInt32>(walked.size()), &stream),
                      ZibKx_Good);
            ASSERT_EQ(decoder_->Open(decoder_, stream, &context_, &handle), ZibKx_Good);
            // The decoder is copied the same way, so reading also goes through one member call per
            // field.
            ZibKx_Decoder decoderCopy = *handle;
            Value read(type);
            EXPECT_EQ(type->Decode(read.get(), &decoderCopy), ZibKx_Good);
            EXPECT_TRUE(kxtest::ValuesEqual(layout, read.get(), filled.get()));
            ZibKx_Encoder_Close(decoder_, &handle);
            ZibKx_MemoryStream_Delete(&stream);
        }
        // Restores the default so later use of context_ in this test sees what SetUp left.
        context_.AlwaysCheckLengths = ZibKx_False;
    }
};

TEST_F(EveryKnownType, FreshValueRoundTrips)
{
    ForEachType([this](const ZibKx_EncodeableType* type, const ZibKx_TypeLayout*) {
        Value value(type);
        // A value straight from Initialize must round-trip too.
        ExpectRoundTrip(type, value.get());
    });
}

TEST_F(EveryKnownType, FilledValueRoundTripsAndClearFreesEverything)
{
    ForEachType([this](const ZibKx_EncodeableType* type, const ZibKx_TypeLayout* layout) {
        FilledValueRoundTrips(type, layout);
    });
}

TEST_F(EveryKnownType, BodyCutShortFailsAndLeavesTheValueCleared)
{
    ForEachType(
        [this](const ZibKx_EncodeableType* type, const ZibKx_TypeLayout* layout) { EveryCutFails(type, layout); });
}

TEST_F(EveryKnownType, DecodeOutOfMemoryFailsAndLeavesTheValueCleared)
{
    ForEachType([this](const ZibKx_EncodeableType* type, const ZibKx_TypeLayout* layout) {
        EveryAllocationFailureLeavesTheValueCleared(type, layout);
    });
}

TEST_F(EveryKnownType, TheDecodersCountIsWhatTheDecodedValueHoldsOfTheAllocator)
{
    ForEachType([this](const ZibKx_EncodeableType* type, const ZibKx_TypeLayout* layout) {
        CountedMemoryIsWhatTheValueHolds(type, layout);
    });
}

TEST_F(EveryKnownType, TheCodecsOwnWalkMatchesOneMemberCallAField)
{
    ForEachType([this](const ZibKx_EncodeableType* type, const ZibKx_TypeLayout* layout) {
        WalkMatchesMemberCalls(type, layout);
    });
}

// ---- bytes on the wire -----------------------------------------------------

// A RequestHeader fresh from Initialize: NodeId 0 (two-byte form), zero time,
// handle and diagnostics, a null AuditEntryId, zero timeout, an ExtensionObject
// without body.
const std::string kFreshRequestHeader =
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF 00 00 00 00 00 00 00";
// A ResponseHeader fresh from Initialize: zero time, handle and result, an
// empty DiagnosticInfo (mask 00), a null StringTable, no AdditionalHeader.
const std::string kFreshResponseHeader = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF 00 00 00";

// ASSERT inside a void helper returns only from the helper, and the test goes on.
void SetText(ZibKx_String* s, const char* text)
{
    ASSERT_EQ(ZibKx_String_CopyFromCString(s, text), ZibKx_Good);
}

template <typename T>
T* NewArray(std::initializer_list<T> values)
{
    // Allocated with the library's allocator because the array goes into a value whose Clear runs
    // in Value's destructor.
    T* array = static_cast<T*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(values.size() * sizeof(T))));
    std::copy(values.begin(), values.end(), array);
    return array;
}

// One wire case: a name, the type, how to fill a fresh value, and the exact hex expected from
// Encode.
struct WireCase {
    const char* name;
    ZibKx_EncodeableType* type;
    std::function<void(void*)> fill;
    std::string hex;
};

// The test list shows a case by its name, not by the bytes of its pointers.
void PrintTo(const WireCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each case runs on its own fixture, so it starts with a fresh table, encoder and decoder.
class WireBytes : public TypesTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireBytes, EncodeWritesExactlyTheseBytesAndDecodesThemBack)
{
    const WireCase& c = GetParam();
    Value value(c.type);
    // fill runs on an initialised value, so fields it leaves alone keep their defaults.
    c.fill(value.get());
    const Bytes bytes = Encode(c.type, value.get());
    EXPECT_EQ(Hex(bytes), c.hex);
    ExpectRoundTrip(c.type, value.get());
}

// The expected bytes are little-endian throughout, e.g. MaxAge 0.5 encodes as 00 00 00 00 00 00 E0
// 3F and a count of 2 as 02 00 00 00.
const WireCase kWireCases[] = {
    {"ReadRequestWithAnEnumerationValueOutsideItsTable", &ZibKx_ReadRequest_EncodeableType,
     [](void* v) {
         auto* r = static_cast<ZibKx_ReadRequest*>(v);
         r->MaxAge = 0.5;
         // 7 is written as the four bytes 07 00 00 00 and read back as 7.
         r->TimestampsToReturn = 7;
         r->NoOfNodesToRead = 2;
         r->NodesToRead = static_cast<ZibKx_ReadValueId*>(ZibKx_Memory_Alloc(2 * sizeof(ZibKx_ReadValueId)));
         ZibKx_ReadValueId_Initialize(&r->NodesToRead[0]);
         ZibKx_ReadValueId_Initialize(&r->NodesToRead[1]);
         r->NodesToRead[0].NodeId.Identifier.Numeric = 5;
         r->NodesToRead[0].AttributeId = 13;
         r->NodesToRead[1].NodeId.Identifier.Numeric = 6;
         r->NodesToRead[1].AttributeId = 1;
         // The range text goes out as length 03 00 00 00 followed by its three bytes; the first
         // element's unset range is the null length FF FF FF FF.
         SetText(&r->NodesToRead[1].IndexRange, "1:2");
     },
     kFreshRequestHeader + " 00 00 00 00 00 00 E0 3F 07 00 00 00 02 00 00 00"
                           " 00 05 0D 00 00 00 FF FF FF FF 00 00 FF FF FF FF"
                           " 00 06 01 00 00 00 03 00 00 00 31 3A 32 00 00 FF FF FF FF"},
    {"ServiceFaultIsTheResponseHeaderAlone", &ZibKx_ServiceFault_EncodeableType, [](void*) {}, kFreshResponseHeader},
    {"FreshResponseHeader", &ZibKx_ResponseHeader_EncodeableType, [](void*) {}, kFreshResponseHeader},
    {"AggregateConfigurationIsFourSingleBytes", &ZibKx_AggregateConfiguration_EncodeableType,
     [](void* v) {
         auto* a = static_cast<ZibKx_AggregateConfiguration*>(v);
         // The three set fields come out as 01 02 03, each one byte, followed by a fourth byte 00.
         a->TreatUncertainAsBad = 1;
         a->PercentDataBad = 2;
         a->PercentDataGood = 3;
     },
     "01 02 03 00"},
    {"TransferSubscriptionsRequestEndsWithItsBoolean", &ZibKx_TransferSubscriptionsRequest_EncodeableType,
     [](void* v) {
         auto* r = static_cast<ZibKx_TransferSubscriptionsRequest*>(v);
         r->NoOfSubscriptionIds = 2;
         // Count 2 goes out as 02 00 00 00, then 7 and 9 as four bytes each, and the boolean as
         // the final single byte 01.
         r->SubscriptionIds = NewArray<ZibKx_UInt32>({7, 9});
         r->SendInitialValues = 1;
     },
     kFreshRequestHeader + " 02 00 00 00 07 00 00 00 09 00 00 00 01"},
    {"EmptyArraysGoOutAsNullArrays", &ZibKx_SetTriggeringRequest_EncodeableType, [](void*) {},
     kFreshRequestHeader + " 00 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF"},
    {"DeadbandTypeIsAPlainUInt32", &ZibKx_DataChangeFilter_EncodeableType,
     [](void* v) { static_cast<ZibKx_DataChangeFilter*>(v)->DeadbandType = 7; },
     "00 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00"},
    {"VerbIsASingleByteAfterTheNodeIds", &ZibKx_ModelChangeStructureDataType_EncodeableType,
     [](void* v) { static_cast<ZibKx_ModelChangeStructureDataType*>(v)->Verb = 3; }, "00 00 00 00 03"},
    {"EventIdsIsOneByteString", &ZibKx_DeleteEventDetails_EncodeableType,
     [](void* v) {
         auto* d = static_cast<ZibKx_DeleteEventDetails*>(v);
         // The byte string goes out as length 02 00 00 00 and then its two bytes.
         d->EventIds.Data = NewArray<ZibKx_Byte>({1, 2});
         d->EventIds.Length = 2;
     },
     "00 00 02 00 00 00 01 02"},
    {"EnumerationArrayIsACountAndInt32s", &ZibKx_ArrayTestType_EncodeableType,
     [](void* v) {
         auto* a = static_cast<ZibKx_ArrayTestType*>(v);
         a->NoOfEnumeratedValues = 3;
         a->EnumeratedValues = NewArray<ZibKx_Int32>(
             {ZibKx_EnumeratedTestType_Red, ZibKx_EnumeratedTestType_Yellow, ZibKx_EnumeratedTestType_Green});
     },
     [] {
         std::string hex;
         for (int i = 0; i < 24; ++i) {
             hex += "FF FF FF FF ";
         }
         return hex + "03 00 00 00 01 00 00 00 04 00 00 00 05 00 00 00";
     }()},
};

// Test names come from case names, so each case shows under its own name.
INSTANTIATE_TEST_SUITE_P(Types, WireBytes, ::testing::ValuesIn(kWireCases),
                         [](const ::testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

TEST_F(TypesTest, AnEncodeableBodyInAnExtensionObjectTravelsBehindItsBinaryEncodingId)
{
    Value params(&ZibKx_MonitoringParameters_EncodeableType);
    auto* p = params.as<ZibKx_MonitoringParameters>();
    void* body = nullptr;
    // Creates a DataChangeFilter body inside the Filter extension object and hands back its
    // address for filling.
    ASSERT_EQ(ZibKx_EncodeableObject_CreateExtension(&ZibKx_DataChangeFilter_EncodeableType, &p->Filter, &body),
              ZibKx_Good);
    auto* filter = static_cast<ZibKx_DataChangeFilter*>(body);
    filter->Trigger = ZibKx_DataChangeTrigger_StatusValue;
    filter->DeadbandType = 7;
    filter->DeadbandValue = 1.25;

    const Bytes bytes = Encode(&ZibKx_MonitoringParameters_EncodeableType, p);
    // ClientHandle, SamplingInterval, then the filter: NodeId 724 (four-byte
    // form), binary body, its length 16, the body.
    const std::string hex = Hex(bytes);
    // The first 12 bytes are zero: a 4-byte ClientHandle and an 8-byte SamplingInterval.
    EXPECT_EQ(hex.substr(0, 3 * 12), "00 00 00 00 00 00 00 00 00 00 00 00 ");
    // 9 bytes take 26 characters without the trailing space; 724 is 0x02D4, so D4 02 in
    // little-endian after 01 00, then 01 for a binary body and length 0x10, which is 16: 4-byte
    // Trigger, 4-byte DeadbandType, 8-byte DeadbandValue.
    EXPECT_EQ(hex.substr(3 * 12, 3 * 9 - 1), "01 00 D4 02 01 10 00 00 00");

    Value decoded(&ZibKx_MonitoringParameters_EncodeableType);
    ASSERT_EQ(Decode(&ZibKx_MonitoringParameters_EncodeableType, bytes, decoded.get()), ZibKx_Good);
    const ZibKx_ExtensionObject& got = decoded.as<ZibKx_MonitoringParameters>()->Filter;
    // Decoding with the known-type table turns the binary body back into an encodeable object of
    // the same type.
    ASSERT_EQ(got.Encoding, ZibKx_ExtensionObjectEncoding_EncodeableObject);
    ASSERT_NE(got.Body.Object.Type, nullptr);
    EXPECT_EQ(got.Body.Object.Type->TypeId, ZibKx_DataChangeFilter_EncodeableType.TypeId);
    EXPECT_TRUE(kxtest::ValuesEqual(&ZibKx_DataChangeFilter_Layout, filter, got.Body.Object.Object));
}

// ---- failures --------------------------------------------------------------

TEST_F(TypesTest, NullArgumentsAreRefusedAndLeaveTheirTargetsAlone)
{
    Value request(&ZibKx_CancelRequest_EncodeableType);
    request.as<ZibKx_CancelRequest>()->RequestHandle = 5;
    Output out(this);
    ZibKx_Encoder* encoder = out.encoder();

    // 123 is a sentinel: each refused GetSize must leave it untouched.
    ZibKx_Int32 size = 123;
    EXPECT_EQ(ZibKx_CancelRequest_GetSize(request.get(), encoder, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_CancelRequest_GetSize(nullptr, encoder, &size), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_CancelRequest_GetSize(request.get(), nullptr, &size), ZibKx_BadInvalidArgument);
    EXPECT_EQ(size, 123);
    EXPECT_EQ(ZibKx_CancelRequest_Encode(nullptr, encoder), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_CancelRequest_Encode(request.get(), nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_CancelRequest_Decode(request.get(), nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(request.as<ZibKx_CancelRequest>()->RequestHandle, 5u);
    // No refused call wrote to the stream.
    EXPECT_TRUE(out.bytes().empty());

    // Null values must be ignored by Initialize and Clear without crashing.
    ZibKx_CancelRequest_Initialize(nullptr);
    ZibKx_CancelRequest_Clear(nullptr);
}

TEST_F(TypesTest, AFailingMemberStopsGetSizeAndEncodeWithItsStatus)
{
    // An ExpandedNodeId with both a namespace URI and an index cannot be
    // written; the two fields before it can.
    Value node(&ZibKx_ReferenceNode_EncodeableType);
    auto* n = node.as<ZibKx_ReferenceNode>();
    n->ReferenceTypeId.Identifier.Numeric = 1;
    n->IsInverse = 1;
    n->TargetId.NodeId.NamespaceIndex = 2;
    SetText(&n->TargetId.NamespaceUri, "urn:kestrix:other");

    Output out(this);
    ZibKx_Encoder* encoder = out.encoder();
    ZibKx_Int32 size = 123;
    // A failed GetSize reports -1 as the size.
    EXPECT_EQ(ZibKx_ReferenceNode_GetSize(n, encoder, &size), ZibKx_BadEncodingError);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(ZibKx_ReferenceNode_Encode(n, encoder), ZibKx_BadEncodingError);
    // Encode stops at the failing field but keeps what it wrote before: ReferenceTypeId numeric 1
    // as 00 01 and IsInverse as 01.
    EXPECT_EQ(Hex(out.bytes()), "00 01 01");

    // The factory itself writes nothing: its members refuse.
    size = 123;
    // The factory itself is not open on a stream, so its members refuse with BadInvalidState, and
    // the size is again -1.
    EXPECT_EQ(ZibKx_ReferenceNode_GetSize(n, encoder_, &size), ZibKx_BadInvalidState);
    EXPECT_EQ(size, -1);
}

TEST_F(TypesTest, AnArrayWithACountButNoBlockIsWrittenAsNullAndClearedToEmpty)
{
    Value header(&ZibKx_ResponseHeader_EncodeableType);
    auto* h = header.as<ZibKx_ResponseHeader>();
    // A count of 3 with StringTable still null.
    h->NoOfStringTable = 3;
    Output out(this);
    ZibKx_Encoder* encoder = out.encoder();
    EXPECT_EQ(ZibKx_ResponseHeader_Encode(h, encoder), ZibKx_Good);
    // The missing block goes out as a null array, so the bytes equal a fresh header's.
    EXPECT_EQ(Hex(out.bytes()), kFreshResponseHeader);

    ZibKx_ResponseHeader_Clear(h);
    // Clear resets the count along with the null pointer, so count and block agree again.
    EXPECT_EQ(h->NoOfStringTable, 0);
    EXPECT_EQ(h->StringTable, nullptr);
}

} // namespace
