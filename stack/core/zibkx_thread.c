/* The stack's thread object. Every platform service is reached through the
 * call table. */
#include "zibkx_thread.h"
#include "zibkx_trace.h"
#include "zibkx_platformcalls.h"

/* Wraps a platform thread with a mutex, a one-token semaphore and a running flag so that another
   thread can wait for the thread function to end. Start takes the token and marks the object
   running. InternalThreadMain runs the function, then clears the flag and posts the token, both
   under the mutex. WaitForShutdown waits for that token with a timeout and puts it back. Delete
   frees the object only when it is not marked running, so callers wait for shutdown first. */
ZibKx_StatusCode ZibKx_Thread_Create(ZibKx_Thread** thread, ZibKx_ThreadFunction function, void* argument)
{
    ZibKx_Thread* created;
    ZibKx_StatusCode status;

    if (thread == NULL || function == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *thread = NULL;
    created = (ZibKx_Thread*)P_CALLS->MemAlloc((ZibKx_UInt32)sizeof(ZibKx_Thread));
    if (created == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    /* Nulling the handles first means the cleanup below passes null for any platform object that
       was never created. */
    created->PlatformThread = NULL;
    created->Mutex = NULL;
    created->Semaphore = NULL;
    created->IsRunning = ZibKx_False;
    created->Function = function;
    created->Argument = argument;

    status = P_CALLS->ThreadCreate(&created->PlatformThread);
    if (!ZibKx_IsBad(status)) {
        status = P_CALLS->SemaphoreCreate(&created->Semaphore, 1, 1);
    }
    if (!ZibKx_IsBad(status)) {
        status = P_CALLS->MutexCreate(&created->Mutex);
    }
    if (ZibKx_IsBad(status)) {
        P_CALLS->MutexDelete(&created->Mutex);
        P_CALLS->SemaphoreDelete(&created->Semaphore);
        P_CALLS->ThreadDelete(&created->PlatformThread);
        P_CALLS->MemFree(created);
        return status;
    }
    *thread = created;
    return ZibKx_Good;
}

static void ZibKx_Thread_InternalThreadMain(void* argument)
{
    ZibKx_Thread* thread = (ZibKx_Thread*)argument;

    thread->Function(thread->Argument);

    /* Posting before unlocking means a waiter that wakes and then locks the mutex already sees
       IsRunning false. */
    P_CALLS->MutexLock(thread->Mutex);
    thread->IsRunning = ZibKx_False;
    P_CALLS->SemaphorePost(thread->Semaphore, 1);
    P_CALLS->MutexUnlock(thread->Mutex);
}

ZibKx_StatusCode ZibKx_Thread_Start(ZibKx_Thread* thread)
{
    ZibKx_StatusCode status;

    if (thread == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(thread->Mutex);
    /* The object is already running: nothing further starts, and the caller still gets Good. */
    if (thread->IsRunning) {
        P_CALLS->MutexUnlock(thread->Mutex);
        return ZibKx_Good;
    }
    /* The token is taken before the flag is set; WaitForShutdown waits for it to come back. */
    P_CALLS->SemaphoreWait(thread->Semaphore);
    thread->IsRunning = ZibKx_True;
    status = P_CALLS->ThreadStart(thread->PlatformThread, ZibKx_Thread_InternalThreadMain, thread);
    /* The flag and the token are restored, so the object can be started again. */
    if (ZibKx_IsBad(status)) {
        thread->IsRunning = ZibKx_False;
        P_CALLS->SemaphorePost(thread->Semaphore, 1);
        P_CALLS->MutexUnlock(thread->Mutex);
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_Thread_Start: Error during thread creation!\n");
        return ZibKx_BadInternalError;
    }
    P_CALLS->MutexUnlock(thread->Mutex);
    return ZibKx_Good;
}

/* The running flag, read under the thread's mutex. */
static ZibKx_Boolean ZibKx_Thread_IsRunning(ZibKx_Thread* thread)
{
    ZibKx_Boolean running;
    P_CALLS->MutexLock(thread->Mutex);
    running = thread->IsRunning;
    P_CALLS->MutexUnlock(thread->Mutex);
    return running;
}

ZibKx_StatusCode ZibKx_Thread_WaitForShutdown(ZibKx_Thread* thread, ZibKx_UInt32 timeout)
{
    ZibKx_StatusCode status;

    if (thread == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (!ZibKx_Thread_IsRunning(thread)) {
        return ZibKx_Good;
    }

    status = P_CALLS->SemaphoreTimedWait(thread->Semaphore, timeout);
    if (ZibKx_IsBad(status)) {
        return status;
    }

    /* The flag decides the result, read under the mutex that guards it. A token met while the flag
       is still set gives GoodNonCriticalTimeout. */
    P_CALLS->MutexLock(thread->Mutex);
    if (thread->IsRunning) {
        P_CALLS->MutexUnlock(thread->Mutex);
        return ZibKx_GoodNonCriticalTimeout;
    }
    /* The token goes back, so that the next waiter and the next Start find
     * it. */
    P_CALLS->SemaphorePost(thread->Semaphore, 1);
    P_CALLS->MutexUnlock(thread->Mutex);
    return ZibKx_Good;
}

void ZibKx_Thread_Delete(ZibKx_Thread** thread)
{
    ZibKx_Thread* object;

    if (thread == NULL || *thread == NULL) {
        return;
    }
    object = *thread;
    /* A running object is left as it is, and *thread keeps its pointer; the call reports nothing. */
    if (ZibKx_Thread_IsRunning(object)) {
        return;
    }
    P_CALLS->SemaphoreDelete(&object->Semaphore);
    P_CALLS->ThreadDelete(&object->PlatformThread);
    P_CALLS->MutexDelete(&object->Mutex);
    P_CALLS->MemFree(object);
    *thread = NULL;
}
