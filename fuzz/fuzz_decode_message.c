/*
 * Fuzz target: arbitrary bytes into the binary message decoder.
 *
 * Input: two bytes (little-endian) choosing the expected type among the
 * known types, then the message (type id and body). The message is read
 * with ReadMessage (which takes any known type the id names), and the same
 * bytes are read once more as the body of the chosen type. Whatever decodes
 * is encoded again, and the encoding must be stable: its size mode agrees
 * with the bytes written, and decoding and encoding it again gives the same
 * bytes. A broken invariant aborts.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zibkx_encoder.h"
#include "zibkx_knowntypes.h"
#include "zibkx_memorystream.h"
#include "zibkx_platform.h"
#include "zibkx_stringtable.h"
#include "zibkx_typeregistry.h"
#include "zibkx_uris.h"

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static ZibKx_EncodeableTypeTable g_types;
static ZibKx_StringTable g_namespaces;
static ZibKx_MessageContext g_context;
static ZibKx_Encoder* g_encoder;
static ZibKx_Decoder* g_decoder;
static ZibKx_UInt32 g_typeCount;

static void Fail(const char* what)
{
    fprintf(stderr, "fuzz_decode_message: %s\n", what);
    abort();
}

static void Setup(void)
{
    if (ZibKx_ProxyStub_g_PlatformLayerCalltable == NULL) {
        ZibKx_P_CallTable* table = NULL;
        if (ZibKx_P_Initialize(&table) != ZibKx_Good) {
            Fail("platform start-up failed");
        }
        ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
    }
    static const ZibKx_CharA* const uris[] = {ZibKx_NamespaceUri_Standard, "urn:fuzz:one", NULL};
    if (ZibKx_EncodeableTypeTable_Create(&g_types) != ZibKx_Good ||
        ZibKx_EncodeableTypeTable_AddTypes(&g_types, ZibKx_KnownTypes) != ZibKx_Good ||
        ZibKx_StringTable_AddStringList(&g_namespaces, uris) != ZibKx_Good ||
        ZibKx_BinaryEncoder_Create(&g_encoder) != ZibKx_Good || ZibKx_BinaryDecoder_Create(&g_decoder) != ZibKx_Good) {
        Fail("set-up failed");
    }
    while (ZibKx_KnownTypes[g_typeCount] != NULL) {
        ++g_typeCount;
    }
    /* The limits a peer meets, smaller than the defaults to keep runs fast. */
    memset(&g_context, 0, sizeof(g_context));
    g_context.NamespaceUris = &g_namespaces;
    g_context.KnownTypes = &g_types;
    g_context.MaxArrayLength = 65536;
    g_context.MaxStringLength = 1 << 20;
    g_context.MaxByteStringLength = 1 << 20;
    g_context.MaxMessageSize = 1 << 24;
}

/* Encodes `value` of `type` as a body; returns the bytes (caller frees) or
 * null when the encoder refuses the value. */
static ZibKx_Byte* EncodeBody(void* value, ZibKx_EncodeableType* type, ZibKx_UInt32* length)
{
    ZibKx_Stream* stream = NULL;
    ZibKx_Encoder* handle = NULL;
    ZibKx_Byte* copy = NULL;
    if (ZibKx_MemoryStream_CreateOutput(256, &stream) != ZibKx_Good ||
        g_encoder->Open(g_encoder, stream, &g_context, &handle) != ZibKx_Good) {
        Fail("cannot open an encoder");
    }
    ZibKx_Int32 sized = -1;
    ZibKx_StatusCode sizing = handle->WriteEncodeable(handle, "", value, type, &sized);
    ZibKx_StatusCode writing = handle->WriteEncodeable(handle, "", value, type, NULL);
    const ZibKx_Byte* data = NULL;
    ZibKx_MemoryStream_GetData(stream, &data, length);
    if (!ZibKx_IsBad(writing)) {
        if (ZibKx_IsBad(sizing) || sized != (ZibKx_Int32)*length) {
            Fail("size mode disagrees with the bytes written");
        }
        copy = (ZibKx_Byte*)malloc(*length ? *length : 1);
        memcpy(copy, data, *length);
    }
    ZibKx_Encoder_Close(g_encoder, &handle);
    ZibKx_MemoryStream_Delete(&stream);
    return copy;
}

/* Decodes a body of `type` from `data`; returns the new value or null. */
static void* DecodeBody(const ZibKx_Byte* data, ZibKx_UInt32 length, ZibKx_EncodeableType* type)
{
    ZibKx_Stream* stream = NULL;
    ZibKx_Decoder* handle = NULL;
    void* value = NULL;
    if (ZibKx_MemoryStream_CreateInput(data, length, &stream) != ZibKx_Good ||
        g_decoder->Open(g_decoder, stream, &g_context, &handle) != ZibKx_Good ||
        ZibKx_EncodeableObject_Create(type, &value) != ZibKx_Good) {
        Fail("cannot open a decoder");
    }
    if (ZibKx_IsBad(handle->ReadEncodeable(handle, "", type, value))) {
        ZibKx_EncodeableObject_Delete(type, &value);
    }
    ZibKx_Encoder_Close(g_decoder, &handle);
    ZibKx_MemoryStream_Delete(&stream);
    return value;
}

/* A decoded value must encode, if at all, to bytes that decode and encode
 * to themselves. */
static void CheckStable(void* value, ZibKx_EncodeableType* type)
{
    ZibKx_UInt32 first = 0, second = 0;
    ZibKx_Byte* once = EncodeBody(value, type, &first);
    if (once == NULL) {
        return;
    }
    void* again = DecodeBody(once, first, type);
    if (again == NULL) {
        Fail("an encoded value does not decode");
    }
    ZibKx_Byte* twice = EncodeBody(again, type, &second);
    if (twice == NULL || first != second || memcmp(once, twice, first) != 0) {
        Fail("encoding is not stable across a round trip");
    }
    free(once);
    free(twice);
    ZibKx_EncodeableObject_Delete(type, &again);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_typeCount == 0) {
        Setup();
    }
    if (size < 2 || size > (1u << 24)) {
        return 0;
    }
    ZibKx_EncodeableType* expected = ZibKx_KnownTypes[(data[0] | (data[1] << 8)) % g_typeCount];
    const ZibKx_Byte* message = data + 2;
    ZibKx_UInt32 length = (ZibKx_UInt32)(size - 2);

    /* The message road: type id, then the body of whatever type it names. */
    ZibKx_Stream* stream = NULL;
    ZibKx_Decoder* handle = NULL;
    if (ZibKx_MemoryStream_CreateInput(message, length, &stream) != ZibKx_Good ||
        g_decoder->Open(g_decoder, stream, &g_context, &handle) != ZibKx_Good) {
        Fail("cannot open a decoder");
    }
    ZibKx_EncodeableType* type = expected;
    void* object = NULL;
    ZibKx_StatusCode status = handle->ReadMessage(handle, &type, &object);
    ZibKx_Encoder_Close(g_decoder, &handle);
    ZibKx_MemoryStream_Delete(&stream);
    if (ZibKx_IsBad(status)) {
        if (object != NULL || type != NULL) {
            Fail("a failed message left an object");
        }
    } else {
        CheckStable(object, type);
        ZibKx_EncodeableObject_Delete(type, &object);
    }

    /* The same bytes as a bare body of the chosen type. */
    void* body = DecodeBody(message, length, expected);
    if (body != NULL) {
        CheckStable(body, expected);
        ZibKx_EncodeableObject_Delete(expected, &body);
    }
    return 0;
}
