/* The stack's heap, reached only through the platform call table. */
#include "zibkx_builtintypes.h"
#include "zibkx_platformcalls.h"

/* Each wrapper forwards to the platform table, so ZibKx_ProxyStub_Initialize must have set it
   first. */
void* ZibKx_Memory_Alloc(ZibKx_UInt32 size)
{
    return P_CALLS->MemAlloc(size);
}

void* ZibKx_Memory_ReAlloc(void* buffer, ZibKx_UInt32 size)
{
    return P_CALLS->MemReAlloc(buffer, size);
}

void ZibKx_Memory_Free(void* buffer)
{
    /* Null is passed over here, which the cleanup paths of the list and memory stream rely on. */
    if (buffer != NULL) {
        P_CALLS->MemFree(buffer);
    }
}

ZibKx_StatusCode ZibKx_Memory_MemCpy(void* dst, ZibKx_UInt32 dstSize, const void* src, ZibKx_UInt32 count)
{
    return P_CALLS->MemCpy(dst, dstSize, src, count);
}
