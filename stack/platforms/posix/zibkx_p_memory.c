/* Memory: the runtime library's allocator behind the call table. */
#include <errno.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "zibkx_p_internal.h"

#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
/* Where glibc's own adjustment of its thresholds ends (32 MB with 64-bit
 * longs): blocks up to this size come from the heap, and up to twice as much
 * free space at its top stays mapped. */
#define ZIBKX_P_MMAP_THRESHOLD ((int)(4 * 1024 * 1024 * sizeof(long)))
#define ZIBKX_P_TRIM_THRESHOLD (2 * ZIBKX_P_MMAP_THRESHOLD)
#endif

ZibKx_StatusCode ZibKx_P_Memory_KeepFreedPages(void)
{
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    /* Left to itself, glibc gives the top of its heap back to the kernel
     * once it exceeds twice the largest block freed so far, and takes blocks
     * of more than 128 KB as fresh mappings until one of that size is freed;
     * a tunable fixes both thresholds where they start. Then each large
     * message touches its pages as new ones, which costs about a
     * microsecond a page on a virtual machine. Starting where glibc's own
     * adjustment ends keeps them for the next message. */
    if (mallopt(M_MMAP_THRESHOLD, ZIBKX_P_MMAP_THRESHOLD) != 1 ||
        mallopt(M_TRIM_THRESHOLD, ZIBKX_P_TRIM_THRESHOLD) != 1) {
        return ZibKx_BadInternalError;
    }
    return ZibKx_Good;
#else
    return ZibKx_BadNotSupported;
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

/* Pages whose residence one mincore call asks after: 4 MB of 4 KB pages,
 * with a vector of 1 KB on the stack. */
#define ZIBKX_P_PREFAULT_WINDOW 1024u

#if defined(MADV_POPULATE_WRITE)
/* Set once the kernel answered MADV_POPULATE_WRITE with EINVAL: it does not
 * know the advice (before Linux 5.14), and never will while the process
 * runs, so no later growth asks again. Only ever set, by whichever thread
 * meets the refusal first. */
static atomic_bool g_PopulateRefused;
#endif

void ZibKx_P_Memory_Prefault(void* start, ZibKx_UInt32 size)
{
#if defined(MADV_POPULATE_WRITE)
    if (atomic_load_explicit(&g_PopulateRefused, memory_order_relaxed)) {
        return;
    }
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t at = ((uintptr_t)start + page - 1) & ~(page - 1);
    const uintptr_t end = ((uintptr_t)start + size) & ~(page - 1);
    unsigned char resident[ZIBKX_P_PREFAULT_WINDOW];
    while (at < end) {
        size_t pages = (size_t)((end - at) / page);
        if (pages > ZIBKX_P_PREFAULT_WINDOW) {
            pages = ZIBKX_P_PREFAULT_WINDOW;
        }
        if (mincore((void*)at, pages * page, resident) != 0) {
            return;
        }
        /* Each run of pages not in memory is made present with one call;
         * a page that is, costs none. */
        size_t k = 0;
        while (k < pages) {
            while (k < pages && (resident[k] & 1)) {
                ++k;
            }
            const size_t run = k;
            while (k < pages && !(resident[k] & 1)) {
                ++k;
            }
            if (k > run && madvise((void*)(at + run * page), (k - run) * page, MADV_POPULATE_WRITE) != 0) {
                /* Not offered by this kernel (remembered), or the memory is
                 * short just now: the writes fault the pages in as they
                 * come. */
                if (errno == EINVAL) {
                    atomic_store_explicit(&g_PopulateRefused, true, memory_order_relaxed);
                }
                return;
            }
        }
        at += pages * page;
    }
#else
    (void)start;
    (void)size;
#endif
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
