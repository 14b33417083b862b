/*
 * zibkx_utilities.h - checked wrappers over the platform call table: sort,
 * binary search, tick count, date and time texts, timers.
 */
#ifndef ZIBKX_UTILITIES_H
#define ZIBKX_UTILITIES_H

#include "zibkx_builtintypes.h"
#include "zibkx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Characters of the ISO 8601 form "YYYY-MM-DDThh:mm:ss.mmmZ" plus its zero. */
#define ZIBKX_DATETIME_STRING_LENGTH 25u

/* Sorts in place with the platform's quick sort (`context` is not used).
 * BadInvalidArgument: null elements or compare, or a count or size of 0. */
ZibKx_StatusCode ZibKx_QSort(void* elements, ZibKx_UInt32 count, ZibKx_UInt32 size, ZibKx_PfnCompare compare,
                             void* context);

/* The matching element of a sorted array, or null; null without searching
 * when any argument is null or 0. */
void* ZibKx_BSearch(const void* key, const void* elements, ZibKx_UInt32 count, ZibKx_UInt32 size,
                    ZibKx_PfnCompare compare, void* context);

/* The platform's millisecond tick count (wraps at 2^32). */
ZibKx_UInt32 ZibKx_GetTickCount(void);

/* The current UTC time. */
ZibKx_DateTime ZibKx_DateTime_UtcNow(void);

/* Writes "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ" into `buffer`.
 * BadInvalidArgument: null buffer or fewer than ZIBKX_DATETIME_STRING_LENGTH
 * characters. Otherwise the platform's status. */
ZibKx_StatusCode ZibKx_DateTime_GetStringFromDateTime(ZibKx_DateTime value, ZibKx_CharA* buffer, ZibKx_UInt32 length);

/* Parses an ISO 8601 text with the platform's parser.
 * BadInvalidArgument: null argument. Otherwise the platform's status. */
ZibKx_StatusCode ZibKx_DateTime_GetDateTimeFromString(const ZibKx_CharA* text, ZibKx_DateTime* value);

/* Forward to the platform timers (TimerCreate and TimerDelete of the call
 * table, zibkx_platform.h) and return their status. Callbacks run on the
 * timer thread without its lock; Delete from another thread than the
 * callback's returns once the callback is not running and will not run
 * again, and from the timer's own callback deletes it at once. */
ZibKx_StatusCode ZibKx_Timer_Create(ZibKx_Timer* timer, ZibKx_UInt32 interval, ZibKx_Timer_Callback onTimer,
                                    ZibKx_Timer_Callback onKill, void* data);
ZibKx_StatusCode ZibKx_Timer_Delete(ZibKx_Timer* timer);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_UTILITIES_H */
