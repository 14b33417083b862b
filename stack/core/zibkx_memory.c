/* The stack's heap, reached only through the platform call table. */
#include "zibkx_builtintypes.h"
#include "zibkx_platform.h"

void* ZibKx_Memory_Alloc(ZibKx_UInt32 size)
{
    return ZibKx_ProxyStub_g_PlatformLayerCalltable->MemAlloc(size);
}

void* ZibKx_Memory_ReAlloc(void* buffer, ZibKx_UInt32 size)
{
    return ZibKx_ProxyStub_g_PlatformLayerCalltable->MemReAlloc(buffer, size);
}

void ZibKx_Memory_Free(void* buffer)
{
    if (buffer != NULL) {
        ZibKx_ProxyStub_g_PlatformLayerCalltable->MemFree(buffer);
    }
}

ZibKx_StatusCode ZibKx_Memory_MemCpy(void* dst, ZibKx_UInt32 dstSize, const void* src, ZibKx_UInt32 count)
{
    return ZibKx_ProxyStub_g_PlatformLayerCalltable->MemCpy(dst, dstSize, src, count);
}
