/* Text, sort and number helpers over the runtime library. The copy and
 * append helpers are bounded by the destination size and always leave a
 * terminated text. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "zibkx_p_internal.h"

/* Copies at most count bytes of src, or fewer if it ends earlier, and always terminates dst. A
   text that does not fit is cut to dstSize - 1 bytes and answered BadOutOfRange: dstSize 4 with
   "hello" leaves "hel". memmove lets the two texts overlap. */
ZibKx_StatusCode ZibKx_P_String_StrnCpy(ZibKx_CharA* dst, ZibKx_UInt32 dstSize, const ZibKx_CharA* src,
                                        ZibKx_UInt32 count)
{
    size_t length;
    ZibKx_StatusCode status = ZibKx_Good;

    if (dst == NULL || src == NULL || dstSize == 0) {
        return ZibKx_BadInvalidArgument;
    }
    length = strnlen(src, count);
    if (length > dstSize - 1u) {
        length = dstSize - 1u;
        status = ZibKx_BadOutOfRange;
    }
    memmove(dst, src, length);
    dst[length] = '\0';
    return status;
}

ZibKx_StatusCode ZibKx_P_String_StrnCat(ZibKx_CharA* dst, ZibKx_UInt32 dstSize, const ZibKx_CharA* src,
                                        ZibKx_UInt32 count)
{
    size_t used;
    size_t length;
    ZibKx_StatusCode status = ZibKx_Good;

    if (dst == NULL || src == NULL || dstSize == 0) {
        return ZibKx_BadInvalidArgument;
    }
    /* A dst with no terminator within dstSize has no end to append at, so it is refused and left
       unchanged. */
    used = strnlen(dst, dstSize);
    if (used == dstSize) {
        return ZibKx_BadInvalidArgument;
    }
    length = strnlen(src, count);
    /* The room left is dstSize - 1 - used: dstSize 8, used 5 and "abcd" keeps "ab" and returns
       BadOutOfRange. */
    if (length > dstSize - 1u - used) {
        length = dstSize - 1u - used;
        status = ZibKx_BadOutOfRange;
    }
    memmove(dst + used, src, length);
    dst[used + length] = '\0';
    return status;
}

ZibKx_UInt32 ZibKx_P_String_StrLen(const ZibKx_CharA* text)
{
    /* A null text counts as empty rather than failing. */
    return text == NULL ? 0u : (ZibKx_UInt32)strlen(text);
}

ZibKx_Int32 ZibKx_P_String_StrnCmp(const ZibKx_CharA* a, const ZibKx_CharA* b, ZibKx_UInt32 count)
{
    return (ZibKx_Int32)strncmp(a, b, count);
}

ZibKx_Int32 ZibKx_P_String_StrniCmp(const ZibKx_CharA* a, const ZibKx_CharA* b, ZibKx_UInt32 count)
{
    return (ZibKx_Int32)strncasecmp(a, b, count);
}

ZibKx_Int32 ZibKx_P_String_VsnPrintf(ZibKx_CharA* buffer, ZibKx_UInt32 size, const ZibKx_CharA* format, va_list args)
{
    int written = vsnprintf(buffer, size, format, args);
    /* vsnprintf answers the length the whole text needs; callers expect a
     * negative count when it was cut. */
    if (written < 0 || (ZibKx_UInt32)written >= size) {
        /* For size 5, "hello" needs 5 characters plus the terminator, so it is cut and answered
           -1. */
        return -1;
    }
    return (ZibKx_Int32)written;
}

void ZibKx_P_QSort(void* elements, ZibKx_UInt32 count, ZibKx_UInt32 size, ZibKx_PfnCompare compare, void* context)
{
    (void)context;
    /* The context is dropped, so compare sees only the two elements. */
    qsort(elements, count, size, compare);
}

void* ZibKx_P_BSearch(const void* key, const void* elements, ZibKx_UInt32 count, ZibKx_UInt32 size,
                      ZibKx_PfnCompare compare, void* context)
{
    (void)context;
    /* As in ZibKx_P_QSort, the context never reaches compare; the result is null when no element
       matches. */
    return bsearch(key, elements, count, size, compare);
}

ZibKx_UInt32 ZibKx_P_GetErrno(void)
{
    return (ZibKx_UInt32)errno;
}

ZibKx_Int32 ZibKx_P_CharAToInt(const ZibKx_CharA* text)
{
    /* atoi reports no failure: text without leading digits gives 0. */
    return (ZibKx_Int32)atoi(text);
}
