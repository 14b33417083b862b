/* A plain C program that links the installed stack. It includes every
 * installed header, so a header that needs one that is not installed fails
 * to compile here, then starts the platform layer and the proxy stub,
 * encodes a request with the generated types and decodes it back, and
 * cleans up again. */
#include <stdio.h>

#include "zibkx_buffer.h"
#include "zibkx_builtintypes.h"
#include "zibkx_channel.h"
#include "zibkx_clientapi.h"
#include "zibkx_config.h"
#include "zibkx_crypto.h"
#include "zibkx_encodeable.h"
#include "zibkx_encoder.h"
#include "zibkx_endpoint.h"
#include "zibkx_knowntypes.h"
#include "zibkx_memorystream.h"
#include "zibkx_pki.h"
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
#include "zibkx_securitypolicy.h"
#include "zibkx_serverstubs_generated.h"
#include "zibkx_servicetable.h"
#include "zibkx_stringtable.h"
#include "zibkx_transport.h"
#include "zibkx_typeregistry.h"
#include "zibkx_types.h"
#include "zibkx_types_generated.h"
#include "zibkx_uris.h"
#include "zibkx_utilities.h"

/* Encodes a CloseSecureChannelRequest into memory and decodes it again. */
static int RoundTrip(void)
{
    /* The same context is given to both the encoder and the decoder; it points at the proxy stub's
       global namespace and known-type tables, which main sets up through
       ZibKx_ProxyStub_Initialize before calling this. */
    ZibKx_MessageContext context;
    ZibKx_Encoder* encoders = NULL;
    ZibKx_Decoder* decoders = NULL;
    ZibKx_Encoder* encoder = NULL;
    ZibKx_Decoder* decoder = NULL;
    ZibKx_Stream* output = NULL;
    ZibKx_Stream* input = NULL;
    ZibKx_CloseSecureChannelRequest request;
    ZibKx_EncodeableType* type = NULL;
    void* decoded = NULL;
    const ZibKx_Byte* data = NULL;
    ZibKx_UInt32 length = 0;
    ZibKx_StatusCode status;
    /* Starts as failure and is cleared only when every step was good and the decoded message has
       the request's type id and handle 4711. */
    int failed = 1;

    ZibKx_MessageContext_Initialize(&context);
    context.NamespaceUris = &ZibKx_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &ZibKx_ProxyStub_g_EncodeableTypes;
    ZibKx_CloseSecureChannelRequest_Initialize(&request);
    /* A marker value that the check after decoding compares, so a round trip that loses the
       request header fails. */
    request.RequestHeader.RequestHandle = 4711;

    /* Each step runs only while status is still good, so the first bad status is the one kept and
       printed, and the pointers of steps that never ran stay NULL for the cleanup below. */
    status = ZibKx_BinaryEncoder_Create(&encoders);
    if (ZibKx_IsGood(status))
        status = ZibKx_BinaryDecoder_Create(&decoders);
    if (ZibKx_IsGood(status))
        status = ZibKx_MemoryStream_CreateOutput(256, &output);
    if (ZibKx_IsGood(status))
        status = encoders->Open(encoders, output, &context, &encoder);
    if (ZibKx_IsGood(status)) {
        status = encoder->WriteMessage(encoder, &request, &ZibKx_CloseSecureChannelRequest_EncodeableType);
        /* The encoder is closed whether or not WriteMessage succeeded, and before the output
           stream's data is taken. */
        ZibKx_Encoder_Close(encoders, &encoder);
    }
    if (ZibKx_IsGood(status))
        status = ZibKx_MemoryStream_GetData(output, &data, &length);
    if (ZibKx_IsGood(status))
        status = ZibKx_MemoryStream_CreateInput(data, length, &input);
    if (ZibKx_IsGood(status))
        status = decoders->Open(decoders, input, &context, &decoder);
    if (ZibKx_IsGood(status)) {
        status = decoder->ReadMessage(decoder, &type, &decoded);
        /* Decoders are closed with ZibKx_Encoder_Close too, right after ReadMessage and whatever
           its result. */
        ZibKx_Encoder_Close(decoders, &decoder);
    }
    /* type is tested for NULL before its TypeId is read, and only a matching type id lets decoded
       be cast to the request type; when the status is good but the type or handle differs, the
       printed code is still a good status. */
    if (ZibKx_IsGood(status) && type != NULL && type->TypeId == ZibKx_CloseSecureChannelRequest_EncodeableType.TypeId &&
        ((ZibKx_CloseSecureChannelRequest*)decoded)->RequestHeader.RequestHandle == 4711) {
        failed = 0;
    } else {
        printf("round trip failed: 0x%08X\n", (unsigned)status);
    }
    if (decoded != NULL) {
        /* The decoded object is freed through the type it was read as. */
        ZibKx_EncodeableObject_Delete(type, &decoded);
    }
    /* Cleanup runs on every path, in the reverse order of creation. */
    ZibKx_MemoryStream_Delete(&input);
    ZibKx_MemoryStream_Delete(&output);
    ZibKx_Encoder_Delete(&decoders);
    ZibKx_Encoder_Delete(&encoders);
    ZibKx_CloseSecureChannelRequest_Clear(&request);
    return failed;
}

int main(void)
{
    ZibKx_P_CallTable* table = NULL;
    ZibKx_ProxyStubConfiguration configuration = ZibKx_ProxyStub_DefaultConfiguration();
    ZibKx_StatusCode status = ZibKx_P_Initialize(&table);
    int failed;

    /* A good status that leaves the call table NULL is also treated as failure. */
    if (ZibKx_IsBad(status) || table == NULL) {
        printf("initialise failed: 0x%08X\n", (unsigned)status);
        return 1;
    }
    status = ZibKx_ProxyStub_Initialize(table, &configuration);
    if (ZibKx_IsBad(status)) {
        printf("proxy stub failed: 0x%08X\n", (unsigned)status);
        return 1;
    }
    /* The round-trip result is kept, and the proxy stub and platform layer are torn down before it
       decides the exit code. */
    failed = RoundTrip();
    ZibKx_ProxyStub_Clear();
    status = ZibKx_P_Clean(&table);
    /* ZibKx_P_Clean must reset the table pointer to NULL; a pointer left set counts as a failed
       clean. */
    if (ZibKx_IsBad(status) || table != NULL) {
        printf("clean failed: 0x%08X\n", (unsigned)status);
        return 1;
    }
    if (failed) {
        /* RoundTrip has already printed why it failed. */
        return 1;
    }
    printf("platform layer and proxy stub started, a request encoded and decoded, all cleaned up\n");
    return 0;
}
