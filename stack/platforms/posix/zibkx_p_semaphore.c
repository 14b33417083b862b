/* Counting semaphores with a maximum count, built on one 64-bit atomic word
 * and the kernel's futex: the low half is the count, the high half the
 * number of sleeping waiters.
 *
 * A post that finds no waiter makes no system call, and a post that does
 * wakes the waiter without handing it a lock to fight over, so a waiter
 * woken by a post runs at once. Because the count and the waiters change
 * together in one compare-and-swap, the poster never touches the record
 * after the swap that a waiter may return on: the wake that follows only
 * names the address to the kernel, which is harmless even if the waiter
 * has freed the record meanwhile. A timed wait counts on the monotonic
 * clock, so a wall-clock step never shortens or stretches it.
 *
 * A take of a count and the look at the count of a post (also of one that
 * is refused because the count is at its maximum) are sequentially
 * consistent. So what a poster stored (sequentially consistent) before a
 * post that was refused, because a count was there already, is seen by
 * whoever takes that count and then looks (sequentially consistent): a
 * caller that signals a status and then posts never loses its news to a
 * post that came first. */
#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "zibkx_p_internal.h"

#define KX_SEM_COUNT(word)   ((uint32_t)((word)&0xFFFFFFFFu))
#define KX_SEM_WAITERS(word) ((uint32_t)((word) >> 32))
#define KX_SEM_ONE_WAITER    ((uint64_t)1 << 32)

/* count <= maximum holds at every swap; maximum >= 1. */
typedef struct _ZibKx_P_SemaphoreRecord {
    _Atomic uint64_t Word;
    ZibKx_UInt32 Maximum;
} ZibKx_P_SemaphoreRecord;

/* The futex sleeps on the count's half of the word. */
static uint32_t* CountAddress(ZibKx_P_SemaphoreRecord* record)
{
    uint32_t* halves = (uint32_t*)(void*)&record->Word;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return &halves[0];
#else
    return &halves[1];
#endif
}

ZibKx_StatusCode ZibKx_P_Semaphore_Create(ZibKx_Semaphore* semaphore, ZibKx_UInt32 initial, ZibKx_UInt32 maximum)
{
    ZibKx_P_SemaphoreRecord* record;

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
    atomic_init(&record->Word, (uint64_t)initial);
    record->Maximum = maximum;
    *semaphore = record;
    return ZibKx_Good;
}

void ZibKx_P_Semaphore_Delete(ZibKx_Semaphore* semaphore)
{
    if (semaphore == NULL || *semaphore == NULL) {
        return;
    }
    free(*semaphore);
    *semaphore = NULL;
}

ZibKx_StatusCode ZibKx_P_Semaphore_Wait(ZibKx_Semaphore semaphore)
{
    return ZibKx_P_Semaphore_TimedWait(semaphore, ZIBKX_P_INFINITE);
}

/* What is left of the wait until `deadline`; false once it has passed. */
static int Remaining(const struct timespec* deadline, struct timespec* left)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    left->tv_sec = deadline->tv_sec - now.tv_sec;
    left->tv_nsec = deadline->tv_nsec - now.tv_nsec;
    if (left->tv_nsec < 0) {
        left->tv_sec -= 1;
        left->tv_nsec += 1000000000L;
    }
    return left->tv_sec > 0 || (left->tv_sec == 0 && left->tv_nsec > 0);
}

ZibKx_StatusCode ZibKx_P_Semaphore_TimedWait(ZibKx_Semaphore semaphore, ZibKx_UInt32 milliseconds)
{
    ZibKx_P_SemaphoreRecord* record = (ZibKx_P_SemaphoreRecord*)semaphore;
    struct timespec deadline;
    int waiting = 0; /* registered among the waiters */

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

    for (;;) {
        uint64_t word = atomic_load_explicit(&record->Word, memory_order_relaxed);
        struct timespec left;
        long result;

        if (KX_SEM_COUNT(word) > 0) {
            /* Take one, and leave the waiters in the same swap. */
            uint64_t taken = word - 1u - (waiting ? KX_SEM_ONE_WAITER : 0u);
            if (atomic_compare_exchange_weak_explicit(&record->Word, &word, taken, memory_order_seq_cst,
                                                      memory_order_relaxed)) {
                return ZibKx_Good;
            }
            continue;
        }
        if (milliseconds != ZIBKX_P_INFINITE && (milliseconds == 0 || !Remaining(&deadline, &left))) {
            if (waiting) {
                atomic_fetch_sub_explicit(&record->Word, KX_SEM_ONE_WAITER, memory_order_relaxed);
            }
            return ZibKx_GoodNonCriticalTimeout;
        }
        if (!waiting) {
            if (!atomic_compare_exchange_weak_explicit(&record->Word, &word, word + KX_SEM_ONE_WAITER,
                                                       memory_order_relaxed, memory_order_relaxed)) {
                continue;
            }
            waiting = 1;
        }
        /* Sleeps only while the count is still zero. */
        result = syscall(SYS_futex, CountAddress(record), FUTEX_WAIT_PRIVATE, 0u,
                         milliseconds == ZIBKX_P_INFINITE ? NULL : &left, NULL, 0);
        if (result != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
            atomic_fetch_sub_explicit(&record->Word, KX_SEM_ONE_WAITER, memory_order_relaxed);
            return ZibKx_BadInternalError;
        }
    }
}

ZibKx_StatusCode ZibKx_P_Semaphore_Post(ZibKx_Semaphore semaphore, ZibKx_UInt32 count)
{
    ZibKx_P_SemaphoreRecord* record = (ZibKx_P_SemaphoreRecord*)semaphore;
    uint64_t word;
    uint32_t* address;

    if (count == 0) {
        return ZibKx_BadInvalidArgument;
    }
    if (record == NULL) {
        return ZibKx_BadInternalError;
    }
    address = CountAddress(record);
    word = atomic_load_explicit(&record->Word, memory_order_seq_cst);
    do {
        if (count > record->Maximum - KX_SEM_COUNT(word)) {
            /* The whole release is refused; the count stays as it was. */
            return ZibKx_BadSemaphoreOverflow;
        }
    } while (!atomic_compare_exchange_weak_explicit(&record->Word, &word, word + count, memory_order_seq_cst,
                                                    memory_order_seq_cst));
    /* From here on the record may be gone: only its address is used. */
    if (KX_SEM_WAITERS(word) > 0) {
        syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, count == 1 ? 1 : INT_MAX, NULL, NULL, 0);
    }
    return ZibKx_Good;
}
