/* The stack's heap, reached only through the platform call table. */
#include <stdatomic.h>
#include <stdint.h>

#include "zibkx_blockmarks.h"
#include "zibkx_builtintypes.h"
#include "zibkx_platformcalls.h"

/* ---- blocks that own nothing ---------------------------------------------- */

#define ZIBKX_BLOCK_MARKS 16

typedef struct {
    const void* Block;
    ZibKx_Int32 Count;
} BlockMark;

static BlockMark g_marks[ZIBKX_BLOCK_MARKS];
static unsigned g_nextMark;
/* Marks held: a free or reallocation looks at the table only when some
 * block is marked. Changed under the lock; read without it, which is safe
 * because a block is freed by whoever got it after it was marked. */
static atomic_int g_markCount;
static atomic_flag g_markLock = ATOMIC_FLAG_INIT;

static void LockMarks(void)
{
    while (atomic_flag_test_and_set_explicit(&g_markLock, memory_order_acquire)) {
    }
}

static void UnlockMarks(void)
{
    atomic_flag_clear_explicit(&g_markLock, memory_order_release);
}

/* The slot of `block`, or -1; under the lock. */
static int FindMark(const void* block)
{
    for (int i = 0; i < ZIBKX_BLOCK_MARKS; ++i) {
        if (g_marks[i].Block == block) {
            return i;
        }
    }
    return -1;
}

static void DropMark(int slot)
{
    g_marks[slot].Block = NULL;
    g_marks[slot].Count = 0;
    atomic_fetch_sub_explicit(&g_markCount, 1, memory_order_relaxed);
}

void ZibKx_BlockMark_Set(const void* block, ZibKx_Int32 count)
{
    if (block == NULL || count <= 0) {
        return;
    }
    LockMarks();
    int slot = FindMark(block);
    if (slot < 0) {
        slot = FindMark(NULL);
    }
    if (slot < 0) {
        slot = (int)(g_nextMark++ % ZIBKX_BLOCK_MARKS);
        DropMark(slot);
    }
    if (g_marks[slot].Block == NULL) {
        atomic_fetch_add_explicit(&g_markCount, 1, memory_order_relaxed);
    }
    g_marks[slot].Block = block;
    g_marks[slot].Count = count;
    UnlockMarks();
}

ZibKx_Boolean ZibKx_BlockMark_Take(const void* block, ZibKx_Int32 count)
{
    if (block == NULL || atomic_load_explicit(&g_markCount, memory_order_relaxed) == 0) {
        return ZibKx_False;
    }
    LockMarks();
    int slot = FindMark(block);
    ZibKx_Boolean marked = slot >= 0 && g_marks[slot].Count == count;
    if (slot >= 0) {
        DropMark(slot);
    }
    UnlockMarks();
    return marked;
}

void ZibKx_BlockMark_Forget(const void* block)
{
    if (block == NULL || atomic_load_explicit(&g_markCount, memory_order_relaxed) == 0) {
        return;
    }
    LockMarks();
    int slot = FindMark(block);
    if (slot >= 0) {
        DropMark(slot);
    }
    UnlockMarks();
}

/* ---- the heap ---------------------------------------------------------------- */

void* ZibKx_Memory_Alloc(ZibKx_UInt32 size)
{
    return P_CALLS->MemAlloc(size);
}

void* ZibKx_Memory_ReAlloc(void* buffer, ZibKx_UInt32 size)
{
    ZibKx_BlockMark_Forget(buffer);
    return P_CALLS->MemReAlloc(buffer, size);
}

void ZibKx_Memory_Free(void* buffer)
{
    if (buffer != NULL) {
        ZibKx_BlockMark_Forget(buffer);
        P_CALLS->MemFree(buffer);
    }
}

ZibKx_StatusCode ZibKx_Memory_MemCpy(void* dst, ZibKx_UInt32 dstSize, const void* src, ZibKx_UInt32 count)
{
    return P_CALLS->MemCpy(dst, dstSize, src, count);
}
