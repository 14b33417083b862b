// Speed of the binary encoder and decoder on the shapes of DataValues
// servers send, at 10 to 100,000 values, and on a large Double array.
//
// Each shape is a ReadResponse whose DataValues are built by one row of the
// table `g_rows` below:
//   Boolean .. StatusCode  Good values of each fixed-size type, nothing else
//                          (Plain is the Doubles);
//   Uncertain              Doubles, all Uncertain;
//   Alternating            Doubles, every second one Uncertain;
//   Bad                    a Bad status and no value;
//   SourceStamped          Doubles with a source timestamp;
//   Stamped                Doubles with source and server timestamps (what
//                          servers send with almost every value);
//   Picoseconds            the same with both picosecond counts;
//   ShortStrings           Strings of 1 to 8 bytes;
//   LongStrings            Strings of 1 to 4 KB (10,000 of them make a
//                          message of about 25 MB);
//   Changing               every layout of fixed-size values, each value's
//                          type, status, timestamps and picoseconds drawn
//                          at random;
//   Mix                    40 % Int32, 37 % Double, 20 % String, 3 % Bad (no
//                          value), 3 % of the values Uncertain, every
//                          timestamp different;
//   DoubleArrays           a Variant holding Double[4] in each DataValue;
//   DataValueArrays        a Variant holding DataValue[3] in each.
// Every shape and size is measured against a memcpy of its own structs
// (<Shape>/<N>/Memcpy: its 56-byte DataValues, not the texts or elements
// they point to). Reading or writing them is the floor under both
// directions, which the wire bytes are not. Decoding is timed with the free
// of what it made, as a user of the stack pays both.
// Each line is the median of five repetitions unless the command line sets
// --benchmark_repetitions; the ratios are printed last.
// Goals (ratios against the same run's Memcpy, at 10,000 values):
//   Plain and Stamped: encode <= 1.5x; decode (with free) <= 1.2x
//   Plain_FillAndWalk;
//   Alternating no slower than Uncertain, in both directions;
//   Mix: encode <= 6x, decode (with free) <= 12x.
// Every shape and size, against the stack of an earlier commit built beside
// this one, is what codec_side_by_side.py measures: it builds this program
// against both, so it uses only the stack's public calls.
// Double array of 1,000,000 elements: encode and decode (with free)
// <= 1.2x its DoubleArray_Memcpy of the wire bytes.
// Plain_FillAndWalk, for information, is what any decoder and free of the
// plain shape pay at the least: each DataValue stored with four stores
// from its record, the clear's read of each value's type, and the free.
// Stamped_Gather, for information, copies each stamped value's head, value
// and timestamps to a 26-byte record with no test at all: what an encoder
// of that shape pays at the least.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <deque>
#include <memory>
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

constexpr int kFloorValues = 10000;
constexpr int kDoubles = 1000000;
constexpr ZibKx_StatusCode kUncertain = 0x40000000u;
constexpr ZibKx_StatusCode kBad = 0x80340000u;
// 2026-12-13 in 100-ns intervals since 1601.
constexpr ZibKx_UInt64 kNow = 134101728000000000ull;

ZibKx_DateTime Stamp(ZibKx_UInt64 ticks)
{
    return ZibKx_DateTime{(ZibKx_UInt32)ticks, (ZibKx_UInt32)(ticks >> 32)};
}

// A fixed pseudo-random sequence, so that every run, and every stack built
// from this source, sees the same values.
struct Lcg {
    ZibKx_UInt64 state = 0x2545F4914F6CDD1Dull;
    unsigned next(unsigned bound)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (unsigned)((state >> 33) % bound);
    }
};

// What a shape's values point to: their texts and the elements of their
// arrays, held here so that the values themselves own nothing. Neither
// container moves what it holds as it grows.
struct Pool {
    std::deque<std::string> texts;
    std::deque<std::vector<ZibKx_Double>> doubles;
    std::deque<std::vector<ZibKx_DataValue>> dataValues;

    void Text(ZibKx_String& target, std::string text)
    {
        texts.push_back(std::move(text));
        ZibKx_String_AttachReadOnly(&target, texts.back().c_str());
    }
};

using Fill = void (*)(ZibKx_DataValue& d, int i, Lcg& random, Pool& pool);

// A Good value of `type`, from the value's index.
void SetScalar(ZibKx_DataValue& d, ZibKx_Byte type, int i)
{
    d.Value.Datatype = type;
    const ZibKx_UInt64 bits = (ZibKx_UInt64)(i + 1) * 0x9E3779B97F4A7C15ull;
    switch (type) {
    case ZibKx_BuiltInType_Boolean: d.Value.Value.Boolean = (ZibKx_Boolean)(i & 1); break;
    case ZibKx_BuiltInType_Float: d.Value.Value.Float = (ZibKx_Float)i * 0.5f; break;
    case ZibKx_BuiltInType_Double: d.Value.Value.Double = i * 0.5; break;
    case ZibKx_BuiltInType_DateTime: d.Value.Value.DateTime = Stamp(kNow + (ZibKx_UInt64)i * 10000); break;
    case ZibKx_BuiltInType_StatusCode: d.Value.Value.StatusCode = (ZibKx_StatusCode)(i % 3) << 30; break;
    default: d.Value.Value.UInt64 = bits; break; // each type keeps its own width of it
    }
}

template <ZibKx_Byte type>
void Scalar(ZibKx_DataValue& d, int i, Lcg&, Pool&)
{
    SetScalar(d, type, i);
}

void Plain(ZibKx_DataValue& d, int i, Lcg&, Pool&)
{
    SetScalar(d, ZibKx_BuiltInType_Double, i);
}

void Uncertain(ZibKx_DataValue& d, int i, Lcg&, Pool&)
{
    SetScalar(d, ZibKx_BuiltInType_Double, i);
    d.StatusCode = kUncertain;
}

void Alternating(ZibKx_DataValue& d, int i, Lcg&, Pool&)
{
    SetScalar(d, ZibKx_BuiltInType_Double, i);
    d.StatusCode = i % 2 ? kUncertain : 0;
}

void Bad(ZibKx_DataValue& d, int, Lcg&, Pool&)
{
    d.StatusCode = kBad;
}

void SourceStamped(ZibKx_DataValue& d, int i, Lcg&, Pool&)
{
    SetScalar(d, ZibKx_BuiltInType_Double, i);
    d.SourceTimestamp = Stamp(kNow + (ZibKx_UInt64)i * 10000);
}

void Stamped(ZibKx_DataValue& d, int i, Lcg& random, Pool& pool)
{
    SourceStamped(d, i, random, pool);
    d.ServerTimestamp = Stamp(kNow + (ZibKx_UInt64)i * 10000 + 1234);
}

void Picoseconds(ZibKx_DataValue& d, int i, Lcg& random, Pool& pool)
{
    Stamped(d, i, random, pool);
    d.SourcePicoseconds = (ZibKx_UInt16)(1 + i % 9999);
    d.ServerPicoseconds = (ZibKx_UInt16)(1 + (i * 7) % 9999);
}

std::string RandomText(Lcg& random, unsigned length)
{
    std::string text(length, ' ');
    for (char& c : text) {
        c = (char)('a' + random.next(26));
    }
    return text;
}

void ShortStrings(ZibKx_DataValue& d, int, Lcg& random, Pool& pool)
{
    d.Value.Datatype = ZibKx_BuiltInType_String;
    pool.Text(d.Value.Value.String, RandomText(random, 1 + random.next(8)));
}

void LongStrings(ZibKx_DataValue& d, int, Lcg& random, Pool& pool)
{
    d.Value.Datatype = ZibKx_BuiltInType_String;
    pool.Text(d.Value.Value.String, RandomText(random, 1024 + random.next(3073)));
}

void Changing(ZibKx_DataValue& d, int i, Lcg& random, Pool&)
{
    static const ZibKx_Byte kTypes[] = {
        ZibKx_BuiltInType_Boolean,    ZibKx_BuiltInType_SByte, ZibKx_BuiltInType_Byte,   ZibKx_BuiltInType_Int16,
        ZibKx_BuiltInType_UInt16,     ZibKx_BuiltInType_Int32, ZibKx_BuiltInType_UInt32, ZibKx_BuiltInType_Int64,
        ZibKx_BuiltInType_UInt64,     ZibKx_BuiltInType_Float, ZibKx_BuiltInType_Double, ZibKx_BuiltInType_DateTime,
        ZibKx_BuiltInType_StatusCode,
    };
    const unsigned kind = random.next(std::size(kTypes) + 1);
    if (kind < std::size(kTypes)) {
        SetScalar(d, kTypes[kind], i);
    }
    const unsigned fields = random.next(64);
    d.StatusCode = fields & 1 ? kUncertain : 0;
    d.SourceTimestamp = Stamp(fields & 2 ? kNow + (ZibKx_UInt64)i * 10000 : 0);
    d.ServerTimestamp = Stamp(fields & 4 ? kNow + (ZibKx_UInt64)i * 10000 + 1234 : 0);
    // Picoseconds in one value of eight.
    if ((fields & 0x38) == 0x38) {
        d.SourcePicoseconds = (ZibKx_UInt16)(fields & 2 ? 1 + i % 9999 : 0);
        d.ServerPicoseconds = (ZibKx_UInt16)(fields & 4 ? 1 + i % 9999 : 0);
    }
}

void Mix(ZibKx_DataValue& d, int i, Lcg& random, Pool& pool)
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
        pool.Text(d.Value.Value.String, "Pump " + std::to_string(random.next(1000)) + " running");
    }
    if (random.next(100) < 3) {
        d.StatusCode = kUncertain;
    }
}

void DoubleArrays(ZibKx_DataValue& d, int i, Lcg&, Pool& pool)
{
    std::vector<ZibKx_Double>& elements = pool.doubles.emplace_back(4);
    for (int k = 0; k < 4; ++k) {
        elements[k] = i + k * 0.25;
    }
    d.Value.Datatype = ZibKx_BuiltInType_Double;
    d.Value.ArrayType = ZibKx_VariantArrayType_Array;
    d.Value.Value.Array.Length = 4;
    d.Value.Value.Array.Value.DoubleArray = elements.data();
}

void DataValueArrays(ZibKx_DataValue& d, int i, Lcg& random, Pool& pool)
{
    std::vector<ZibKx_DataValue>& elements = pool.dataValues.emplace_back(3);
    for (int k = 0; k < 3; ++k) {
        ZibKx_DataValue_Initialize(&elements[k]);
        Plain(elements[k], i * 3 + k, random, pool);
    }
    d.Value.Datatype = ZibKx_BuiltInType_DataValue;
    d.Value.ArrayType = ZibKx_VariantArrayType_Array;
    d.Value.Value.Array.Length = 3;
    d.Value.Value.Array.Value.DataValueArray = elements.data();
}

// One shape: its name, its values and the numbers of values it is measured
// at.
struct Row {
    const char* name;
    Fill fill;
    std::vector<int> sizes;
};

const std::vector<int> kSizes = {10, 100, 1000, 10000, 100000};

const Row g_rows[] = {
    {"Boolean", Scalar<ZibKx_BuiltInType_Boolean>, kSizes},
    {"SByte", Scalar<ZibKx_BuiltInType_SByte>, kSizes},
    {"Byte", Scalar<ZibKx_BuiltInType_Byte>, kSizes},
    {"Int16", Scalar<ZibKx_BuiltInType_Int16>, kSizes},
    {"UInt16", Scalar<ZibKx_BuiltInType_UInt16>, kSizes},
    {"Int32", Scalar<ZibKx_BuiltInType_Int32>, kSizes},
    {"UInt32", Scalar<ZibKx_BuiltInType_UInt32>, kSizes},
    {"Int64", Scalar<ZibKx_BuiltInType_Int64>, kSizes},
    {"UInt64", Scalar<ZibKx_BuiltInType_UInt64>, kSizes},
    {"Float", Scalar<ZibKx_BuiltInType_Float>, kSizes},
    {"Plain", Plain, kSizes},
    {"DateTime", Scalar<ZibKx_BuiltInType_DateTime>, kSizes},
    {"StatusCode", Scalar<ZibKx_BuiltInType_StatusCode>, kSizes},
    {"Uncertain", Uncertain, kSizes},
    {"Alternating", Alternating, kSizes},
    {"Bad", Bad, kSizes},
    {"SourceStamped", SourceStamped, kSizes},
    {"Stamped", Stamped, kSizes},
    {"Picoseconds", Picoseconds, kSizes},
    // Beyond about 18,700 values the short Strings once fell off a cliff.
    {"ShortStrings", ShortStrings, {10, 100, 1000, 10000, 20000, 100000}},
    // 10,000 is near the largest message a peer accepts.
    {"LongStrings", LongStrings, {10, 100, 1000, 10000}},
    {"Changing", Changing, kSizes},
    {"Mix", Mix, kSizes},
    {"DoubleArrays", DoubleArrays, kSizes},
    {"DataValueArrays", DataValueArrays, kSizes},
};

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
};

Codec& Shared()
{
    static Codec codec;
    return codec;
}

// Where a shape is encoded to: one stream kept for all the runs of its
// benchmarks, as a sender writes into buffers it has written before. On
// this host the first two writes to each fresh page cost several
// microseconds (faults in the guest, then in the host), which a single
// timed iteration of a large message would otherwise mostly measure.
struct Output {
    ZibKx_Stream* stream = nullptr;
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { ZibKx_MemoryStream_Delete(&stream); }
};

struct Shape {
    const Row* row = nullptr;
    int count = 0;
    std::vector<ZibKx_DataValue> values;
    Pool pool;
    ZibKx_ReadResponse response{};
    std::vector<uint8_t> bytes;
    mutable Output output; // written by the encode benchmark
};

// The shape of `row` at `count` values, made when first asked for. Only the
// last one asked for is kept: a benchmark's repetitions run one after the
// other, and the largest shapes take tens of megabytes.
const Shape& ShapeOf(const Row& row, int count)
{
    static std::unique_ptr<Shape> kept;
    if (kept && kept->row == &row && kept->count == count) {
        return *kept;
    }
    Codec& codec = Shared(); // first: the Strings are set through the platform layer
    kept.reset();
    kept = std::make_unique<Shape>();
    Shape& shape = *kept;
    shape.row = &row;
    shape.count = count;
    shape.values.resize(count);
    Lcg random;
    for (int i = 0; i < count; ++i) {
        ZibKx_DataValue_Initialize(&shape.values[i]);
        row.fill(shape.values[i], i, random, shape.pool);
    }
    ZibKx_ReadResponse_Initialize(&shape.response);
    shape.response.NoOfResults = count;
    shape.response.Results = shape.values.data();
    shape.bytes = codec.Encode(
        [&](ZibKx_Encoder* e) { return e->WriteMessage(e, &shape.response, &ZibKx_ReadResponse_EncodeableType); });
    return shape;
}

template <typename F>
void EncodeInto(benchmark::State& state, Output& output, size_t expected, F write)
{
    Codec& c = Shared();
    auto encode = [&]() {
        ZibKx_MemoryStream_Reset(output.stream);
        ZibKx_Encoder* handle = nullptr;
        c.encoder->Open(c.encoder, output.stream, &c.context, &handle);
        const ZibKx_StatusCode status = write(handle);
        ZibKx_Encoder_Close(c.encoder, &handle);
        return status;
    };
    if (output.stream == nullptr) {
        ZibKx_MemoryStream_CreateOutput((ZibKx_UInt32)expected, &output.stream);
        encode();
        encode();
    }
    for (auto _ : state) {
        if (ZibKx_IsBad(encode())) {
            state.SkipWithError("encoding failed");
        }
    }
    const ZibKx_Byte* data = nullptr;
    ZibKx_UInt32 length = 0;
    ZibKx_MemoryStream_GetData(output.stream, &data, &length);
    if (length != expected) {
        state.SkipWithError("unexpected length");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)expected);
}

// Minor page faults of this process so far.
long MinorFaults()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Decodes `bytes` with `read` in each timed iteration. The message is
// decoded twice before the timing, as a receiver has decoded messages
// before: the first blocks of that size the allocator hands out are fresh
// pages (see Output), which one timed iteration of a large message would
// otherwise mostly measure.
template <typename F>
void DecodeFrom(benchmark::State& state, const std::vector<uint8_t>& bytes, F read)
{
    Codec& c = Shared();
    ZibKx_Stream* stream = nullptr;
    ZibKx_MemoryStream_CreateInput(bytes.data(), (ZibKx_UInt32)bytes.size(), &stream);
    auto decode = [&]() {
        stream->SetPosition(stream, 0);
        ZibKx_Decoder* handle = nullptr;
        c.decoder->Open(c.decoder, stream, &c.context, &handle);
        const ZibKx_StatusCode status = read(handle);
        ZibKx_Encoder_Close(c.decoder, &handle);
        return status;
    };
    decode();
    decode();
    const long faultsBefore = MinorFaults();
    for (auto _ : state) {
        if (ZibKx_IsBad(decode())) {
            state.SkipWithError("decoding failed");
        }
    }
    // Pages touched fresh a decode: what the allocator handed back to the
    // kernel between decodes and took again. A count that load moves little.
    state.counters["faults"] =
        benchmark::Counter((double)(MinorFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
    ZibKx_MemoryStream_Delete(&stream);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}

void MemcpyShape(benchmark::State& state, const Row& row, int count)
{
    const Shape& shape = ShapeOf(row, count);
    const size_t bytes = shape.values.size() * sizeof(ZibKx_DataValue);
    std::vector<ZibKx_DataValue> target(shape.values.size());
    for (auto _ : state) {
        memcpy(target.data(), shape.values.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void EncodeShape(benchmark::State& state, const Row& row, int count)
{
    const Shape& shape = ShapeOf(row, count);
    auto* response = const_cast<ZibKx_ReadResponse*>(&shape.response);
    EncodeInto(state, shape.output, shape.bytes.size(),
               [&](ZibKx_Encoder* e) { return e->WriteMessage(e, response, &ZibKx_ReadResponse_EncodeableType); });
}

void DecodeShape(benchmark::State& state, const Row& row, int count)
{
    const Shape& shape = ShapeOf(row, count);
    DecodeFrom(state, shape.bytes, [&](ZibKx_Decoder* d) {
        ZibKx_EncodeableType* type = &ZibKx_ReadResponse_EncodeableType;
        void* message = nullptr;
        ZibKx_StatusCode status = d->ReadMessage(d, &type, &message);
        ZibKx_EncodeableObject_Delete(type, &message);
        return status;
    });
}

const Row& RowNamed(const char* name)
{
    for (const Row& row : g_rows) {
        if (strcmp(row.name, name) == 0) {
            return row;
        }
    }
    std::abort();
}

void FillAndWalk(benchmark::State& state)
{
    const Shape& shape = ShapeOf(RowNamed("Plain"), kFloorValues);
    // The plain shape's records: mask, type byte, the Double.
    std::vector<uint8_t> records((size_t)kFloorValues * 10);
    for (int i = 0; i < kFloorValues; ++i) {
        records[(size_t)i * 10] = 0x01;
        records[(size_t)i * 10 + 1] = ZibKx_BuiltInType_Double;
        memcpy(&records[(size_t)i * 10 + 2], &shape.values[i].Value.Value.Double, 8);
    }
    const size_t bytes = (size_t)kFloorValues * sizeof(ZibKx_DataValue);
    for (auto _ : state) {
        auto* block = (ZibKx_Byte*)ZibKx_Memory_Alloc((ZibKx_UInt32)bytes);
        for (int i = 0; i < kFloorValues; ++i) {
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
        for (int i = 0; i < kFloorValues; ++i) {
            const ZibKx_Byte* v = block + (size_t)i * sizeof(ZibKx_DataValue);
            owns |= (unsigned)(v[0] ^ ZibKx_BuiltInType_Double) | v[1];
        }
        benchmark::DoNotOptimize(owns);
        ZibKx_Memory_Free(block);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void GatherStamped(benchmark::State& state)
{
    const Shape& shape = ShapeOf(RowNamed("Stamped"), kFloorValues);
    // Mask (both timestamps and a value), type byte, value, timestamps.
    std::vector<uint8_t> out((size_t)kFloorValues * 26 + 64);
    for (auto _ : state) {
        uint8_t* o = out.data();
        const ZibKx_Byte* b = (const ZibKx_Byte*)shape.values.data();
        for (int i = 0; i < kFloorValues; ++i, b += sizeof(ZibKx_DataValue)) {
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

struct DoubleArray {
    std::vector<double> values;
    std::vector<uint8_t> bytes;
};

const DoubleArray& Doubles()
{
    static const DoubleArray array = [] {
        DoubleArray a;
        a.values.resize(kDoubles);
        for (int i = 0; i < kDoubles; ++i) {
            a.values[i] = i * 0.25;
        }
        a.bytes = Shared().Encode(
            [&](ZibKx_Encoder* e) { return e->WriteDoubleArray(e, "Values", a.values.data(), kDoubles, nullptr); });
        return a;
    }();
    return array;
}

void BM_DoubleArray_Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Doubles().bytes;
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
    const DoubleArray& a = Doubles();
    auto* values = const_cast<double*>(a.values.data());
    static Output output;
    EncodeInto(state, output, a.bytes.size(),
               [&](ZibKx_Encoder* e) { return e->WriteDoubleArray(e, "Values", values, kDoubles, nullptr); });
}

void BM_DoubleArray_Decode(benchmark::State& state)
{
    DecodeFrom(state, Doubles().bytes, [&](ZibKx_Decoder* d) {
        ZibKx_Double* array = nullptr;
        ZibKx_Int32 count = 0;
        ZibKx_StatusCode status = d->ReadDoubleArray(d, "Values", &array, &count);
        ZibKx_Memory_Free(array);
        return status;
    });
}

BENCHMARK(BM_DoubleArray_Memcpy);
BENCHMARK(BM_DoubleArray_Encode);
BENCHMARK(BM_DoubleArray_Decode);

std::string CaseName(const Row& row, int count, const char* what)
{
    return std::string(row.name) + "/" + std::to_string(count) + "/" + what;
}

// The command line, with five repetitions reported as their aggregates
// unless it says otherwise.
std::vector<char*> WithDefaults(int argc, char** argv)
{
    static std::string repetitions = "--benchmark_repetitions=5";
    static std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args(argv, argv + argc);
    bool hasRepetitions = false;
    for (int i = 1; i < argc; ++i) {
        hasRepetitions = hasRepetitions || strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    }
    if (!hasRepetitions) {
        args.push_back(repetitions.data());
        args.push_back(aggregates.data());
    }
    return args;
}

} // namespace

int main(int argc, char** argv)
{
    for (const Row& row : g_rows) {
        for (int count : row.sizes) {
            const Row* r = &row;
            benchmark::RegisterBenchmark(CaseName(row, count, "Memcpy").c_str(),
                                         [r, count](benchmark::State& state) { MemcpyShape(state, *r, count); });
            benchmark::RegisterBenchmark(CaseName(row, count, "Encode").c_str(),
                                         [r, count](benchmark::State& state) { EncodeShape(state, *r, count); });
            benchmark::RegisterBenchmark(CaseName(row, count, "Decode").c_str(),
                                         [r, count](benchmark::State& state) { DecodeShape(state, *r, count); });
        }
    }
    benchmark::RegisterBenchmark("Plain_FillAndWalk", FillAndWalk);
    benchmark::RegisterBenchmark("Stamped_Gather", GatherStamped);
    std::vector<char*> args = WithDefaults(argc, argv);
    int count = (int)args.size();
    benchmark::Initialize(&count, args.data());
    kxbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto cpu = [&](const std::string& name) {
        auto found = reporter.cpu.find(name);
        return found != reporter.cpu.end() ? found->second : 0.0;
    };
    auto ratio = [&](const std::string& name, const std::string& base) {
        const double ours = cpu(name);
        const double floor = cpu(base);
        if (ours > 0 && floor > 0) {
            std::printf("%-28s / %-28s = %.2f\n", name.c_str(), base.c_str(), ours / floor);
        }
    };
    std::printf("\n%-16s %7s %14s %14s %10s %10s\n", "shape", "values", "encode/memcpy", "decode/memcpy", "encode ns",
                "decode ns");
    for (const Row& row : g_rows) {
        for (int n : row.sizes) {
            const double memcpy = cpu(CaseName(row, n, "Memcpy"));
            const double encode = cpu(CaseName(row, n, "Encode"));
            const double decode = cpu(CaseName(row, n, "Decode"));
            if (memcpy > 0 && encode > 0 && decode > 0) {
                // The last two a value: flat as the number of values grows.
                std::printf("%-16s %7d %14.2f %14.2f %10.2f %10.2f\n", row.name, n, encode / memcpy, decode / memcpy,
                            encode / n, decode / n);
            }
        }
    }
    std::printf("\n");
    const std::string at = "/" + std::to_string(kFloorValues) + "/";
    ratio("Plain_FillAndWalk", "Plain" + at + "Memcpy");
    ratio("Plain" + at + "Decode", "Plain_FillAndWalk");
    ratio("Stamped" + at + "Decode", "Plain_FillAndWalk");
    ratio("Stamped_Gather", "Stamped" + at + "Memcpy");
    ratio("Stamped" + at + "Encode", "Stamped_Gather");
    ratio("Alternating" + at + "Encode", "Uncertain" + at + "Encode");
    ratio("Alternating" + at + "Decode", "Uncertain" + at + "Decode");
    ratio("BM_DoubleArray_Encode", "BM_DoubleArray_Memcpy");
    ratio("BM_DoubleArray_Decode", "BM_DoubleArray_Memcpy");
    benchmark::Shutdown();
    return 0;
}
