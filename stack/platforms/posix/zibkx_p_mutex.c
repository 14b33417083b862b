/* Recursive mutexes: every lock of the stack may be taken again by the
 * thread that holds it. Lock and unlock sit on every hot path, so they do a
 * null test and nothing else. */
#include <pthread.h>
#include <stdlib.h>

#include "zibkx_p_internal.h"

ZibKx_StatusCode ZibKx_P_Mutex_Create(ZibKx_Mutex* mutex)
{
    pthread_mutexattr_t attributes;
    pthread_mutex_t* created;

    if (mutex == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *mutex = NULL;

    created = (pthread_mutex_t*)malloc(sizeof(*created));
    if (created == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    if (pthread_mutexattr_init(&attributes) != 0) {
        free(created);
        return ZibKx_BadInternalError;
    }
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(created, &attributes) != 0) {
        pthread_mutexattr_destroy(&attributes);
        free(created);
        return ZibKx_BadInternalError;
    }
    pthread_mutexattr_destroy(&attributes);
    *mutex = created;
    return ZibKx_Good;
}

void ZibKx_P_Mutex_Delete(ZibKx_Mutex* mutex)
{
    if (mutex == NULL || *mutex == NULL) {
        return;
    }
    pthread_mutex_destroy((pthread_mutex_t*)*mutex);
    free(*mutex);
    *mutex = NULL;
}

void ZibKx_P_Mutex_Lock(ZibKx_Mutex mutex)
{
    if (mutex != NULL) {
        pthread_mutex_lock((pthread_mutex_t*)mutex);
    }
}

void ZibKx_P_Mutex_Unlock(ZibKx_Mutex mutex)
{
    if (mutex != NULL) {
        pthread_mutex_unlock((pthread_mutex_t*)mutex);
    }
}
