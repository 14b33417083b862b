// What stays resident once the stack's blocks are freed: the memory the
// process holds (VmRSS) after a 24 MB block, and after a decoded Browse
// response of 100,000 references, are freed, each against what it held
// before the block or the decode. Each is measured in a process of its own
// (forked after the platform layer's start), which gives the free memory
// left from making the encoded response back first (malloc_trim), so that
// the decode starts from what a fresh process holds. Run once as it is (the
// allocator as the C library starts it, which the stack's start leaves
// alone) and once with --keep-freed-pages (ZibKx_P_Memory_KeepFreedPages
// first, as a host that wants it calls it) to see that call's cost. Run it
// from a Release build: a sanitizer's allocator is not the C library's.
//
//     resident_after_free [--keep-freed-pages] [--references 100000]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "zibkx_encoder.h"
#include "zibkx_knowntypes.h"
#include "zibkx_memorystream.h"
#include "zibkx_platform.h"
#include "zibkx_typeregistry.h"
#include "zibkx_types_generated.h"
}

namespace {

// VmRSS of this process, in kB.
long ResidentKb()
{
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof(line), status) != nullptr) {
        if (strncmp(line, "VmRSS:", 6) == 0) {
            kb = strtol(line + 6, nullptr, 10);
            break;
        }
    }
    fclose(status);
    return kb;
}

void Report(const char* what, long before, long held, long after)
{
    std::printf("%-44s %8.2f MB more while held, %8.2f MB stay resident once freed\n", what, (held - before) / 1024.0,
                (after - before) / 1024.0);
    fflush(stdout);
}

// Runs `measure` in a child process of its own; false when it failed.
template <typename F>
bool InChild(F measure)
{
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        const bool measured = measure();
        fflush(stdout);
        _exit(measured ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A Browse response of one result with `count` references, as a server
// sends it: each reference to a numeric node, with a browse name and a
// display name of its own.
std::vector<ZibKx_Byte> EncodedBrowseResponse(ZibKx_MessageContext* context, int count)
{
    std::vector<ZibKx_ReferenceDescription> references((size_t)count);
    std::vector<std::string> names((size_t)count);
    for (int i = 0; i < count; ++i) {
        ZibKx_ReferenceDescription& r = references[(size_t)i];
        ZibKx_ReferenceDescription_Initialize(&r);
        r.ReferenceTypeId.Identifier.Numeric = 35;
        r.IsForward = ZibKx_True;
        r.NodeId.NodeId.NamespaceIndex = 2;
        r.NodeId.NodeId.Identifier.Numeric = (ZibKx_UInt32)(100000 + i);
        names[(size_t)i] = "Variable " + std::to_string(i);
        ZibKx_String_AttachReadOnly(&r.BrowseName.Name, names[(size_t)i].c_str());
        r.BrowseName.NamespaceIndex = 2;
        ZibKx_String_AttachReadOnly(&r.DisplayName.Text, names[(size_t)i].c_str());
        r.NodeClass = ZibKx_NodeClass_Variable;
        r.TypeDefinition.NodeId.Identifier.Numeric = 63;
    }
    ZibKx_BrowseResult result;
    ZibKx_BrowseResult_Initialize(&result);
    result.NoOfReferences = count;
    result.References = references.data();
    ZibKx_BrowseResponse response;
    ZibKx_BrowseResponse_Initialize(&response);
    response.NoOfResults = 1;
    response.Results = &result;

    ZibKx_Encoder* encoder = nullptr;
    ZibKx_Encoder* handle = nullptr;
    ZibKx_Stream* stream = nullptr;
    std::vector<ZibKx_Byte> bytes;
    if (ZibKx_BinaryEncoder_Create(&encoder) == ZibKx_Good &&
        ZibKx_MemoryStream_CreateOutput(1 << 20, &stream) == ZibKx_Good &&
        encoder->Open(encoder, stream, context, &handle) == ZibKx_Good &&
        handle->WriteMessage(handle, &response, &ZibKx_BrowseResponse_EncodeableType) == ZibKx_Good) {
        const ZibKx_Byte* data = nullptr;
        ZibKx_UInt32 length = 0;
        ZibKx_MemoryStream_GetData(stream, &data, &length);
        bytes.assign(data, data + length);
    }
    ZibKx_Encoder_Close(encoder, &handle);
    ZibKx_MemoryStream_Delete(&stream);
    encoder->Delete(&encoder);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    bool keep = false;
    int references = 100000;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--keep-freed-pages") == 0) {
            keep = true;
        } else if (strcmp(argv[i], "--references") == 0 && i + 1 < argc) {
            references = atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--keep-freed-pages] [--references N]\n", argv[0]);
            return 2;
        }
    }
    if (keep && ZibKx_P_Memory_KeepFreedPages() != ZibKx_Good) {
        std::fprintf(stderr, "ZibKx_P_Memory_KeepFreedPages failed\n");
        return 1;
    }
    ZibKx_P_CallTable* table = nullptr;
    if (ZibKx_P_Initialize(&table) != ZibKx_Good) {
        std::fprintf(stderr, "the platform layer did not start\n");
        return 1;
    }
    ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
    std::printf("allocator: %s\n", keep ? "ZibKx_P_Memory_KeepFreedPages called first" : "as the C library started it");

    const bool blockMeasured = InChild([] {
        const ZibKx_UInt32 blockSize = 24u << 20;
        const long before = ResidentKb();
        auto* block = (ZibKx_Byte*)ZibKx_Memory_Alloc(blockSize);
        if (block == nullptr) {
            return false;
        }
        memset(block, 1, blockSize);
        const long held = ResidentKb();
        ZibKx_Memory_Free(block);
        Report("a 24 MB block", before, held, ResidentKb());
        return true;
    });

    const bool browseMeasured = InChild([references] {
        ZibKx_EncodeableTypeTable types{};
        ZibKx_EncodeableTypeTable_Create(&types);
        ZibKx_EncodeableTypeTable_AddTypes(&types, ZibKx_KnownTypes);
        ZibKx_MessageContext context;
        memset(&context, 0, sizeof(context));
        context.KnownTypes = &types;
        const std::vector<ZibKx_Byte> bytes = EncodedBrowseResponse(&context, references);
        if (bytes.empty()) {
            std::fprintf(stderr, "the Browse response was not encoded\n");
            return false;
        }
        ZibKx_Decoder* decoder = nullptr;
        ZibKx_Decoder* handle = nullptr;
        ZibKx_Stream* stream = nullptr;
        ZibKx_BinaryDecoder_Create(&decoder);
        ZibKx_MemoryStream_CreateInput(bytes.data(), (ZibKx_UInt32)bytes.size(), &stream);
        malloc_trim(0);
        const long before = ResidentKb();
        ZibKx_EncodeableType* type = &ZibKx_BrowseResponse_EncodeableType;
        void* message = nullptr;
        if (decoder->Open(decoder, stream, &context, &handle) != ZibKx_Good ||
            handle->ReadMessage(handle, &type, &message) != ZibKx_Good ||
            ((ZibKx_BrowseResponse*)message)->Results[0].NoOfReferences != references) {
            std::fprintf(stderr, "the Browse response was not decoded\n");
            return false;
        }
        ZibKx_Encoder_Close(decoder, &handle);
        const long held = ResidentKb();
        ZibKx_EncodeableObject_Delete(type, &message);
        const std::string what = "a Browse response of " + std::to_string(references) + " references";
        Report(what.c_str(), before, held, ResidentKb());
        std::printf("(the encoded response: %.2f MB)\n", bytes.size() / 1048576.0);
        ZibKx_MemoryStream_Delete(&stream);
        decoder->Delete(&decoder);
        ZibKx_EncodeableTypeTable_Delete(&types);
        return true;
    });

    table->CleanupTimers();
    ZibKx_ProxyStub_g_PlatformLayerCalltable = nullptr;
    ZibKx_P_Clean(&table);
    return blockMeasured && browseMeasured ? 0 : 1;
}
