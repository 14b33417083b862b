/* Memory: the runtime library's allocator behind the call table. */
#include <stdlib.h>
#include <string.h>

#include "zibkx_p_internal.h"

void* ZibKx_P_Memory_Alloc(ZibKx_UInt32 size)
{
    return malloc(size);
}

void* ZibKx_P_Memory_ReAlloc(void* buffer, ZibKx_UInt32 size)
{
    return realloc(buffer, size);
}

void ZibKx_P_Memory_Free(void* buffer)
{
    free(buffer);
}

ZibKx_StatusCode ZibKx_P_Memory_MemCpy(void* dst, ZibKx_UInt32 dstSize, const void* src, ZibKx_UInt32 count)
{
    if (dst == NULL || src == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (count > dstSize) {
        return ZibKx_BadOutOfRange;
    }
    /* memmove: a caller that copies within one buffer gets a sound result. */
    memmove(dst, src, count);
    return ZibKx_Good;
}
