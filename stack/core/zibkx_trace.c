/* The stack's trace: one formatted line per call, filtered by the
 * configuration, written under one mutex into one static buffer. */
#include <stdarg.h>

#include "zibkx_trace.h"
#include "zibkx_platformcalls.h"

#define TRACE_BUFFER_SIZE (ZIBKX_TRACE_MAX_LINE + 1u)

static ZibKx_Mutex g_traceMutex = NULL;
static ZibKx_CharA g_traceBuffer[TRACE_BUFFER_SIZE];

ZibKx_StatusCode ZibKx_Trace_Initialize(void)
{
    ZibKx_StatusCode status;

    if (g_traceMutex != NULL) {
        return ZibKx_BadInvalidState;
    }
    status = P_CALLS->MutexCreate(&g_traceMutex);
    if (ZibKx_IsBad(status)) {
        g_traceMutex = NULL;
        return status;
    }
    return P_CALLS->TraceInitialize();
}

void ZibKx_Trace_Clear(void)
{
    if (g_traceMutex != NULL) {
        P_CALLS->MutexDelete(&g_traceMutex);
        g_traceMutex = NULL;
    }
    P_CALLS->TraceClear();
}

ZibKx_Boolean ZibKx_Trace_Line(ZibKx_UInt32 level, const ZibKx_CharA* format, ...)
{
    ZibKx_P_CallTable* calls = P_CALLS;
    ZibKx_Boolean written = ZibKx_False;
    va_list args;

    if (g_traceMutex == NULL || calls == NULL || format == NULL) {
        return ZibKx_False;
    }
    /* A filtered line is not written, so the mutex that every thread of the
     * stack would meet here is not taken. */
    if ((ZibKx_ProxyStub_g_Configuration.TraceEnabled & 0xFFu) == 0 ||
        (level & ZibKx_ProxyStub_g_Configuration.TraceLevel) == 0) {
        return ZibKx_False;
    }
    calls->MutexLock(g_traceMutex);
    if ((ZibKx_ProxyStub_g_Configuration.TraceEnabled & 0xFFu) != 0 &&
        (level & ZibKx_ProxyStub_g_Configuration.TraceLevel) != 0) {
        va_start(args, format);
        /* Whatever the platform does with a line that does not fit, the
         * last byte ends it: at most ZIBKX_TRACE_MAX_LINE characters. */
        calls->VsnPrintf(g_traceBuffer, TRACE_BUFFER_SIZE, format, args);
        va_end(args);
        g_traceBuffer[ZIBKX_TRACE_MAX_LINE] = 0;
        calls->Trace(g_traceBuffer);
        written = ZibKx_True;
    }
    calls->MutexUnlock(g_traceMutex);
    return written;
}
