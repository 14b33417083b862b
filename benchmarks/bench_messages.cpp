// Speed of the message wrappers' C conversions against the binary codec on
// the same message in the same run: takeFrom of a ReadResponse with 10,000
// Double DataValues into a response wrapper against decoding that response,
// and copyTo of a ReadRequest with 10,000 ReadValueIds against encoding that
// request. The ratios (TakeFrom / Decode, CopyTo / Encode) set the goal of
// the wrapper family; freeing what a step leaves behind is kept out of every
// time, as in bench_codec. Each line is the median of five repetitions.
//
// A response is taken over in two ways: into one wrapper used again and
// again with the same number of results (TakeFrom), and into a new wrapper
// for every response (TakeFromFresh), as the script library's services do
// for each call. TakeFromFreshReadEach then also asks the array for every
// result once, as a script that looks at all of them does.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "kxstructures_generated.h"

extern "C" {
#include "zibkx_encoder.h"
#include "zibkx_knowntypes.h"
#include "zibkx_memorystream.h"
#include "zibkx_platform.h"
#include "zibkx_typeregistry.h"
#include "zibkx_types_generated.h"
}

namespace {

constexpr int kElements = 10000;

struct Messages {
    Messages()
    {
        ZibKx_P_CallTable* table = nullptr;
        if (ZibKx_ProxyStub_g_PlatformLayerCalltable == nullptr && ZibKx_P_Initialize(&table) == ZibKx_Good)
            ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
        ZibKx_EncodeableTypeTable_Create(&types);
        ZibKx_EncodeableTypeTable_AddTypes(&types, ZibKx_KnownTypes);
        std::memset(&context, 0, sizeof(context));
        context.KnownTypes = &types;
        ZibKx_BinaryEncoder_Create(&encoder);
        ZibKx_BinaryDecoder_Create(&decoder);

        ZibKx_ReadResponse_Initialize(&response);
        response.NoOfResults = kElements;
        response.Results = static_cast<ZibKx_DataValue*>(ZibKx_Memory_Alloc(kElements * sizeof(ZibKx_DataValue)));
        for (int i = 0; i < kElements; ++i) {
            ZibKx_DataValue_Initialize(&response.Results[i]);
            response.Results[i].Value.Datatype = ZibKx_BuiltInType_Double;
            response.Results[i].Value.Value.Double = i * 0.5;
        }
        responseBytes = Encode(&response, &ZibKx_ReadResponse_EncodeableType);

        ZibKx_ReadRequest_Initialize(&request);
        request.TimestampsToReturn = 2;
        request.NoOfNodesToRead = kElements;
        request.NodesToRead =
            static_cast<ZibKx_ReadValueId*>(ZibKx_Memory_Alloc(kElements * sizeof(ZibKx_ReadValueId)));
        for (int i = 0; i < kElements; ++i) {
            ZibKx_ReadValueId_Initialize(&request.NodesToRead[i]);
            request.NodesToRead[i].NodeId.NamespaceIndex = 1;
            request.NodesToRead[i].NodeId.Identifier.Numeric = static_cast<ZibKx_UInt32>(i);
            request.NodesToRead[i].AttributeId = 13;
        }
        requestBytes = Encode(&request, &ZibKx_ReadRequest_EncodeableType);
    }

    std::vector<uint8_t> Encode(void* message, ZibKx_EncodeableType* type)
    {
        ZibKx_Stream* stream = nullptr;
        ZibKx_Encoder* handle = nullptr;
        ZibKx_MemoryStream_CreateOutput(1 << 20, &stream);
        encoder->Open(encoder, stream, &context, &handle);
        encoder->WriteMessage(handle, message, type);
        const ZibKx_Byte* data = nullptr;
        ZibKx_UInt32 length = 0;
        ZibKx_MemoryStream_GetData(stream, &data, &length);
        std::vector<uint8_t> bytes(data, data + length);
        ZibKx_Encoder_Close(encoder, &handle);
        ZibKx_MemoryStream_Delete(&stream);
        return bytes;
    }

    // A new C message decoded from `bytes` (the caller deletes it).
    void* Decode(const std::vector<uint8_t>& bytes, ZibKx_EncodeableType* type)
    {
        ZibKx_Stream* stream = nullptr;
        ZibKx_MemoryStream_CreateInput(bytes.data(), static_cast<ZibKx_UInt32>(bytes.size()), &stream);
        ZibKx_Decoder* handle = nullptr;
        void* message = nullptr;
        decoder->Open(decoder, stream, &context, &handle);
        decoder->ReadMessage(handle, &type, &message);
        ZibKx_Encoder_Close(decoder, &handle);
        ZibKx_MemoryStream_Delete(&stream);
        return message;
    }

    ZibKx_EncodeableTypeTable types{};
    ZibKx_MessageContext context{};
    ZibKx_Encoder* encoder = nullptr;
    ZibKx_Decoder* decoder = nullptr;
    ZibKx_ReadResponse response{};
    ZibKx_ReadRequest request{};
    std::vector<uint8_t> responseBytes;
    std::vector<uint8_t> requestBytes;
};

Messages& Shared()
{
    static Messages m;
    return m;
}

void BM_ReadResponse_Decode(benchmark::State& state)
{
    Messages& m = Shared();
    for (auto _ : state) {
        void* message = m.Decode(m.responseBytes, &ZibKx_ReadResponse_EncodeableType);
        benchmark::DoNotOptimize(message);
        state.PauseTiming();
        ZibKx_EncodeableObject_Delete(&ZibKx_ReadResponse_EncodeableType, &message);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadResponse_Decode)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReadResponse_TakeFrom(benchmark::State& state)
{
    Messages& m = Shared();
    KxReadResponseClass wrapper;
    for (auto _ : state) {
        state.PauseTiming();
        void* message = m.Decode(m.responseBytes, &ZibKx_ReadResponse_EncodeableType);
        state.ResumeTiming();
        wrapper.takeFrom(static_cast<ZibKx_ReadResponse*>(message));
        benchmark::DoNotOptimize(wrapper.privatePart());
        state.PauseTiming();
        ZibKx_EncodeableObject_Delete(&ZibKx_ReadResponse_EncodeableType, &message);
        state.ResumeTiming();
    }
    if (wrapper.privatePart()->Results->count() != kElements)
        state.SkipWithError("the response was not taken over");
}
BENCHMARK(BM_ReadResponse_TakeFrom)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A new wrapper for every response; with `readEach`, every result is also
// asked for once, as a script that looks at all of them does.
void TakeFromFresh(benchmark::State& state, bool readEach)
{
    Messages& m = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        void* message = m.Decode(m.responseBytes, &ZibKx_ReadResponse_EncodeableType);
        state.ResumeTiming();
        auto* wrapper = new KxReadResponseClass();
        wrapper->takeFrom(static_cast<ZibKx_ReadResponse*>(message));
        benchmark::DoNotOptimize(wrapper->privatePart());
        std::unique_ptr<KxDataValuesClass> results;
        if (readEach) {
            results.reset(new KxDataValuesClass(wrapper->privatePart()->Results.get()));
            for (int i = 0; i < kElements; ++i) {
                const std::unique_ptr<KxDataValueClass> element(results->at(i));
                benchmark::DoNotOptimize(element->privatePart());
            }
        }
        state.PauseTiming();
        if (wrapper->privatePart()->Results->count() != kElements)
            state.SkipWithError("the response was not taken over");
        results.reset();
        delete wrapper;
        ZibKx_EncodeableObject_Delete(&ZibKx_ReadResponse_EncodeableType, &message);
        state.ResumeTiming();
    }
}

void BM_ReadResponse_TakeFromFresh(benchmark::State& state)
{
    TakeFromFresh(state, false);
}
BENCHMARK(BM_ReadResponse_TakeFromFresh)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReadResponse_TakeFromFreshReadEach(benchmark::State& state)
{
    TakeFromFresh(state, true);
}
BENCHMARK(BM_ReadResponse_TakeFromFreshReadEach)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ReadRequest_Encode(benchmark::State& state)
{
    Messages& m = Shared();
    ZibKx_Stream* stream = nullptr;
    ZibKx_MemoryStream_CreateOutput(static_cast<ZibKx_UInt32>(m.requestBytes.size()), &stream);
    for (auto _ : state) {
        ZibKx_MemoryStream_Reset(stream);
        ZibKx_Encoder* handle = nullptr;
        m.encoder->Open(m.encoder, stream, &m.context, &handle);
        if (ZibKx_IsBad(m.encoder->WriteMessage(handle, &m.request, &ZibKx_ReadRequest_EncodeableType)))
            state.SkipWithError("encoding failed");
        ZibKx_Encoder_Close(m.encoder, &handle);
    }
    ZibKx_MemoryStream_Delete(&stream);
}
BENCHMARK(BM_ReadRequest_Encode)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReadRequest_CopyTo(benchmark::State& state)
{
    Messages& m = Shared();
    const KxReadRequestClass wrapper(&m.request);
    ZibKx_ReadRequest out;
    ZibKx_ReadRequest_Initialize(&out);
    for (auto _ : state) {
        if (!wrapper.copyTo(&out))
            state.SkipWithError("copyTo failed");
        benchmark::DoNotOptimize(out.NodesToRead);
        state.PauseTiming();
        ZibKx_ReadRequest_Clear(&out);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadRequest_CopyTo)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
