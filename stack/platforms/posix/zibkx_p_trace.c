/* The platform's trace output: the application's hook when one is set,
 * otherwise standard error (in place of a debugger output) and standard
 * output. */
#include <stdio.h>

#include "zibkx_p_internal.h"

ZibKx_P_TraceHookFunction ZibKx_P_TraceHook = NULL;

/* "2010-04-09T14:39:35.123Z" and its terminating zero. */
#define ZIBKX_P_TRACE_TIME_SIZE 25u
/* The time text from the hours on. */
#define ZIBKX_P_TRACE_TIME_OF_DAY 11u
#define ZIBKX_P_TRACE_PREFIX_SIZE 20u

void ZibKx_P_Trace(const ZibKx_CharA* line)
{
    ZibKx_P_TraceHookFunction hook = ZibKx_P_TraceHook;
    ZibKx_CharA timeText[ZIBKX_P_TRACE_TIME_SIZE] = "";
    ZibKx_CharA prefix[ZIBKX_P_TRACE_PREFIX_SIZE];
    ZibKx_UInt32 threadId;

    if (line == NULL) {
        return;
    }
    if (hook != NULL) {
        hook(line);
        return;
    }
    if (ZibKx_IsBad(
            ZibKx_P_DateTime_GetStringFromDateTime(ZibKx_P_DateTime_UtcNow(), timeText, ZIBKX_P_TRACE_TIME_SIZE))) {
        timeText[0] = '\0';
    }
    threadId = ZibKx_P_Thread_GetCurrentThreadId();
    snprintf(prefix, sizeof(prefix), "|%d| ", (int)threadId);

    fputs(timeText, stderr);
    fputs(prefix, stderr);
    fputs(line, stderr);

    printf("|%d| %s %s", (int)threadId, timeText[0] != '\0' ? timeText + ZIBKX_P_TRACE_TIME_OF_DAY : timeText, line);
}

void ZibKx_P_Trace_Clear(void)
{
}
