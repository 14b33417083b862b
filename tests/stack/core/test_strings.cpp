// ZibKx_String: records and plain text behind one pointer type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stack/support/failing_allocator.h"
#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_builtintypes.h"
}

static const bool kUsesPlatform = kxtest::UsePlatform();

namespace {

// A String record that clears itself.
struct OwnedString {
    ZibKx_String s;
    // Flags is zeroed first because Initialize keeps the flag bits above the ownership bit, so
    // stack garbage there would survive into the record.
    OwnedString()
    {
        s.Flags = 0;
        ZibKx_String_Initialize(&s);
    }
    // The copy is owned by the record and released by the destructor's Clear.
    explicit OwnedString(const char* text) : OwnedString() { ZibKx_String_CopyFromCString(&s, text); }
    ~OwnedString() { ZibKx_String_Clear(&s); }
    // Builds from Data and Length rather than the terminator, so a record cut short by a length
    // shows only that many bytes.
    std::string Text() const { return std::string(s.Data, s.Length); }
};

// Returns text that the string functions take as plain text in place of a record; for an empty or
// null text it returns null (see StringPlainText below).
const ZibKx_String* Plain(const char* text)
{
    return ZibKx_String_FromCString(text);
}

} // namespace

// Unbounded, a longer text is greater whatever its bytes: "abc" against "b" is positive. With max
// 1, both texts reach the bound, so only the first bytes count: 'a' against 'b' is negative.
TEST(StringCompare, OrdersByLengthFirstUnlessBoundedInsideBothTexts)
{
    OwnedString recordAbc("abc");
    OwnedString nullRecord;
    struct Case {
        const char* name;
        const ZibKx_String* a;
        const ZibKx_String* b;
        ZibKx_UInt32 max;
        ZibKx_Boolean ignoreCase;
        int expectedSign;
    } cases[] = {
        {"longer is greater", Plain("abc"), Plain("b"), 0xFFFFFFFFu, 0, 1},
        {"shorter is smaller", Plain("b"), Plain("abc"), 0xFFFFFFFFu, 0, -1},
        {"bounded compares content", Plain("abc"), Plain("b"), 1, 0, -1},
        {"equal", Plain("abc"), &recordAbc.s, 0xFFFFFFFFu, 0, 0},
        {"equal lengths compare content", Plain("abd"), Plain("abc"), 0xFFFFFFFFu, 0, 1},
        {"case differs", Plain("ABC"), Plain("abc"), 0xFFFFFFFFu, 0, -1},
        {"case ignored", Plain("ABC"), Plain("abc"), 0xFFFFFFFFu, 1, 0},
        {"both null", nullptr, nullptr, 0xFFFFFFFFu, 0, 0},
        {"a null", nullptr, Plain("b"), 0xFFFFFFFFu, 0, -1},
        {"b null", Plain("b"), nullptr, 0xFFFFFFFFu, 0, 1},
        {"a without data", &nullRecord.s, Plain("b"), 0xFFFFFFFFu, 0, -1},
        {"b without data", Plain("b"), &nullRecord.s, 0xFFFFFFFFu, 0, 1},
        {"same record", &recordAbc.s, &recordAbc.s, 0xFFFFFFFFu, 0, 0},
    };
    for (const Case& c : cases) {
        int result = ZibKx_String_StrnCmp(c.a, c.b, c.max, c.ignoreCase);
        // Only the sign of the result is specified, so it is folded to -1, 0 or 1 before
        // comparing.
        int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.expectedSign) << c.name;
    }
}

// A null pointer, a null record and an empty record are all equal to each other, while a prefix
// never equals the longer text.
TEST(StringIsEqual, ComparesWholeTextsAndTakesNullForEmpty)
{
    OwnedString recordUri("urn:x:Policy#Basic");
    OwnedString nullRecord;
    OwnedString emptyRecord("");
    struct Case {
        const char* name;
        const ZibKx_String* a;
        const ZibKx_String* b;
        ZibKx_Boolean ignoreCase;
        bool expected;
    } cases[] = {
        {"record and plain text", &recordUri.s, Plain("urn:x:Policy#Basic"), 0, true},
        {"a prefix is not equal", Plain("urn:x:Policy#Basic"), Plain("urn:x:Policy#Basic256"), 1, false},
        {"nor a longer text", Plain("urn:x:Policy#Basic256"), &recordUri.s, 1, false},
        {"case counts", Plain("URN:x:policy#basic"), &recordUri.s, 0, false},
        {"case ignored", Plain("URN:x:policy#basic"), &recordUri.s, 1, true},
        {"same length, other text", Plain("urn:x:Policy#Basix"), &recordUri.s, 1, false},
        {"null and empty", &nullRecord.s, &emptyRecord.s, 0, true},
        {"null pointer and null record", nullptr, &nullRecord.s, 1, true},
        {"null and text", nullptr, Plain("a"), 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZibKx_String_IsEqual(c.a, c.b, c.ignoreCase) != 0, c.expected) << c.name;
        // Each case is also checked with the arguments swapped, so equality must not depend on
        // which side is a record or plain text.
        EXPECT_EQ(ZibKx_String_IsEqual(c.b, c.a, c.ignoreCase) != 0, c.expected) << c.name << " (swapped)";
    }
}

// A lead byte takes the continuation bytes that follow it as one character, and a continuation
// byte with no lead before it counts alone. For example, "\x80\x81x" gives 3. A six-byte lead with
// its five continuations plus 'z' gives 2.
TEST(StringCountCharacters, CountsUtf8LeadBytes)
{
    struct Case {
        const char* name;
        const char* text;
        ZibKx_UInt32 expected;
    } cases[] = {
        {"1, 2, 3 and 4 byte characters", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4},
        {"lone continuation byte", "\x80", 1},
        {"continuation bytes in lead position", "\x80\x81x", 3},
        {"sequence cut at the end", "ab\xE2\x82", 3},
        {"six-byte lead", "\xFC\x80\x80\x80\x80\x80z", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZibKx_String_CountCharacters(Plain(c.text)), c.expected) << c.name;
        // The same text is counted again as a copied record, so plain text and records must agree.
        OwnedString record(c.text);
        EXPECT_EQ(ZibKx_String_CountCharacters(&record.s), c.expected) << c.name << " (record)";
    }
    OwnedString empty;
    EXPECT_EQ(ZibKx_String_CountCharacters(nullptr), 0u);
    EXPECT_EQ(ZibKx_String_CountCharacters(&empty.s), 0u);
}

// With Length 2 the record holds 'a' and the lead byte 0xE2, giving 2. Reading past the length
// would add the two 'z' bytes and give 4.
TEST(StringCountCharacters, StaysInsideTheRecordLength)
{
    // A record whose text is not terminated inside its length.
    char bytes[] = {'a', '\xE2', 'z', 'z'};
    ZibKx_String record;
    record.Flags = 0;
    ZibKx_String_Initialize(&record);
    // A false copy argument makes the record point at bytes rather than copy them, so nothing is
    // terminated inside the given length.
    ASSERT_EQ(ZibKx_String_SetFromBuffer(bytes, 2, 0, ZibKx_False, ZibKx_False, &record), ZibKx_Good);
    EXPECT_EQ(ZibKx_String_CountCharacters(&record), 2u);
    ZibKx_String_Clear(&record);
}

// Attaching read-only text clears the ownership bit so Clear does not free it. After Clear the
// record is null and the bit is set again, which is the initialised state.
TEST(StringClear, ReadOnlyTextIsNotFreedAndFreeOnClearComesBack)
{
    char text[] = "borrowed"; // on the stack: freeing it would be caught
    ZibKx_String s;
    s.Flags = 0;
    ZibKx_String_Initialize(&s);
    ASSERT_EQ(ZibKx_String_AttachReadOnly(&s, text), ZibKx_Good);
    EXPECT_EQ(s.Flags & ZIBKX_STRING_FREE_ON_CLEAR, 0u);
    EXPECT_EQ(s.Length, 8u);
    EXPECT_EQ(s.Data, text);

    ZibKx_String_Clear(&s);
    EXPECT_EQ(s.Data, nullptr);
    EXPECT_EQ(s.Length, 0u);
    EXPECT_EQ(s.Flags & ZIBKX_STRING_FREE_ON_CLEAR, ZIBKX_STRING_FREE_ON_CLEAR);
    EXPECT_STREQ(text, "borrowed");
}

TEST(StringClear, OwnedTextIsFreedAndPlainTextIsLeftAlone)
{
    ZibKx_String s;
    s.Flags = 0;
    ZibKx_String_Initialize(&s);
    // The buffer comes from ZibKx_Memory_Alloc, so Clear on an owning record releases it through
    // the same allocator.
    char* text = static_cast<char*>(ZibKx_Memory_Alloc(4));
    std::strcpy(text, "own");
    ASSERT_EQ(ZibKx_String_AttachWithOwnership(&s, text), ZibKx_Good);
    ZibKx_String_Clear(&s); // the leak checker sees a missing free
    EXPECT_EQ(s.Data, nullptr);

    char plain[] = "plain";
    // Plain text handed to Clear is recognised and its bytes are left as they were.
    ZibKx_String_Clear(reinterpret_cast<ZibKx_String*>(plain));
    EXPECT_STREQ(plain, "plain");
}

TEST(StringInitialize, KeepsFlagBitsAboveTheOwnershipBit)
{
    ZibKx_String s;
    // Of 0xA5000042, the high bits 0xA5000000 are kept, the low 0x42 is dropped and 0x100 is set,
    // giving 0xA5000100.
    s.Flags = 0xA5000042u;
    ZibKx_String_Initialize(&s);
    EXPECT_EQ(s.Flags, 0xA5000100u);
}

TEST(StringPlainText, IsNeverNullAndMeasuresItself)
{
    // Because empty text yields null, Plain("") can never stand for an empty plain text; null
    // stands for it instead.
    EXPECT_EQ(ZibKx_String_FromCString(""), nullptr);
    EXPECT_EQ(ZibKx_String_FromCString(nullptr), nullptr);

    const ZibKx_String* plain = Plain("text");
    EXPECT_FALSE(ZibKx_String_IsNull(plain));
    EXPECT_EQ(ZibKx_String_StrLen(plain), 4u);
    EXPECT_STREQ(ZibKx_String_GetRawString(plain), "text");

    OwnedString empty;
    // A freshly initialised record has no data and counts as null, with length 0.
    EXPECT_TRUE(ZibKx_String_IsNull(&empty.s));
    EXPECT_TRUE(ZibKx_String_IsNull(nullptr));
    EXPECT_EQ(ZibKx_String_StrLen(&empty.s), 0u);
    EXPECT_EQ(ZibKx_String_StrLen(nullptr), 0u);
    EXPECT_EQ(ZibKx_String_GetRawString(nullptr), nullptr);
}

TEST(StringSetFromBuffer, CopiesOrPointsAtTheText)
{
    const char text[] = "abcdef";
    OwnedString copy;
    // Copying 3 of the 6 bytes gives an owned, terminated "abc" in a new buffer.
    ASSERT_EQ(ZibKx_String_SetFromBuffer(text, 3, 0, ZibKx_True, ZibKx_False, &copy.s), ZibKx_Good);
    EXPECT_NE(copy.s.Data, text);
    EXPECT_STREQ(copy.s.Data, "abc"); // terminated after the given length
    EXPECT_EQ(copy.s.Flags & ZIBKX_STRING_FREE_ON_CLEAR, ZIBKX_STRING_FREE_ON_CLEAR);

    OwnedString view;
    // Length -1 measures the text up to its terminator, here 6, and a view keeps the caller's
    // pointer without ownership.
    ASSERT_EQ(ZibKx_String_SetFromBuffer(text, -1, 0, ZibKx_False, ZibKx_False, &view.s), ZibKx_Good);
    EXPECT_EQ(view.s.Data, text);
    EXPECT_EQ(view.s.Length, 6u);
    EXPECT_EQ(view.s.Flags & ZIBKX_STRING_FREE_ON_CLEAR, 0u);

    EXPECT_EQ(ZibKx_String_SetFromBuffer(nullptr, 1, 0, ZibKx_True, ZibKx_True, &copy.s), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_String_SetFromBuffer(text, 1, 0, ZibKx_True, ZibKx_True, nullptr), ZibKx_BadInvalidArgument);
    // Of the negative lengths, only -1 is accepted; -2 is refused.
    EXPECT_EQ(ZibKx_String_SetFromBuffer(text, -2, 0, ZibKx_True, ZibKx_True, &copy.s), ZibKx_BadInvalidArgument);
}

TEST(StringSetFromBuffer, CopyingAStringsOwnTextIntoItselfIsSafe)
{
    OwnedString s("self");
    // The source lies inside the target's own buffer, yet the first two bytes must survive the
    // replacement of that buffer.
    ASSERT_EQ(ZibKx_String_SetFromBuffer(s.s.Data, 2, 0, ZibKx_True, ZibKx_True, &s.s), ZibKx_Good);
    EXPECT_EQ(s.Text(), "se");
    // Copying a record onto itself keeps its text unchanged.
    ASSERT_EQ(ZibKx_String_StrnCpy(&s.s, &s.s, 0xFFFFFFFFu), ZibKx_Good);
    EXPECT_EQ(s.Text(), "se");
}

TEST(StringStrnCpy, CopiesUpToTheMaximum)
{
    struct Case {
        const char* source;
        ZibKx_UInt32 max;
        const char* expected;
    } cases[] = {
        {"abcdef", 0xFFFFFFFFu, "abcdef"},
        {"abcdef", 3, "abc"},
        {"abc", 10, "abc"},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        // Each case starts from an owned "old text", so the copy must replace it and the result is
        // always owned, even the empty one from max 0.
        OwnedString target("old text");
        ASSERT_EQ(ZibKx_String_StrnCpy(&target.s, Plain(c.source), c.max), ZibKx_Good);
        EXPECT_EQ(target.Text(), c.expected);
        EXPECT_EQ(target.s.Flags & ZIBKX_STRING_FREE_ON_CLEAR, ZIBKX_STRING_FREE_ON_CLEAR);
    }

    OwnedString target("old text");
    OwnedString nullSource;
    // A null source is not an error; it leaves the target null.
    EXPECT_EQ(ZibKx_String_StrnCpy(&target.s, nullptr, 5), ZibKx_Good);
    EXPECT_TRUE(ZibKx_String_IsNull(&target.s));
    // The target is refilled so the null-record source case also starts from text.
    ZibKx_String_CopyFromCString(&target.s, "again");
    EXPECT_EQ(ZibKx_String_StrnCpy(&target.s, &nullSource.s, 5), ZibKx_Good);
    EXPECT_TRUE(ZibKx_String_IsNull(&target.s));
    EXPECT_EQ(ZibKx_String_StrnCpy(nullptr, Plain("x"), 5), ZibKx_BadInvalidArgument);
}

TEST(StringAttach, RefusesNullArguments)
{
    OwnedString s;
    char text[] = "t";
    EXPECT_EQ(ZibKx_String_AttachReadOnly(nullptr, text), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_String_AttachReadOnly(&s.s, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_String_AttachWithOwnership(nullptr, text), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_String_AttachWithOwnership(&s.s, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_String_CopyFromCString(nullptr, text), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_String_CopyFromCString(&s.s, nullptr), ZibKx_BadInvalidArgument);
}

TEST(StringAttach, PlainTextIsNeverWrittenAsARecord)
{
    // Writing a record's 16 bytes over this text would run past its end.
    char plain[] = "plain";
    // The target is plain text seen as a record pointer; every setter must refuse it, since
    // writing a record would overrun the 6-byte array.
    ZibKx_String* target = reinterpret_cast<ZibKx_String*>(plain);
    char other[] = "other";
    struct Case {
        const char* name;
        // Captureless lambdas convert to this function pointer, so all the setters run through one
        // loop.
        ZibKx_StatusCode (*set)(ZibKx_String* target, char* text);
    } cases[] = {
        {"SetFromBuffer copy",
         [](ZibKx_String* t, char* text) { return ZibKx_String_SetFromBuffer(text, -1, 0, 1, 1, t); }},
        {"SetFromBuffer view",
         [](ZibKx_String* t, char* text) { return ZibKx_String_SetFromBuffer(text, -1, 0, 0, 0, t); }},
        {"StrnCpy", [](ZibKx_String* t, char* text) { return ZibKx_String_StrnCpy(t, Plain(text), 0xFFFFFFFFu); }},
        {"AttachReadOnly", [](ZibKx_String* t, char* text) { return ZibKx_String_AttachReadOnly(t, text); }},
        {"AttachWithOwnership", [](ZibKx_String* t, char* text) { return ZibKx_String_AttachWithOwnership(t, text); }},
        {"CopyFromCString", [](ZibKx_String* t, char* text) { return ZibKx_String_CopyFromCString(t, text); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.set(target, other), ZibKx_BadInvalidArgument) << c.name;
        EXPECT_STREQ(plain, "plain") << c.name;
    }
}

TEST(StringOutOfMemory, FailedCopyLeavesTheTargetCleared)
{
    // The lambda returns its status so the helper can see whether the copy succeeded. On failure,
    // the target must be null, not still pointing at "previous".
    kxtest::ExpectEachAllocationFailure([] {
        OwnedString target;
        ZibKx_String_AttachReadOnly(&target.s, "previous"); // allocates nothing
        ZibKx_StatusCode status = ZibKx_String_CopyFromCString(&target.s, "copied");
        if (ZibKx_IsBad(status)) {
            EXPECT_TRUE(ZibKx_String_IsNull(&target.s));
        }
        return status;
    });
    kxtest::ExpectEachAllocationFailure([] {
        OwnedString target;
        ZibKx_String_AttachReadOnly(&target.s, "previous");
        // StrnCpy with max 3 allocates its copy too, so it gets the same check.
        ZibKx_StatusCode status = ZibKx_String_StrnCpy(&target.s, Plain("copied"), 3);
        if (ZibKx_IsBad(status)) {
            EXPECT_TRUE(ZibKx_String_IsNull(&target.s));
        }
        return status;
    });
}

TEST(StringDelete, FreesHeapRecordsAndIgnoresPlainText)
{
    // The record itself is on the heap from ZibKx_Memory_Alloc, as Delete frees both its text and
    // the record.
    ZibKx_String* s = static_cast<ZibKx_String*>(ZibKx_Memory_Alloc(sizeof(ZibKx_String)));
    s->Flags = 0;
    ZibKx_String_Initialize(s);
    ZibKx_String_CopyFromCString(s, "heap");
    // Delete sets the caller's pointer to null after freeing.
    ZibKx_String_Delete(&s);
    EXPECT_EQ(s, nullptr);

    ZibKx_String* plain = ZibKx_String_FromCString("plain");
    // For plain text Delete frees nothing and leaves the pointer as it was.
    ZibKx_String_Delete(&plain);
    EXPECT_NE(plain, nullptr);
    ZibKx_String_Delete(nullptr);
}
