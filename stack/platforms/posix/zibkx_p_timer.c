/* Platform timers: a fixed table of slots served by one timer thread.
 *
 * The thread fires every due timer, then sleeps until the next timer is
 * due, at most 200 ms at a time. It sleeps on the wake-up semaphore, so
 * creating the first timer, ZibKx_P_Timer_Wake and the clean-up all wake it
 * at once.
 *
 * The table's lock is never held across a callback, a timer's or a kill
 * callback: a callback may end a thread (a connection's socket thread) that
 * is just then creating or deleting a timer of its own, and would wait for
 * it for ever if that thread waited for the lock. Instead a slot whose
 * callback runs is marked Firing: nobody takes it while it is, a Delete
 * from another thread waits until it is not, and a Delete from the callback
 * itself (the thread that fires it) goes ahead at once. */
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <string.h>

#include "zibkx_p_internal.h"

#define ZIBKX_P_MAX_TIMERS      100u
#define ZIBKX_P_TIMER_MAX_SLEEP 200u

/* LastFired and Due are tick counts (ZibKx_P_GetTickCount) and wrap modulo
 * 2^32; Due == LastFired + Interval. Interval > 0 while InUse. Firing: a
 * thread runs the slot's callback right now (the slot may have been deleted
 * meanwhile); a slot is free when neither InUse nor Firing. All fields are
 * guarded by g_TimerLock. */
typedef struct _ZibKx_P_Timer {
    ZibKx_Boolean InUse;
    ZibKx_Boolean Firing;
    ZibKx_UInt32 Interval;
    ZibKx_Timer_Callback OnTimer;
    ZibKx_Timer_Callback OnKill;
    void* CallbackData;
    ZibKx_UInt32 LastFired;
    ZibKx_UInt32 Due;
} ZibKx_P_Timer;

static ZibKx_P_Timer g_Timers[ZIBKX_P_MAX_TIMERS];
/* Taken by nothing but this file's functions, never across a callback, so
 * it needs no recursion. */
static pthread_mutex_t g_TimerLock = PTHREAD_MUTEX_INITIALIZER;
/* Broadcast whenever a slot stops Firing. */
static pthread_cond_t g_FiringEnded = PTHREAD_COND_INITIALIZER;
static ZibKx_Semaphore g_WakeSemaphore = NULL;
static ZibKx_Semaphore g_DoneSemaphore = NULL;
static ZibKx_RawThread g_TimerThread = NULL;
static atomic_bool g_StopTimerThread = false;
/* True from a successful start of the timer thread until its clean-up. */
static ZibKx_Boolean g_TimersStarted = ZibKx_False;
/* Number of slots in use; changed under the timer lock. */
static ZibKx_UInt32 g_ActiveTimers = 0;
/* The slot whose callback this thread runs (null: none). */
static _Thread_local ZibKx_P_Timer* t_Firing = NULL;

static void ZibKx_P_Timer_ThreadMain(void* argument)
{
    (void)argument;
    while (!atomic_load(&g_StopTimerThread)) {
        ZibKx_UInt32 sleep = ZibKx_P_Timer_ProcessTimers();
        if (sleep > 0) {
            ZibKx_P_Semaphore_TimedWait(g_WakeSemaphore, sleep);
        } else {
            ZibKx_P_Semaphore_Wait(g_WakeSemaphore);
        }
    }
    ZibKx_P_Semaphore_Post(g_DoneSemaphore, 1);
}

static void ZibKx_P_Timer_ReleaseObjects(void)
{
    ZibKx_P_Thread_Delete(&g_TimerThread);
    ZibKx_P_Semaphore_Delete(&g_WakeSemaphore);
    ZibKx_P_Semaphore_Delete(&g_DoneSemaphore);
}

ZibKx_StatusCode ZibKx_P_Timer_InitializeTimers(void)
{
    ZibKx_StatusCode status;

    if (g_TimersStarted) {
        /* One timer thread per process: a second start would orphan it. */
        return ZibKx_Good;
    }
    memset(g_Timers, 0, sizeof(g_Timers));
    g_ActiveTimers = 0;

    status = ZibKx_P_Semaphore_Create(&g_DoneSemaphore, 0, 1);
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_P_Semaphore_Create(&g_WakeSemaphore, 0, 1);
    }
    atomic_store(&g_StopTimerThread, false);
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_P_Thread_Create(&g_TimerThread);
    }
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_P_Thread_Start(g_TimerThread, ZibKx_P_Timer_ThreadMain, NULL);
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_P_Timer_ReleaseObjects();
        return status;
    }
    g_TimersStarted = ZibKx_True;
    return ZibKx_Good;
}

static ZibKx_P_Timer* ZibKx_P_Timer_FindSlot(ZibKx_Timer timer)
{
    ZibKx_UInt32 index;
    for (index = 0; index < ZIBKX_P_MAX_TIMERS; index++) {
        if ((ZibKx_Timer)&g_Timers[index] == timer) {
            return &g_Timers[index];
        }
    }
    return NULL;
}

ZibKx_StatusCode ZibKx_P_Timer_Create(ZibKx_Timer* timer, ZibKx_UInt32 interval, ZibKx_Timer_Callback onTimer,
                                      ZibKx_Timer_Callback onKill, void* data)
{
    ZibKx_P_Timer* slot = NULL;
    ZibKx_UInt32 index;

    if (timer == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *timer = NULL;
    if (!g_TimersStarted) {
        return ZibKx_BadInvalidState;
    }

    pthread_mutex_lock(&g_TimerLock);
    for (index = 0; index < ZIBKX_P_MAX_TIMERS; index++) {
        if (!g_Timers[index].InUse && !g_Timers[index].Firing) {
            slot = &g_Timers[index];
            break;
        }
    }
    if (slot == NULL) {
        pthread_mutex_unlock(&g_TimerLock);
        return ZibKx_BadResourceUnavailable;
    }
    if (interval == 0) {
        pthread_mutex_unlock(&g_TimerLock);
        return ZibKx_BadInvalidArgument;
    }

    slot->Interval = interval;
    slot->OnTimer = onTimer;
    slot->OnKill = onKill;
    slot->CallbackData = data;
    slot->LastFired = ZibKx_P_GetTickCount();
    slot->Due = slot->LastFired + interval;
    slot->InUse = ZibKx_True;

    if (g_ActiveTimers == 0) {
        /* The thread may be waiting without limit; a post on a signalled
         * semaphore is refused, which is just as good. */
        (void)ZibKx_P_Semaphore_Post(g_WakeSemaphore, 1);
    }
    g_ActiveTimers++;
    *timer = slot;
    pthread_mutex_unlock(&g_TimerLock);
    return ZibKx_Good;
}

ZibKx_UInt32 ZibKx_P_Timer_ProcessTimers(void)
{
    ZibKx_UInt32 start = ZibKx_P_GetTickCount();
    ZibKx_UInt32 smallest = 0;
    ZibKx_Boolean anyInUse;
    ZibKx_UInt32 index;

    pthread_mutex_lock(&g_TimerLock);
    for (index = 0; index < ZIBKX_P_MAX_TIMERS; index++) {
        ZibKx_P_Timer* slot = &g_Timers[index];
        ZibKx_UInt32 now;
        ZibKx_UInt32 elapsed;
        ZibKx_UInt32 remaining;

        /* A slot that fires on another thread (a test's pass beside the
         * timer thread's) is that thread's. */
        if (!slot->InUse || slot->Firing) {
            continue;
        }
        now = ZibKx_P_GetTickCount();
        elapsed = now - slot->LastFired;
        if (now < slot->LastFired) {
            elapsed--;
        }
        if (elapsed >= slot->Interval) {
            ZibKx_Timer_Callback onTimer = slot->OnTimer;
            void* data = slot->CallbackData;
            slot->LastFired = now;
            slot->Due = now + slot->Interval;
            if (onTimer != NULL) {
                slot->Firing = ZibKx_True;
                t_Firing = slot;
                pthread_mutex_unlock(&g_TimerLock);
                onTimer(data, (ZibKx_Timer)slot, elapsed);
                pthread_mutex_lock(&g_TimerLock);
                t_Firing = NULL;
                slot->Firing = ZibKx_False;
                pthread_cond_broadcast(&g_FiringEnded);
                if (!slot->InUse) {
                    continue; /* deleted by its callback */
                }
            }
        }
        remaining = slot->Due - start;
        if (slot->Due < start) {
            remaining--;
        }
        if (smallest == 0 || remaining < smallest) {
            smallest = remaining;
        }
    }
    /* Also a timer created during a callback, or one that fires on another
     * thread, counts. */
    anyInUse = g_ActiveTimers > 0;
    pthread_mutex_unlock(&g_TimerLock);

    if (smallest > ZIBKX_P_TIMER_MAX_SLEEP) {
        smallest = ZIBKX_P_TIMER_MAX_SLEEP;
    }
    if (anyInUse && smallest == 0) {
        /* 0 means "wait until woken": never so while a timer is active. */
        smallest = 1;
    }
    return smallest;
}

ZibKx_StatusCode ZibKx_P_Timer_Delete(ZibKx_Timer* timer)
{
    ZibKx_P_Timer* slot;
    ZibKx_Timer_Callback onKill;
    void* data;
    ZibKx_UInt32 elapsed;

    if (timer == NULL || *timer == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    slot = ZibKx_P_Timer_FindSlot(*timer);
    if (slot == NULL) {
        return ZibKx_BadInvalidArgument;
    }

    pthread_mutex_lock(&g_TimerLock);
    /* On another thread than its own callback's, the timer is deleted once
     * that callback has returned, so that it is not running any more when
     * Delete returns. */
    while (slot->InUse && slot->Firing && t_Firing != slot) {
        pthread_cond_wait(&g_FiringEnded, &g_TimerLock);
    }
    /* Tested under the lock, so that two deleters never both run the kill
     * callback. */
    if (!slot->InUse) {
        pthread_mutex_unlock(&g_TimerLock);
        return ZibKx_BadInvalidArgument;
    }
    /* Read together with the last firing: a clock read before the lock can
     * lie before a firing that slips in meanwhile, and the difference would
     * wrap to some 49 days. */
    elapsed = ZibKx_P_GetTickCount() - slot->LastFired;
    onKill = slot->OnKill;
    data = slot->CallbackData;
    g_ActiveTimers--;
    slot->InUse = ZibKx_False;
    pthread_mutex_unlock(&g_TimerLock);

    if (onKill != NULL) {
        onKill(data, (ZibKx_Timer)slot, elapsed);
    }
    *timer = NULL;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_P_Timer_CleanupTimers(void)
{
    ZibKx_UInt32 index;

    if (!g_TimersStarted) {
        return ZibKx_Good;
    }
    atomic_store(&g_StopTimerThread, true);
    (void)ZibKx_P_Semaphore_Post(g_WakeSemaphore, 1);
    ZibKx_P_Semaphore_Wait(g_DoneSemaphore);
    ZibKx_P_Thread_Delete(&g_TimerThread);

    /* No thread fires any more: the remaining timers are deleted, each kill
     * callback once and without the lock, as in Delete. */
    for (index = 0; index < ZIBKX_P_MAX_TIMERS; index++) {
        ZibKx_P_Timer* slot = &g_Timers[index];
        ZibKx_Timer_Callback onKill = NULL;
        void* data = NULL;
        ZibKx_UInt32 elapsed = 0;
        pthread_mutex_lock(&g_TimerLock);
        if (slot->InUse) {
            onKill = slot->OnKill;
            data = slot->CallbackData;
            elapsed = ZibKx_P_GetTickCount() - slot->LastFired;
            slot->InUse = ZibKx_False;
            g_ActiveTimers--;
        }
        pthread_mutex_unlock(&g_TimerLock);
        if (onKill != NULL) {
            onKill(data, (ZibKx_Timer)slot, elapsed);
        }
    }

    ZibKx_P_Semaphore_Delete(&g_WakeSemaphore);
    ZibKx_P_Semaphore_Delete(&g_DoneSemaphore);
    g_TimersStarted = ZibKx_False;
    return ZibKx_Good;
}

void ZibKx_P_Timer_Wake(void)
{
    if (g_TimersStarted) {
        (void)ZibKx_P_Semaphore_Post(g_WakeSemaphore, 1);
    }
}
