// Speed of the script arrays' conversions against memcpy of the same bytes:
// a KxInt32s of 1,000,000 elements to the stack's C array and back, and a
// KxNodeIds of 10,000 numeric node ids the same way. Goals: the plain array
// within 10x of memcpy (one copying pass, no allocation per element), the
// node ids within 50x (one allocation per array: the elements nobody shares
// take the values back in place); compare the *_Memcpy lines of the same
// run. The allocations per iteration (operator new and the stack's heap) are
// counted beside the times.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "kxarrays_generated.h"
#include "kxnodeid.h"

extern "C" {
#include "zibkx_platform.h"
}

// Every operator new of the program and every allocation through the
// stack's call table.
std::atomic<long> g_allocations{0};

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

void* (*g_stackAlloc)(ZibKx_UInt32) = nullptr;
void* (*g_stackReAlloc)(void*, ZibKx_UInt32) = nullptr;
void* CountedAlloc(ZibKx_UInt32 size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return g_stackAlloc(size);
}
void* CountedReAlloc(void* buffer, ZibKx_UInt32 size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return g_stackReAlloc(buffer, size);
}

// Allocations per iteration of the benchmark's loop.
class AllocationCounter {
public:
    AllocationCounter() : m_start(g_allocations.load()) {}
    void report(benchmark::State& state) const
    {
        state.counters["allocs_per_iter"] =
            state.iterations() ? double(g_allocations.load() - m_start) / double(state.iterations()) : 0.0;
    }

private:
    long m_start;
};

constexpr int kInts = 1000000;
constexpr int kNodes = 10000;

struct Platform {
    Platform()
    {
        ZibKx_P_CallTable* table = nullptr;
        if (ZibKx_ProxyStub_g_PlatformLayerCalltable == nullptr && ZibKx_P_Initialize(&table) == ZibKx_Good) {
            g_stackAlloc = table->MemAlloc;
            g_stackReAlloc = table->MemReAlloc;
            table->MemAlloc = CountedAlloc;
            table->MemReAlloc = CountedReAlloc;
            ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
        }
    }
};

const Platform& platform()
{
    static Platform p;
    return p;
}

void Int32s_Memcpy(benchmark::State& state)
{
    std::vector<ZibKx_Int32> a(kInts, 7), b(kInts);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kInts * sizeof(ZibKx_Int32));
        std::memcpy(a.data(), b.data(), kInts * sizeof(ZibKx_Int32));
        benchmark::DoNotOptimize(a.data());
    }
}
BENCHMARK(Int32s_Memcpy);

void Int32s_ToCAndBack(benchmark::State& state)
{
    platform();
    KxInt32sClass array(kInts);
    AllocationCounter counter;
    for (auto _ : state) {
        ZibKx_Int32* c = nullptr;
        array.privatePart()->copyTo(&c);
        ZibKx_Int32 count = kInts;
        array.privatePart()->takeFrom(&count, &c);
        benchmark::DoNotOptimize(array.privatePart());
    }
    counter.report(state);
}
BENCHMARK(Int32s_ToCAndBack);

void NodeIds_Memcpy(benchmark::State& state)
{
    std::vector<ZibKx_NodeId> a(kNodes), b(kNodes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kNodes * sizeof(ZibKx_NodeId));
        std::memcpy(a.data(), b.data(), kNodes * sizeof(ZibKx_NodeId));
        benchmark::DoNotOptimize(a.data());
    }
}
BENCHMARK(NodeIds_Memcpy);

void NodeIds_ToCAndBack(benchmark::State& state)
{
    platform();
    KxNodeIdsClass array(kNodes);
    AllocationCounter counter;
    for (auto _ : state) {
        ZibKx_NodeId* c = nullptr;
        array.privatePart()->copyTo(&c);
        ZibKx_Int32 count = kNodes;
        array.privatePart()->takeFrom(&count, &c);
        benchmark::DoNotOptimize(array.privatePart());
    }
    counter.report(state);
}
BENCHMARK(NodeIds_ToCAndBack);

// The same with every element held by a script (a wrapper sharing its
// data): nothing can be taken in place; each element is let go and made
// anew from the kept C values when it is next asked for (here by the reads
// outside the time).
void NodeIds_ToCAndBackShared(benchmark::State& state)
{
    platform();
    KxNodeIdsClass array(kNodes);
    std::vector<std::unique_ptr<KxNodeIdClass>> held;
    for (auto _ : state) {
        state.PauseTiming();
        held.clear();
        for (int i = 0; i < kNodes; ++i)
            held.emplace_back(array.at(i));
        const long before = g_allocations.load();
        state.ResumeTiming();
        ZibKx_NodeId* c = nullptr;
        array.privatePart()->copyTo(&c);
        ZibKx_Int32 count = kNodes;
        array.privatePart()->takeFrom(&count, &c);
        benchmark::DoNotOptimize(array.privatePart());
        state.PauseTiming();
        state.counters["allocs_per_iter"] = double(g_allocations.load() - before);
        state.ResumeTiming();
    }
}
BENCHMARK(NodeIds_ToCAndBackShared);

} // namespace

BENCHMARK_MAIN();
