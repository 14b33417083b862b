// The application's hook for the stack's trace lines.
#pragma once

extern "C" {
#include "zibkx_types.h"
}

// Installed into ZibKx_P_TraceHook before the stack starts. Each line (UTF-8,
// zero-terminated) becomes a trace-log entry at level 30 with the source
// "Kx Stack Trace", its white space simplified; while g_pMainWindow is null
// the line is dropped. Runs on any stack thread with the trace mutex held, so
// it must not trace.
void stackTraceCallback(const ZibKx_CharA* line);

// Waits until no stack trace line is being handed to the application. The
// main window's teardown clears g_pMainWindow and then calls this, so that a
// line arriving meanwhile is dropped and none reaches a deleted log model.
void kxWaitForStackTraceLines();
