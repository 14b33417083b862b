/*
 * Fuzz target: the bytes a client sends on a listener connection after the
 * handshake. One endpoint (default stubs, policy None) runs for the whole
 * process on 127.0.0.1; each input gets a connection of its own that sends
 * HEL and opens a secure channel, then the input. The channel and token ids
 * of the MSG and CLO chunks the input begins with are replaced by the
 * channel's, so that the fuzzer reaches past the channel checks. The
 * harness then reads until the server closes the connection or stays quiet.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zibkx_endpoint.h"
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"

static uint16_t g_port;

static void PutU32(uint8_t* at, uint32_t v)
{
    at[0] = (uint8_t)v;
    at[1] = (uint8_t)(v >> 8);
    at[2] = (uint8_t)(v >> 16);
    at[3] = (uint8_t)(v >> 24);
}

static uint32_t GetU32(const uint8_t* at)
{
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

static uint16_t FreePort(void)
{
    struct sockaddr_in a;
    socklen_t length = sizeof(a);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (struct sockaddr*)&a, sizeof(a));
    getsockname(s, (struct sockaddr*)&a, &length);
    close(s);
    return ntohs(a.sin_port);
}

static void StartServer(void)
{
    static ZibKx_SecureListener_SecurityPolicyConfiguration none;
    static ZibKx_ByteString certificate = {-1, NULL};
    static ZibKx_Byte keyByte;
    static ZibKx_Key key;
    static ZibKx_PKIConfig pki = {ZibKx_PKI_Type_None, NULL, NULL};
    static ZibKx_Endpoint* endpoint;
    ZibKx_P_CallTable* table = NULL;
    ZibKx_ProxyStubConfiguration configuration = ZibKx_ProxyStub_DefaultConfiguration();
    char url[64];
    int attempt;

    if (ZibKx_P_Initialize(&table) != ZibKx_Good || ZibKx_ProxyStub_Initialize(table, &configuration) != ZibKx_Good) {
        abort();
    }
    none.SecurityPolicyUri.Flags = 0;
    ZibKx_String_Initialize(&none.SecurityPolicyUri);
    ZibKx_String_AttachReadOnly(&none.SecurityPolicyUri, ZibKx_SecurityPolicy_None);
    none.MessageSecurityModes = ZIBKX_SECURITY_MODE_MASK_NONE;
    key.Type = ZibKx_Crypto_KeyType_Rsa_Private;
    key.Key.Length = 1;
    key.Key.Data = &keyByte;
    for (attempt = 0; attempt < 50; attempt++) {
        if (ZibKx_Endpoint_Create(&endpoint, ZibKx_EndpointEncoding_Binary, NULL) != ZibKx_Good) {
            abort();
        }
        g_port = FreePort();
        snprintf(url, sizeof(url), "zib.tcp://127.0.0.1:%u", (unsigned)g_port);
        if (ZibKx_Endpoint_Open(endpoint, url, NULL, NULL, &certificate, &key, &pki, 1, &none) == ZibKx_Good) {
            return; /* serves until the process ends */
        }
        ZibKx_Endpoint_Delete(&endpoint);
    }
    abort();
}

static int SendAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return -1;
        }
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

/* Reads one chunk into buffer (at most size bytes); its length, or 0. */
static size_t ReadChunk(int fd, uint8_t* buffer, size_t size, int timeoutMs)
{
    size_t have = 0;
    size_t want = 8;
    while (have < want) {
        struct pollfd p = {fd, POLLIN, 0};
        ssize_t n;
        if (poll(&p, 1, timeoutMs) <= 0) {
            return 0;
        }
        n = recv(fd, buffer + have, want - have, 0);
        if (n <= 0) {
            return 0;
        }
        have += (size_t)n;
        if (have == 8) {
            want = GetU32(buffer + 4);
            if (want < 8 || want > size) {
                return 0;
            }
        }
    }
    return have;
}

static const char g_noneUri[] = ZibKx_SecurityPolicy_None;

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int started;
    static uint8_t buffer[70000];
    uint8_t* input;
    struct sockaddr_in a;
    size_t length;
    size_t uriLength = sizeof(g_noneUri) - 1;
    uint32_t channelId = 0;
    uint32_t tokenId = 0;
    int fd;

    if (!started) {
        StartServer();
        started = 1;
    }
    fd = socket(AF_INET, SOCK_STREAM, 0);
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(g_port);
    if (connect(fd, (struct sockaddr*)&a, sizeof(a)) != 0) {
        close(fd);
        return 0;
    }

    /* HEL, then an OpenSecureChannel request of mode None. */
    {
        static const char url[] = "zib.tcp://fuzz";
        uint8_t hello[32 + sizeof(url) - 1];
        memcpy(hello, "HELF", 4);
        PutU32(hello + 4, (uint32_t)sizeof(hello));
        PutU32(hello + 8, 0);
        PutU32(hello + 12, 65536);
        PutU32(hello + 16, 65536);
        PutU32(hello + 20, 0);
        PutU32(hello + 24, 0);
        PutU32(hello + 28, (uint32_t)(sizeof(url) - 1));
        memcpy(hello + 32, url, sizeof(url) - 1);
        if (SendAll(fd, hello, sizeof(hello)) != 0 || ReadChunk(fd, buffer, sizeof(buffer), 2000) != 28) {
            close(fd);
            return 0;
        }
    }
    {
        /* The request's body: binary id 446, an empty RequestHeader, then
         * ClientProtocolVersion 0, RequestType Issue, SecurityMode None, a
         * null ClientNonce and RequestedLifetime 600000. */
        static const uint8_t body[] = {0x01, 0x00, 0xBE, 0x01,                         /* type id */
                                       0x00, 0x00,                                     /* AuthenticationToken */
                                       0,    0,    0,    0,    0, 0, 0, 0,             /* Timestamp */
                                       1,    0,    0,    0,                            /* RequestHandle */
                                       0,    0,    0,    0,                            /* ReturnDiagnostics */
                                       0xFF, 0xFF, 0xFF, 0xFF,                         /* AuditEntryId */
                                       0,    0,    0,    0,                            /* TimeoutHint */
                                       0x00, 0x00, 0x00,                               /* AdditionalHeader */
                                       0,    0,    0,    0,    0, 0, 0, 0, 1, 0, 0, 0, /* version, type, mode */
                                       0xFF, 0xFF, 0xFF, 0xFF,                         /* ClientNonce */
                                       0xC0, 0x27, 0x09, 0x00};                        /* lifetime */
        uint8_t open[256];
        size_t at = 0;
        memcpy(open, "OPNF", 4);
        at = 8;
        PutU32(open + at, 0);
        at += 4;
        PutU32(open + at, (uint32_t)uriLength);
        at += 4;
        memcpy(open + at, g_noneUri, uriLength);
        at += uriLength;
        PutU32(open + at, 0xFFFFFFFFu);
        at += 4;
        PutU32(open + at, 0xFFFFFFFFu);
        at += 4;
        PutU32(open + at, 51);
        at += 4;
        PutU32(open + at, 1);
        at += 4;
        memcpy(open + at, body, sizeof(body));
        at += sizeof(body);
        PutU32(open + 4, (uint32_t)at);
        length = SendAll(fd, open, at) == 0 ? ReadChunk(fd, buffer, sizeof(buffer), 2000) : 0;
        /* OPN header: channel id at 8. The body follows the asymmetric
         * and sequence headers: its type id (4), ResponseHeader (24 bytes
         * as this server writes it), ServerProtocolVersion, then the token's
         * ChannelId and TokenId. */
        {
            size_t bodyStart = 12 + 4 + uriLength + 4 + 4 + 8;
            if (length >= bodyStart + 44 && memcmp(buffer, "OPNF", 4) == 0) {
                channelId = GetU32(buffer + 8);
                tokenId = GetU32(buffer + bodyStart + 4 + 24 + 4 + 4);
            }
        }
    }

    input = (uint8_t*)malloc(size > 0 ? size : 1);
    memcpy(input, data, size);
    {
        /* Every MSG and CLO chunk of the input names the channel. */
        size_t at = 0;
        while (at + 16 <= size && (memcmp(input + at, "MSG", 3) == 0 || memcmp(input + at, "CLO", 3) == 0)) {
            uint32_t chunkSize = GetU32(input + at + 4);
            PutU32(input + at + 8, channelId);
            PutU32(input + at + 12, tokenId);
            if (chunkSize < 16) {
                break;
            }
            at += chunkSize;
        }
    }
    if (SendAll(fd, input, size) == 0) {
        shutdown(fd, SHUT_WR);
        while (ReadChunk(fd, buffer, sizeof(buffer), 300) > 0) {
        }
    }
    free(input);
    close(fd);
    return 0;
}
