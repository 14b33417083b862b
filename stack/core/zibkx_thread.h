/*
 * zibkx_thread.h - the stack's thread object: a platform thread with a
 * running flag and a completion semaphore, so that another thread can wait
 * for the end of the thread function with a timeout.
 *
 * The semaphore (initial 1, maximum 1) holds one token while the thread is
 * not running; Start takes it, the end of the thread function gives it back.
 *
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_THREAD_H
#define ZIBKX_THREAD_H

#include "zibkx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* IsRunning is read and written only under Mutex. While IsRunning is true,
 * the semaphore's token is taken. */
typedef struct _ZibKx_Thread {
    ZibKx_RawThread PlatformThread;
    ZibKx_Mutex Mutex;
    ZibKx_Semaphore Semaphore;
    ZibKx_Boolean IsRunning;
    ZibKx_ThreadFunction Function;
    void* Argument;
} ZibKx_Thread;

/* Creates a thread object that will run function(argument); nothing runs
 * until ZibKx_Thread_Start. *thread receives the new object.
 * BadInvalidArgument: thread or function is null.
 * BadOutOfMemory: an allocation failed (nothing is left allocated).
 * Other Bad codes: a platform object could not be created. */
ZibKx_StatusCode ZibKx_Thread_Create(ZibKx_Thread** thread, ZibKx_ThreadFunction function, void* argument);

/* Starts the thread function on a new native thread. Good when it started,
 * and also when the object is already running (nothing further starts).
 * BadInvalidArgument: null object. BadInternalError: the native thread
 * could not be created (traced at the error level; the object stays not
 * running and may be started again). */
ZibKx_StatusCode ZibKx_Thread_Start(ZibKx_Thread* thread);

/* Waits at most timeout milliseconds (0xFFFFFFFF: no limit) for the thread
 * function to return. Good when it is not running (at once, and as often as
 * asked) or ended in time; GoodNonCriticalTimeout when it still runs;
 * BadInvalidArgument for a null object; a failed wait's status as it is. */
ZibKx_StatusCode ZibKx_Thread_WaitForShutdown(ZibKx_Thread* thread, ZibKx_UInt32 timeout);

/* Deletes a thread object that is not running: waits for its native thread
 * to end, frees everything and clears *thread. While the object is marked
 * running nothing happens. Null pointers are ignored. */
void ZibKx_Thread_Delete(ZibKx_Thread** thread);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_THREAD_H */
