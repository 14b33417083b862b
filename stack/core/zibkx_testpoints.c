/* Test points: one hook for the process, null in programs. */
#include "zibkx_testpoints.h"

#include <stdatomic.h>
#include <stddef.h>

/* No initializer: a static atomic starts as zero, a valid null hook, and
 * some compilers take no pointer constant as an atomic's initializer. */
static _Atomic(ZibKx_TestPointHook) g_hook;

void ZibKx_TestPoint_SetHook(ZibKx_TestPointHook hook)
{
    atomic_store_explicit(&g_hook, hook, memory_order_release);
}

void ZibKx_TestPoint_Reach(ZibKx_TestPoint point, void* object)
{
    ZibKx_TestPointHook hook = atomic_load_explicit(&g_hook, memory_order_acquire);
    if (hook != NULL) {
        hook(point, object);
    }
}
