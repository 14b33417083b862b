// Secure channels without sockets: a pair of channels with mirrored keysets
// for a policy and mode, a capturing TCP output stream and a TCP input stream
// fed from captured bytes.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include "zibkx_securestream.h"
#include "zibkx_tcpstream.h"
}

namespace kxtest {

using Chunk = std::vector<ZibKx_Byte>;

// Chunks written to a TCP output stream, and bytes a TCP input stream reads.
struct CaptureSocket {
    std::vector<Chunk> written;
    std::deque<Chunk> toRead;
};

inline ZibKx_StatusCode CaptureRead(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size, ZibKx_UInt32* read)
{
    auto* s = static_cast<CaptureSocket*>(socket);
    *read = 0;
    if (s->toRead.empty()) {
        return ZibKx_BadWouldBlock;
    }
    Chunk& front = s->toRead.front();
    ZibKx_UInt32 n = std::min<ZibKx_UInt32>(size, (ZibKx_UInt32)front.size());
    memcpy(buffer, front.data(), n);
    front.erase(front.begin(), front.begin() + n);
    if (front.empty()) {
        s->toRead.pop_front();
    }
    *read = n;
    return ZibKx_Good;
}

inline ZibKx_Int32 CaptureWrite(ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length, ZibKx_Boolean)
{
    static_cast<CaptureSocket*>(socket)->written.emplace_back(data, data + length);
    return (ZibKx_Int32)length;
}

inline ZibKx_StatusCode CaptureLastError(ZibKx_Socket)
{
    return ZibKx_Good;
}

inline const ZibKx_TcpStream_Io* CaptureIo()
{
    static const ZibKx_TcpStream_Io io = {CaptureRead, CaptureWrite, CaptureLastError};
    return &io;
}

inline ZibKx_Stream* CaptureOutput(CaptureSocket* socket, ZibKx_UInt32 chunkSize, ZibKx_UInt32 maxChunks = 0)
{
    ZibKx_Stream* out = nullptr;
    EXPECT_EQ(ZibKx_TcpStream_CreateOutput(socket, ZibKx_TcpStream_MessageType_SecureChannel, nullptr, chunkSize,
                                           nullptr, nullptr, maxChunks, &out),
              ZibKx_Good);
    ZibKx_TcpStream_SetIo(out, CaptureIo());
    return out;
}

// A complete TCP input stream holding `chunk`, positioned at its start (as
// the TCP connection hands it over). Null when the TCP layer refuses it.
inline ZibKx_Stream* ChunkInput(const Chunk& chunk, ZibKx_UInt32 bufferSize, ZibKx_StatusCode* status = nullptr)
{
    static thread_local CaptureSocket socket;
    socket.toRead.clear();
    socket.toRead.push_back(chunk);
    ZibKx_Stream* in = nullptr;
    ZibKx_TcpStream_CreateInput(&socket, bufferSize, &in);
    ZibKx_TcpStream_SetIo(in, CaptureIo());
    ZibKx_StatusCode result = ZibKx_GoodCallAgain;
    while (result == ZibKx_GoodCallAgain && !socket.toRead.empty()) {
        result = ZibKx_TcpStream_DataReady(in);
    }
    if (status != nullptr) {
        *status = result;
    }
    if (result != ZibKx_Good) {
        ZibKx_Stream_Delete(&in);
        return nullptr;
    }
    ZibKx_Stream_SetPosition(in, 0);
    return in;
}

inline ZibKx_CryptoProvider* NewProvider(const char* uri)
{
    auto* p = static_cast<ZibKx_CryptoProvider*>(ZibKx_Memory_Alloc(sizeof(ZibKx_CryptoProvider)));
    memset(p, 0, sizeof(*p));
    EXPECT_EQ(ZibKx_CryptoProvider_Create(uri, p), ZibKx_Good) << uri;
    return p;
}

// Two open channels of one token whose keysets mirror each other: what the
// client sends, the server reads, and the other way round.
struct ChannelPair {
    ZibKx_SecureChannel* client = nullptr;
    ZibKx_SecureChannel* server = nullptr;
    ZibKx_UInt32 mode = ZIBKX_SECURITYMODE_NONE;
    int connection = 0; // stands in for the transport connection

    ChannelPair(const char* uri, ZibKx_UInt32 securityMode, ZibKx_UInt32 channelId = 7, ZibKx_UInt32 tokenId = 1)
        : mode(securityMode)
    {
        EXPECT_EQ(ZibKx_TcpSecureChannel_Create(&client), ZibKx_Good);
        EXPECT_EQ(ZibKx_TcpSecureChannel_Create(&server), ZibKx_Good);
        Install(uri, channelId, tokenId, false);
    }
    // Open (renew false) or Renew both channels with a fresh token.
    void Install(const char* uri, ZibKx_UInt32 channelId, ZibKx_UInt32 tokenId, bool renew, ZibKx_Byte seed = 1)
    {
        ZibKx_Byte clientNonce[32], serverNonce[32];
        for (int i = 0; i < 32; ++i) {
            clientNonce[i] = (ZibKx_Byte)(seed + i);
            serverNonce[i] = (ZibKx_Byte)(seed * 3 + 2 * i);
        }
        ZibKx_CryptoProvider* cp = NewProvider(uri);
        ZibKx_CryptoProvider* sp = NewProvider(uri);
        ZibKx_Int32 nonceLength = cp->KeyLengths != nullptr ? cp->KeyLengths->NonceLength : 1;
        ZibKx_ByteString cn = {nonceLength, clientNonce};
        ZibKx_ByteString sn = {nonceLength, serverNonce};
        ZibKx_SecurityKeyset *c1 = nullptr, *c2 = nullptr, *s1 = nullptr, *s2 = nullptr;
        EXPECT_EQ(ZibKx_SecureChannel_DeriveKeysets(mode, cp, &cn, &sn, &c1, &c2), ZibKx_Good);
        EXPECT_EQ(ZibKx_SecureChannel_DeriveKeysets(mode, sp, &cn, &sn, &s1, &s2), ZibKx_Good);
        ZibKx_DateTime now = {0, 0};
        auto store = renew ? client->Renew : client->Open;
        EXPECT_EQ(store(client, &connection, channelId, tokenId, now, 600000, mode, nullptr, nullptr, c2, c1, cp),
                  ZibKx_Good);
        store = renew ? server->Renew : server->Open;
        EXPECT_EQ(store(server, &connection, channelId, tokenId, now, 600000, mode, nullptr, nullptr, s1, s2, sp),
                  ZibKx_Good);
        if (renew) {
            ZibKx_TcpSecureChannel_ActivateCurrentToken(client);
            ZibKx_TcpSecureChannel_ActivateCurrentToken(server);
        }
    }
    ~ChannelPair()
    {
        ZibKx_TcpSecureChannel_Delete(&client);
        ZibKx_TcpSecureChannel_Delete(&server);
    }
};

// Appends one received MSG/CLO chunk to *message (created on the first) with
// the receiving keyset of the chunk's token on `channel`.
inline ZibKx_StatusCode AppendSymmetric(ZibKx_SecureChannel* channel, const Chunk& chunk, ZibKx_Stream** message,
                                        ZibKx_UInt32 maxChunks = 0, ZibKx_UInt32 bufferSize = 65536)
{
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_Stream* in = ChunkInput(chunk, bufferSize, &status);
    if (in == nullptr) {
        return status;
    }
    ZibKx_UInt32 kind = 0, channelId = 0, tokenId = 0, sequenceNumber = 0;
    status = ZibKx_SecureStream_CheckInputHeaderType(in, &kind);
    if (!ZibKx_IsBad(status)) status = ZibKx_SecureStream_ReadSymmetricHeader(in, &channelId, &tokenId);
    ZibKx_SecurityKeyset* receiving = nullptr;
    ZibKx_CryptoProvider* provider = nullptr;
    if (!ZibKx_IsBad(status)) {
        status = channel->GetSecurityKeyset(channel, tokenId, &receiving, nullptr, &provider);
        if (!ZibKx_IsBad(status)) {
            if (*message == nullptr) {
                status = ZibKx_SecureStream_CreateInput(provider, channel->SecurityMode, maxChunks, message);
            }
            if (!ZibKx_IsBad(status)) {
                status = ZibKx_SecureStream_AppendInput(in, *message, receiving, provider, &sequenceNumber);
            }
            channel->ReleaseSecurityKeyset(channel, tokenId);
        }
    }
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_TcpSecureChannel_CheckSequenceNumber(channel, sequenceNumber);
    }
    ZibKx_Stream_Delete(&in);
    return status;
}

// Everything a secure input stream holds from its first body byte on.
inline Chunk ReadAll(ZibKx_Stream* message)
{
    ZibKx_SecureStream_Rewind(message);
    Chunk out;
    ZibKx_Byte block[1000];
    for (;;) {
        ZibKx_UInt32 count = sizeof(block);
        ZibKx_StatusCode status = ZibKx_Stream_Read(message, block, &count);
        out.insert(out.end(), block, block + count);
        if (status != ZibKx_Good) {
            EXPECT_EQ(status, ZibKx_BadEndOfStream);
            break;
        }
    }
    return out;
}

inline ZibKx_UInt32 U32At(const Chunk& chunk, size_t offset)
{
    return (ZibKx_UInt32)chunk[offset] | (ZibKx_UInt32)chunk[offset + 1] << 8 | (ZibKx_UInt32)chunk[offset + 2] << 16 |
           (ZibKx_UInt32)chunk[offset + 3] << 24;
}

} // namespace kxtest
