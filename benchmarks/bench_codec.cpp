// Speed of the binary encoder and decoder on the record shapes servers send,
// and on a large Double array.
//
// Each shape is a ReadResponse of 10,000 DataValues:
//   Plain       Good Doubles, nothing else;
//   Stamped     Good Doubles with source and server timestamps (what servers
//               send with almost every value);
//   Alternating Doubles, every second one Uncertain;
//   Uncertain   Doubles, all Uncertain;
//   Mix         40 % Int32, 37 % Double, 20 % String, 3 % Bad (no value),
//               3 % of the values Uncertain, every timestamp different.
// Every shape is measured against a memcpy of its own in-memory DataValues
// (<Shape>_MemcpyStructs, 56 bytes each): reading or writing them is the
// floor under both directions, which the wire bytes are not. Decoding is
// timed with the free of what it made, as a user of the stack pays both.
// Each line is the median of five repetitions; the ratios are printed last.
// Goals (ratios against the same run's *_MemcpyStructs):
//   Plain and Stamped: encode and decode (with free) <= 1.5x;
//   Alternating no slower than Uncertain, in both directions;
//   Mix: encode <= 6x, decode (with free) <= 12x.
// Double array of 1,000,000 elements: encode and decode (with free)
// <= 1.2x its DoubleArray_Memcpy of the wire bytes.
// Plain_FillAndWalk, for information, is what any decoder and free of the
// plain shape pay at the least: each DataValue stored with four stores
// from its record, the clear's read of each value's type, and the free.
// Stamped_Gather, for information, copies each stamped value's head, value
// and timestamps to a 26-byte record with no test at all: what an encoder
// of that shape pays at the least.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "median_reporter.h"

extern "C" {
#include "zibkx_encoder.h"
#include "zibkx_knowntypes.h"
#include "zibkx_memorystream.h"
#include "zibkx_platform.h"
#include "zibkx_typeregistry.h"
#include "zibkx_types_generated.h"
}

namespace {

constexpr int kValues = 10000;
constexpr int kDoubles = 1000000;
constexpr ZibKx_StatusCode kUncertain = 0x40000000u;
constexpr ZibKx_StatusCode kBad = 0x80340000u;
// 2026-12-13 in 100-ns intervals since 1601.
constexpr ZibKx_UInt64 kNow = 134101728000000000ull;

ZibKx_DateTime Stamp(ZibKx_UInt64 ticks)
{
    return ZibKx_DateTime{(ZibKx_UInt32)ticks, (ZibKx_UInt32)(ticks >> 32)};
}

struct Shape {
    const char* name;
    std::vector<ZibKx_DataValue> values;
    ZibKx_ReadResponse response{};
    std::vector<uint8_t> bytes;
};

// The values of each shape; `i` is the value's index.
void FillPlain(ZibKx_DataValue& d, int i)
{
    d.Value.Datatype = ZibKx_BuiltInType_Double;
    d.Value.Value.Double = i * 0.5;
}

void FillStamped(ZibKx_DataValue& d, int i)
{
    FillPlain(d, i);
    d.SourceTimestamp = Stamp(kNow + (ZibKx_UInt64)i * 10000);
    d.ServerTimestamp = Stamp(kNow + (ZibKx_UInt64)i * 10000 + 1234);
}

void FillAlternating(ZibKx_DataValue& d, int i)
{
    FillPlain(d, i);
    d.StatusCode = i % 2 ? kUncertain : 0;
}

void FillUncertain(ZibKx_DataValue& d, int i)
{
    FillPlain(d, i);
    d.StatusCode = kUncertain;
}

// A fixed pseudo-random sequence, so that every run sees the same mix.
struct Lcg {
    ZibKx_UInt64 state = 0x2545F4914F6CDD1Dull;
    unsigned next(unsigned bound)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (unsigned)((state >> 33) % bound);
    }
};

void FillMix(ZibKx_DataValue& d, int i, Lcg& random)
{
    const unsigned kind = random.next(100);
    d.SourceTimestamp = Stamp(kNow + (ZibKx_UInt64)i * 10000 + random.next(10000));
    d.ServerTimestamp = Stamp(kNow + (ZibKx_UInt64)i * 10000 + 10000 + random.next(10000));
    if (kind < 3) {
        d.StatusCode = kBad;
        d.SourceTimestamp = ZibKx_DateTime{0, 0};
        return;
    }
    if (kind < 43) {
        d.Value.Datatype = ZibKx_BuiltInType_Int32;
        d.Value.Value.Int32 = (ZibKx_Int32)random.next(100000) - 50000;
    } else if (kind < 80) {
        d.Value.Datatype = ZibKx_BuiltInType_Double;
        d.Value.Value.Double = random.next(1000000) / 16.0;
    } else {
        d.Value.Datatype = ZibKx_BuiltInType_String;
        const std::string text = "Pump " + std::to_string(random.next(1000)) + " running";
        ZibKx_String_CopyFromCString(&d.Value.Value.String, text.c_str());
    }
    if (random.next(100) < 3) {
        d.StatusCode = kUncertain;
    }
}

struct Codec {
    Codec()
    {
        ZibKx_P_CallTable* table = nullptr;
        if (ZibKx_ProxyStub_g_PlatformLayerCalltable == nullptr && ZibKx_P_Initialize(&table) == ZibKx_Good) {
            ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
        }
        ZibKx_EncodeableTypeTable_Create(&types);
        ZibKx_EncodeableTypeTable_AddTypes(&types, ZibKx_KnownTypes);
        memset(&context, 0, sizeof(context));
        context.KnownTypes = &types;
        ZibKx_BinaryEncoder_Create(&encoder);
        ZibKx_BinaryDecoder_Create(&decoder);

        Lcg random;
        shapes.reserve(5);
        const std::pair<const char*, std::function<void(ZibKx_DataValue&, int)>> fills[] = {
            {"Plain", FillPlain},
            {"Stamped", FillStamped},
            {"Alternating", FillAlternating},
            {"Uncertain", FillUncertain},
            {"Mix", [&](ZibKx_DataValue& d, int i) { FillMix(d, i, random); }},
        };
        for (const auto& [name, fill] : fills) {
            Shape& shape = shapes.emplace_back();
            shape.name = name;
            shape.values.resize(kValues);
            for (int i = 0; i < kValues; ++i) {
                ZibKx_DataValue_Initialize(&shape.values[i]);
                fill(shape.values[i], i);
            }
        }
        for (Shape& shape : shapes) {
            ZibKx_ReadResponse_Initialize(&shape.response);
            shape.response.NoOfResults = kValues;
            shape.response.Results = shape.values.data();
            shape.bytes = Encode([&](ZibKx_Encoder* e) {
                return e->WriteMessage(e, &shape.response, &ZibKx_ReadResponse_EncodeableType);
            });
        }

        doubles.resize(kDoubles);
        for (int i = 0; i < kDoubles; ++i) {
            doubles[i] = i * 0.25;
        }
        arrayBytes = Encode(
            [&](ZibKx_Encoder* e) { return e->WriteDoubleArray(e, "Values", doubles.data(), kDoubles, nullptr); });
    }

    template <typename F>
    std::vector<uint8_t> Encode(F write)
    {
        ZibKx_Stream* stream = nullptr;
        ZibKx_Encoder* handle = nullptr;
        ZibKx_MemoryStream_CreateOutput(1 << 20, &stream);
        encoder->Open(encoder, stream, &context, &handle);
        write(handle);
        const ZibKx_Byte* data = nullptr;
        ZibKx_UInt32 length = 0;
        ZibKx_MemoryStream_GetData(stream, &data, &length);
        std::vector<uint8_t> bytes(data, data + length);
        ZibKx_Encoder_Close(encoder, &handle);
        ZibKx_MemoryStream_Delete(&stream);
        return bytes;
    }

    ZibKx_EncodeableTypeTable types{};
    ZibKx_MessageContext context{};
    ZibKx_Encoder* encoder = nullptr;
    ZibKx_Decoder* decoder = nullptr;
    std::vector<Shape> shapes;
    std::vector<double> doubles;
    std::vector<uint8_t> arrayBytes;
};

Codec& Shared()
{
    static Codec codec;
    return codec;
}

template <typename F>
void EncodeInto(benchmark::State& state, size_t expected, F write)
{
    Codec& c = Shared();
    ZibKx_Stream* stream = nullptr;
    ZibKx_MemoryStream_CreateOutput((ZibKx_UInt32)expected, &stream);
    for (auto _ : state) {
        ZibKx_MemoryStream_Reset(stream);
        ZibKx_Encoder* handle = nullptr;
        c.encoder->Open(c.encoder, stream, &c.context, &handle);
        if (ZibKx_IsBad(write(handle))) {
            state.SkipWithError("encoding failed");
        }
        ZibKx_Encoder_Close(c.encoder, &handle);
    }
    const ZibKx_Byte* data = nullptr;
    ZibKx_UInt32 length = 0;
    ZibKx_MemoryStream_GetData(stream, &data, &length);
    if (length != expected) {
        state.SkipWithError("unexpected length");
    }
    ZibKx_MemoryStream_Delete(&stream);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)expected);
}

template <typename F>
void DecodeFrom(benchmark::State& state, const std::vector<uint8_t>& bytes, F read)
{
    Codec& c = Shared();
    ZibKx_Stream* stream = nullptr;
    ZibKx_MemoryStream_CreateInput(bytes.data(), (ZibKx_UInt32)bytes.size(), &stream);
    for (auto _ : state) {
        stream->SetPosition(stream, 0);
        ZibKx_Decoder* handle = nullptr;
        c.decoder->Open(c.decoder, stream, &c.context, &handle);
        if (ZibKx_IsBad(read(handle))) {
            state.SkipWithError("decoding failed");
        }
        ZibKx_Encoder_Close(c.decoder, &handle);
    }
    ZibKx_MemoryStream_Delete(&stream);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}

void MemcpyStructs(benchmark::State& state, const Shape& shape)
{
    std::vector<ZibKx_DataValue> target(shape.values.size());
    const size_t bytes = shape.values.size() * sizeof(ZibKx_DataValue);
    for (auto _ : state) {
        memcpy(target.data(), shape.values.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void FillAndWalk(benchmark::State& state, const Shape& shape)
{
    // The plain shape's records: mask, type byte, the Double.
    std::vector<uint8_t> records((size_t)kValues * 10);
    for (int i = 0; i < kValues; ++i) {
        records[(size_t)i * 10] = 0x01;
        records[(size_t)i * 10 + 1] = ZibKx_BuiltInType_Double;
        memcpy(&records[(size_t)i * 10 + 2], &shape.values[i].Value.Value.Double, 8);
    }
    const size_t bytes = (size_t)kValues * sizeof(ZibKx_DataValue);
    for (auto _ : state) {
        auto* block = (ZibKx_Byte*)ZibKx_Memory_Alloc((ZibKx_UInt32)bytes);
        for (int i = 0; i < kValues; ++i) {
            ZibKx_Byte* o = block + (size_t)i * sizeof(ZibKx_DataValue);
            const uint8_t* in = &records[(size_t)i * 10];
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128((__m128i*)(void*)o,
                             _mm_unpacklo_epi64(_mm_cvtsi32_si128(in[1]),
                                                _mm_loadl_epi64((const __m128i*)(const void*)(in + 2))));
            _mm_storeu_si128((__m128i*)(void*)(o + 16), zero);
            _mm_storeu_si128((__m128i*)(void*)(o + 32), zero);
            _mm_storel_epi64((__m128i*)(void*)(o + 48), zero);
#else
            memset(o, 0, sizeof(ZibKx_DataValue));
            o[0] = in[1];
            memcpy(o + 8, in + 2, 8);
#endif
        }
        unsigned owns = 0;
        for (int i = 0; i < kValues; ++i) {
            const ZibKx_Byte* v = block + (size_t)i * sizeof(ZibKx_DataValue);
            owns |= (unsigned)(v[0] ^ ZibKx_BuiltInType_Double) | v[1];
        }
        benchmark::DoNotOptimize(owns);
        ZibKx_Memory_Free(block);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void GatherStamped(benchmark::State& state, const Shape& shape)
{
    // Mask (both timestamps and a value), type byte, value, timestamps.
    std::vector<uint8_t> out((size_t)kValues * 26 + 64);
    for (auto _ : state) {
        uint8_t* o = out.data();
        const ZibKx_Byte* b = (const ZibKx_Byte*)shape.values.data();
        for (int i = 0; i < kValues; ++i, b += sizeof(ZibKx_DataValue)) {
            const ZibKx_UInt16 head = 0x0D | (ZibKx_UInt16)(b[0] << 8);
            memcpy(o, &head, 2);
            memcpy(o + 2, b + 8, 8);
            memcpy(o + 10, b + 36, 16);
            o += 26;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void EncodeShape(benchmark::State& state, Shape& shape)
{
    EncodeInto(state, shape.bytes.size(), [&](ZibKx_Encoder* e) {
        return e->WriteMessage(e, &shape.response, &ZibKx_ReadResponse_EncodeableType);
    });
}

void DecodeShape(benchmark::State& state, const Shape& shape)
{
    DecodeFrom(state, shape.bytes, [&](ZibKx_Decoder* d) {
        ZibKx_EncodeableType* type = &ZibKx_ReadResponse_EncodeableType;
        void* message = nullptr;
        ZibKx_StatusCode status = d->ReadMessage(d, &type, &message);
        ZibKx_EncodeableObject_Delete(type, &message);
        return status;
    });
}

void BM_DoubleArray_Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Shared().arrayBytes;
    std::vector<uint8_t> target(bytes.size());
    for (auto _ : state) {
        memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}

void BM_DoubleArray_Encode(benchmark::State& state)
{
    Codec& c = Shared();
    EncodeInto(state, c.arrayBytes.size(),
               [&](ZibKx_Encoder* e) { return e->WriteDoubleArray(e, "Values", c.doubles.data(), kDoubles, nullptr); });
}

void BM_DoubleArray_Decode(benchmark::State& state)
{
    DecodeFrom(state, Shared().arrayBytes, [&](ZibKx_Decoder* d) {
        ZibKx_Double* array = nullptr;
        ZibKx_Int32 count = 0;
        ZibKx_StatusCode status = d->ReadDoubleArray(d, "Values", &array, &count);
        ZibKx_Memory_Free(array);
        return status;
    });
}

BENCHMARK(BM_DoubleArray_Memcpy)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DoubleArray_Encode)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DoubleArray_Decode)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    for (Shape& shape : Shared().shapes) {
        const std::string name = shape.name;
        benchmark::RegisterBenchmark((name + "_MemcpyStructs").c_str(),
                                     [&shape](benchmark::State& state) { MemcpyStructs(state, shape); })
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((name + "_Encode").c_str(),
                                     [&shape](benchmark::State& state) { EncodeShape(state, shape); })
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((name + "_Decode").c_str(),
                                     [&shape](benchmark::State& state) { DecodeShape(state, shape); })
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
        if (name == "Stamped") {
            benchmark::RegisterBenchmark("Stamped_Gather",
                                         [&shape](benchmark::State& state) { GatherStamped(state, shape); })
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
        }
        if (name == "Plain") {
            benchmark::RegisterBenchmark("Plain_FillAndWalk",
                                         [&shape](benchmark::State& state) { FillAndWalk(state, shape); })
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
        }
    }
    benchmark::Initialize(&argc, argv);
    kxbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const std::string& name, const std::string& base) {
        const double ours = reporter.cpu[name];
        const double floor = reporter.cpu[base];
        if (ours > 0 && floor > 0) {
            std::printf("%-20s / %-24s = %.2f\n", name.c_str(), base.c_str(), ours / floor);
        }
    };
    for (const Shape& shape : Shared().shapes) {
        const std::string name = shape.name;
        ratio(name + "_Encode", name + "_MemcpyStructs");
        ratio(name + "_Decode", name + "_MemcpyStructs");
    }
    ratio("Plain_FillAndWalk", "Plain_MemcpyStructs");
    ratio("Stamped_Gather", "Stamped_MemcpyStructs");
    ratio("Alternating_Encode", "Uncertain_Encode");
    ratio("Alternating_Decode", "Uncertain_Decode");
    ratio("BM_DoubleArray_Encode", "BM_DoubleArray_Memcpy");
    ratio("BM_DoubleArray_Decode", "BM_DoubleArray_Memcpy");
    benchmark::Shutdown();
    return 0;
}
