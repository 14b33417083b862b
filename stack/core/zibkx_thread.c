/* The stack's thread object. Every platform service is reached through the
 * call table. */
#include "zibkx_thread.h"
#include "zibkx_trace.h"

#define ZIBKX_PLATFORM ZibKx_ProxyStub_g_PlatformLayerCalltable

ZibKx_StatusCode ZibKx_Thread_Create(ZibKx_Thread** thread, ZibKx_ThreadFunction function, void* argument)
{
    ZibKx_Thread* created;
    ZibKx_StatusCode status;

    if (thread == NULL || function == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *thread = NULL;
    created = (ZibKx_Thread*)ZIBKX_PLATFORM->MemAlloc((ZibKx_UInt32)sizeof(ZibKx_Thread));
    if (created == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    created->PlatformThread = NULL;
    created->Mutex = NULL;
    created->Semaphore = NULL;
    created->IsRunning = ZibKx_False;
    created->Function = function;
    created->Argument = argument;

    status = ZIBKX_PLATFORM->ThreadCreate(&created->PlatformThread);
    if (!ZibKx_IsBad(status)) {
        status = ZIBKX_PLATFORM->SemaphoreCreate(&created->Semaphore, 1, 1);
    }
    if (!ZibKx_IsBad(status)) {
        status = ZIBKX_PLATFORM->MutexCreate(&created->Mutex);
    }
    if (ZibKx_IsBad(status)) {
        ZIBKX_PLATFORM->MutexDelete(&created->Mutex);
        ZIBKX_PLATFORM->SemaphoreDelete(&created->Semaphore);
        ZIBKX_PLATFORM->ThreadDelete(&created->PlatformThread);
        ZIBKX_PLATFORM->MemFree(created);
        return status;
    }
    *thread = created;
    return ZibKx_Good;
}

static void ZibKx_Thread_InternalThreadMain(void* argument)
{
    ZibKx_Thread* thread = (ZibKx_Thread*)argument;

    thread->Function(thread->Argument);

    ZIBKX_PLATFORM->MutexLock(thread->Mutex);
    thread->IsRunning = ZibKx_False;
    ZIBKX_PLATFORM->SemaphorePost(thread->Semaphore, 1);
    ZIBKX_PLATFORM->MutexUnlock(thread->Mutex);
}

ZibKx_StatusCode ZibKx_Thread_Start(ZibKx_Thread* thread)
{
    ZibKx_StatusCode status;

    if (thread == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZIBKX_PLATFORM->MutexLock(thread->Mutex);
    if (thread->IsRunning) {
        ZIBKX_PLATFORM->MutexUnlock(thread->Mutex);
        return ZibKx_Good;
    }
    ZIBKX_PLATFORM->SemaphoreWait(thread->Semaphore);
    thread->IsRunning = ZibKx_True;
    status = ZIBKX_PLATFORM->ThreadStart(thread->PlatformThread, ZibKx_Thread_InternalThreadMain, thread);
    if (ZibKx_IsBad(status)) {
        thread->IsRunning = ZibKx_False;
        ZIBKX_PLATFORM->SemaphorePost(thread->Semaphore, 1);
        ZIBKX_PLATFORM->MutexUnlock(thread->Mutex);
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_Thread_Start: Error during thread creation!\n");
        return ZibKx_BadInternalError;
    }
    ZIBKX_PLATFORM->MutexUnlock(thread->Mutex);
    return ZibKx_Good;
}

/* The running flag, read under the thread's mutex. */
static ZibKx_Boolean ZibKx_Thread_IsRunning(ZibKx_Thread* thread)
{
    ZibKx_Boolean running;
    ZIBKX_PLATFORM->MutexLock(thread->Mutex);
    running = thread->IsRunning;
    ZIBKX_PLATFORM->MutexUnlock(thread->Mutex);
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

    status = ZIBKX_PLATFORM->SemaphoreTimedWait(thread->Semaphore, timeout);
    if (ZibKx_IsBad(status)) {
        return status;
    }

    ZIBKX_PLATFORM->MutexLock(thread->Mutex);
    if (thread->IsRunning) {
        ZIBKX_PLATFORM->MutexUnlock(thread->Mutex);
        return ZibKx_GoodNonCriticalTimeout;
    }
    /* The token goes back, so that the next waiter and the next Start find
     * it. */
    ZIBKX_PLATFORM->SemaphorePost(thread->Semaphore, 1);
    ZIBKX_PLATFORM->MutexUnlock(thread->Mutex);
    return ZibKx_Good;
}

void ZibKx_Thread_Delete(ZibKx_Thread** thread)
{
    ZibKx_Thread* object;

    if (thread == NULL || *thread == NULL) {
        return;
    }
    object = *thread;
    if (ZibKx_Thread_IsRunning(object)) {
        return;
    }
    ZIBKX_PLATFORM->SemaphoreDelete(&object->Semaphore);
    ZIBKX_PLATFORM->ThreadDelete(&object->PlatformThread);
    ZIBKX_PLATFORM->MutexDelete(&object->Mutex);
    ZIBKX_PLATFORM->MemFree(object);
    *thread = NULL;
}
