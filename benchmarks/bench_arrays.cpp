// Speed of the script arrays' conversions against memcpy of the same bytes:
// a KxInt32s of 1,000,000 elements to the stack's C array and back, and a
// KxNodeIds of 10,000 numeric node ids the same way. Goal: the plain array
// within 10x of memcpy (one copying pass, no allocation per element); the
// wrapper array is reported for comparison (compare the *_Memcpy lines of
// the same run).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "kxarrays_generated.h"
#include "kxnodeid.h"

extern "C" {
#include "zibkx_platform.h"
}

namespace {

constexpr int kInts = 1000000;
constexpr int kNodes = 10000;

struct Platform {
    Platform()
    {
        ZibKx_P_CallTable* table = nullptr;
        if (ZibKx_ProxyStub_g_PlatformLayerCalltable == nullptr && ZibKx_P_Initialize(&table) == ZibKx_Good)
            ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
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
    for (auto _ : state) {
        ZibKx_Int32* c = nullptr;
        array.privatePart()->copyTo(&c);
        ZibKx_Int32 count = kInts;
        array.privatePart()->takeFrom(&count, &c);
        benchmark::DoNotOptimize(array.privatePart());
    }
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
    for (auto _ : state) {
        ZibKx_NodeId* c = nullptr;
        array.privatePart()->copyTo(&c);
        ZibKx_Int32 count = kNodes;
        array.privatePart()->takeFrom(&count, &c);
        benchmark::DoNotOptimize(array.privatePart());
    }
}
BENCHMARK(NodeIds_ToCAndBack);

} // namespace

BENCHMARK_MAIN();
