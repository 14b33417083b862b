// Counts the mutex locks and allocations the whole process makes while a
// count is open: pthread_mutex_lock and malloc, calloc and realloc are
// interposed in the benchmark program, so every thread's calls are seen
// (the stack's socket and timer threads too). Outside a count each costs
// one relaxed load more than the C library's own. Include it in one source
// file of a program only. Sanitizer builds keep the C library's functions
// (their runtimes interpose the same ones) and count nothing.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KX_CALL_COUNTS 1
#include <dlfcn.h>
#endif

namespace kxbench {

struct CallCounts {
    uint64_t locks = 0;
    uint64_t allocations = 0;
};

namespace detail {
inline std::atomic<bool> counting{false};
inline std::atomic<uint64_t> locks{0};
inline std::atomic<uint64_t> allocations{0};
} // namespace detail

// Whether this build counts at all.
constexpr bool CountsCalls()
{
#ifdef KX_CALL_COUNTS
    return true;
#else
    return false;
#endif
}

// Counts from here until StopCounting.
inline void StartCounting()
{
    detail::locks.store(0);
    detail::allocations.store(0);
    detail::counting.store(true);
}

inline CallCounts StopCounting()
{
    detail::counting.store(false);
    return {detail::locks.load(), detail::allocations.load()};
}

} // namespace kxbench

#ifdef KX_CALL_COUNTS
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size)
{
    if (kxbench::detail::counting.load(std::memory_order_relaxed))
        kxbench::detail::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    if (kxbench::detail::counting.load(std::memory_order_relaxed))
        kxbench::detail::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size)
{
    if (kxbench::detail::counting.load(std::memory_order_relaxed))
        kxbench::detail::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

// The C library's own is found once, on the first lock; dlsym takes no
// pthread mutex of ours on the way.
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using Lock = int (*)(pthread_mutex_t*);
    static std::atomic<Lock> real{nullptr};
    Lock lock = real.load(std::memory_order_relaxed);
    if (lock == nullptr) {
        lock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        real.store(lock, std::memory_order_relaxed);
    }
    if (kxbench::detail::counting.load(std::memory_order_relaxed))
        kxbench::detail::locks.fetch_add(1, std::memory_order_relaxed);
    return lock(mutex);
}
}
#endif
