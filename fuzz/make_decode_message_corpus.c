/*
 * Writes the seed corpus of fuzz_decode_message: one message of every known
 * type as freshly initialised, and a few filled messages that reach the
 * nested forms (Variant arrays and matrices, DataValues, DiagnosticInfos,
 * ExtensionObjects with known and unknown bodies).
 *
 * Each file: two bytes choosing the expected type (its index among the known
 * types), then the message. Build against the stack library and run with the
 * corpus directory as argument, e.g.
 *   cc -Istack/include -Ibuild-codec/stack/generated fuzz/make_decode_message_corpus.c \
 *      build-codec/stack/libzibkx.a -lssl -lcrypto -lpthread -o /tmp/make_corpus
 *   /tmp/make_corpus fuzz/corpus/decode_message
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zibkx_encoder.h"
#include "zibkx_knowntypes.h"
#include "zibkx_memorystream.h"
#include "zibkx_platform.h"
#include "zibkx_typeregistry.h"
#include "zibkx_types_generated.h"

/* Corpus directory from argv[1], set in main before the first Save; every seed file is written
   directly under it. */
static const char* g_dir;
/* One binary encoder, created in main and shared by every Save call; g_context below is a zeroed
   static passed to each Open. */
static ZibKx_Encoder* g_encoder;
static ZibKx_MessageContext g_context;

/* Linear search of the NULL-terminated ZibKx_KnownTypes table; a type not in the table falls back
   to index 0, so its seed would carry the selector of the first known type. */
static int IndexOf(ZibKx_EncodeableType* type)
{
    for (int i = 0; ZibKx_KnownTypes[i] != NULL; ++i) {
        if (ZibKx_KnownTypes[i] == type) {
            return i;
        }
    }
    return 0;
}

static void Save(const char* name, void* message, ZibKx_EncodeableType* type)
{
    ZibKx_Stream* stream = NULL;
    ZibKx_Encoder* handle = NULL;
    int index = IndexOf(type);
    /* The index is stored little-endian in two bytes, e.g. index 300 (0x12C) gives {0x2C, 0x01}. */
    ZibKx_Byte selector[2] = {(ZibKx_Byte)index, (ZibKx_Byte)(index >> 8)};
    /* The selector goes straight onto the memory stream before the encoder writes the message, so
       each file is the two selector bytes followed by the encoded message. Any failing step ends
       the program with status 1. */
    if (ZibKx_MemoryStream_CreateOutput(256, &stream) != ZibKx_Good ||
        g_encoder->Open(g_encoder, stream, &g_context, &handle) != ZibKx_Good ||
        stream->Write(stream, selector, 2) != ZibKx_Good || handle->WriteMessage(handle, message, type) != ZibKx_Good) {
        fprintf(stderr, "cannot encode %s\n", name);
        exit(1);
    }
    const ZibKx_Byte* data = NULL;
    ZibKx_UInt32 length = 0;
    /* data points into the stream's own buffer, so it must be written out before the stream is
       deleted at the end. */
    ZibKx_MemoryStream_GetData(stream, &data, &length);
    char path[512];
    snprintf(path, sizeof(path), "%s/%s", g_dir, name);
    FILE* file = fopen(path, "wb");
    /* A short write counts as a failure, as does a file that cannot be opened. */
    if (file == NULL || fwrite(data, 1, length, file) != length) {
        fprintf(stderr, "cannot write %s\n", path);
        exit(1);
    }
    fclose(file);
    /* The encoder handle is closed before the stream it writes to is deleted. */
    ZibKx_Encoder_Close(g_encoder, &handle);
    ZibKx_MemoryStream_Delete(&stream);
}

/* A thin wrapper around ZibKx_String_AttachReadOnly that keeps the field fills below short. */
static void Text(ZibKx_String* s, const char* text)
{
    ZibKx_String_AttachReadOnly(s, text);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    g_dir = argv[1];
    ZibKx_P_CallTable* table = NULL;
    if (ZibKx_P_Initialize(&table) != ZibKx_Good) {
        return 1;
    }
    ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
    ZibKx_BinaryEncoder_Create(&g_encoder);

    /* Every known type, fresh. */
    for (int i = 0; ZibKx_KnownTypes[i] != NULL; ++i) {
        /* Each known type is created in its initial state, saved as "<TypeName>_empty" and then
           deleted, so the corpus has one seed per table entry. */
        ZibKx_EncodeableType* type = ZibKx_KnownTypes[i];
        void* value = NULL;
        char name[256];
        ZibKx_EncodeableObject_Create(type, &value);
        snprintf(name, sizeof(name), "%s_empty", type->TypeName);
        Save(name, value, type);
        ZibKx_EncodeableObject_Delete(type, &value);
    }

    /* A read request with two nodes and a known body in its header. */
    ZibKx_ReadValueId nodes[2];
    ZibKx_ReadValueId_Initialize(&nodes[0]);
    ZibKx_ReadValueId_Initialize(&nodes[1]);
    nodes[0].NodeId.Identifier.Numeric = 2258;
    nodes[0].AttributeId = 13;
    nodes[1].NodeId.IdentifierType = ZibKx_IdentifierType_String;
    nodes[1].NodeId.NamespaceIndex = 2;
    Text(&nodes[1].NodeId.Identifier.String, "Demo.Static.Scalar.Double");
    nodes[1].AttributeId = 13;
    Text(&nodes[1].IndexRange, "1:2");
    nodes[1].DataEncoding.NamespaceIndex = 1;
    Text(&nodes[1].DataEncoding.Name, "Default Binary");
    ZibKx_ReadValueId headerBody;
    ZibKx_ReadValueId_Initialize(&headerBody);
    headerBody.AttributeId = 5;
    ZibKx_ReadRequest request;
    ZibKx_ReadRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = 7;
    request.RequestHeader.TimeoutHint = 10000;
    request.RequestHeader.Timestamp.Low = 0x12345678;
    request.RequestHeader.Timestamp.High = 0x01D00000;
    /* The AdditionalHeader carries a ReadValueId as an encodeable-object body, which reaches the
       ExtensionObject path for a known type. */
    request.RequestHeader.AdditionalHeader.Encoding = ZibKx_ExtensionObjectEncoding_EncodeableObject;
    request.RequestHeader.AdditionalHeader.Body.Object.Object = &headerBody;
    request.RequestHeader.AdditionalHeader.Body.Object.Type = &ZibKx_ReadValueId_EncodeableType;
    request.MaxAge = 500.0;
    request.TimestampsToReturn = 2;
    /* The count must match the length of nodes (2), because the encoder takes NoOfNodesToRead
       entries from the NodesToRead pointer. */
    request.NoOfNodesToRead = 2;
    request.NodesToRead = nodes;
    Save("ReadRequest_filled", &request, &ZibKx_ReadRequest_EncodeableType);

    /* A read response with values of several kinds and diagnostics. */
    ZibKx_DataValue values[4];
    /* Zeroed with memset rather than per-field initialisers; every field left unset stays zero. */
    memset(values, 0, sizeof(values));
    values[0].Value.Datatype = ZibKx_BuiltInType_Double;
    values[0].Value.Value.Double = 3.25;
    values[0].SourceTimestamp.Low = 1;
    values[0].ServerTimestamp.High = 2;
    values[0].ServerPicoseconds = 10;
    ZibKx_Int32 cells[6] = {1, 2, 3, 4, 5, 6};
    ZibKx_Int32 dims[2] = {2, 3};
    values[1].Value.Datatype = ZibKx_BuiltInType_Int32;
    values[1].Value.ArrayType = ZibKx_VariantArrayType_Matrix;
    /* A 2-by-3 matrix: the product of dims (2 × 3 = 6) matches the six entries of cells. */
    values[1].Value.Value.Matrix.NoOfDimensions = 2;
    values[1].Value.Value.Matrix.Dimensions = dims;
    values[1].Value.Value.Matrix.Value.Int32Array = cells;
    ZibKx_LocalizedText text;
    ZibKx_LocalizedText_Initialize(&text);
    Text(&text.Locale, "en");
    Text(&text.Text, "hello");
    values[2].Value.Datatype = ZibKx_BuiltInType_LocalizedText;
    values[2].Value.Value.LocalizedText = &text;
    values[2].StatusCode = 0x80340000;
    ZibKx_Byte unknownBody[3] = {0xDE, 0xAD, 0x01};
    /* An ExtensionObject whose TypeId is not a registered type, with a raw 3-byte binary body, to
       reach the unknown-body case. */
    ZibKx_ExtensionObject unknown;
    memset(&unknown, 0, sizeof(unknown));
    unknown.TypeId.NodeId.Identifier.Numeric = 12345;
    unknown.Encoding = ZibKx_ExtensionObjectEncoding_Binary;
    unknown.Body.Binary.Length = 3;
    unknown.Body.Binary.Data = unknownBody;
    ZibKx_Variant inner[2];
    memset(inner, 0, sizeof(inner));
    inner[0].Datatype = ZibKx_BuiltInType_ExtensionObject;
    inner[0].Value.ExtensionObject = &unknown;
    inner[1].Datatype = ZibKx_BuiltInType_String;
    Text(&inner[1].Value.String, "nested");
    values[3].Value.Datatype = ZibKx_BuiltInType_Variant;
    /* A Variant array whose elements are themselves Variants, one holding the unknown
       ExtensionObject and one a string, for nested decoding. */
    values[3].Value.ArrayType = ZibKx_VariantArrayType_Array;
    values[3].Value.Value.Array.Length = 2;
    values[3].Value.Value.Array.Value.VariantArray = inner;
    ZibKx_DiagnosticInfo innerInfo, infos[1];
    ZibKx_DiagnosticInfo_Initialize(&innerInfo);
    innerInfo.InnerStatusCode = 0x80AB0000;
    ZibKx_DiagnosticInfo_Initialize(&infos[0]);
    infos[0].SymbolicId = 0;
    /* SymbolicId 0 and LocalizedText 1 match the two StringTable entries set just below
       ("BadSomething", "text"). */
    infos[0].LocalizedText = 1;
    Text(&infos[0].AdditionalInfo, "details");
    /* Links a second DiagnosticInfo, so the chain is two levels deep. */
    infos[0].InnerDiagnosticInfo = &innerInfo;
    ZibKx_String strings[2];
    ZibKx_String_Initialize(&strings[0]);
    ZibKx_String_Initialize(&strings[1]);
    Text(&strings[0], "BadSomething");
    Text(&strings[1], "text");
    ZibKx_ReadResponse response;
    ZibKx_ReadResponse_Initialize(&response);
    response.ResponseHeader.RequestHandle = 7;
    response.ResponseHeader.NoOfStringTable = 2;
    response.ResponseHeader.StringTable = strings;
    response.NoOfResults = 4;
    response.Results = values;
    response.NoOfDiagnosticInfos = 1;
    response.DiagnosticInfos = infos;
    Save("ReadResponse_filled", &response, &ZibKx_ReadResponse_EncodeableType);

    /* A service fault with a diagnostic chain. */
    ZibKx_ServiceFault fault;
    ZibKx_ServiceFault_Initialize(&fault);
    fault.ResponseHeader.ServiceResult = 0x800A0000;
    /* A struct copy of infos[0]; the copy points at the same innerInfo. The filled messages live
       on the stack and point at locals and literals, so they are never passed to
       EncodeableObject_Delete. */
    fault.ResponseHeader.ServiceDiagnostics = infos[0];
    Save("ServiceFault_filled", &fault, &ZibKx_ServiceFault_EncodeableType);

    /* The encoder is deleted before the platform call table is cleaned up. */
    ZibKx_Encoder_Delete(&g_encoder);
    ZibKx_P_Clean(&table);
    return 0;
}
