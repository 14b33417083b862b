/* Native threads, sleeping and the thread id. */
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "zibkx_p_internal.h"

/* Started is true from a successful start until the native thread has been
 * joined; Handle is meaningful only while Started is true. */
typedef struct _ZibKx_P_ThreadRecord {
    pthread_t Handle;
    ZibKx_Boolean Started;
    ZibKx_ThreadFunction Function;
    void* Argument;
} ZibKx_P_ThreadRecord;

static void* ZibKx_P_Thread_StartRoutine(void* argument)
{
    ZibKx_P_ThreadRecord* record = (ZibKx_P_ThreadRecord*)argument;
    record->Function(record->Argument);
    return NULL;
}

/* Ends the bond to an earlier native thread: joined, or detached when the
 * caller is that thread itself (a join would never return). */
static void ZibKx_P_Thread_Release(ZibKx_P_ThreadRecord* record)
{
    if (!record->Started) {
        return;
    }
    if (pthread_equal(record->Handle, pthread_self())) {
        pthread_detach(record->Handle);
    } else {
        pthread_join(record->Handle, NULL);
    }
    record->Started = ZibKx_False;
}

ZibKx_StatusCode ZibKx_P_Thread_Create(ZibKx_RawThread* thread)
{
    ZibKx_P_ThreadRecord* record;

    if (thread == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *thread = NULL;
    record = (ZibKx_P_ThreadRecord*)calloc(1, sizeof(*record));
    if (record == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    *thread = record;
    return ZibKx_Good;
}

void ZibKx_P_Thread_Delete(ZibKx_RawThread* thread)
{
    if (thread == NULL || *thread == NULL) {
        return;
    }
    ZibKx_P_Thread_Release((ZibKx_P_ThreadRecord*)*thread);
    free(*thread);
    *thread = NULL;
}

ZibKx_StatusCode ZibKx_P_Thread_Start(ZibKx_RawThread thread, ZibKx_ThreadFunction function, void* argument)
{
    ZibKx_P_ThreadRecord* record = (ZibKx_P_ThreadRecord*)thread;

    if (record == NULL || function == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* A restarted record must not lose the handle of its earlier thread. */
    ZibKx_P_Thread_Release(record);

    record->Function = function;
    record->Argument = argument;
    if (pthread_create(&record->Handle, NULL, ZibKx_P_Thread_StartRoutine, record) != 0) {
        return ZibKx_BadResourceUnavailable;
    }
    record->Started = ZibKx_True;
    return ZibKx_Good;
}

void ZibKx_P_Thread_Sleep(ZibKx_UInt32 milliseconds)
{
    struct timespec remaining;
    remaining.tv_sec = (time_t)(milliseconds / 1000u);
    remaining.tv_nsec = (long)(milliseconds % 1000u) * 1000000L;
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

ZibKx_UInt32 ZibKx_P_Thread_GetCurrentThreadId(void)
{
    return (ZibKx_UInt32)gettid();
}
