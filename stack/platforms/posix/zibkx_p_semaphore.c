/* Counting semaphores with a maximum count, built from a mutex and a
 * condition variable on the monotonic clock (a wall-clock step never
 * shortens or stretches a timed wait). */
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include "zibkx_p_internal.h"

/* count <= maximum holds at every unlock; maximum >= 1. */
typedef struct _ZibKx_P_SemaphoreRecord {
    pthread_mutex_t Lock;
    pthread_cond_t Signalled;
    ZibKx_UInt32 Count;
    ZibKx_UInt32 Maximum;
} ZibKx_P_SemaphoreRecord;

ZibKx_StatusCode ZibKx_P_Semaphore_Create(ZibKx_Semaphore* semaphore, ZibKx_UInt32 initial, ZibKx_UInt32 maximum)
{
    ZibKx_P_SemaphoreRecord* record;
    pthread_condattr_t attributes;

    if (semaphore == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *semaphore = NULL;
    if (maximum == 0 || maximum < initial) {
        return ZibKx_BadInvalidArgument;
    }

    record = (ZibKx_P_SemaphoreRecord*)malloc(sizeof(*record));
    if (record == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    if (pthread_mutex_init(&record->Lock, NULL) != 0) {
        free(record);
        return ZibKx_BadInternalError;
    }
    if (pthread_condattr_init(&attributes) != 0) {
        pthread_mutex_destroy(&record->Lock);
        free(record);
        return ZibKx_BadInternalError;
    }
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (pthread_cond_init(&record->Signalled, &attributes) != 0) {
        pthread_condattr_destroy(&attributes);
        pthread_mutex_destroy(&record->Lock);
        free(record);
        return ZibKx_BadInternalError;
    }
    pthread_condattr_destroy(&attributes);
    record->Count = initial;
    record->Maximum = maximum;
    *semaphore = record;
    return ZibKx_Good;
}

void ZibKx_P_Semaphore_Delete(ZibKx_Semaphore* semaphore)
{
    ZibKx_P_SemaphoreRecord* record;

    if (semaphore == NULL || *semaphore == NULL) {
        return;
    }
    record = (ZibKx_P_SemaphoreRecord*)*semaphore;
    pthread_cond_destroy(&record->Signalled);
    pthread_mutex_destroy(&record->Lock);
    free(record);
    *semaphore = NULL;
}

ZibKx_StatusCode ZibKx_P_Semaphore_Wait(ZibKx_Semaphore semaphore)
{
    return ZibKx_P_Semaphore_TimedWait(semaphore, ZIBKX_P_INFINITE);
}

ZibKx_StatusCode ZibKx_P_Semaphore_TimedWait(ZibKx_Semaphore semaphore, ZibKx_UInt32 milliseconds)
{
    ZibKx_P_SemaphoreRecord* record = (ZibKx_P_SemaphoreRecord*)semaphore;
    ZibKx_StatusCode status = ZibKx_Good;
    struct timespec deadline;

    if (record == NULL) {
        return ZibKx_BadInternalError;
    }
    if (milliseconds != ZIBKX_P_INFINITE) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += (time_t)(milliseconds / 1000u);
        deadline.tv_nsec += (long)(milliseconds % 1000u) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }

    pthread_mutex_lock(&record->Lock);
    while (record->Count == 0) {
        int result;
        if (milliseconds == ZIBKX_P_INFINITE) {
            result = pthread_cond_wait(&record->Signalled, &record->Lock);
        } else if (milliseconds == 0) {
            result = ETIMEDOUT;
        } else {
            result = pthread_cond_timedwait(&record->Signalled, &record->Lock, &deadline);
        }
        if (result == ETIMEDOUT) {
            status = ZibKx_GoodNonCriticalTimeout;
            break;
        }
        if (result != 0) {
            status = ZibKx_BadInternalError;
            break;
        }
    }
    if (status == ZibKx_Good) {
        record->Count--;
    }
    pthread_mutex_unlock(&record->Lock);
    return status;
}

ZibKx_StatusCode ZibKx_P_Semaphore_Post(ZibKx_Semaphore semaphore, ZibKx_UInt32 count)
{
    ZibKx_P_SemaphoreRecord* record = (ZibKx_P_SemaphoreRecord*)semaphore;
    ZibKx_StatusCode status = ZibKx_Good;

    if (count == 0) {
        return ZibKx_BadInvalidArgument;
    }
    if (record == NULL) {
        return ZibKx_BadInternalError;
    }
    pthread_mutex_lock(&record->Lock);
    if (count > record->Maximum - record->Count) {
        /* The whole release is refused; the count stays as it was. */
        status = ZibKx_BadSemaphoreOverflow;
    } else {
        record->Count += count;
        if (count == 1) {
            pthread_cond_signal(&record->Signalled);
        } else {
            pthread_cond_broadcast(&record->Signalled);
        }
    }
    pthread_mutex_unlock(&record->Lock);
    return status;
}
