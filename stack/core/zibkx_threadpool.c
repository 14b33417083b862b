/* A fixed set of worker threads running queued jobs first in, first out. */
#include <string.h>

#include "zibkx_threadpool.h"
#include "zibkx_builtintypes.h"
#include "zibkx_trace.h"
#include "zibkx_platformcalls.h"

/* How long an idle worker sleeps before it looks at the stop flag again. */
#define ZIBKX_THREADPOOL_IDLE_WAIT_MS 500u

/* Takes the oldest queued job under the list's own lock, not the pool mutex, so workers and AddJob
   never hold both locks at once. ThreadMain, the wake-up path and Clear's drain all go through
   here. */
static ZibKx_ThreadPool_Job* zibkx_take_job(ZibKx_ThreadPool* pool)
{
    ZibKx_ThreadPool_Job* job;
    ZibKx_List_Enter(pool->JobList);
    job = (ZibKx_ThreadPool_Job*)ZibKx_List_RemoveFirstElement(pool->JobList);
    ZibKx_List_Leave(pool->JobList);
    return job;
}

/* Reads Stop under the pool mutex, the same lock Clear holds when it sets Stop. While Initialize
   holds that mutex, a freshly started worker waits here until every thread has been started. */
static ZibKx_Boolean zibkx_stopping(ZibKx_ThreadPool* pool)
{
    ZibKx_Boolean stop;
    P_CALLS->MutexLock(pool->Mutex);
    stop = pool->Stop;
    P_CALLS->MutexUnlock(pool->Mutex);
    return stop;
}

/* A job has finished: give its place back and wake an add waiting for room. */
static void zibkx_job_done(ZibKx_ThreadPool* pool)
{
    P_CALLS->MutexLock(pool->Mutex);
    /* Below MaxJobs no add can be waiting, so a plain decrement is enough. At or above MaxJobs an
       add may be blocked on SpaceSemaphore. For example, with MaxJobs 4 and CurrentJobs 4 the
       count becomes 3 and the semaphore is posted once. */
    if (pool->CurrentJobs < pool->MaxJobs) {
        pool->CurrentJobs--;
    } else {
        if (pool->CurrentJobs > pool->MaxJobs) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                        "ZibKx_ThreadPool_ThreadMain: number of jobs larger than max: %u to %u!\n",
                        (unsigned)pool->CurrentJobs, (unsigned)pool->MaxJobs);
        }
        pool->CurrentJobs--;
        /* At its maximum the semaphore already says "room": nothing lost. */
        (void)P_CALLS->SemaphorePost(pool->SpaceSemaphore, 1);
    }
    P_CALLS->MutexUnlock(pool->Mutex);
}

void ZibKx_ThreadPool_ThreadMain(void* argument)
{
    ZibKx_ThreadPool* pool = (ZibKx_ThreadPool*)argument;
    ZibKx_ThreadPool_Job* job;

    if (pool == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_ThreadPool_ThreadMain: Threadpoolworker started with invalid poolhandle!\n");
        return;
    }
    /* A job queued before this worker started is run without waiting for the semaphore. */
    job = zibkx_take_job(pool);
    while (!zibkx_stopping(pool)) {
        if (job == NULL) {
            /* The wait is bounded to ZIBKX_THREADPOOL_IDLE_WAIT_MS, so an idle worker sees Stop
               within about 500 ms even if no post arrives. On a timeout, continue goes back to the
               stop check. */
            ZibKx_StatusCode status = P_CALLS->SemaphoreTimedWait(pool->JobsSemaphore, ZIBKX_THREADPOOL_IDLE_WAIT_MS);
            if (status == ZibKx_GoodNonCriticalTimeout) {
                continue;
            }
            /* Any other failing wait ends this worker for good. The pool then runs with one thread
               fewer, and Clear still joins it. */
            if (ZibKx_IsBad(status)) {
                ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                            "ZibKx_ThreadPool_ThreadMain: SemaphoreWait reported error 0x%X! I quit...\n",
                            (unsigned)status);
                return;
            }
            job = zibkx_take_job(pool);
            if (job == NULL) {
                job = zibkx_take_job(pool);
            }
            if (job == NULL) {
                continue;
            }
        }
        /* AddJob refuses a null function, so every queued job takes this branch. zibkx_job_done is
           only called after the function has returned, so CurrentJobs counts running jobs as well
           as queued ones. */
        if (job->Function != NULL) {
            job->Function(job->Argument);
            zibkx_job_done(pool);
        }
        ZibKx_Memory_Free(job);
        /* A busy pool keeps its workers going without the semaphore. */
        job = zibkx_take_job(pool);
    }
    /* Taken but not run when the pool stopped: it is dropped like the
     * jobs still queued. */
    if (job != NULL) {
        ZibKx_Memory_Free(job);
    }
}

ZibKx_StatusCode ZibKx_ThreadPool_Initialize(ZibKx_ThreadPool* pool, ZibKx_UInt32 minThreads, ZibKx_UInt32 maxThreads,
                                             ZibKx_UInt32 maxJobs, ZibKx_Boolean blockOnAdd, ZibKx_UInt32 timeout)
{
    ZibKx_StatusCode status;
    ZibKx_UInt32 i;

    if (pool == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The whole struct is zeroed before any check, so Clear on any failure path below sees null
       handles and ThreadCount 0 for the parts not yet made. */
    memset(pool, 0, sizeof(*pool));
    /* Only a fixed pool size is supported: minThreads must equal maxThreads and not be 0. */
    if (minThreads == 0 || minThreads != maxThreads) {
        return ZibKx_BadInvalidArgument;
    }
    pool->ThreadCount = minThreads;
    pool->MinThreads = minThreads;
    pool->MaxThreads = maxThreads;
    pool->MaxJobs = maxJobs;
    pool->BlockOnAdd = blockOnAdd;
    pool->Timeout = timeout;

    /* Rejects a thread-pointer array whose byte size would not fit the 32-bit allocation size. */
    if ((uint64_t)minThreads * sizeof(ZibKx_Thread*) > UINT32_MAX) {
        return ZibKx_BadInvalidArgument;
    }
    pool->Threads = (ZibKx_Thread**)ZibKx_Memory_Alloc((ZibKx_UInt32)(minThreads * sizeof(ZibKx_Thread*)));
    if (pool->Threads == NULL) {
        ZibKx_ThreadPool_Clear(pool);
        return ZibKx_BadOutOfMemory;
    }
    /* Unstarted slots stay null, so Clear after a failed thread start skips them instead of
       joining garbage. */
    memset(pool->Threads, 0, minThreads * sizeof(ZibKx_Thread*));

    status = ZibKx_List_Create(&pool->JobList);
    if (!ZibKx_IsBad(status)) {
        /* Starts at 0 and caps at minThreads, because one pending post per worker is enough to
           wake them all. */
        status = P_CALLS->SemaphoreCreate(&pool->JobsSemaphore, 0, minThreads);
    }
    if (!ZibKx_IsBad(status)) {
        status = P_CALLS->SemaphoreCreate(&pool->SpaceSemaphore, 0, 1);
    }
    if (!ZibKx_IsBad(status)) {
        status = P_CALLS->MutexCreate(&pool->Mutex);
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_ThreadPool_Clear(pool);
        return status;
    }

    /* Holding the mutex makes the new workers block in zibkx_stopping until the loop ends, so none
       runs ahead while slots are still being filled. */
    P_CALLS->MutexLock(pool->Mutex);
    for (i = 0; i < minThreads && !ZibKx_IsBad(status); i++) {
        status = ZibKx_Thread_Create(&pool->Threads[i], ZibKx_ThreadPool_ThreadMain, pool);
        if (!ZibKx_IsBad(status)) {
            status = ZibKx_Thread_Start(pool->Threads[i]);
        }
    }
    P_CALLS->MutexUnlock(pool->Mutex);
    if (ZibKx_IsBad(status)) {
        /* Clear sets Stop and joins the threads already started, while null slots are skipped. */
        ZibKx_ThreadPool_Clear(pool);
        return status;
    }
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_ThreadPool_Create(ZibKx_ThreadPool** pool, ZibKx_UInt32 minThreads, ZibKx_UInt32 maxThreads,
                                         ZibKx_UInt32 maxJobs, ZibKx_Boolean blockOnAdd, ZibKx_UInt32 timeout)
{
    ZibKx_StatusCode status;

    /* A minimum of 0 is left for Initialize to reject. */
    if (pool == NULL || minThreads != maxThreads) {
        return ZibKx_BadInvalidArgument;
    }
    *pool = (ZibKx_ThreadPool*)ZibKx_Memory_Alloc(sizeof(ZibKx_ThreadPool));
    if (*pool == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    status = ZibKx_ThreadPool_Initialize(*pool, minThreads, maxThreads, maxJobs, blockOnAdd, timeout);
    if (ZibKx_IsBad(status)) {
        /* Initialize has already cleared its parts, so only the struct itself is left to free. */
        ZibKx_Memory_Free(*pool);
        *pool = NULL;
    }
    return status;
}

ZibKx_StatusCode ZibKx_ThreadPool_AddJob(ZibKx_ThreadPool* pool, ZibKx_ThreadPool_JobFunction function, void* argument)
{
    ZibKx_ThreadPool_Job* job;
    ZibKx_StatusCode status;
    ZibKx_Boolean waited = ZibKx_False;

    if (pool == NULL || function == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(pool->Mutex);
    /* This is a loop and not an if: after a wake-up another add may have taken the room first, so
       the count is checked again under the mutex. */
    while (pool->CurrentJobs >= pool->MaxJobs) {
        waited = ZibKx_True;
        /* The mutex is released before the wait, since zibkx_job_done must lock it to post the
           room. */
        P_CALLS->MutexUnlock(pool->Mutex);
        if (!pool->BlockOnAdd) {
            return ZibKx_BadWouldBlock;
        }
        /* A timeout becomes BadTimeout; any other bad status is returned as it is. */
        status = P_CALLS->SemaphoreTimedWait(pool->SpaceSemaphore, pool->Timeout);
        if (status == ZibKx_GoodNonCriticalTimeout) {
            return ZibKx_BadTimeout;
        }
        if (ZibKx_IsBad(status)) {
            return status;
        }
        P_CALLS->MutexLock(pool->Mutex);
    }
    /* The slot is reserved before the allocation and the queueing, so concurrent adds cannot
       exceed MaxJobs. Each failure below gives the slot back. */
    pool->CurrentJobs++;
    /* Only the finish that found the pool full signals room, so when several
     * jobs finished while adds waited, the add woken here passes the signal
     * on to the next one as long as room is left. */
    if (waited && pool->CurrentJobs < pool->MaxJobs) {
        (void)P_CALLS->SemaphorePost(pool->SpaceSemaphore, 1);
    }

    job = (ZibKx_ThreadPool_Job*)ZibKx_Memory_Alloc(sizeof(ZibKx_ThreadPool_Job));
    if (job == NULL) {
        pool->CurrentJobs--;
        P_CALLS->MutexUnlock(pool->Mutex);
        return ZibKx_BadOutOfMemory;
    }
    job->Pool = pool;
    job->Function = function;
    job->Argument = argument;
    job->Number = pool->CurrentJobs;
    P_CALLS->MutexUnlock(pool->Mutex);

    /* Queueing happens outside the pool mutex, under the list's own lock. */
    ZibKx_List_Enter(pool->JobList);
    status = ZibKx_List_AddElementToEnd(pool->JobList, job);
    ZibKx_List_Leave(pool->JobList);
    if (ZibKx_IsBad(status)) {
        ZibKx_Memory_Free(job);
        P_CALLS->MutexLock(pool->Mutex);
        pool->CurrentJobs--;
        P_CALLS->MutexUnlock(pool->Mutex);
        return status;
    }
    /* At its maximum the semaphore already wakes every worker; the job is
     * queued all the same. */
    (void)P_CALLS->SemaphorePost(pool->JobsSemaphore, 1);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_ThreadPool_Clear(ZibKx_ThreadPool* pool)
{
    ZibKx_ThreadPool_Job* job;
    ZibKx_UInt32 i;

    if (pool == NULL) {
        return ZibKx_Good;
    }
    /* A null Mutex means Initialize failed before creating it. In that case no thread was started,
       so there is nothing to signal. */
    if (pool->Mutex != NULL) {
        P_CALLS->MutexLock(pool->Mutex);
        pool->Stop = ZibKx_True;
        /* One post per worker wakes idle workers at once instead of after their timeout. Each
           woken worker then sees Stop and leaves. */
        for (i = 0; i < pool->ThreadCount && pool->JobsSemaphore != NULL; i++) {
            (void)P_CALLS->SemaphorePost(pool->JobsSemaphore, 1);
        }
        P_CALLS->MutexUnlock(pool->Mutex);
    }
    if (pool->Threads != NULL) {
        for (i = 0; i < pool->ThreadCount; i++) {
            if (pool->Threads[i] == NULL) {
                ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_ThreadPool_Clear: Thread %u in pool %p is empty.\n",
                            (unsigned)i, (void*)pool);
                continue;
            }
            /* Workers are joined before the mutex and semaphores are deleted, since the workers
               still use them until they exit. */
            ZibKx_Thread_WaitForShutdown(pool->Threads[i], ZIBKX_THREADPOOL_INFINITE);
            ZibKx_Thread_Delete(&pool->Threads[i]);
        }
        ZibKx_Memory_Free(pool->Threads);
        pool->Threads = NULL;
    }
    if (pool->Mutex != NULL) {
        P_CALLS->MutexDelete(&pool->Mutex);
    }
    if (pool->SpaceSemaphore != NULL) {
        P_CALLS->SemaphoreDelete(&pool->SpaceSemaphore);
    }
    if (pool->JobsSemaphore != NULL) {
        P_CALLS->SemaphoreDelete(&pool->JobsSemaphore);
    }
    /* The records are drained only after every worker has exited, so no worker can take one
       meanwhile. */
    if (pool->JobList != NULL) {
        /* Queued jobs are not run, but their records are freed. */
        while ((job = zibkx_take_job(pool)) != NULL) {
            ZibKx_Memory_Free(job);
        }
        ZibKx_List_Delete(&pool->JobList);
    }
    /* Leaves the count consistent with the now empty queue. */
    pool->CurrentJobs = 0;
    return ZibKx_Good;
}

void ZibKx_ThreadPool_Delete(ZibKx_ThreadPool** pool)
{
    if (pool == NULL || *pool == NULL) {
        return;
    }
    /* Clear joins the workers before the pool memory they read is freed. */
    ZibKx_ThreadPool_Clear(*pool);
    ZibKx_Memory_Free(*pool);
    *pool = NULL;
}
