// Makes the n-th allocation of the stack fail, to test out-of-memory paths.
//
// Every allocation of the stack goes through the platform call table, so the
// allocator swaps MemAlloc and MemReAlloc in a copy of the table and installs
// the copy as ZibKx_ProxyStub_g_PlatformLayerCalltable for its lifetime. The
// platform must already be started (kxtest::UsePlatform()).
//
//     {
//         kxtest::FailingAllocator fail(2);   // the second allocation fails
//         EXPECT_EQ(Operation(), ZibKx_BadOutOfMemory);
//     }
//
// or, for every allocation an operation makes:
//
//     kxtest::ExpectEachAllocationFailure([] {
//         ZibKx_List* list = nullptr;
//         ZibKx_StatusCode status = ZibKx_List_Create(&list);
//         ZibKx_List_Delete(&list);          // clean up in every run
//         return status;
//     });
//
// Leaks of the failing paths are found by the leak checker of the sanitised
// build. The count is process-wide: install the allocator only while no other
// stack thread (timer, socket manager) allocates, or the n-th allocation may
// be theirs.
#pragma once

#include <atomic>

#include <gtest/gtest.h>

extern "C" {
#include "zibkx_platform.h"
}

namespace kxtest {

// A copy of the platform call table, installed as the stack's for its
// lifetime: a test swaps members of it (Table()) and calls the platform's
// own through Real().
class TableCopy {
public:
    TableCopy() : m_saved(ZibKx_ProxyStub_g_PlatformLayerCalltable), m_table(*m_saved)
    {
        ZibKx_ProxyStub_g_PlatformLayerCalltable = &m_table;
    }
    ~TableCopy() { ZibKx_ProxyStub_g_PlatformLayerCalltable = m_saved; }
    TableCopy(const TableCopy&) = delete;
    TableCopy& operator=(const TableCopy&) = delete;

    ZibKx_P_CallTable& Table() { return m_table; }
    ZibKx_P_CallTable* Real() const { return m_saved; }

private:
    ZibKx_P_CallTable* m_saved;
    ZibKx_P_CallTable m_table;
};

class FailingAllocator {
public:
    // failAt: 1-based number of the allocation that fails; 0 = none fails
    // (the allocator only counts). Only that one allocation fails.
    explicit FailingAllocator(int failAt)
    {
        State().failAt = failAt;
        State().count = 0;
        State().failed = false;
        State().real = m_copy.Real();
        m_copy.Table().MemAlloc = &Alloc;
        m_copy.Table().MemReAlloc = &ReAlloc;
    }

    FailingAllocator(const FailingAllocator&) = delete;
    FailingAllocator& operator=(const FailingAllocator&) = delete;

    // Allocations (and reallocations) seen so far, the failed one included.
    int Allocations() const { return State().count; }
    // True once the chosen allocation was refused.
    bool Failed() const { return State().failed; }

private:
    struct Shared {
        std::atomic<int> failAt{0};
        std::atomic<int> count{0};
        std::atomic<bool> failed{false};
        ZibKx_P_CallTable* real = nullptr;
    };
    static Shared& State()
    {
        static Shared shared;
        return shared;
    }
    static bool ShouldFail()
    {
        int n = ++State().count;
        if (State().failAt != 0 && n == State().failAt) {
            State().failed = true;
            return true;
        }
        return false;
    }
    static void* Alloc(ZibKx_UInt32 size) { return ShouldFail() ? nullptr : State().real->MemAlloc(size); }
    static void* ReAlloc(void* buffer, ZibKx_UInt32 size)
    {
        return ShouldFail() ? nullptr : State().real->MemReAlloc(buffer, size);
    }

    TableCopy m_copy;
};

// Runs `operation` (a callable returning a ZibKx_StatusCode that cleans up
// after itself) with the first, second, ... allocation failing until a run
// succeeds without a failed allocation, and expects BadOutOfMemory from every
// failing run. Returns the number of allocations of the successful run.
template <typename Operation>
int ExpectEachAllocationFailure(Operation operation, int maxAllocations = 1000)
{
    for (int n = 1; n <= maxAllocations; ++n) {
        ZibKx_StatusCode status;
        bool failed;
        int count;
        {
            FailingAllocator allocator(n);
            status = operation();
            failed = allocator.Failed();
            count = allocator.Allocations();
        }
        if (!failed) {
            EXPECT_EQ(status, ZibKx_Good) << "run without a failed allocation";
            return count;
        }
        EXPECT_EQ(status, ZibKx_BadOutOfMemory) << "allocation " << n << " failed";
    }
    ADD_FAILURE() << "operation still allocating after " << maxAllocations << " allocations";
    return maxAllocations;
}

} // namespace kxtest
