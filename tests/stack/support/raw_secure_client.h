// A client of security mode None written with plain bytes: it builds OPN,
// MSG and CLO chunks itself (message bodies through the stack's encoder), so
// that tests can send the server exactly what they want, hostile sequences
// included.
#pragma once

#include <gtest/gtest.h>

#include "support/raw_socket.h"
#include "support/read_request.h"

extern "C" {
#include "zibkx_encoder.h"
#include "zibkx_memorystream.h"
#include "zibkx_proxystub.h"
#include "zibkx_typeregistry.h"
#include "zibkx_types_generated.h"
#include "zibkx_uris.h"
}

namespace kxtest {

// The encoded message (binary encoding id, then the fields) of `message`.
inline ByteVector EncodeMessage(void* message, ZibKx_EncodeableType* type)
{
    ZibKx_MessageContext context;
    ZibKx_MessageContext_Initialize(&context);
    context.NamespaceUris = &ZibKx_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &ZibKx_ProxyStub_g_EncodeableTypes;
    ZibKx_Encoder* factory = nullptr;
    ZibKx_Encoder* encoder = nullptr;
    ZibKx_Stream* stream = nullptr;
    ByteVector out;
    ZibKx_BinaryEncoder_Create(&factory);
    ZibKx_MemoryStream_CreateOutput(256, &stream);
    if (factory->Open(factory, stream, &context, &encoder) == ZibKx_Good) {
        EXPECT_EQ(encoder->WriteMessage(encoder, message, type), ZibKx_Good);
        ZibKx_Encoder_Close(encoder, &encoder);
        const ZibKx_Byte* data = nullptr;
        ZibKx_UInt32 length = 0;
        ZibKx_MemoryStream_GetData(stream, &data, &length);
        out.assign(data, data + length);
    }
    ZibKx_MemoryStream_Delete(&stream);
    ZibKx_Encoder_Delete(&factory);
    return out;
}

// Decodes one message; *type is the type read. The caller deletes the
// object with ZibKx_EncodeableObject_Delete.
inline void* DecodeMessage(const ByteVector& bytes, size_t offset, ZibKx_EncodeableType** type)
{
    ZibKx_MessageContext context;
    ZibKx_MessageContext_Initialize(&context);
    context.NamespaceUris = &ZibKx_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &ZibKx_ProxyStub_g_EncodeableTypes;
    ZibKx_Decoder* factory = nullptr;
    ZibKx_Decoder* decoder = nullptr;
    ZibKx_Stream* stream = nullptr;
    void* message = nullptr;
    *type = nullptr;
    if (offset > bytes.size()) {
        return nullptr;
    }
    ZibKx_BinaryDecoder_Create(&factory);
    ZibKx_MemoryStream_CreateInput(bytes.data() + offset, static_cast<ZibKx_UInt32>(bytes.size() - offset), &stream);
    if (factory->Open(factory, stream, &context, &decoder) == ZibKx_Good) {
        decoder->ReadMessage(decoder, type, &message);
        ZibKx_Encoder_Close(decoder, &decoder);
    }
    ZibKx_MemoryStream_Delete(&stream);
    ZibKx_Encoder_Delete(&factory);
    return message;
}

// Decoded types are the registry's copies of the records: compare ids.
inline bool IsType(const ZibKx_EncodeableType* type, const ZibKx_EncodeableType* expected)
{
    return type != nullptr && type->TypeId == expected->TypeId;
}

class RawSecureClient {
public:
    explicit RawSecureClient(uint16_t port, int receiveBuffer = 0) : socket_(port, receiveBuffer) {}

    RawClient& socket() { return socket_; }
    uint32_t channelId() const { return channelId_; }
    uint32_t tokenId() const { return tokenId_; }
    uint32_t nextSequence() const { return sequence_ + 1; }

    bool Hello()
    {
        socket_.Send(kxtest::Hello(0, 65536, 65536, 0, 0, "zib.tcp://127.0.0.1"));
        return socket_.ReadChunk().size() == 28;
    }

    // The OPN chunk of an OpenSecureChannel request in mode None.
    ByteVector OpenChunk(uint32_t channelId, uint32_t requestType, uint32_t sequenceNumber,
                         const char* policy = ZibKx_SecurityPolicy_None, uint32_t securityMode = 1)
    {
        ZibKx_OpenSecureChannelRequest request;
        ZibKx_OpenSecureChannelRequest_Initialize(&request);
        request.RequestHeader.RequestHandle = 7;
        request.RequestType = static_cast<ZibKx_Int32>(requestType);
        request.SecurityMode = static_cast<ZibKx_Int32>(securityMode);
        request.RequestedLifetime = 600000;
        ByteVector body = EncodeMessage(&request, &ZibKx_OpenSecureChannelRequest_EncodeableType);
        ZibKx_OpenSecureChannelRequest_Clear(&request);
        ByteVector payload;
        PutU32(payload, channelId);
        std::string uri = policy;
        PutU32(payload, static_cast<uint32_t>(uri.size()));
        payload.insert(payload.end(), uri.begin(), uri.end());
        PutU32(payload, 0xFFFFFFFFu); // no sender certificate
        PutU32(payload, 0xFFFFFFFFu); // no thumbprint
        PutU32(payload, sequenceNumber);
        PutU32(payload, ++requestId_);
        payload.insert(payload.end(), body.begin(), body.end());
        return Chunk("OPN", 'F', payload);
    }

    // The next OpenSecureChannel chunk (issue, or renew of the own channel),
    // to be sent by the caller.
    ByteVector NextOpenChunk(bool renew) { return OpenChunk(renew ? channelId_ : 0, renew ? 1 : 0, ++sequence_); }

    // Reads an OpenSecureChannel response and takes its token.
    bool ReadOpenResponse()
    {
        ByteVector reply = socket_.ReadChunk();
        return TakeOpenResponse(reply);
    }

    // Opens (issue) or renews the channel; returns the response's
    // ServiceResult-free outcome: true when a token came back.
    bool Open(bool renew = false)
    {
        socket_.Send(NextOpenChunk(renew));
        return ReadOpenResponse();
    }

    bool TakeOpenResponse(const ByteVector& reply)
    {
        if (reply.size() < 12 || std::string(reply.begin(), reply.begin() + 3) != "OPN") {
            lastReply_ = reply;
            return false;
        }
        size_t at = 12;
        uint32_t uriLength = GetU32(reply, at);
        at += 4 + uriLength;
        at += 4; // sender certificate (null)
        at += 4; // thumbprint (null)
        at += 8; // sequence header
        ZibKx_EncodeableType* type = nullptr;
        void* message = DecodeMessage(reply, at, &type);
        if (!IsType(type, &ZibKx_OpenSecureChannelResponse_EncodeableType)) {
            lastReply_ = reply;
            ZibKx_EncodeableObject_Delete(type, &message);
            return false;
        }
        auto* response = static_cast<ZibKx_OpenSecureChannelResponse*>(message);
        channelId_ = response->SecurityToken.ChannelId;
        tokenId_ = response->SecurityToken.TokenId;
        serverNonce_.assign(response->ServerNonce.Data,
                            response->ServerNonce.Data +
                                (response->ServerNonce.Length > 0 ? response->ServerNonce.Length : 0));
        ZibKx_EncodeableObject_Delete(type, &message);
        return true;
    }

    // A symmetric chunk of mode None.
    ByteVector SymmetricChunk(const char* kind, char chunkType, uint32_t channelId, uint32_t tokenId,
                              uint32_t sequenceNumber, uint32_t requestId, const ByteVector& body)
    {
        ByteVector payload;
        PutU32(payload, channelId);
        PutU32(payload, tokenId);
        PutU32(payload, sequenceNumber);
        PutU32(payload, requestId);
        payload.insert(payload.end(), body.begin(), body.end());
        return Chunk(kind, chunkType, payload);
    }

    ByteVector ReadRequestBody(uint32_t handle, uint32_t nodeId = 1)
    {
        ReadOfValue read(nodeId, handle);
        return EncodeMessage(&read.request, &ZibKx_ReadRequest_EncodeableType);
    }

    // A message on the own channel in chunks of at most `chunkSize` bytes
    // (headers included), with the next sequence numbers and one request id,
    // to be sent by the caller.
    std::vector<ByteVector> MessageChunks(const ByteVector& body, size_t chunkSize = 65536)
    {
        const size_t part = chunkSize - 24;
        const uint32_t requestId = ++requestId_;
        std::vector<ByteVector> chunks;
        for (size_t at = 0; at < body.size() || chunks.empty(); at += part) {
            const size_t end = std::min(body.size(), at + part);
            chunks.push_back(SymmetricChunk("MSG", end == body.size() ? 'F' : 'C', channelId_, tokenId_, ++sequence_,
                                            requestId, ByteVector(body.begin() + at, body.begin() + end)));
        }
        return chunks;
    }

    // The encoded body of a GetEndpoints request.
    static ByteVector GetEndpointsBody(uint32_t handle)
    {
        ZibKx_GetEndpointsRequest request;
        ZibKx_GetEndpointsRequest_Initialize(&request);
        request.RequestHeader.RequestHandle = handle;
        request.RequestHeader.TimeoutHint = 10000;
        ByteVector body = EncodeMessage(&request, &ZibKx_GetEndpointsRequest_EncodeableType);
        ZibKx_GetEndpointsRequest_Clear(&request);
        return body;
    }

    // The encoded body of a Write of a String of `bytes` characters to the
    // Value of ns=1;i=<id>, with the request handle and timeout hint.
    static ByteVector WriteTextBody(uint32_t id, size_t bytes, uint32_t handle = 0, uint32_t timeoutHint = 10000)
    {
        ZibKx_WriteRequest request;
        ZibKx_WriteRequest_Initialize(&request);
        ZibKx_WriteValue item;
        ZibKx_WriteValue_Initialize(&item);
        item.NodeId.NamespaceIndex = 1;
        item.NodeId.Identifier.Numeric = id;
        item.AttributeId = 13;
        item.Value.Value.Datatype = ZibKx_BuiltInType_String;
        const std::string text(bytes, 'x');
        ZibKx_String_AttachReadOnly(&item.Value.Value.Value.String, text.c_str());
        request.RequestHeader.RequestHandle = handle;
        request.RequestHeader.TimeoutHint = timeoutHint;
        request.NoOfNodesToWrite = 1;
        request.NodesToWrite = &item;
        return EncodeMessage(&request, &ZibKx_WriteRequest_EncodeableType);
    }

    // Sends a message on the own channel with the next sequence number.
    void SendMessage(const ByteVector& body, const char* kind = "MSG")
    {
        socket_.Send(SymmetricChunk(kind, 'F', channelId_, tokenId_, ++sequence_, ++requestId_, body));
    }

    // The next response's message, decoded; null when none came (*type null).
    void* ReadResponse(ZibKx_EncodeableType** type, int timeoutMs = 5000)
    {
        *type = nullptr;
        lastReply_ = socket_.ReadChunk(timeoutMs);
        if (lastReply_.size() < 24 || std::string(lastReply_.begin(), lastReply_.begin() + 3) != "MSG") {
            return nullptr;
        }
        return DecodeMessage(lastReply_, 24, type);
    }

    // The last chunk read that was not what the call expected.
    const ByteVector& lastReply() const { return lastReply_; }
    const ByteVector& serverNonce() const { return serverNonce_; }

private:
    RawClient socket_;
    uint32_t channelId_ = 0;
    uint32_t tokenId_ = 0;
    uint32_t sequence_ = 50;
    uint32_t requestId_ = 0;
    ByteVector lastReply_;
    ByteVector serverNonce_;
};

// `fresh` has its HEL and OpenSecureChannel answered within a second each.
inline void ExpectHandshakeAtOnce(RawSecureClient& fresh)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    ASSERT_TRUE(fresh.Hello());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "ACK";
    start = Clock::now();
    ASSERT_TRUE(fresh.Open());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "OpenSecureChannel";
}

// A fresh client of the server at `port` has its HEL, OpenSecureChannel and
// GetEndpoints answered within a second each (a failure names `what`).
inline void ExpectServedAtOnce(uint16_t port, const std::string& what)
{
    using Clock = std::chrono::steady_clock;
    SCOPED_TRACE(what);
    RawSecureClient fresh(port);
    ExpectHandshakeAtOnce(fresh);
    if (::testing::Test::HasFatalFailure()) return;
    Clock::time_point start = Clock::now();
    fresh.SendMessage(RawSecureClient::GetEndpointsBody(7));
    ZibKx_EncodeableType* type = nullptr;
    void* response = fresh.ReadResponse(&type, 1000);
    EXPECT_TRUE(IsType(type, &ZibKx_GetEndpointsResponse_EncodeableType));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "GetEndpoints";
    ZibKx_EncodeableObject_Delete(type, &response);
}

} // namespace kxtest
