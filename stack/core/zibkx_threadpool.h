/*
 * zibkx_threadpool.h - a fixed set of worker threads running queued jobs.
 *
 * Jobs (a function and its argument) are taken first in, first out; they run
 * in parallel, so they finish in no fixed order. A worker finishes the job it
 * is running before it sees the pool stop; jobs still queued then never run.
 * All members may be called from any thread, except that Clear and Delete
 * must not race with AddJob or be called from a job.
 *
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_THREADPOOL_H
#define ZIBKX_THREADPOOL_H

#include "zibkx_list.h"
#include "zibkx_platform.h"
#include "zibkx_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Wait without limit for room in AddJob. */
#define ZIBKX_THREADPOOL_INFINITE 0xFFFFFFFFu

typedef void (*ZibKx_ThreadPool_JobFunction)(void* argument);

/* Invariants: CurrentJobs counts jobs added and not yet finished and never
 * exceeds MaxJobs; Mutex guards CurrentJobs, Stop and the flags; JobList has
 * its own lock. */
typedef struct _ZibKx_ThreadPool {
    ZibKx_Mutex Mutex;
    ZibKx_Thread** Threads; /* ThreadCount workers */
    ZibKx_UInt32 ThreadCount;
    ZibKx_UInt32 MaxJobs; /* queued or running at once */
    ZibKx_UInt32 CurrentJobs;
    ZibKx_Semaphore JobsSemaphore; /* 0..ThreadCount; posted per added job */
    ZibKx_UInt32 MaxThreads;
    ZibKx_UInt32 MinThreads;
    ZibKx_List* JobList; /* of ZibKx_ThreadPool_Job*, oldest first */
    ZibKx_Boolean Stop;
    ZibKx_Boolean BlockOnAdd;
    ZibKx_Semaphore SpaceSemaphore; /* 0..1; posted when a full pool frees room */
    ZibKx_UInt32 Timeout;           /* ms an add waits for room */
} ZibKx_ThreadPool;

typedef struct _ZibKx_ThreadPool_Job {
    ZibKx_ThreadPool* Pool;
    ZibKx_ThreadPool_JobFunction Function;
    void* Argument;
    ZibKx_UInt32 Number; /* jobs in the pool when it was added; for tracing */
} ZibKx_ThreadPool_Job;

/* Allocates a pool and initialises it (see Initialize); on failure nothing is
 * left allocated. BadInvalidArgument: null out, minimum 0 or minimum other
 * than maximum. BadOutOfMemory. */
ZibKx_StatusCode ZibKx_ThreadPool_Create(ZibKx_ThreadPool** pool, ZibKx_UInt32 minThreads, ZibKx_UInt32 maxThreads,
                                         ZibKx_UInt32 maxJobs, ZibKx_Boolean blockOnAdd, ZibKx_UInt32 timeout);

/* Starts minThreads workers (minimum and maximum must be equal and not 0,
 * else BadInvalidArgument). Any failure clears what was made and is
 * returned. */
ZibKx_StatusCode ZibKx_ThreadPool_Initialize(ZibKx_ThreadPool* pool, ZibKx_UInt32 minThreads, ZibKx_UInt32 maxThreads,
                                             ZibKx_UInt32 maxJobs, ZibKx_Boolean blockOnAdd, ZibKx_UInt32 timeout);

/* Queues function(argument). When MaxJobs jobs are queued or running:
 * BadWouldBlock at once, or with block-on-add a wait of up to Timeout ms for
 * room, then BadTimeout. BadInvalidArgument: null pool or function.
 * BadOutOfMemory. */
ZibKx_StatusCode ZibKx_ThreadPool_AddJob(ZibKx_ThreadPool* pool, ZibKx_ThreadPool_JobFunction function, void* argument);

/* Stops the workers (each after its running job), waits for them and frees
 * everything the pool holds; queued jobs are dropped without running. Null is
 * Good. */
ZibKx_StatusCode ZibKx_ThreadPool_Clear(ZibKx_ThreadPool* pool);

/* Clear, free and null the pointer. */
void ZibKx_ThreadPool_Delete(ZibKx_ThreadPool** pool);

/* The worker's thread function (argument: the pool). */
void ZibKx_ThreadPool_ThreadMain(void* argument);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_THREADPOOL_H */
