/* Time: the current UTC time in 100-ns ticks since 1601, its ISO 8601 text
 * form and back, and the calendar arithmetic behind both. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zibkx_p_internal.h"

/* One tick is 100 ns, so a millisecond is 10,000 ticks and a second 10,000,000. */
#define ZIBKX_P_TICKS_PER_MILLISECOND 10000ull
#define ZIBKX_P_TICKS_PER_SECOND      10000000ull
/* 86,400 s × 10,000,000 = 864,000,000,000 ticks per day. */
#define ZIBKX_P_TICKS_PER_DAY         (86400ull * ZIBKX_P_TICKS_PER_SECOND)
/* Seconds from 1601-01-01 to 1970-01-01. */
#define ZIBKX_P_SECONDS_1601_TO_1970 11644473600ull

/* FromFields and GetDateTimeFromString accept only years from 1601 to 30827. Day 0 is 1601-01-01.
   The end of 30827 is day 10,674,942, which stays below 2^63 ticks, the bound ToFields accepts. */
#define ZIBKX_P_FIRST_YEAR 1601
#define ZIBKX_P_LAST_YEAR  30827

/* Days of 400, 100 and 4 years, counted from a year that follows a
 * multiple of 400 (as 1601 does). */
#define ZIBKX_P_DAYS_PER_400_YEARS 146097
/* 100 × 365 + 24 leap days. The century year itself is not a leap year unless it is a multiple of
   400. */
#define ZIBKX_P_DAYS_PER_100_YEARS 36524
/* 4 × 365 + 1: the fourth year of each run is the leap year. */
#define ZIBKX_P_DAYS_PER_4_YEARS   1461

/* Joins the two 32-bit halves, High above Low, into one tick count. FromUInt64 below splits it
   again. */
static ZibKx_UInt64 ZibKx_P_DateTime_ToUInt64(ZibKx_DateTime value)
{
    return ((ZibKx_UInt64)value.High << 32) | value.Low;
}

static ZibKx_DateTime ZibKx_P_DateTime_FromUInt64(ZibKx_UInt64 ticks)
{
    ZibKx_DateTime value;
    value.Low = (ZibKx_UInt32)(ticks & 0xFFFFFFFFu);
    value.High = (ZibKx_UInt32)(ticks >> 32);
    return value;
}

/* Gregorian rule: 1700 and 1900 are not leap years, 1604 and 2000 are. */
static ZibKx_Boolean ZibKx_P_IsLeapYear(ZibKx_Int32 year)
{
    return (ZibKx_Boolean)((year % 4 == 0 && year % 100 != 0) || year % 400 == 0);
}

/* month must be 1 to 12, because it indexes days[month - 1] without a check. */
static ZibKx_Int32 ZibKx_P_DaysInMonth(ZibKx_Int32 year, ZibKx_Int32 month)
{
    static const ZibKx_Int32 days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ZibKx_P_IsLeapYear(year)) {
        return 29;
    }
    return days[month - 1];
}

/* Checks every field and then counts whole days since 1601-01-01. Out-of-range fields give Bad and
   leave *value untouched. For example, 1602-03-01 gives years 1 and 365 days, plus 31 + 28 for
   January and February, plus 0, which is day 424. */
ZibKx_StatusCode ZibKx_P_DateTime_FromFields(const ZibKx_P_CalendarTime* fields, ZibKx_DateTime* value)
{
    ZibKx_Int64 years;
    ZibKx_Int64 days;
    ZibKx_Int32 month;
    ZibKx_UInt64 ticks;

    if (fields == NULL || value == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The day is checked against its own month, so 1700-02-29 or an April 31 is refused here. */
    if (fields->Year < ZIBKX_P_FIRST_YEAR || fields->Year > ZIBKX_P_LAST_YEAR || fields->Month < 1 ||
        fields->Month > 12 || fields->Day < 1 || fields->Day > ZibKx_P_DaysInMonth(fields->Year, fields->Month) ||
        fields->Hour < 0 || fields->Hour > 23 || fields->Minute < 0 || fields->Minute > 59 || fields->Second < 0 ||
        fields->Second > 59 || fields->Millisecond < 0 || fields->Millisecond > 999) {
        return ZibKx_Bad;
    }

    /* Whole years since 1601 and the leap days among them. */
    years = fields->Year - ZIBKX_P_FIRST_YEAR;
    /* For the year 2001, years is 400: 146,000 + 100 - 4 + 1 = 146,097, one full 400-year cycle. */
    days = years * 365 + years / 4 - years / 100 + years / 400;
    for (month = 1; month < fields->Month; month++) {
        days += ZibKx_P_DaysInMonth(fields->Year, month);
    }
    days += fields->Day - 1;

    /* days never exceeds 10,674,942, so the product stays below 2^63 and cannot wrap. */
    ticks = (ZibKx_UInt64)days * ZIBKX_P_TICKS_PER_DAY;
    /* At most 86,399, small enough for int arithmetic before it is widened. */
    ticks += (ZibKx_UInt64)(fields->Hour * 3600 + fields->Minute * 60 + fields->Second) * ZIBKX_P_TICKS_PER_SECOND;
    ticks += (ZibKx_UInt64)fields->Millisecond * ZIBKX_P_TICKS_PER_MILLISECOND;
    *value = ZibKx_P_DateTime_FromUInt64(ticks);
    return ZibKx_Good;
}

/* Peels 400-, 100-, 4- and 1-year blocks off the day count, then walks the months. It is the
   inverse of FromFields for every value below 2^63. */
ZibKx_StatusCode ZibKx_P_DateTime_ToFields(ZibKx_DateTime value, ZibKx_P_CalendarTime* fields)
{
    ZibKx_UInt64 ticks = ZibKx_P_DateTime_ToUInt64(value);
    ZibKx_UInt64 dayTicks;
    ZibKx_Int64 days;
    ZibKx_Int64 cycles;
    ZibKx_Int32 year;
    ZibKx_Int32 month;

    if (fields == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* Values at or above 2^63 ticks get Bad and leave *fields as it was. */
    if (ticks >= 0x8000000000000000ull) {
        return ZibKx_Bad;
    }
    /* dayTicks is under one day, which is why Hour below needs no modulo. */
    days = (ZibKx_Int64)(ticks / ZIBKX_P_TICKS_PER_DAY);
    dayTicks = ticks % ZIBKX_P_TICKS_PER_DAY;

    year = ZIBKX_P_FIRST_YEAR;
    cycles = days / ZIBKX_P_DAYS_PER_400_YEARS;
    year += (ZibKx_Int32)(cycles * 400);
    days -= cycles * ZIBKX_P_DAYS_PER_400_YEARS;
    /* The last century of a 400-year cycle has one day more: day 146096 is
     * the 31st of December of its fourth century. */
    cycles = days / ZIBKX_P_DAYS_PER_100_YEARS;
    /* Only the last day of a cycle, day 146,096, divides to 4. Clamping it to 3 leaves 36,524
       days, which the later steps resolve to December 31 of the 400th year. */
    if (cycles > 3) {
        cycles = 3;
    }
    year += (ZibKx_Int32)(cycles * 100);
    days -= cycles * ZIBKX_P_DAYS_PER_100_YEARS;
    cycles = days / ZIBKX_P_DAYS_PER_4_YEARS;
    year += (ZibKx_Int32)(cycles * 4);
    days -= cycles * ZIBKX_P_DAYS_PER_4_YEARS;
    /* Likewise the fourth year of a 4-year run is the leap year. */
    cycles = days / 365;
    /* Day 1,460 of a 4-year run divides to 4. Clamping to 3 leaves 365, which becomes December 31
       of the leap year. */
    if (cycles > 3) {
        cycles = 3;
    }
    year += (ZibKx_Int32)cycles;
    days -= cycles * 365;

    month = 1;
    /* days is now 0-based within the year. For example, 59 in a leap year passes January (31) and
       February (29) and stops at month 3 with 0 left, giving March 1. */
    while (days >= ZibKx_P_DaysInMonth(year, month)) {
        days -= ZibKx_P_DaysInMonth(year, month);
        month++;
    }

    fields->Year = year;
    fields->Month = month;
    fields->Day = (ZibKx_Int32)days + 1;
    fields->Hour = (ZibKx_Int32)(dayTicks / (3600ull * ZIBKX_P_TICKS_PER_SECOND));
    fields->Minute = (ZibKx_Int32)(dayTicks / (60ull * ZIBKX_P_TICKS_PER_SECOND) % 60u);
    fields->Second = (ZibKx_Int32)(dayTicks / ZIBKX_P_TICKS_PER_SECOND % 60u);
    fields->Millisecond = (ZibKx_Int32)(dayTicks / ZIBKX_P_TICKS_PER_MILLISECOND % 1000u);
    return ZibKx_Good;
}

/* Shifts the realtime clock from 1970 to 1601 and truncates nanoseconds to whole ticks. For
   example, 1,500 ns adds 15 ticks. */
ZibKx_DateTime ZibKx_P_DateTime_UtcNow(void)
{
    struct timespec now;
    ZibKx_UInt64 ticks;

    clock_gettime(CLOCK_REALTIME, &now);
    ticks = ((ZibKx_UInt64)now.tv_sec + ZIBKX_P_SECONDS_1601_TO_1970) * ZIBKX_P_TICKS_PER_SECOND +
            (ZibKx_UInt64)now.tv_nsec / 100u;
    return ZibKx_P_DateTime_FromUInt64(ticks);
}

void ZibKx_P_DateTime_GetTimeOfDay(ZibKx_TimeVal* value)
{
    struct timespec now;
    struct tm local;
    time_t seconds;

    if (value == NULL) {
        return;
    }
    clock_gettime(CLOCK_REALTIME, &now);
    seconds = now.tv_sec;
    /* Converts the seconds to local broken-down time and back through mktime. tm_isdst = -1 lets
       mktime work out daylight saving itself. */
    localtime_r(&seconds, &local);
    local.tm_isdst = -1;
    value->Seconds = (ZibKx_Int32)mktime(&local);
    /* Only whole milliseconds survive: 123,456,789 ns becomes 123,000 µs. */
    value->Microseconds = (ZibKx_Int32)(now.tv_nsec / 1000000L) * 1000;
}

ZibKx_StatusCode ZibKx_P_DateTime_GetStringFromDateTime(ZibKx_DateTime value, ZibKx_CharA* buffer, ZibKx_UInt32 length)
{
    ZibKx_P_CalendarTime fields;
    int written;

    /* "YYYY-MM-DDThh:mm:ss.mmmZ" is 24 characters, so at least 25 bytes are needed for the
       terminating zero. */
    if (buffer == NULL || length <= 24) {
        return ZibKx_BadInvalidArgument;
    }
    if (ZibKx_IsBad(ZibKx_P_DateTime_ToFields(value, &fields))) {
        return ZibKx_Bad;
    }
    written = snprintf(buffer, length, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", fields.Year, fields.Month, fields.Day,
                       fields.Hour, fields.Minute, fields.Second, fields.Millisecond);
    /* Years above 9999 need a 25th character; a cut text is no date. */
    if (written < 20 || (ZibKx_UInt32)written >= length) {
        return ZibKx_Bad;
    }
    return ZibKx_Good;
}

/* strtol over at most `count` characters of text from `position`, never
 * past the terminating zero. */
static long ZibKx_P_ReadNumber(const ZibKx_CharA* text, size_t textLength, size_t position, size_t count)
{
    ZibKx_CharA digits[8];
    size_t available;

    if (position >= textLength) {
        return 0;
    }
    available = textLength - position;
    if (count > available) {
        count = available;
    }
    if (count > sizeof(digits) - 1) {
        count = sizeof(digits) - 1;
    }
    memcpy(digits, text + position, count);
    digits[count] = '\0';
    return strtol(digits, NULL, 10);
}

/* Rolls to the next day, over month and year ends: 2023-12-31 becomes 2024-01-01. The year can
   reach 30828, which FromFields then refuses. */
static void ZibKx_P_StepDayForward(ZibKx_P_CalendarTime* fields)
{
    if (fields->Day == ZibKx_P_DaysInMonth(fields->Year, fields->Month)) {
        fields->Day = 1;
        if (fields->Month == 12) {
            fields->Month = 1;
            fields->Year++;
        } else {
            fields->Month++;
        }
    } else {
        fields->Day++;
    }
}

/* Rolls back one day: 2024-03-01 becomes 2024-02-29. Stepping back from 1601-01-01 gives year
   1600, which FromFields refuses. */
static void ZibKx_P_StepDayBack(ZibKx_P_CalendarTime* fields)
{
    if (fields->Day == 1) {
        if (fields->Month == 1) {
            fields->Month = 12;
            fields->Year--;
        } else {
            fields->Month--;
        }
        fields->Day = ZibKx_P_DaysInMonth(fields->Year, fields->Month);
    } else {
        fields->Day--;
    }
}

/* Reads fixed positions, finds the zone marker, adds any fraction, moves the hour to UTC, and
   hands the fields to FromFields for the final calendar check. */
ZibKx_StatusCode ZibKx_P_DateTime_GetDateTimeFromString(const ZibKx_CharA* text, ZibKx_DateTime* value)
{
    ZibKx_P_CalendarTime fields;
    size_t length;
    size_t zone;
    long offset = 0;
    ZibKx_Boolean hasFraction;

    if (text == NULL || value == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* strnlen stops at 51 characters, so an unterminated or long text is measured only as far as
       needed to refuse it. The length check makes each fixed position read below exist. */
    length = strnlen(text, 51);
    if (length < 20 || length > 50 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':') {
        return ZibKx_BadSyntaxError;
    }

    fields.Year = (ZibKx_Int32)ZibKx_P_ReadNumber(text, length, 0, 5);
    fields.Month = (ZibKx_Int32)ZibKx_P_ReadNumber(text, length, 5, 2);
    fields.Day = (ZibKx_Int32)ZibKx_P_ReadNumber(text, length, 8, 2);
    fields.Hour = (ZibKx_Int32)ZibKx_P_ReadNumber(text, length, 11, 2);
    fields.Minute = (ZibKx_Int32)ZibKx_P_ReadNumber(text, length, 14, 2);
    fields.Second = (ZibKx_Int32)ZibKx_P_ReadNumber(text, length, 17, 2);
    fields.Millisecond = 0;
    /* This range is looser than FromFields: hour 24 and minute or second 60 pass here. Hour 24
       with no offset steps into the next day, while minute or second 60 ends as Bad in FromFields. */
    if (fields.Year < ZIBKX_P_FIRST_YEAR || fields.Year > ZIBKX_P_LAST_YEAR || fields.Month < 1 || fields.Month > 12 ||
        fields.Day < 1 || fields.Day > 31 || fields.Hour < 0 || fields.Hour > 24 || fields.Minute < 0 ||
        fields.Minute > 60 || fields.Second < 0 || fields.Second > 60) {
        return ZibKx_BadOutOfRange;
    }

    hasFraction = (ZibKx_Boolean)(text[19] == '.');
    /* zone is the first '+', '-', 'Z' or 'z' from position 19. A text without one is a syntax
       error, even with a valid date. */
    for (zone = 19; zone < length; zone++) {
        if (text[zone] == '+' || text[zone] == '-' || text[zone] == 'Z' || text[zone] == 'z') {
            break;
        }
    }
    if (zone == length) {
        return ZibKx_BadSyntaxError;
    }
    if (text[zone] == '+' || text[zone] == '-') {
        /* Hours only: minutes of the offset are not read. */
        offset = ZibKx_P_ReadNumber(text, length, zone, 3);
        if (offset < -12 || offset > 12) {
            return ZibKx_BadOutOfRange;
        }
    }

    if (hasFraction) {
        /* ".5" is 500 ms and ".12" 120 ms: the digits fill "000" from the
         * left; digits after the third are ignored. */
        ZibKx_CharA milliseconds[4] = {'0', '0', '0', '\0'};
        /* In "...:07.25Z" zone is 22, so there are 2 digits, "250" is read, and the result is 250
           ms. A bare ".Z" copies nothing and keeps 0. */
        size_t digits = zone - 20;
        if (digits > 3) {
            digits = 3;
        }
        memcpy(milliseconds, text + 20, digits);
        fields.Millisecond = (ZibKx_Int32)strtol(milliseconds, NULL, 10);
    }

    /* Subtracting the offset gives UTC. For example, 23:00-05 becomes hour 28, so the hour is 4
       and the date steps to the next day. */
    fields.Hour -= (ZibKx_Int32)offset;
    if (fields.Hour >= 24) {
        fields.Hour -= 24;
        ZibKx_P_StepDayForward(&fields);
    } else if (fields.Hour < 0) {
        fields.Hour += 24;
        ZibKx_P_StepDayBack(&fields);
    }

    return ZibKx_P_DateTime_FromFields(&fields, value);
}

/* Rounds end - start to the nearest second: 15,000,000 ticks (1.5 s) gives 2. *seconds is 0 on
   every failure. */
ZibKx_StatusCode ZibKx_P_DateTime_GetDiffInSeconds(ZibKx_DateTime start, ZibKx_DateTime end, ZibKx_UInt32* seconds)
{
    ZibKx_UInt64 from = ZibKx_P_DateTime_ToUInt64(start);
    ZibKx_UInt64 to = ZibKx_P_DateTime_ToUInt64(end);
    ZibKx_UInt64 difference;

    if (seconds == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *seconds = 0;
    if (to < from) {
        return ZibKx_BadInvalidArgument;
    }
    /* A half second rounds up; split so that the sum cannot wrap. */
    difference = (to - from) / ZIBKX_P_TICKS_PER_SECOND;
    if ((to - from) % ZIBKX_P_TICKS_PER_SECOND >= ZIBKX_P_TICKS_PER_SECOND / 2u) {
        difference++;
    }
    /* More than 4,294,967,295 seconds does not fit the result. */
    if (difference > 0xFFFFFFFFull) {
        return ZibKx_BadOutOfRange;
    }
    *seconds = (ZibKx_UInt32)difference;
    return ZibKx_Good;
}
