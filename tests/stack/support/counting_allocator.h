// Counts the stack's blocks that the installing thread allocates and that are
// still live, to compare what a piece of the stack says it holds with what
// the allocator holds for it.
//
// It swaps MemAlloc, MemReAlloc and MemFree in a copy of the platform call
// table (TableCopy) for its lifetime; the platform must already be started.
// Blocks of other threads pass through uncounted, and a block counted here
// stays counted when it grows or moves, until it is freed.
//
//     kxtest::CountingAllocator counter;
//     Decode(...);
//     EXPECT_EQ(counter.LiveBytes(16), what the decoder counted);
#pragma once

#include <map>
#include <mutex>
#include <thread>

#include "stack/support/failing_allocator.h"

namespace kxtest {

class CountingAllocator {
public:
    CountingAllocator()
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        State().blocks.clear();
        State().owner = std::this_thread::get_id();
        State().real = m_copy.Real();
        m_copy.Table().MemAlloc = &Alloc;
        m_copy.Table().MemReAlloc = &ReAlloc;
        m_copy.Table().MemFree = &Free;
    }
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    // The live blocks' sizes, and `overheadPerBlock` for each of them.
    unsigned long long LiveBytes(unsigned overheadPerBlock) const
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        unsigned long long total = 0;
        for (const auto& block : State().blocks) {
            total += block.second + overheadPerBlock;
        }
        return total;
    }
    std::size_t LiveBlocks() const
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        return State().blocks.size();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::map<void*, ZibKx_UInt32> blocks;
        std::thread::id owner;
        ZibKx_P_CallTable* real = nullptr;
    };
    static Shared& State()
    {
        static Shared shared;
        return shared;
    }
    static void* Alloc(ZibKx_UInt32 size)
    {
        void* block = State().real->MemAlloc(size);
        if (block != nullptr && std::this_thread::get_id() == State().owner) {
            std::lock_guard<std::mutex> lock(State().mutex);
            State().blocks[block] = size;
        }
        return block;
    }
    static void* ReAlloc(void* buffer, ZibKx_UInt32 size)
    {
        void* block = State().real->MemReAlloc(buffer, size);
        if (block != nullptr) {
            std::lock_guard<std::mutex> lock(State().mutex);
            auto it = State().blocks.find(buffer);
            const bool counted = it != State().blocks.end();
            if (counted) {
                State().blocks.erase(it);
            }
            if (counted || (buffer == nullptr && std::this_thread::get_id() == State().owner)) {
                State().blocks[block] = size;
            }
        }
        return block;
    }
    static void Free(void* buffer)
    {
        {
            std::lock_guard<std::mutex> lock(State().mutex);
            State().blocks.erase(buffer);
        }
        State().real->MemFree(buffer);
    }

    TableCopy m_copy;
};

} // namespace kxtest
