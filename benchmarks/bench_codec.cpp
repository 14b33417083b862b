// Speed of the binary encoder and decoder against memcpy of the same bytes:
// a ReadResponse of 10,000 Double DataValues and a Double array of 1,000,000
// elements. Decoding is timed with the free of what it made, as a user of
// the stack pays both.
// Goals (compare with lines of the same run):
//   ReadResponse encode and decode (with free) <= 1.5x *_MemcpyStructs;
//   Double array encode and decode (with free) <= 1.2x its *_Memcpy.
// *_MemcpyStructs copies the response's 10,000 in-memory DataValues (56
// bytes each): reading or writing them is the floor under both directions,
// which the wire bytes (*_Memcpy) are not. The ReadResponse lines are the
// median of five repetitions, which a busy neighbour moves less.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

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

        values.resize(kValues);
        for (int i = 0; i < kValues; ++i) {
            memset(&values[i], 0, sizeof(ZibKx_DataValue));
            values[i].Value.Datatype = ZibKx_BuiltInType_Double;
            values[i].Value.Value.Double = i * 0.5;
        }
        ZibKx_ReadResponse_Initialize(&response);
        response.NoOfResults = kValues;
        response.Results = values.data();

        doubles.resize(kDoubles);
        for (int i = 0; i < kDoubles; ++i) {
            doubles[i] = i * 0.25;
        }
        responseBytes =
            Encode([&](ZibKx_Encoder* e) { return e->WriteMessage(e, &response, &ZibKx_ReadResponse_EncodeableType); });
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
    std::vector<ZibKx_DataValue> values;
    ZibKx_ReadResponse response{};
    std::vector<double> doubles;
    std::vector<uint8_t> responseBytes;
    std::vector<uint8_t> arrayBytes;
};

Codec& Shared()
{
    static Codec codec;
    return codec;
}

void MemcpyOf(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> target(bytes.size());
    for (auto _ : state) {
        memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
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

void BM_ReadResponse_Memcpy(benchmark::State& state)
{
    MemcpyOf(state, Shared().responseBytes);
}

void BM_ReadResponse_Encode(benchmark::State& state)
{
    Codec& c = Shared();
    EncodeInto(state, c.responseBytes.size(),
               [&](ZibKx_Encoder* e) { return e->WriteMessage(e, &c.response, &ZibKx_ReadResponse_EncodeableType); });
}

void BM_ReadResponse_Decode(benchmark::State& state)
{
    DecodeFrom(state, Shared().responseBytes, [&](ZibKx_Decoder* d) {
        ZibKx_EncodeableType* type = &ZibKx_ReadResponse_EncodeableType;
        void* message = nullptr;
        ZibKx_StatusCode status = d->ReadMessage(d, &type, &message);
        ZibKx_EncodeableObject_Delete(type, &message);
        return status;
    });
}

void BM_ReadResponse_MemcpyStructs(benchmark::State& state)
{
    const std::vector<ZibKx_DataValue>& values = Shared().values;
    std::vector<ZibKx_DataValue> target(values.size());
    for (auto _ : state) {
        memcpy(target.data(), values.data(), values.size() * sizeof(ZibKx_DataValue));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(values.size() * sizeof(ZibKx_DataValue)));
}

void BM_DoubleArray_Memcpy(benchmark::State& state)
{
    MemcpyOf(state, Shared().arrayBytes);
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

BENCHMARK(BM_ReadResponse_Memcpy)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadResponse_MemcpyStructs)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadResponse_Encode)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadResponse_Decode)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DoubleArray_Memcpy);
BENCHMARK(BM_DoubleArray_Encode);
BENCHMARK(BM_DoubleArray_Decode);

} // namespace

BENCHMARK_MAIN();
