/*
 * zibkx_p_services.h - platform services that other modules call directly,
 * outside the platform call table.
 *
 * Everything here may be called from any thread.
 *
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_P_SERVICES_H
#define ZIBKX_P_SERVICES_H

#include "zibkx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Default port of a URL that names none; "http:" URLs default to 80. */
#define ZIBKX_P_DEFAULT_PORT      4840u
#define ZIBKX_P_DEFAULT_HTTP_PORT 80u

/* Splits a transport URL ("scheme://host[:port][/path]") into the host's
 * first IPv4 address and the port.
 *
 * On Good *address is a new zero-terminated dotted-quad text ("127.0.0.1")
 * that the caller frees with ZibKx_P_Memory_Free (the call table's MemFree).
 * *address is cleared first and stays null on every failure.
 * Without a port the port is 80 for URLs beginning with "http:" and 4840 for
 * every other URL.
 *
 * BadInvalidArgument: a null argument.
 * BadSyntaxError: no "//" in the URL, or a port outside 0..65535.
 * BadOutOfMemory: allocation failed.
 * BadHostUnknown: the host name lookup gave no IPv4 address. */
ZibKx_StatusCode ZibKx_P_ParseUrl(const ZibKx_CharA* url, ZibKx_CharA** address, ZibKx_UInt16* port);

/* Whole seconds from start to end, a half second rounding up.
 * *seconds is set to 0 first.
 * BadInvalidArgument: seconds is null, or end is earlier than start.
 * BadOutOfRange: the result does not fit 32 bits. */
ZibKx_StatusCode ZibKx_P_DateTime_GetDiffInSeconds(ZibKx_DateTime start, ZibKx_DateTime end, ZibKx_UInt32* seconds);

/* Fills buffer with length bytes from the system's cryptographic random
 * source. Good, BadInvalidArgument (null buffer with a non-zero length) or
 * Bad (the system source failed; the buffer content is then undefined). */
ZibKx_StatusCode ZibKx_P_Random_GetBytes(ZibKx_Byte* buffer, ZibKx_UInt32 length);

/* Converts between a date-time (100-ns ticks since 1601-01-01 UTC) and its
 * UTC calendar fields. FromFields answers Bad (0x80000000) for a field
 * combination that is no valid date and time in the years 1601 to 30827
 * (day 31 of a 30-day month, hour 24, minute or second 60, ...); ToFields
 * answers Bad for values of 2^63 ticks and above (the year 30828 on), and
 * BadInvalidArgument for null pointers. */
typedef struct _ZibKx_P_CalendarTime {
    ZibKx_Int32 Year;        /* 1601..30827 (ToFields: up to 30828) */
    ZibKx_Int32 Month;       /* 1..12 */
    ZibKx_Int32 Day;         /* 1..days of the month */
    ZibKx_Int32 Hour;        /* 0..23 */
    ZibKx_Int32 Minute;      /* 0..59 */
    ZibKx_Int32 Second;      /* 0..59 */
    ZibKx_Int32 Millisecond; /* 0..999 */
} ZibKx_P_CalendarTime;

ZibKx_StatusCode ZibKx_P_DateTime_FromFields(const ZibKx_P_CalendarTime* fields, ZibKx_DateTime* value);
ZibKx_StatusCode ZibKx_P_DateTime_ToFields(ZibKx_DateTime value, ZibKx_P_CalendarTime* fields);

/* The tick count behind GetTickCount: milliseconds of the installed tick
 * source (see ZibKx_P_SetTickSource), wrapping modulo 2^32. */
ZibKx_UInt32 ZibKx_P_GetTickCount(void);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_P_SERVICES_H */
