/*
 * Fuzz target: arbitrary bytes from a server into the client's chunk reader,
 * the way the client TCP connection and secure connection take them: the
 * TCP header parse and chunk assembly (in pieces of a chosen size), then the
 * secure chunk reader (security headers, verification and decryption,
 * padding, sequence header, request id, sequence number and abort checks)
 * and the reading of the assembled message.
 *
 * Input: byte 0 chooses the channel (even: policy None; odd: Basic256 with
 * a fixed keyset, SignAndEncrypt), byte 1 the size of the socket reads
 * (0: whole chunks), then the bytes of the stream. A crash, a sanitizer
 * report or a leak is a finding; a refused chunk ends the run as the
 * connection would be dropped.
 *
 * Built with -DKX_MAKE_CORPUS this file is instead a program that writes the
 * seed corpus (valid chunks of both channels, cut and split variants) into
 * the directory given as its argument, e.g.
 *   cc -DKX_MAKE_CORPUS -Istack/include -Istack/transport -Ibuild/stack/generated \
 *      fuzz/fuzz_secure_chunk.c build/stack/libzibkx.a -lssl -lcrypto -lpthread -o /tmp/make_chunks
 *   /tmp/make_chunks fuzz/corpus/secure_chunk
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zibkx_platform.h"
#include "zibkx_securestream.h"
#include "zibkx_tcpstream.h"
#include "zibkx_uris.h"

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#define CHUNK_SIZE 8192u
#define CHANNEL_ID 7u
#define TOKEN_ID   1u

/* The reading side of both channels. */
static ZibKx_SecureChannel* g_reader[2];
static int g_connection;

static void Fail(const char* what)
{
    fprintf(stderr, "fuzz_secure_chunk: %s\n", what);
    abort();
}

static ZibKx_CryptoProvider* NewProvider(const char* uri)
{
    ZibKx_CryptoProvider* p = (ZibKx_CryptoProvider*)ZibKx_Memory_Alloc(sizeof(ZibKx_CryptoProvider));
    if (p == NULL)
        Fail("out of memory");
    memset(p, 0, sizeof(*p));
    if (ZibKx_CryptoProvider_Create(uri, p) != ZibKx_Good)
        Fail("provider");
    return p;
}

/* Opens a channel of `mode` whose keysets mirror its partner's. */
static ZibKx_SecureChannel* NewChannel(const char* uri, ZibKx_UInt32 mode, int reading)
{
    ZibKx_Byte clientNonce[32], serverNonce[32];
    for (int i = 0; i < 32; ++i) {
        clientNonce[i] = (ZibKx_Byte)(0x10 + i);
        serverNonce[i] = (ZibKx_Byte)(0xA0 + 3 * i);
    }
    ZibKx_CryptoProvider* provider = NewProvider(uri);
    ZibKx_Int32 length = provider->KeyLengths != NULL ? provider->KeyLengths->NonceLength : 1;
    ZibKx_ByteString cn = {length, clientNonce}, sn = {length, serverNonce};
    ZibKx_SecurityKeyset *first = NULL, *second = NULL;
    ZibKx_SecureChannel* channel = NULL;
    ZibKx_DateTime now = {0, 0};
    if (ZibKx_SecureChannel_DeriveKeysets(mode, provider, &cn, &sn, &first, &second) != ZibKx_Good ||
        ZibKx_TcpSecureChannel_Create(&channel) != ZibKx_Good) {
        Fail("channel set-up");
    }
    /* The reader is the client: it receives with the second keyset. */
    ZibKx_StatusCode status = reading ? channel->Open(channel, &g_connection, CHANNEL_ID, TOKEN_ID, now, 600000, mode,
                                                      NULL, NULL, second, first, provider)
                                      : channel->Open(channel, &g_connection, CHANNEL_ID, TOKEN_ID, now, 600000, mode,
                                                      NULL, NULL, first, second, provider);
    if (status != ZibKx_Good)
        Fail("channel open");
    return channel;
}

static void Setup(void)
{
    if (ZibKx_ProxyStub_g_PlatformLayerCalltable == NULL) {
        ZibKx_P_CallTable* table = NULL;
        if (ZibKx_P_Initialize(&table) != ZibKx_Good)
            Fail("platform start-up failed");
        ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
    }
    g_reader[0] = NewChannel(ZibKx_SecurityPolicy_None, ZIBKX_SECURITYMODE_NONE, 1);
    g_reader[1] = NewChannel(ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT, 1);
}

/* The socket: the fuzz input, handed out in pieces. */
typedef struct {
    const uint8_t* data;
    size_t size;
    size_t at;
    size_t piece;
} Input;

static ZibKx_StatusCode InputRead(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size, ZibKx_UInt32* read)
{
    Input* in = (Input*)socket;
    size_t left = in->size - in->at;
    size_t n = size < left ? size : left;
    if (in->piece != 0 && n > in->piece)
        n = in->piece;
    *read = (ZibKx_UInt32)n;
    if (n == 0)
        return ZibKx_BadWouldBlock;
    memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return ZibKx_Good;
}

static ZibKx_Int32 InputWrite(ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length, ZibKx_Boolean b)
{
    (void)socket;
    (void)data;
    (void)b;
    return (ZibKx_Int32)length;
}

static ZibKx_StatusCode InputLastError(ZibKx_Socket socket)
{
    (void)socket;
    return ZibKx_Good;
}

static const ZibKx_TcpStream_Io g_io = {InputRead, InputWrite, InputLastError};

/* Reads the assembled message to its end, as the decoder would. */
static void Drain(ZibKx_Stream* message)
{
    ZibKx_SecureStream_Rewind(message);
    ZibKx_Byte block[512];
    for (int i = 0; i < 1000; ++i) {
        ZibKx_UInt32 count = sizeof(block);
        if (ZibKx_Stream_Read(message, block, &count) != ZibKx_Good)
            break;
    }
    ZibKx_StatusCode error = 0;
    ZibKx_String reason;
    if (ZibKx_SecureStream_ReadAbort(message, &error, &reason) == ZibKx_Good) {
        ZibKx_String_Clear(&reason);
    }
}

/* One complete chunk; false when it is refused. */
static int Chunk(ZibKx_SecureChannel* channel, ZibKx_Stream* tcp, ZibKx_Stream** message)
{
    ZibKx_UInt32 kind = 0;
    ZibKx_Stream_SetPosition(tcp, 0);
    if (ZibKx_SecureStream_CheckInputHeaderType(tcp, &kind) != ZibKx_Good)
        return 0;
    ZibKx_TcpStream* t = ZibKx_TcpStream_GetState(tcp);
    ZibKx_UInt32 sequence = 0;
    ZibKx_StatusCode status;
    if (kind == ZIBKX_SECURESTREAM_KIND_OPEN) {
        ZibKx_UInt32 channelId = 0;
        ZibKx_String policy;
        ZibKx_ByteString sender, thumbprint;
        status = ZibKx_SecureStream_ReadAsymmetricHeader(tcp, &channelId, &policy, &sender, &thumbprint);
        if (status != ZibKx_Good)
            return 0;
        ZibKx_Stream* open = NULL;
        ZibKx_Boolean secured = sender.Length > 0;
        status = ZibKx_SecureStream_CreateAsymmetricInput(channel->Current.Provider,
                                                          secured ? ZIBKX_SECURITYMODE_SIGNANDENCRYPT
                                                                  : ZIBKX_SECURITYMODE_NONE,
                                                          NULL, NULL, &sender, &thumbprint, 1, &open);
        if (status == ZibKx_Good) {
            status = ZibKx_SecureStream_AppendInput(tcp, open, NULL, NULL, &sequence);
            if (status == ZibKx_Good)
                Drain(open);
        }
        ZibKx_Stream_Delete(&open);
        ZibKx_String_Clear(&policy);
        ZibKx_ByteString_Clear(&sender);
        ZibKx_ByteString_Clear(&thumbprint);
        return status == ZibKx_Good;
    }
    ZibKx_UInt32 channelId = 0, tokenId = 0;
    if (ZibKx_SecureStream_ReadSymmetricHeader(tcp, &channelId, &tokenId) != ZibKx_Good)
        return 0;
    ZibKx_SecurityKeyset* receiving = NULL;
    ZibKx_CryptoProvider* provider = NULL;
    if (channel->GetSecurityKeyset(channel, tokenId, &receiving, NULL, &provider) != ZibKx_Good)
        return 0;
    status = *message == NULL ? ZibKx_SecureStream_CreateInput(provider, channel->SecurityMode, 16, message)
                              : ZibKx_Good;
    if (status == ZibKx_Good)
        status = ZibKx_SecureStream_AppendInput(tcp, *message, receiving, provider, &sequence);
    channel->ReleaseSecurityKeyset(channel, tokenId);
    if (status == ZibKx_Good && channelId != channel->SecureChannelId)
        status = ZibKx_BadSecureChannelIdInvalid;
    if (status == ZibKx_Good)
        status = ZibKx_TcpSecureChannel_CheckSequenceNumber(channel, sequence);
    if (status != ZibKx_Good)
        return 0;
    if (t->IsFinal) {
        Drain(*message);
        ZibKx_Stream_Delete(message);
    }
    return 1;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_reader[0] == NULL) {
        Setup();
    }
    if (size < 2) {
        return 0;
    }
    ZibKx_SecureChannel* channel = g_reader[data[0] & 1];
    /* Every run starts a fresh conversation. */
    channel->HasReceivedSequenceNumber = 0;
    Input in = {data + 2, size - 2, 0, data[1]};
    ZibKx_Stream* message = NULL;
    for (int chunks = 0; chunks < 64 && in.at < in.size;) {
        ZibKx_Stream* tcp = NULL;
        if (ZibKx_TcpStream_CreateInput(&in, CHUNK_SIZE, &tcp) != ZibKx_Good)
            Fail("tcp stream");
        ZibKx_TcpStream_SetIo(tcp, &g_io);
        ZibKx_StatusCode status = ZibKx_GoodCallAgain;
        while (status == ZibKx_GoodCallAgain && in.at < in.size) {
            status = ZibKx_TcpStream_DataReady(tcp);
        }
        int keep = status == ZibKx_Good && Chunk(channel, tcp, &message);
        ZibKx_Stream_Delete(&tcp);
        if (!keep) {
            break;
        }
        ++chunks;
    }
    ZibKx_Stream_Delete(&message);
    return 0;
}

#ifdef KX_MAKE_CORPUS
/* ---- the seed corpus ---------------------------------------------------------- */

/* The writing side of both channels. */
static ZibKx_SecureChannel* g_writer[2];

typedef struct {
    uint8_t bytes[1 << 16];
    size_t size;
} Capture;

static ZibKx_Int32 CaptureWrite(ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length, ZibKx_Boolean b)
{
    (void)b;
    Capture* c = (Capture*)socket;
    if (c->size + length > sizeof(c->bytes))
        return -1;
    memcpy(c->bytes + c->size, data, length);
    c->size += length;
    return (ZibKx_Int32)length;
}

static const ZibKx_TcpStream_Io g_captureIo = {InputRead, CaptureWrite, InputLastError};

/* One message of `bodyLength` bytes from the writer of `which`. */
static void Message(int which, size_t bodyLength, ZibKx_UInt32 requestId, int abortIt, Capture* out)
{
    ZibKx_Stream* tcp = NULL;
    ZibKx_Stream* stream = NULL;
    ZibKx_TcpStream_CreateOutput(out, ZibKx_TcpStream_MessageType_SecureChannel, NULL, CHUNK_SIZE, NULL, NULL, 0, &tcp);
    ZibKx_TcpStream_SetIo(tcp, &g_captureIo);
    if (ZibKx_SecureStream_CreateOutput(tcp, 1, requestId, g_writer[which], &stream) != ZibKx_Good)
        Fail("output");
    ZibKx_Byte body[20000];
    for (size_t i = 0; i < bodyLength && i < sizeof(body); ++i)
        body[i] = (ZibKx_Byte)(i * 13);
    ZibKx_Stream_Write(stream, body, (ZibKx_UInt32)bodyLength);
    if (abortIt)
        ZibKx_SecureStream_MakeAbort(stream, ZibKx_BadTimeout, NULL);
    if (ZibKx_Stream_Close(stream) != ZibKx_Good)
        Fail("close");
    ZibKx_Stream_Delete(&stream);
    ZibKx_Stream_Delete(&tcp);
}

static void Save(const char* dir, const char* name, int which, int piece, const Capture* c, size_t cut)
{
    char path[1024];
    snprintf(path, sizeof(path), "%s/%s", dir, name);
    FILE* f = fopen(path, "wb");
    if (f == NULL)
        Fail("cannot write a seed");
    uint8_t head[2] = {(uint8_t)which, (uint8_t)piece};
    fwrite(head, 1, 2, f);
    fwrite(c->bytes, 1, cut != 0 && cut < c->size ? cut : c->size, f);
    fclose(f);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    Setup();
    g_writer[0] = NewChannel(ZibKx_SecurityPolicy_None, ZIBKX_SECURITYMODE_NONE, 0);
    g_writer[1] = NewChannel(ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT, 0);
    for (int which = 0; which < 2; ++which) {
        const char* names[] = {"none", "basic256"};
        char name[128];
        static Capture c;
        size_t lengths[] = {0, 1, 15, 16, 100, 9000};
        for (size_t i = 0; i < sizeof(lengths) / sizeof(lengths[0]); ++i) {
            c.size = 0;
            Message(which, lengths[i], 3, 0, &c);
            snprintf(name, sizeof(name), "%s_body%zu", names[which], lengths[i]);
            Save(argv[1], name, which, 0, &c, 0);
        }
        c.size = 0;
        Message(which, 100, 4, 0, &c);
        Message(which, 30, 5, 0, &c);
        snprintf(name, sizeof(name), "%s_two_messages_in_fragments", names[which]);
        Save(argv[1], name, which, 7, &c, 0);
        c.size = 0;
        Message(which, 9000, 6, 1, &c);
        snprintf(name, sizeof(name), "%s_aborted", names[which]);
        Save(argv[1], name, which, 0, &c, 0);
        snprintf(name, sizeof(name), "%s_cut", names[which]);
        Save(argv[1], name, which, 0, &c, 50);
    }
    /* An OpenSecureChannel chunk of policy None around a short body. */
    static const uint8_t open[] = {'O',  'P',  'N', 'F', 0,   0,   0,   0,    7,    0,    0,    0,    4,
                                   0,    0,    0,   'N', 'o', 'n', 'e', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 51,  0,   0,   0,   1,   0,    0,    0,    1,    2,    3};
    static Capture c;
    memcpy(c.bytes, open, sizeof(open));
    c.bytes[4] = (uint8_t)sizeof(open);
    c.size = sizeof(open);
    Save(argv[1], "none_open", 0, 0, &c, 0);
    return 0;
}
#endif
