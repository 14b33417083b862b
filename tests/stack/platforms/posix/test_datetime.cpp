// Date-times: the current time, the ISO 8601 text form and its parser, the
// calendar arithmetic behind both, and the seconds between two values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_platform.h"
#include "zibkx_p_services.h"
}

namespace {

// Calls kxtest::UsePlatform once during static initialisation, before any test runs; the flag
// itself is never read, it exists only so that the call happens.
static const bool kUsesPlatform = kxtest::UsePlatform();

// Every test reaches the platform layer through this global call table rather than calling the
// services directly.
ZibKx_P_CallTable* P()
{
    return ZibKx_ProxyStub_g_PlatformLayerCalltable;
}

// A date-time counts 100-nanosecond ticks from 1601-01-01 UTC, so there are 10^7 ticks per second.
// The 1970 offset is 369 years with 89 leap days: 134774 days × 86400 = 11644473600 seconds.
constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr uint64_t kSeconds1601To1970 = 11644473600ull;

// Splits the 64-bit tick count into two 32-bit halves; for example, 0x100000001 becomes Low 1,
// High 1.
ZibKx_DateTime FromTicks(uint64_t ticks)
{
    return ZibKx_DateTime{static_cast<ZibKx_UInt32>(ticks), static_cast<ZibKx_UInt32>(ticks >> 32)};
}

uint64_t ToTicks(ZibKx_DateTime value)
{
    return (static_cast<uint64_t>(value.High) << 32) | value.Low;
}

// Thirty-two bytes leave room for the 24 characters of the form plus the terminator. On failure
// the status number is returned as text, so a mismatch in EXPECT_EQ shows which code came back.
std::string Format(ZibKx_DateTime value)
{
    char text[32] = {};
    ZibKx_StatusCode status = P()->GetStringFromDateTime(value, text, sizeof(text));
    return status == ZibKx_Good ? std::string(text) : "status " + std::to_string(status);
}

TEST(DateTimeParser, TableOfTexts)
{
    struct Case {
        const char* text;
        ZibKx_StatusCode status;
        const char* utc; // the parsed value in its text form, when Good
    };
    // Offsets are subtracted to reach UTC. Two hours before 2010-03-01T01:00 is 2010-02-28T23:00,
    // because 2010 is not a leap year; 2012 and 2000 are, so they land on 02-29, while 1900 is
    // not. Fraction digits past the third are dropped (.123456 gives .123), 24:00 rolls into the
    // next day, and offsets beyond twelve hours are out of range.
    const Case cases[] = {
        {"2010-05-18T10:20:30Z", ZibKx_Good, "2010-05-18T10:20:30.000Z"},
        {"2010-05-18t10:20:30.5z", ZibKx_Good, "2010-05-18T10:20:30.500Z"},
        {"2010-05-18T10:20:30.12Z", ZibKx_Good, "2010-05-18T10:20:30.120Z"},
        {"2010-05-18T10:20:30.123456Z", ZibKx_Good, "2010-05-18T10:20:30.123Z"},
        // Offsets move the hour, and over day, month and year ends.
        {"2010-03-01T01:00:00+02", ZibKx_Good, "2010-02-28T23:00:00.000Z"},
        {"2012-03-01T01:00:00+02", ZibKx_Good, "2012-02-29T23:00:00.000Z"},
        {"2000-03-01T01:00:00+02", ZibKx_Good, "2000-02-29T23:00:00.000Z"},
        {"1900-03-01T01:00:00+02", ZibKx_Good, "1900-02-28T23:00:00.000Z"},
        {"2010-12-31T23:00:00-02", ZibKx_Good, "2011-01-01T01:00:00.000Z"},
        {"2010-03-30T02:00:00+05", ZibKx_Good, "2010-03-29T21:00:00.000Z"},
        {"2010-01-01T05:00:00+05:30", ZibKx_Good, "2010-01-01T00:00:00.000Z"}, // minutes unread
        {"2010-05-18T10:00:00.25-12", ZibKx_Good, "2010-05-18T22:00:00.250Z"},
        {"2010-05-18T24:00:00Z", ZibKx_Good, "2010-05-19T00:00:00.000Z"},
        {"1601-01-01T00:00:00Z", ZibKx_Good, "1601-01-01T00:00:00.000Z"},
        {"2010-05-18T10:00:00+13", ZibKx_BadOutOfRange, nullptr},
        {"2010-05-18T10:00:00-13", ZibKx_BadOutOfRange, nullptr},
        {"2010-13-18T10:20:30Z", ZibKx_BadOutOfRange, nullptr},
        {"1600-05-18T10:20:30Z", ZibKx_BadOutOfRange, nullptr},
        {"2010-05-18T25:20:30Z", ZibKx_BadOutOfRange, nullptr},
        {"2010-05-00T10:20:30Z", ZibKx_BadOutOfRange, nullptr},
        // Accepted by the range check, but no valid time.
        {"2010-05-18T10:60:30Z", ZibKx_Bad, nullptr},
        {"2010-05-18T10:20:60Z", ZibKx_Bad, nullptr},
        {"2010-04-31T10:20:30Z", ZibKx_Bad, nullptr},
        {"2010-02-29T10:20:30Z", ZibKx_Bad, nullptr},
        {"1601-01-01T00:00:00+01", ZibKx_Bad, nullptr}, // before 1601
        {"2010-05-18 10:20:30Z", ZibKx_BadSyntaxError, nullptr},
        {"2010-05-18T10:20:30", ZibKx_BadSyntaxError, nullptr},
        {"2010-05-18T10:20:3Z", ZibKx_BadSyntaxError, nullptr},                                         // 19 characters
        {"2010-05-18T10:20:30.00000000000000000000000000000Z", ZibKx_Good, "2010-05-18T10:20:30.000Z"}, // 50
        {"2010-05-18T10:20:30.000000000000000000000000000000Z", ZibKx_BadSyntaxError, nullptr},         // 51
        {"2010/05/18T10:20:30Z", ZibKx_BadSyntaxError, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from a nonzero value means a Good result that never wrote its output cannot
        // match the expected text.
        ZibKx_DateTime value{1, 1};
        EXPECT_EQ(P()->GetDateTimeFromString(c.text, &value), c.status);
        if (c.utc != nullptr) {
            EXPECT_EQ(Format(value), c.utc);
        }
    }
    ZibKx_DateTime value{};
    // A null text and a null output are both refused.
    EXPECT_EQ(P()->GetDateTimeFromString(nullptr, &value), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->GetDateTimeFromString("2010-05-18T10:20:30Z", nullptr), ZibKx_BadInvalidArgument);
}

TEST(DateTimeFormatter, NeedsRoomForAllCharactersAndTheTerminator)
{
    // 2010-04-09T14:39:35.123Z
    ZibKx_DateTime value{};
    ASSERT_EQ(P()->GetDateTimeFromString("2010-04-09T14:39:35.123Z", &value), ZibKx_Good);

    // One byte larger than the 24 characters, and filled with 'x', so a missing terminator would
    // make EXPECT_STREQ fail.
    char text[25];
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(P()->GetStringFromDateTime(value, text, 24), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->GetStringFromDateTime(value, text, 25), ZibKx_Good);
    EXPECT_STREQ(text, "2010-04-09T14:39:35.123Z");
    EXPECT_EQ(P()->GetStringFromDateTime(value, nullptr, 25), ZibKx_BadInvalidArgument);

    EXPECT_EQ(Format(FromTicks(0)), "1601-01-01T00:00:00.000Z");
    // Years above 9999 do not fit the form; values of 2^63 ticks and above
    // have no calendar date.
    char tight[25];
    // 2^63 − 1 ticks is about 29227 years after 1601, near year 30828, well past 9999; this is
    // refused even though the buffer has exactly enough room for the usual form.
    EXPECT_EQ(P()->GetStringFromDateTime(FromTicks(0x7FFFFFFFFFFFFFFFull), tight, sizeof(tight)), ZibKx_Bad);
    EXPECT_EQ(P()->GetStringFromDateTime(FromTicks(0x8000000000000000ull), text, sizeof(text)), ZibKx_Bad);
}

TEST(DateTimeCalendar, AgreesWithTheSystemCalendarOverFourCenturies)
{
    // Every day from 1601 to 2401, at a time of day that changes with it.
    for (int64_t day = 0; day < 292300; ++day) {
        // The time of day shifts by 7919 seconds each day, modulo a day. Day 1, for example, gives
        // 86400 + 7919 seconds, which is 1601-01-02T02:11:59.
        const int64_t seconds = day * 86400 + (day * 7919) % 86400;
        // Dates before 1970 give negative Unix seconds, which gmtime_r has to handle for the first
        // 369 years of the loop.
        const time_t unixSeconds = static_cast<time_t>(seconds - static_cast<int64_t>(kSeconds1601To1970));
        struct tm expected {};
        ASSERT_NE(gmtime_r(&unixSeconds, &expected), nullptr);

        // 1230000 ticks is 0.123 s, so the fields must show 123 milliseconds and the round trip
        // must restore the exact ticks.
        const uint64_t ticks = static_cast<uint64_t>(seconds) * kTicksPerSecond + 1230000u;
        ZibKx_P_CalendarTime fields{};
        ASSERT_EQ(ZibKx_P_DateTime_ToFields(FromTicks(ticks), &fields), ZibKx_Good);
        ASSERT_EQ(fields.Year, expected.tm_year + 1900) << day;
        ASSERT_EQ(fields.Month, expected.tm_mon + 1) << day;
        ASSERT_EQ(fields.Day, expected.tm_mday) << day;
        ASSERT_EQ(fields.Hour, expected.tm_hour) << day;
        ASSERT_EQ(fields.Minute, expected.tm_min) << day;
        ASSERT_EQ(fields.Second, expected.tm_sec) << day;
        ASSERT_EQ(fields.Millisecond, 123) << day;

        ZibKx_DateTime back{};
        ASSERT_EQ(ZibKx_P_DateTime_FromFields(&fields, &back), ZibKx_Good);
        ASSERT_EQ(ToTicks(back), ticks) << day;
    }
    // The last millisecond that stays below 2^63 ticks. One day later the value no longer has a
    // calendar date, so FromFields refuses it.
    ZibKx_P_CalendarTime last{30827, 12, 31, 23, 59, 59, 999};
    ZibKx_DateTime value{};
    EXPECT_EQ(ZibKx_P_DateTime_FromFields(&last, &value), ZibKx_Good);
    last.Year = 30828;
    last.Month = 1;
    last.Day = 1;
    EXPECT_EQ(ZibKx_P_DateTime_FromFields(&last, &value), ZibKx_Bad);
}

TEST(DateTimeNow, FollowsTheSystemClock)
{
    // The precise clock, as the stack reads it: time() may read a coarser
    // one that lags a few milliseconds behind across a second's edge.
    auto secondsNow = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return t.tv_sec;
    };
    const time_t before = secondsNow();
    const ZibKx_DateTime now = P()->UtcNow();
    ZibKx_TimeVal timeOfDay{};
    P()->GetTimeOfDay(&timeOfDay);
    const time_t after = secondsNow();

    // Whole seconds since 1601, minus the 1601–1970 offset, gives Unix seconds that are comparable
    // with clock_gettime.
    const uint64_t seconds = ToTicks(now) / kTicksPerSecond - kSeconds1601To1970;
    EXPECT_GE(seconds, static_cast<uint64_t>(before));
    EXPECT_LE(seconds, static_cast<uint64_t>(after));
    EXPECT_GE(timeOfDay.Seconds, before - 1); // local-time round trip may shift a DST hour edge
    EXPECT_LE(timeOfDay.Seconds, after + 1);
    EXPECT_GE(timeOfDay.Microseconds, 0);
    EXPECT_LT(timeOfDay.Microseconds, 1000000);
    // The time of day has only millisecond resolution, so its microseconds are always a multiple
    // of 1000.
    EXPECT_EQ(timeOfDay.Microseconds % 1000, 0);
}

TEST(DateTimeDiff, RoundsHalfSecondsUpAndRefusesBackwardsRanges)
{
    struct Case {
        uint64_t start, end;
        ZibKx_StatusCode status;
        ZibKx_UInt32 seconds;
    };
    const uint64_t base = 130000000000000000ull;
    // 15000000 ticks is 1.5 s and rounds up to 2; 14999999 rounds to 1, and 4999999 to 0.
    // 0xFFFFFFFF seconds still fits the 32-bit result, but one more second overflows, and so does
    // the full 64-bit span. An end before its start is refused.
    const Case cases[] = {
        {base, base, ZibKx_Good, 0},
        {base, base + 15000000, ZibKx_Good, 2},
        {base, base + 14999999, ZibKx_Good, 1},
        {base, base + 4999999, ZibKx_Good, 0},
        {base, base + 0xFFFFFFFFull * kTicksPerSecond, ZibKx_Good, 0xFFFFFFFFu},
        {base, base + 0x100000000ull * kTicksPerSecond, ZibKx_BadOutOfRange, 0},
        {0, 0xFFFFFFFFFFFFFFFFull, ZibKx_BadOutOfRange, 0},
        {base + 1, base, ZibKx_BadInvalidArgument, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end - c.start);
        // Seventy-seven is overwritten in every case, so the expected 0 on failures means the
        // output is also set to 0 then.
        ZibKx_UInt32 seconds = 77;
        EXPECT_EQ(ZibKx_P_DateTime_GetDiffInSeconds(FromTicks(c.start), FromTicks(c.end), &seconds), c.status);
        EXPECT_EQ(seconds, c.seconds);
    }
    // A null output pointer is refused even for an empty range.
    EXPECT_EQ(ZibKx_P_DateTime_GetDiffInSeconds(FromTicks(0), FromTicks(0), nullptr), ZibKx_BadInvalidArgument);
}

} // namespace
