/* Checked wrappers over the platform call table. */
#include "zibkx_utilities.h"
#include "zibkx_platformcalls.h"

ZibKx_StatusCode ZibKx_QSort(void* elements, ZibKx_UInt32 count, ZibKx_UInt32 size, ZibKx_PfnCompare compare,
                             void* context)
{
    /* An empty array (count 0) is rejected as an invalid argument rather than treated as already
       sorted, and nothing is passed on to the platform table. */
    if (elements == NULL || compare == NULL || count == 0 || size == 0) {
        return ZibKx_BadInvalidArgument;
    }
    /* The platform sort reports no result, so Good is returned whenever the arguments passed the
       check above. */
    P_CALLS->QSort(elements, count, size, compare, context);
    return ZibKx_Good;
}

void* ZibKx_BSearch(const void* key, const void* elements, ZibKx_UInt32 count, ZibKx_UInt32 size,
                    ZibKx_PfnCompare compare, void* context)
{
    /* Bad arguments give NULL, which callers cannot tell apart from a key that was not found. */
    if (key == NULL || elements == NULL || count == 0 || size == 0 || compare == NULL) {
        return NULL;
    }
    return P_CALLS->BSearch(key, elements, count, size, compare, context);
}

ZibKx_UInt32 ZibKx_GetTickCount(void)
{
    return P_CALLS->GetTickCount();
}

ZibKx_DateTime ZibKx_DateTime_UtcNow(void)
{
    return P_CALLS->UtcNow();
}

ZibKx_StatusCode ZibKx_DateTime_GetStringFromDateTime(ZibKx_DateTime value, ZibKx_CharA* buffer, ZibKx_UInt32 length)
{
    /* The buffer length is checked against the fixed string length here, before the platform call
       formats anything. */
    if (buffer == NULL || length < ZIBKX_DATETIME_STRING_LENGTH) {
        return ZibKx_BadInvalidArgument;
    }
    return P_CALLS->GetStringFromDateTime(value, buffer, length);
}

ZibKx_StatusCode ZibKx_DateTime_GetDateTimeFromString(const ZibKx_CharA* text, ZibKx_DateTime* value)
{
    if (text == NULL || value == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    return P_CALLS->GetDateTimeFromString(text, value);
}

ZibKx_StatusCode ZibKx_Timer_Create(ZibKx_Timer* timer, ZibKx_UInt32 interval, ZibKx_Timer_Callback onTimer,
                                    ZibKx_Timer_Callback onKill, void* data)
{
    /* No arguments are checked here; the platform table's status is returned as it is. */
    return P_CALLS->TimerCreate(timer, interval, onTimer, onKill, data);
}

ZibKx_StatusCode ZibKx_Timer_Delete(ZibKx_Timer* timer)
{
    return P_CALLS->TimerDelete(timer);
}
