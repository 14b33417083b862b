/* Platform timers: a fixed table of slots served by one timer thread.
 *
 * The thread fires every due timer while it holds the (recursive) timer
 * mutex, then sleeps until the next timer is due, at most 200 ms at a time.
 * It sleeps on the wake-up semaphore, so creating the first timer,
 * ZibKx_P_Timer_Wake and the clean-up all wake it at once. */
#include <stdatomic.h>
#include <stdbool.h>
#include <string.h>

#include "zibkx_p_internal.h"

#define ZIBKX_P_MAX_TIMERS      100u
#define ZIBKX_P_TIMER_MAX_SLEEP 200u

/* LastFired and Due are tick counts (ZibKx_P_GetTickCount) and wrap modulo
 * 2^32; Due == LastFired + Interval. Interval > 0 while InUse. */
typedef struct _ZibKx_P_Timer {
    ZibKx_Boolean InUse;
    ZibKx_UInt32 Interval;
    ZibKx_Timer_Callback OnTimer;
    ZibKx_Timer_Callback OnKill;
    void* CallbackData;
    ZibKx_UInt32 LastFired;
    ZibKx_UInt32 Due;
} ZibKx_P_Timer;

static ZibKx_P_Timer g_Timers[ZIBKX_P_MAX_TIMERS];
static ZibKx_Mutex g_TimerMutex = NULL;
static ZibKx_Semaphore g_WakeSemaphore = NULL;
static ZibKx_Semaphore g_DoneSemaphore = NULL;
static ZibKx_RawThread g_TimerThread = NULL;
static atomic_bool g_StopTimerThread = false;
/* True from a successful start of the timer thread until its clean-up. */
static ZibKx_Boolean g_TimersStarted = ZibKx_False;
/* Number of slots in use; changed under the timer mutex. */
static ZibKx_UInt32 g_ActiveTimers = 0;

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
    ZibKx_P_Mutex_Delete(&g_TimerMutex);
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

    status = ZibKx_P_Mutex_Create(&g_TimerMutex);
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_P_Semaphore_Create(&g_DoneSemaphore, 0, 1);
    }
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

    ZibKx_P_Mutex_Lock(g_TimerMutex);
    for (index = 0; index < ZIBKX_P_MAX_TIMERS; index++) {
        if (!g_Timers[index].InUse) {
            slot = &g_Timers[index];
            break;
        }
    }
    if (slot == NULL) {
        ZibKx_P_Mutex_Unlock(g_TimerMutex);
        return ZibKx_BadResourceUnavailable;
    }
    if (interval == 0) {
        ZibKx_P_Mutex_Unlock(g_TimerMutex);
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
    ZibKx_P_Mutex_Unlock(g_TimerMutex);
    return ZibKx_Good;
}

ZibKx_UInt32 ZibKx_P_Timer_ProcessTimers(void)
{
    ZibKx_UInt32 start = ZibKx_P_GetTickCount();
    ZibKx_UInt32 smallest = 0;
    ZibKx_Boolean anyInUse = ZibKx_False;
    ZibKx_UInt32 index;

    ZibKx_P_Mutex_Lock(g_TimerMutex);
    for (index = 0; index < ZIBKX_P_MAX_TIMERS; index++) {
        ZibKx_P_Timer* slot = &g_Timers[index];
        ZibKx_UInt32 now;
        ZibKx_UInt32 elapsed;
        ZibKx_UInt32 remaining;

        if (!slot->InUse) {
            continue;
        }
        anyInUse = ZibKx_True;
        now = ZibKx_P_GetTickCount();
        elapsed = now - slot->LastFired;
        if (now < slot->LastFired) {
            elapsed--;
        }
        if (elapsed >= slot->Interval) {
            slot->LastFired = now;
            if (slot->OnTimer != NULL) {
                slot->OnTimer(slot->CallbackData, (ZibKx_Timer)slot, elapsed);
            }
            slot->Due = slot->LastFired + slot->Interval;
        }
        remaining = slot->Due - start;
        if (slot->Due < start) {
            remaining--;
        }
        if (smallest == 0 || remaining < smallest) {
            smallest = remaining;
        }
    }
    ZibKx_P_Mutex_Unlock(g_TimerMutex);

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
    ZibKx_UInt32 now;

    if (timer == NULL || *timer == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    slot = ZibKx_P_Timer_FindSlot(*timer);
    if (slot == NULL) {
        return ZibKx_BadInvalidArgument;
    }

    ZibKx_P_Mutex_Lock(g_TimerMutex);
    /* Tested under the lock, so that two deleters never both run the kill
     * callback. */
    if (!slot->InUse) {
        ZibKx_P_Mutex_Unlock(g_TimerMutex);
        return ZibKx_BadInvalidArgument;
    }
    /* Read together with the last firing: a clock read before the lock can
     * lie before a firing that slips in meanwhile, and the difference would
     * wrap to some 49 days. */
    now = ZibKx_P_GetTickCount();
    if (slot->OnKill != NULL) {
        slot->OnKill(slot->CallbackData, (ZibKx_Timer)slot, now - slot->LastFired);
    }
    g_ActiveTimers--;
    slot->InUse = ZibKx_False;
    ZibKx_P_Mutex_Unlock(g_TimerMutex);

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
    ZibKx_P_Mutex_Delete(&g_TimerMutex);

    /* No thread fires any more and the mutex is gone: the remaining timers
     * are deleted without a lock, each kill callback once. */
    for (index = 0; index < ZIBKX_P_MAX_TIMERS; index++) {
        ZibKx_P_Timer* slot = &g_Timers[index];
        if (slot->InUse) {
            if (slot->OnKill != NULL) {
                slot->OnKill(slot->CallbackData, (ZibKx_Timer)slot, ZibKx_P_GetTickCount() - slot->LastFired);
            }
            slot->InUse = ZibKx_False;
            g_ActiveTimers--;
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
