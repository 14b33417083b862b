// Bounded text and memory helpers of the call table, and URL splitting.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_platform.h"
#include "zibkx_p_services.h"
}

namespace {

// Exercises the platform call table reached through P() and two free platform functions: bounded
// string copy and append, formatted printing, compare and number helpers, bounded memory copy, URL
// splitting and random byte filling. Table-driven tests run each case under SCOPED_TRACE so a
// failure names its input. Guarded catches writes past a declared size by pre-filling a 32-byte
// buffer with '#' and checking the tail afterwards. kUsesPlatform's initializer runs during static
// initialization, before any test body.
static const bool kUsesPlatform = kxtest::UsePlatform();

// Reads the global table pointer on every call, so each test uses whatever table is installed at
// that moment.
ZibKx_P_CallTable* P()
{
    return ZibKx_ProxyStub_g_PlatformLayerCalltable;
}

// A destination of `size` usable bytes inside a guarded buffer: any write
// past it shows in the guard bytes.
struct Guarded {
    char bytes[32];
    explicit Guarded(const char* initial = "")
    {
        std::memset(bytes, '#', sizeof(bytes));
        // Overwrites the fill only through initial's terminator, which must fit in 32 bytes; "ab"
        // sets indexes 0 to 2 and leaves 3 to 31 as '#'.
        std::strcpy(bytes, initial);
    }
    // Any byte from index size to 31 that is not '#' fails; with size 4, indexes 4 to 31 must be
    // untouched.
    bool GuardIntactFrom(size_t size) const
    {
        for (size_t i = size; i < sizeof(bytes); ++i) {
            if (bytes[i] != '#') {
                return false;
            }
        }
        return true;
    }
};

TEST(PlatformStrings, CopyAndAppendStayInsideTheDestinationAndTerminate)
{
    struct Case {
        bool append;
        const char* initial;
        ZibKx_UInt32 size;
        const char* source;
        ZibKx_UInt32 count;
        ZibKx_StatusCode status;
        const char* result;
    };
    // Error rows still expect a terminated prefix that fits: size 4 with "abcdefgh" keeps "abc"
    // plus terminator at index 3, and appending "cdefgh" to "ab" in size 5 yields "abcd". Size 1
    // holds only the terminator, and "abcd" in size 5 has no room for "e", so it stays unchanged.
    const Case cases[] = {
        {false, "", 8, "abc", 10, ZibKx_Good, "abc"},
        {false, "", 8, "abcdef", 3, ZibKx_Good, "abc"}, // count bounds, result terminated
        {false, "", 4, "abc", 3, ZibKx_Good, "abc"},
        {false, "", 4, "abcdefgh", 10, ZibKx_BadOutOfRange, "abc"},
        {false, "", 1, "abc", 3, ZibKx_BadOutOfRange, ""},
        {true, "ab", 8, "cde", 10, ZibKx_Good, "abcde"},
        {true, "ab", 8, "cdefgh", 2, ZibKx_Good, "abcd"},
        {true, "ab", 5, "cdefgh", 10, ZibKx_BadOutOfRange, "abcd"},
        {true, "abcd", 5, "e", 1, ZibKx_BadOutOfRange, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.append ? "append " : "copy ") + c.source + " into " + std::to_string(c.size));
        Guarded destination(c.initial);
        ZibKx_StatusCode status = c.append ? P()->StrnCat(destination.bytes, c.size, c.source, c.count)
                                           : P()->StrnCpy(destination.bytes, c.size, c.source, c.count);
        EXPECT_EQ(status, c.status);
        EXPECT_STREQ(destination.bytes, c.result);
        // Uses c.size, so even truncating error cases must not write beyond the declared size.
        EXPECT_TRUE(destination.GuardIntactFrom(c.size));
    }

    char buffer[4] = "abc";
    EXPECT_EQ(P()->StrnCpy(buffer, 0, "x", 1), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->StrnCpy(nullptr, 4, "x", 1), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->StrnCat(buffer, 4, nullptr, 1), ZibKx_BadInvalidArgument);
    // An unterminated destination has no end to append to.
    char unterminated[3] = {'a', 'b', 'c'};
    // None of the three bytes is a terminator, so the call must refuse instead of searching past
    // the array for an end.
    EXPECT_EQ(P()->StrnCat(unterminated, 3, "d", 1), ZibKx_BadInvalidArgument);
}

ZibKx_Int32 Print(char* buffer, ZibKx_UInt32 size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Forwards the variadic arguments as a va_list; va_end must follow on every path after
    // va_start.
    ZibKx_Int32 result = P()->VsnPrintf(buffer, size, format, args);
    va_end(args);
    return result;
}

TEST(PlatformStrings, FormattedPrintIsNegativeWhenCut)
{
    char buffer[8];
    // The return is the character count without the terminator.
    EXPECT_EQ(Print(buffer, sizeof(buffer), "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buffer, "12-ab");
    // Eight characters into eight bytes leave room for only seven plus the terminator, so the cut
    // is reported by a negative return.
    EXPECT_LT(Print(buffer, sizeof(buffer), "%s", "12345678"), 0);
    EXPECT_STREQ(buffer, "1234567");
}

TEST(PlatformStrings, CompareAndNumberHelpers)
{
    EXPECT_EQ(P()->StrniCmp("Zib.TCP://x", "zib.tcp://y", 10), 0);
    EXPECT_NE(P()->StrnCmp("Zib", "zib", 3), 0);
    EXPECT_EQ(P()->StrLen("abc"), 3u);
    // Leading spaces are skipped and conversion stops at 'x'.
    EXPECT_EQ(P()->CharAToInt("  -42x"), -42);
}

TEST(PlatformMemory, BoundedCopyRefusesOversizedCounts)
{
    char destination[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(P()->MemCpy(destination, 4, "wxyz", 4), ZibKx_Good);
    EXPECT_EQ(std::memcmp(destination, "wxyz", 4), 0);
    EXPECT_EQ(P()->MemCpy(destination, 3, "1234", 4), ZibKx_BadOutOfRange);
    // The refused copy left all four bytes as before, with no partial write.
    EXPECT_EQ(std::memcmp(destination, "wxyz", 4), 0);
    EXPECT_EQ(P()->MemCpy(nullptr, 4, "1234", 4), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->MemCpy(destination, 4, nullptr, 4), ZibKx_BadInvalidArgument);
}

TEST(PlatformUrl, SplitsAddressAndPort)
{
    struct Case {
        const char* url;
        ZibKx_StatusCode status;
        const char* address;
        ZibKx_UInt16 port;
    };
    const Case cases[] = {
        {"zib.tcp://localhost:4841/Server/Path", ZibKx_Good, "127.0.0.1", 4841},
        {"zib.tcp://localhost/Server/Path", ZibKx_Good, "127.0.0.1", 4840},
        {"zib.tcp://localhost", ZibKx_Good, "127.0.0.1", 4840},
        {"http://localhost/index", ZibKx_Good, "127.0.0.1", 80},
        {"zib.tcp://10.20.30.40:65535", ZibKx_Good, "10.20.30.40", 65535},
        {"zib.tcp://127.0.0.1:0", ZibKx_Good, "127.0.0.1", 0},
        {"zib.tcp://127.0.0.1:65536/x", ZibKx_BadSyntaxError, nullptr, 0},
        {"zib.tcp://127.0.0.1:70000", ZibKx_BadSyntaxError, nullptr, 0},
        {"zib.tcp://127.0.0.1:-1", ZibKx_BadSyntaxError, nullptr, 0},
        {"zib.tcp:localhost:4840", ZibKx_BadSyntaxError, nullptr, 0},
        {"zib.tcp://:4840", ZibKx_BadHostUnknown, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A non-null preset lets the else branch show that a failed parse writes nullptr instead
        // of leaving the variable alone.
        ZibKx_CharA* address = reinterpret_cast<ZibKx_CharA*>(0x1);
        ZibKx_UInt16 port = 1;
        EXPECT_EQ(ZibKx_P_ParseUrl(c.url, &address, &port), c.status);
        if (c.address != nullptr) {
            ASSERT_NE(address, nullptr);
            EXPECT_STREQ(address, c.address);
            EXPECT_EQ(port, c.port);
            // The address string is allocated by the parse and released through the table's
            // MemFree.
            P()->MemFree(address);
        } else {
            EXPECT_EQ(address, nullptr);
        }
    }

    ZibKx_CharA* address = nullptr;
    ZibKx_UInt16 port = 0;
    EXPECT_EQ(ZibKx_P_ParseUrl(nullptr, &address, &port), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_P_ParseUrl("zib.tcp://localhost", nullptr, &port), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_P_ParseUrl("zib.tcp://localhost", &address, nullptr), ZibKx_BadInvalidArgument);
}

TEST(PlatformRandom, FillsTheWholeBuffer)
{
    // Two 64-byte draws that agree, or a draw that leaves the zero fill,
    // would mean the source does not fill what it is given.
    unsigned char first[64] = {}, second[64] = {};
    ASSERT_EQ(ZibKx_P_Random_GetBytes(first, sizeof(first)), ZibKx_Good);
    ASSERT_EQ(ZibKx_P_Random_GetBytes(second, sizeof(second)), ZibKx_Good);
    EXPECT_NE(std::memcmp(first, second, sizeof(first)), 0);
    // Checks that the last 8 bytes of the first draw are not all zero, showing the fill reached
    // the end.
    EXPECT_NE(std::memcmp(first + 56, "\0\0\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(ZibKx_P_Random_GetBytes(nullptr, 1), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_P_Random_GetBytes(nullptr, 0), ZibKx_Good);
}

} // namespace
