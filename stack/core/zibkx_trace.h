/*
 * zibkx_trace.h - the stack's trace.
 *
 * One formatted line per call, filtered by the configuration record
 * (ZibKx_ProxyStub_g_Configuration: TraceEnabled, TraceLevel) and passed to
 * the platform's trace output (ZibKx_P_Trace through the call table), which
 * hands it to the application's hook or writes it out.
 *
 * Every stack module traces with one level bit (ZIBKX_TRACE_LEVEL_* of
 * zibkx_config.h: 0x02 detail, 0x04 progress, 0x08 connection events,
 * 0x10 warning, 0x20 error) and a format whose text begins with the
 * function's name, e.g.
 *     ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_ProxyStub_Clear: Network Module done!\n");
 *
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_TRACE_H
#define ZIBKX_TRACE_H

#include "zibkx_types.h"
#include "zibkx_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest line handed to the platform output, without its terminating zero;
 * longer lines are cut. */
#define ZIBKX_TRACE_MAX_LINE 199u

/* Creates the trace mutex, then runs the platform's trace initialisation.
 * Returns the status of the mutex creation (BadOutOfMemory, ...) or of the
 * platform step. Called once by the proxy stub; a second call without
 * ZibKx_Trace_Clear in between is refused with BadInvalidState. */
ZibKx_StatusCode ZibKx_Trace_Initialize(void);

/* Deletes the trace mutex and runs the platform's trace clean-up. After it,
 * ZibKx_Trace writes nothing until the next ZibKx_Trace_Initialize. */
void ZibKx_Trace_Clear(void);

/* Formats one line (printf-style; at most ZIBKX_TRACE_MAX_LINE characters)
 * and writes it when the trace is initialised, the low byte of TraceEnabled is
 * not 0 and `level` shares a bit with TraceLevel. Returns true when a line was
 * written. Formatting and output run under the trace mutex, so lines never
 * interleave; the application's hook must not trace itself. A line that the
 * configuration filters out costs its caller two loads and no call: its
 * arguments are not even evaluated (ZibKx_Trace is a macro that tests the
 * configuration before it calls ZibKx_Trace_Line). */
ZibKx_Boolean ZibKx_Trace_Line(ZibKx_UInt32 level, const ZibKx_CharA* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Whether a line of `level` is written at all. */
static inline ZibKx_Boolean ZibKx_Trace_Wanted(ZibKx_UInt32 level)
{
    return (ZibKx_Boolean)((ZibKx_ProxyStub_g_Configuration.TraceEnabled & 0xFFu) != 0 &&
                           (level & ZibKx_ProxyStub_g_Configuration.TraceLevel) != 0);
}

#define ZibKx_Trace(level, ...) (ZibKx_Trace_Wanted(level) ? ZibKx_Trace_Line((level), __VA_ARGS__) : (ZibKx_Boolean)0)

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TRACE_H */
