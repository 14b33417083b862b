/* Memory: the runtime library's allocator behind the call table. */
#include <stdlib.h>
#include <string.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "zibkx_p_internal.h"

#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
/* Where glibc's own adjustment of its thresholds ends: blocks up to 32 MB
 * come from the heap, and up to 64 MB of free space at its top stays
 * mapped. */
#define ZIBKX_P_MMAP_THRESHOLD (32 * 1024 * 1024)
#define ZIBKX_P_TRIM_THRESHOLD (64 * 1024 * 1024)

/* True when the process was started with allocator settings of its own. */
static int HasOwnSettings(void)
{
    static const char* const names[] = {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "MALLOC_TOP_PAD_",
                                        "MALLOC_MMAP_MAX_"};
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
        if (getenv(names[i]) != NULL) {
            return 1;
        }
    }
    const char* tunables = getenv("GLIBC_TUNABLES");
    return tunables != NULL && strstr(tunables, "glibc.malloc.") != NULL;
}
#endif

void ZibKx_P_Memory_Initialize(void)
{
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    /* A decoded message is many blocks allocated together and freed
     * together. Left to itself, glibc gives the top of its heap back to the
     * kernel once it exceeds twice the largest block freed so far, and it
     * takes blocks of more than 128 KB as fresh mappings until one is freed.
     * Then the next message of the same shape touches every page of its
     * values as a new one, which costs microseconds a page on a virtual
     * machine: an array of 100,000 DataValues that hold small arrays each
     * took four to eight times as long a value as one of 10,000. Starting where
     * glibc's own adjustment ends keeps those pages for the next message. */
    if (!HasOwnSettings()) {
        (void)mallopt(M_MMAP_THRESHOLD, ZIBKX_P_MMAP_THRESHOLD);
        (void)mallopt(M_TRIM_THRESHOLD, ZIBKX_P_TRIM_THRESHOLD);
    }
#endif
}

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
