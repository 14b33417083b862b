// The encodeable type table finds every known record by each of its ids, and
// encodeable objects are created, wrapped and deleted.
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stack/support/failing_allocator.h"
#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_knowntypes.h"
#include "zibkx_typeregistry.h"
#include "zibkx_types_generated.h"
}

namespace {

// Evaluated during static initialization, before any test here runs.
static const bool kUsesPlatform = kxtest::UsePlatform();

// Each test gets a fresh table from SetUp's Create, and TearDown deletes it again.
class TypeRegistry : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZibKx_EncodeableTypeTable_Create(&table), ZibKx_Good); }
    void TearDown() override { ZibKx_EncodeableTypeTable_Delete(&table); }

    // The output starts as a non-null sentinel, so a call that forgets to write it is noticed. The
    // status is checked against expected, and the type is returned either way for further checks.
    ZibKx_EncodeableType* Find(ZibKx_UInt32 id, const char* uri = nullptr, ZibKx_StatusCode expected = ZibKx_Good)
    {
        ZibKx_EncodeableType* type = reinterpret_cast<ZibKx_EncodeableType*>(1);
        EXPECT_EQ(ZibKx_EncodeableTypeTable_Find(&table, id, uri, &type), expected) << "id " << id;
        return type;
    }

    // Zero-initialized so the members are defined before Create fills them.
    ZibKx_EncodeableTypeTable table{};
};

TEST_F(TypeRegistry, EveryKnownTypeIsFoundByEachOfItsThreeIds)
{
    ASSERT_EQ(ZibKx_EncodeableTypeTable_AddTypes(&table, ZibKx_KnownTypes), ZibKx_Good);
    EXPECT_EQ(table.Count, ZIBKX_KNOWNTYPES_COUNT);
    // Each record is indexed three times, once for its type id, once for its binary encoding id
    // and once for its XML encoding id.
    EXPECT_EQ(table.IndexCount, 3 * ZIBKX_KNOWNTYPES_COUNT);

    std::set<ZibKx_UInt32> ids;
    int records = 0;
    // Walks the null-terminated known list, counting records so the count can be compared with
    // ZIBKX_KNOWNTYPES_COUNT.
    for (ZibKx_EncodeableType** known = ZibKx_KnownTypes; *known != nullptr; ++known, ++records) {
        const ZibKx_EncodeableType* original = *known;
        ZibKx_EncodeableType* byType = Find(original->TypeId);
        ASSERT_NE(byType, nullptr) << original->TypeName;
        // The table holds a copy, not the caller's record.
        EXPECT_NE(byType, original);
        EXPECT_STREQ(byType->TypeName, original->TypeName);
        EXPECT_EQ(byType->Decode, original->Decode);
        // Every one of the three ids leads to the same stored copy.
        EXPECT_EQ(Find(original->BinaryEncodingTypeId), byType) << original->TypeName;
        EXPECT_EQ(Find(original->XmlEncodingTypeId), byType) << original->TypeName;
        ids.insert({original->TypeId, original->BinaryEncodingTypeId, original->XmlEncodingTypeId});
    }
    EXPECT_EQ(records, ZIBKX_KNOWNTYPES_COUNT);
    // The set only reaches 3 × count if no id repeats anywhere in the known list.
    EXPECT_EQ(ids.size(), 3u * ZIBKX_KNOWNTYPES_COUNT) << "ids must be unique across all records";
}

TEST_F(TypeRegistry, MissesAnswerGoodNoData)
{
    // An empty table answers Good without a record.
    EXPECT_EQ(Find(631), nullptr);

    ASSERT_EQ(ZibKx_EncodeableTypeTable_AddTypes(&table, ZibKx_KnownTypes), ZibKx_Good);
    // Once the table holds types, a miss answers GoodNoData. The output is still null.
    EXPECT_EQ(Find(0, nullptr, ZibKx_GoodNoData), nullptr);
    EXPECT_EQ(Find(0xFFFFFFF0u, nullptr, ZibKx_GoodNoData), nullptr);
    // A known id in another namespace is another type.
    EXPECT_EQ(Find(ZibKx_ReadRequest_EncodeableType.TypeId, "urn:vendor", ZibKx_GoodNoData), nullptr);

    ZibKx_EncodeableType* type = nullptr;
    EXPECT_EQ(ZibKx_EncodeableTypeTable_Find(nullptr, 631, nullptr, &type), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_EncodeableTypeTable_Find(&table, 631, nullptr, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_EncodeableTypeTable_AddTypes(&table, nullptr), ZibKx_BadInvalidArgument);
}

TEST_F(TypeRegistry, LaterAdditionsKeepEarlierRecordsInPlace)
{
    ZibKx_EncodeableType vendor = ZibKx_ReadRequest_EncodeableType;
    vendor.NamespaceUri = "urn:vendor";
    vendor.XmlEncodingTypeId = 0; // zero ids are not indexed
    ZibKx_EncodeableType* first[] = {&ZibKx_ReadRequest_EncodeableType, nullptr};
    ZibKx_EncodeableType* second[] = {&vendor, &ZibKx_ServiceFault_EncodeableType, nullptr};
    ZibKx_EncodeableType* none[] = {nullptr};

    ASSERT_EQ(ZibKx_EncodeableTypeTable_AddTypes(&table, first), ZibKx_Good);
    ZibKx_EncodeableType* before = Find(631);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(ZibKx_EncodeableTypeTable_AddTypes(&table, second), ZibKx_Good);
    ASSERT_EQ(ZibKx_EncodeableTypeTable_AddTypes(&table, none), ZibKx_Good);
    // 3 + 2 + 3 counts the indexed ids per record: ReadRequest has 3, the vendor copy has 2
    // because its zero XML id is skipped, and ServiceFault has 3. The empty list adds nothing.
    EXPECT_EQ(table.Count, 3);
    EXPECT_EQ(table.IndexCount, 3 + 2 + 3);

    // Later additions must not move earlier records, so the pointer found before stays valid.
    EXPECT_EQ(Find(631), before);
    EXPECT_NE(Find(ZibKx_ServiceFault_EncodeableType.BinaryEncodingTypeId), nullptr);
    // With urn:vendor the same id finds the vendor copy rather than the record without a
    // namespace.
    ZibKx_EncodeableType* found = Find(631, "urn:vendor");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->NamespaceUri, "urn:vendor");
    EXPECT_EQ(Find(vendor.TypeId + 1, "urn:vendor", ZibKx_GoodNoData), nullptr);
}

// Lookups take no lock: while another thread adds types (each addition
// replaces the index), every record added before is found every time, and
// each new one once its addition has returned.
TEST_F(TypeRegistry, LookupsFindEveryRecordWhileAnotherThreadAddsTypes)
{
    ASSERT_EQ(ZibKx_EncodeableTypeTable_AddTypes(&table, ZibKx_KnownTypes), ZibKx_Good);
    constexpr int kAdditions = 200;
    std::vector<std::string> uris(kAdditions);
    std::vector<ZibKx_EncodeableType> vendors(kAdditions, ZibKx_ReadRequest_EncodeableType);
    std::atomic<int> added{0};
    std::thread adder([&] {
        for (int i = 0; i < kAdditions; ++i) {
            // The table keeps the URI pointer and not a copy, as a later test shows. The strings
            // therefore live in a vector sized up front, so they stay put until the end.
            uris[i] = "urn:vendor:" + std::to_string(i);
            vendors[i].NamespaceUri = uris[i].c_str();
            ZibKx_EncodeableType* one[] = {&vendors[i], nullptr};
            EXPECT_EQ(ZibKx_EncodeableTypeTable_AddTypes(&table, one), ZibKx_Good);
            // The count is published only after AddTypes has returned. The reader therefore checks
            // only completed additions.
            added.store(i + 1);
        }
    });
    int misses = 0;
    while (added.load() < kAdditions) {
        // One snapshot per pass, so both lookups in this pass refer to the same finished addition.
        const int done = added.load();
        ZibKx_EncodeableType* type = nullptr;
        if (ZibKx_EncodeableTypeTable_Find(&table, ZibKx_ReadRequest_EncodeableType.TypeId, nullptr, &type) !=
                ZibKx_Good ||
            type == nullptr) {
            ++misses;
        }
        // The newest completed vendor addition must already be visible to a lookup without a lock.
        if (done > 0 && (ZibKx_EncodeableTypeTable_Find(&table, ZibKx_ReadRequest_EncodeableType.TypeId,
                                                        uris[done - 1].c_str(), &type) != ZibKx_Good ||
                         type == nullptr)) {
            ++misses;
        }
    }
    adder.join();
    EXPECT_EQ(misses, 0);
    // After the join every vendor record must be present.
    for (int i = 0; i < kAdditions; ++i) {
        EXPECT_NE(Find(ZibKx_ReadRequest_EncodeableType.TypeId, uris[i].c_str()), nullptr) << uris[i];
    }
}

TEST_F(TypeRegistry, AdditionThatRunsOutOfMemoryLeavesTheTableAsItWas)
{
    ZibKx_EncodeableType vendor = ZibKx_ReadRequest_EncodeableType;
    vendor.NamespaceUri = "urn:vendor";
    ZibKx_EncodeableType* first[] = {&vendor, nullptr};
    ASSERT_EQ(ZibKx_EncodeableTypeTable_AddTypes(&table, first), ZibKx_Good);
    ZibKx_EncodeableType* before = Find(631, "urn:vendor");
    kxtest::ExpectEachAllocationFailure([&] {
        // The snapshot is taken before each attempt. memcmp compares the table struct itself,
        // meaning its pointers and counts, not the arrays they point to.
        ZibKx_EncodeableTypeTable copy = table;
        ZibKx_StatusCode status = ZibKx_EncodeableTypeTable_AddTypes(&table, ZibKx_KnownTypes);
        if (status == ZibKx_BadOutOfMemory) {
            EXPECT_EQ(memcmp(&copy, &table, sizeof(copy)), 0);
        }
        return status;
    });
    // The earlier record keeps its address. The final count shows that the known types did get
    // added once.
    EXPECT_EQ(Find(631, "urn:vendor"), before);
    EXPECT_NE(Find(631), nullptr);
    EXPECT_EQ(table.Count, 1 + ZIBKX_KNOWNTYPES_COUNT);
}

TEST_F(TypeRegistry, IndexesOfEverySizeComeOutOrderedAndFindEveryRecord)
{
    // Sizes around the sort's runs and merges (runs of 8, odd tails, one
    // entry); ids in a scrambled order, the same id in three namespaces.
    const char* const uris[] = {nullptr, "urn:b", "urn:a"};
    for (ZibKx_UInt32 records : {1u, 2u, 7u, 8u, 9u, 17u, 33u, 100u, 257u}) {
        SCOPED_TRACE(records);
        ZibKx_EncodeableTypeTable sized{};
        ASSERT_EQ(ZibKx_EncodeableTypeTable_Create(&sized), ZibKx_Good);
        std::vector<ZibKx_EncodeableType> types(records, ZibKx_ReadRequest_EncodeableType);
        std::vector<ZibKx_EncodeableType*> list;
        for (ZibKx_UInt32 i = 0; i < records; ++i) {
            // Scrambles the type ids: i = 1 gives 1000 + 7919 % 211 = 1112, and i = 2 gives 1000 +
            // 15838 % 211 = 1013. Binary ids fall as i rises, so the input arrives in reverse
            // order.
            types[i].TypeId = 1000 + (i * 7919u) % 211u;
            types[i].NamespaceUri = uris[i % 3];
            types[i].BinaryEncodingTypeId = 500000 - i;
            // Odd records have a zero XML id and add only two index entries.
            types[i].XmlEncodingTypeId = i % 2 ? 0 : 900000 + i;
            list.push_back(&types[i]);
        }
        list.push_back(nullptr);
        ASSERT_EQ(ZibKx_EncodeableTypeTable_AddTypes(&sized, list.data()), ZibKx_Good);
        // Neighbouring index entries must never compare as descending.
        for (ZibKx_Int32 k = 1; k < sized.IndexCount; ++k)
            EXPECT_LE(ZibKx_EncodeableTypeTable_CompareTypeIds(&sized.Index[k - 1], &sized.Index[k]), 0) << k;
        for (ZibKx_UInt32 i = 0; i < records; ++i) {
            ZibKx_EncodeableType* found = nullptr;
            ASSERT_EQ(ZibKx_EncodeableTypeTable_Find(&sized, types[i].BinaryEncodingTypeId, uris[i % 3], &found),
                      ZibKx_Good);
            ASSERT_NE(found, nullptr) << i;
            EXPECT_EQ(found->TypeId, types[i].TypeId);
            EXPECT_EQ(ZibKx_EncodeableTypeTable_Find(&sized, types[i].TypeId, uris[i % 3], &found), ZibKx_Good);
            EXPECT_EQ(found->TypeId, types[i].TypeId);
            // The stored namespace is the caller's pointer itself, not a copied string.
            EXPECT_EQ(found->NamespaceUri, uris[i % 3]);
        }
        ZibKx_EncodeableTypeTable_Delete(&sized);
    }
}

TEST(TypeRegistryOrder, NullUriSortsFirstAndUrisCompareOverTheFirstLength)
{
    ZibKx_EncodeableTypeTableEntry a = {5, nullptr, nullptr};
    ZibKx_EncodeableTypeTableEntry b = {5, "urn:a", nullptr};
    ZibKx_EncodeableTypeTableEntry ab = {5, "urn:ab", nullptr};
    ZibKx_EncodeableTypeTableEntry six = {6, nullptr, nullptr};
    // A null URI sorts before any URI for the same id.
    EXPECT_LT(ZibKx_EncodeableTypeTable_CompareTypeIds(&a, &b), 0);
    EXPECT_GT(ZibKx_EncodeableTypeTable_CompareTypeIds(&b, &a), 0);
    // The id is compared first: id 5 with a URI still sorts before id 6 with none.
    EXPECT_LT(ZibKx_EncodeableTypeTable_CompareTypeIds(&b, &six), 0);
    // "urn:a" and "urn:ab" compare equal, because the comparison covers only the first entry's
    // length.
    EXPECT_EQ(ZibKx_EncodeableTypeTable_CompareTypeIds(&b, &ab), 0);
    // These null cases pin the return values the comparison gives now: 1 for two nulls, -1 for a
    // null first argument.
    EXPECT_EQ(ZibKx_EncodeableTypeTable_CompareTypeIds(nullptr, nullptr), 1);
    EXPECT_EQ(ZibKx_EncodeableTypeTable_CompareTypeIds(nullptr, &a), -1);
}

// Counts Clear calls across the whole test. It is never reset, so the expectations below are
// cumulative.
int g_clears = 0;
// Forwards to the real clear, so the object is still emptied while the call is counted.
void CountingClear(void* value)
{
    ++g_clears;
    ZibKx_ReadRequest_Clear(value);
}

TEST(EncodeableObject, CreateWrapAndDelete)
{
    ZibKx_EncodeableType counting = ZibKx_ReadRequest_EncodeableType;
    counting.Clear = CountingClear;

    void* object = nullptr;
    ASSERT_EQ(ZibKx_EncodeableObject_Create(&counting, &object), ZibKx_Good);
    // A new object starts with NodesToRead null.
    EXPECT_EQ(static_cast<ZibKx_ReadRequest*>(object)->NodesToRead, nullptr);
    // Delete with a type calls its Clear exactly once and nulls the caller's pointer.
    ZibKx_EncodeableObject_Delete(&counting, &object);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(g_clears, 1);

    // Without a type the object is freed but not cleared.
    ASSERT_EQ(ZibKx_EncodeableObject_Create(&counting, &object), ZibKx_Good);
    ZibKx_EncodeableObject_Delete(nullptr, &object);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(g_clears, 1);
    // A null pointer-to-pointer is accepted and does nothing.
    ZibKx_EncodeableObject_Delete(nullptr, nullptr);

    ZibKx_ExtensionObject eo;
    // Filled with 0xAB so every field that CreateExtension sets is checked against garbage rather
    // than zeros.
    memset(&eo, 0xAB, sizeof(eo));
    ASSERT_EQ(ZibKx_EncodeableObject_CreateExtension(&ZibKx_ReadRequest_EncodeableType, &eo, &object), ZibKx_Good);
    EXPECT_EQ(eo.Encoding, ZibKx_ExtensionObjectEncoding_EncodeableObject);
    EXPECT_EQ(eo.Body.Object.Object, object);
    EXPECT_EQ(eo.Body.Object.Type, &ZibKx_ReadRequest_EncodeableType);
    EXPECT_TRUE(ZibKx_ExpandedNodeId_IsNull(&eo.TypeId));
    EXPECT_EQ(eo.BodySize, 0);
    // The new object is released only through eo. It is not deleted separately.
    ZibKx_ExtensionObject_Clear(&eo);

    EXPECT_EQ(ZibKx_EncodeableObject_Create(nullptr, &object), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_EncodeableObject_CreateExtension(&counting, nullptr, &object), ZibKx_BadInvalidArgument);
}

} // namespace
