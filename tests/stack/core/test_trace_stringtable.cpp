// The trace filter, the string table and the checked utility wrappers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stack/support/failing_allocator.h"
#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_config.h"
#include "zibkx_stringtable.h"
#include "zibkx_trace.h"
#include "zibkx_utilities.h"
}

// Evaluated during static initialization, so kxtest::UsePlatform() runs before any test in this
// file starts.
static const bool kUsesPlatform = kxtest::UsePlatform();

namespace {

// Holds every line that reaches the captured Trace slot. It is cleared in SetUp and again before
// each case, so an assertion only sees what the current call wrote.
std::vector<std::string> g_lines;

// Matches the Trace slot of the platform call table. Each line is copied into a std::string, so
// the pointer it receives need not outlive the call.
void CaptureLine(const ZibKx_CharA* line)
{
    g_lines.emplace_back(line);
}

// Routes the platform's trace output into g_lines through a copy of the call
// table, and restores table and configuration afterwards.
class TraceTest : public ::testing::Test {
protected:
    // The table pointer and the configuration are saved before anything changes, because TearDown
    // restores exactly these. The copied table keeps every platform call except Trace. Initialize
    // runs only after the capture is installed, and the ASSERT ends the test if it fails.
    void SetUp() override
    {
        m_saved = ZibKx_ProxyStub_g_PlatformLayerCalltable;
        m_savedConfiguration = ZibKx_ProxyStub_g_Configuration;
        m_table = *m_saved;
        m_table.Trace = &CaptureLine;
        ZibKx_ProxyStub_g_PlatformLayerCalltable = &m_table;
        g_lines.clear();
        ASSERT_EQ(ZibKx_Trace_Initialize(), ZibKx_Good);
    }
    void TearDown() override
    {
        // Trace is stopped while the capturing table is still installed. After that the real table
        // and the saved configuration go back, so later tests see neither.
        ZibKx_Trace_Clear();
        ZibKx_ProxyStub_g_PlatformLayerCalltable = m_saved;
        ZibKx_ProxyStub_g_Configuration = m_savedConfiguration;
    }
    // Writes straight into the global configuration. This is only safe because TearDown puts back
    // the copy taken in SetUp.
    static void Configure(ZibKx_UInt32 enabled, ZibKx_UInt32 level)
    {
        ZibKx_ProxyStub_g_Configuration.TraceEnabled = enabled;
        ZibKx_ProxyStub_g_Configuration.TraceLevel = level;
    }

private:
    ZibKx_P_CallTable* m_saved = nullptr;
    // The global pointer aims at this member for the whole test, so the fixture must outlive every
    // trace call made through it.
    ZibKx_P_CallTable m_table{};
    ZibKx_ProxyStubConfiguration m_savedConfiguration{};
};

} // namespace

TEST_F(TraceTest, FiltersByEnabledByteAndLevelMask)
{
    struct Case {
        // In each case, enabled goes to TraceEnabled, mask goes to TraceLevel and level is the
        // level the call passes. With 0x100 only a bit outside the low byte is set, and nothing is
        // written. With mask 0x10 the warning level passes, and the error and debug levels are
        // both dropped.
        const char* name;
        ZibKx_UInt32 enabled;
        ZibKx_UInt32 mask;
        ZibKx_UInt32 level;
        bool written;
    } cases[] = {
        {"disabled, every level", 0, 0xFFFFFFFFu, ZIBKX_TRACE_LEVEL_ERROR, false},
        {"enabled bit outside the low byte", 0x100, 0xFFFFFFFFu, ZIBKX_TRACE_LEVEL_ERROR, false},
        {"warnings only: warning", 1, 0x10, ZIBKX_TRACE_LEVEL_WARNING, true},
        {"warnings only: error", 1, 0x10, ZIBKX_TRACE_LEVEL_ERROR, false},
        {"warnings only: detail", 1, 0x10, ZIBKX_TRACE_LEVEL_DEBUG, false},
        {"every level", 0xFFFFFFFFu, 0xFFFFFFFFu, ZIBKX_TRACE_LEVEL_DEBUG, true},
    };
    for (const Case& c : cases) {
        Configure(c.enabled, c.mask);
        g_lines.clear();
        // A filtered line costs no call: its arguments are not evaluated.
        int evaluated = 0;
        // A nonzero result means the line was written. The comma expression increments evaluated
        // only if the argument list is actually evaluated.
        EXPECT_EQ(ZibKx_Trace(c.level, "ZibKx_Test: %s %d\n", "value", (++evaluated, 7)) != 0, c.written) << c.name;
        EXPECT_EQ(evaluated, c.written ? 1 : 0) << c.name;
        if (c.written) {
            ASSERT_EQ(g_lines.size(), 1u) << c.name;
            // The format is expanded printf-style, and the trailing newline is kept as given.
            EXPECT_EQ(g_lines[0], "ZibKx_Test: value 7\n");
        } else {
            EXPECT_TRUE(g_lines.empty()) << c.name;
        }
    }
}

TEST_F(TraceTest, CutsLongLinesTo199Characters)
{
    Configure(1, 0xFFFFFFFFu);
    std::string longText(300, 'x');
    // 300 characters go in and exactly the first 199 come out. The check is for equality, so the
    // cut line carries no terminator character of its own.
    ASSERT_TRUE(ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "%s", longText.c_str()));
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], std::string(199, 'x'));
}

TEST_F(TraceTest, WritesNothingOutsideInitializeAndClear)
{
    Configure(1, 0xFFFFFFFFu);
    // SetUp already started tracing, so a second Initialize is refused instead of being counted.
    EXPECT_EQ(ZibKx_Trace_Initialize(), ZibKx_BadInvalidState); // already running
    ZibKx_Trace_Clear();
    // After Clear, a call is dropped and returns false even though the configuration enables every
    // level.
    EXPECT_FALSE(ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_Test: dropped\n"));
    EXPECT_TRUE(g_lines.empty());
    // Tracing can start again after Clear. TearDown's Clear then stops this second run.
    ASSERT_EQ(ZibKx_Trace_Initialize(), ZibKx_Good);
    EXPECT_TRUE(ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_Test: back\n"));
}

// ---- string table -----------------------------------------------------------

namespace {

// Wraps a table so that Clear runs even when an ASSERT leaves the test early.
struct Table {
    ZibKx_StringTable t;
    Table() { ZibKx_StringTable_Initialize(&t); }
    ~Table() { ZibKx_StringTable_Clear(&t); }
};

} // namespace

TEST(StringTable, AddingOneTextLeavesCountOneAndCapacityEleven)
{
    static const ZibKx_CharA* const list[] = {"urn:a:b", nullptr};
    Table table;
    ASSERT_EQ(ZibKx_StringTable_AddStringList(&table.t, list), ZibKx_Good);
    EXPECT_EQ(table.t.Count, 1u);
    // Length is the capacity. Adding n texts to an empty table leaves n + 10 slots, so 1 gives 11
    // here and 2 gives 12 in the growth test below.
    EXPECT_EQ(table.t.Length, 11u);
    // Attached, not copied.
    EXPECT_EQ(ZibKx_String_GetRawString(&table.t.Strings[0]), list[0]);
}

TEST(StringTable, SecondListIsAppendedBehindTheFirst)
{
    static const ZibKx_CharA* const first[] = {"zero", "one", nullptr};
    static const ZibKx_CharA* const second[] = {"two", nullptr};
    Table table;
    ASSERT_EQ(ZibKx_StringTable_AddStringList(&table.t, first), ZibKx_Good);
    ASSERT_EQ(ZibKx_StringTable_AddStringList(&table.t, second), ZibKx_Good);
    EXPECT_EQ(table.t.Count, 3u);
    ZibKx_UInt32 index = 0;
    // The second list goes behind the first, so "two" follows zero and one at index 2.
    ASSERT_EQ(ZibKx_StringTable_FindIndex(&table.t, ZibKx_String_FromCString("two"), &index), ZibKx_Good);
    EXPECT_EQ(index, 2u);
}

TEST(StringTable, FindIndexMatchesEntriesThatBeginWithTheText)
{
    static const ZibKx_CharA* const list[] = {"urn:a:b", nullptr};
    Table table;
    ASSERT_EQ(ZibKx_StringTable_AddStringList(&table.t, list), ZibKx_Good);
    struct Case {
        const char* search;
        ZibKx_StatusCode status;
        ZibKx_UInt32 index;
    } cases[] = {
        {"urn:a:b", ZibKx_Good, 0},
        {"urn:a", ZibKx_Good, 0},
        {"urn:a:b:c", ZibKx_BadNotFound, 0xFFFFFFFFu},
        {"urn:x", ZibKx_BadNotFound, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        // Index starts at 42 to prove that a miss overwrites it with 0xFFFFFFFF. The cases show
        // prefix matching: "urn:a" matches the entry "urn:a:b", but a search longer than the entry
        // does not.
        ZibKx_UInt32 index = 42;
        EXPECT_EQ(ZibKx_StringTable_FindIndex(&table.t, ZibKx_String_FromCString(c.search), &index), c.status)
            << c.search;
        EXPECT_EQ(index, c.index) << c.search;
    }
}

TEST(StringTable, FindStringOutsideTheTableGivesNoDataAndAnEmptyString)
{
    static const ZibKx_CharA* const list[] = {"zero", "one", nullptr};
    Table table;
    ASSERT_EQ(ZibKx_StringTable_AddStringList(&table.t, list), ZibKx_Good);

    ZibKx_String found;
    found.Flags = 0;
    // Index 2 equals Count and -1 is negative. Index 11 is the last slot of the capacity of 12, so
    // it lies inside Length but beyond Count. All three count as outside the table.
    for (ZibKx_Int32 index : {2, -1, 11}) {
        EXPECT_EQ(ZibKx_StringTable_FindString(&table.t, index, &found), ZibKx_GoodNoData) << index;
        EXPECT_TRUE(ZibKx_String_IsNull(&found)) << index;
    }
    ASSERT_EQ(ZibKx_StringTable_FindString(&table.t, 1, &found), ZibKx_Good);
    EXPECT_STREQ(ZibKx_String_GetRawString(&found), "one");
    ZibKx_String_Clear(&found); // read-only: the table's text stays
    // The found string refers to the table's text, so clearing it leaves the entry intact.
    EXPECT_STREQ(ZibKx_String_GetRawString(&table.t.Strings[1]), "one");
}

TEST(StringTable, RefusesNullArguments)
{
    static const ZibKx_CharA* const list[] = {"a", nullptr};
    Table table;
    ZibKx_UInt32 index;
    ZibKx_String s;
    EXPECT_EQ(ZibKx_StringTable_AddStringList(nullptr, list), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_StringTable_AddStringList(&table.t, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_StringTable_FindIndex(nullptr, ZibKx_String_FromCString("a"), &index), ZibKx_BadInvalidArgument);
    // A null search string is refused just like a null table or a null output.
    EXPECT_EQ(ZibKx_StringTable_FindIndex(&table.t, nullptr, &index), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_StringTable_FindIndex(&table.t, ZibKx_String_FromCString("a"), nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_StringTable_FindString(nullptr, 0, &s), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_StringTable_FindString(&table.t, 0, nullptr), ZibKx_BadInvalidArgument);
}

TEST(StringTable, FailedGrowthLeavesTheTableUnchanged)
{
    static const ZibKx_CharA* const list[] = {"a", "b", nullptr};
    Table table;
    ASSERT_EQ(ZibKx_StringTable_AddStringList(&table.t, list), ZibKx_Good);
    // The two added texts gave Length 12, so there are 10 free slots. Asking for 5 allocates
    // nothing and leaves Length at 12.
    ASSERT_EQ(ZibKx_StringTable_EnsureCapacity(&table.t, 5), ZibKx_Good); // 10 free: no growth
    EXPECT_EQ(table.t.Length, 12u);

    // The entries pointer is kept so that after the failures it can be shown that no reallocation
    // or move took place.
    ZibKx_String* entries = table.t.Strings;
    {
        kxtest::FailingAllocator fail(1);
        // Inside each scope the failing allocator is active. Both the explicit growth and the
        // growth inside AddStringList report BadOutOfMemory.
        EXPECT_EQ(ZibKx_StringTable_EnsureCapacity(&table.t, 100), ZibKx_BadOutOfMemory);
    }
    {
        kxtest::FailingAllocator fail(1);
        EXPECT_EQ(ZibKx_StringTable_AddStringList(&table.t, list), ZibKx_BadOutOfMemory); // wants 14 more
    }
    // Pointer, count, capacity and contents must all be as they were before the failed calls.
    EXPECT_EQ(table.t.Strings, entries);
    EXPECT_EQ(table.t.Count, 2u);
    EXPECT_EQ(table.t.Length, 12u);
    EXPECT_STREQ(ZibKx_String_GetRawString(&table.t.Strings[1]), "b");
}

// ---- utility wrappers -------------------------------------------------------

namespace {

int CompareInts(const void* a, const void* b)
{
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    // Yields -1, 0 or 1 from two comparisons. This avoids the overflow that x - y can produce for
    // far-apart ints.
    return (x > y) - (x < y);
}

} // namespace

TEST(Utilities, SortAndSearchCheckTheirArguments)
{
    int values[] = {5, 1, 4, 2, 3};
    EXPECT_EQ(ZibKx_QSort(nullptr, 5, sizeof(int), CompareInts, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_QSort(values, 0, sizeof(int), CompareInts, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_QSort(values, 5, 0, CompareInts, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_QSort(values, 5, sizeof(int), nullptr, nullptr), ZibKx_BadInvalidArgument);
    // Sorting 5 1 4 2 3 in ascending order gives 1..5 in place, which the binary searches below
    // rely on.
    ASSERT_EQ(ZibKx_QSort(values, 5, sizeof(int), CompareInts, nullptr), ZibKx_Good);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(values[i], i + 1);
    }

    int key = 4;
    // Key 4 sits at index 3 of the sorted array. The call returns a pointer into the array, not a
    // copy.
    EXPECT_EQ(ZibKx_BSearch(&key, values, 5, sizeof(int), CompareInts, nullptr), &values[3]);
    int missing = 9;
    EXPECT_EQ(ZibKx_BSearch(&missing, values, 5, sizeof(int), CompareInts, nullptr), nullptr);
    // Bad arguments make BSearch answer null, the same as a miss, not a status code.
    EXPECT_EQ(ZibKx_BSearch(nullptr, values, 5, sizeof(int), CompareInts, nullptr), nullptr);
    EXPECT_EQ(ZibKx_BSearch(&key, values, 0, sizeof(int), CompareInts, nullptr), nullptr);
    EXPECT_EQ(ZibKx_BSearch(&key, values, 5, sizeof(int), nullptr, nullptr), nullptr);
}

TEST(Utilities, DateTimeTextNeedsRoomFor25Characters)
{
    ZibKx_DateTime now = ZibKx_DateTime_UtcNow();
    char buffer[32];
    // 24 bytes are refused and 25 are accepted: the text is 24 characters,
    // "YYYY-MM-DDThh:mm:ss.sssZ" with 'T' at index 10 and 'Z' at index 23, plus the terminator.
    EXPECT_EQ(ZibKx_DateTime_GetStringFromDateTime(now, buffer, 24), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_DateTime_GetStringFromDateTime(now, nullptr, 32), ZibKx_BadInvalidArgument);
    ASSERT_EQ(ZibKx_DateTime_GetStringFromDateTime(now, buffer, 25), ZibKx_Good);
    EXPECT_EQ(std::strlen(buffer), 24u);
    EXPECT_EQ(buffer[10], 'T');
    EXPECT_EQ(buffer[23], 'Z');

    ZibKx_DateTime parsed;
    // The text just written must parse back, so both directions agree on the format.
    ASSERT_EQ(ZibKx_DateTime_GetDateTimeFromString(buffer, &parsed), ZibKx_Good);
    EXPECT_EQ(ZibKx_DateTime_GetDateTimeFromString(nullptr, &parsed), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_DateTime_GetDateTimeFromString(buffer, nullptr), ZibKx_BadInvalidArgument);
}
