// Secure streams and channels without sockets: messages written by one side
// read back by the other with mirrored keysets, in every policy and mode,
// around the block boundaries and over several chunks; the security checks of
// received chunks; tokens, keysets and counters of the channel.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "stack/crypto/cert_fixture.h"
#include "stack/support/failing_allocator.h"
#include "stack/support/platform_fixture.h"
#include "stack/support/secure_fixture.h"

namespace {

// Tests the secure stream and secure channel by looping chunks between two in-memory ends instead
// of a socket. Send writes one message through a secure output stream into a CaptureSocket and
// returns the chunks it caught; Receive feeds those chunks, one at a time, into a single input
// stream on the other channel and returns its body or the first failure. ChannelPair supplies the
// client and server channels whose keysets mirror each other, so a message from either one can be
// read by the other. The asymmetric helpers build OpenSecureChannel chunks from two RSA identities
// that are generated once and shared by every test that uses them.
static const bool kUsesPlatform = kxtest::UsePlatform();

using kxtest::ChannelPair;
using kxtest::Chunk;

// Pairs a security policy URI with the security mode it is tested in.
struct Policy {
    const char* uri;
    ZibKx_UInt32 mode;
};

// None appears only with mode None; each signing policy appears once with Sign and once with
// SignAndEncrypt.
const Policy kPolicies[] = {
    {ZibKx_SecurityPolicy_None, ZIBKX_SECURITYMODE_NONE},
    {ZibKx_SecurityPolicy_Basic128Rsa15, ZIBKX_SECURITYMODE_SIGN},
    {ZibKx_SecurityPolicy_Basic128Rsa15, ZIBKX_SECURITYMODE_SIGNANDENCRYPT},
    {ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGN},
    {ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT},
};

// Size of a transport chunk for every captured output stream; no chunk sent by the stream may be
// longer than this.
const ZibKx_UInt32 kChunkSize = 8192;

Chunk Body(size_t length)
{
    Chunk body(length);
    for (size_t i = 0; i < length; ++i) {
        // A fixed pattern truncated to a byte (i=0 gives 3, i=1 gives 10, i=37 gives 262 & 0xFF =
        // 6), so a byte that is lost or moved shows up as a mismatch; a length of 0 gives an empty
        // body.
        body[i] = (ZibKx_Byte)(i * 7 + 3);
    }
    return body;
}

// Writes `body` as one message from `from`; returns the chunks sent.
std::vector<Chunk> Send(ZibKx_SecureChannel* from, const Chunk& body, ZibKx_UInt32 requestId = 5,
                        ZibKx_UInt32 messageType = ZibKx_SecureStream_MessageType_Message)
{
    kxtest::CaptureSocket socket;
    ZibKx_Stream* transport = kxtest::CaptureOutput(&socket, kChunkSize);
    ZibKx_Stream* out = nullptr;
    // EXPECT is used instead of ASSERT because gtest's ASSERT macros only work in functions
    // returning void, and this one returns the chunks.
    EXPECT_EQ(ZibKx_SecureStream_CreateOutput(transport, messageType, requestId, from, &out), ZibKx_Good);
    EXPECT_EQ(ZibKx_Stream_Write(out, body.data(), (ZibKx_UInt32)body.size()), ZibKx_Good);
    // Close sends the final chunk; the output stream wraps the transport, so it is deleted before
    // the transport.
    EXPECT_EQ(ZibKx_Stream_Close(out), ZibKx_Good);
    ZibKx_Stream_Delete(&out);
    ZibKx_Stream_Delete(&transport);
    return socket.written;
}

// Reads the chunks on `to`; returns the body or the first failure.
ZibKx_StatusCode Receive(ZibKx_SecureChannel* to, const std::vector<Chunk>& chunks, Chunk* body,
                         ZibKx_UInt32 maxChunks = 0)
{
    ZibKx_Stream* message = nullptr;
    ZibKx_StatusCode status = ZibKx_Good;
    for (const Chunk& chunk : chunks) {
        // The same message stream is passed by address for every chunk, so all chunks build up one
        // message; maxChunks is passed on unchanged.
        status = kxtest::AppendSymmetric(to, chunk, &message, maxChunks);
        // Stops at the first bad status, so later chunks are never fed to a channel that has
        // already refused one.
        if (ZibKx_IsBad(status)) {
            break;
        }
    }
    // The body is read only after every chunk has been accepted; a null body lets failure tests
    // skip the read.
    if (!ZibKx_IsBad(status) && body != nullptr) {
        *body = kxtest::ReadAll(message);
    }
    ZibKx_Stream_Delete(&message);
    return status;
}

TEST(SecureStream, MessagesRoundTripInEveryPolicyAndMode)
{
    for (const Policy& policy : kPolicies) {
        ChannelPair pair(policy.uri, policy.mode);
        // Room for a body in one chunk, as the stream computes it.
        kxtest::CaptureSocket probeSocket;
        // The probe stream is made only to ask for its chunk size, which is the body room left in
        // one chunk after the headers and any security overhead for this policy and mode; it sends
        // nothing and is deleted at once.
        ZibKx_Stream* probeTransport = kxtest::CaptureOutput(&probeSocket, kChunkSize);
        ZibKx_Stream* probe = nullptr;
        ASSERT_EQ(ZibKx_SecureStream_CreateOutput(probeTransport, 1, 1, pair.client, &probe), ZibKx_Good);
        ZibKx_UInt32 room = 0;
        ZibKx_Stream_GetChunkSize(probe, &room);
        ZibKx_Stream_Delete(&probe);
        ZibKx_Stream_Delete(&probeTransport);

        // 15 to 33 sit around the 16-byte cipher blocks, room-1 to room+1 around the chunk
        // boundary, and 3*room+5 fills three chunks and spills 5 bytes into a fourth.
        size_t lengths[] = {0, 1, 3, 15, 16, 17, 31, 32, 33, room - 1, room, room + 1, 3 * room + 5};
        for (size_t length : lengths) {
            std::string what = std::string(policy.uri) + " mode " + std::to_string(policy.mode) + " body " +
                               std::to_string(length);
            Chunk body = Body(length);
            std::vector<Chunk> chunks = Send(pair.client, body);
            // The expected count is ceil(length / room), but an empty body still needs one chunk:
            // room+1 gives (2*room)/room = 2 chunks, and 3*room+5 gives 4.
            ASSERT_EQ(chunks.size(), length <= room ? 1u : (length + room - 1) / room) << what;
            for (size_t i = 0; i < chunks.size(); ++i) {
                const Chunk& c = chunks[i];
                // The word at offset 4 is the MessageSize field, which must equal the length of
                // each chunk, not of the whole message.
                EXPECT_EQ(kxtest::U32At(c, 4), c.size()) << what << ": MessageSize is the chunk's length";
                // Byte 3 is the chunk type letter: 'C' on every chunk but the last, and 'F' on the
                // last.
                EXPECT_EQ(c[3], i + 1 < chunks.size() ? 'C' : 'F') << what;
                EXPECT_LE(c.size(), kChunkSize) << what;
                if (policy.mode == ZIBKX_SECURITYMODE_NONE) {
                    // Unchanged apart from the header fields.
                    EXPECT_EQ(c.size(), 24 + std::min(room, (ZibKx_UInt32)(length - i * room))) << what;
                }
            }
            Chunk back;
            ASSERT_EQ(Receive(pair.server, chunks, &back), ZibKx_Good) << what;
            EXPECT_EQ(back, body) << what;
        }
        // And the other way round.
        Chunk reply = Body(100);
        Chunk back;
        // The server sends and the client reads, which checks the mirrored keysets in the other
        // direction as well.
        ASSERT_EQ(Receive(pair.client, Send(pair.server, reply), &back), ZibKx_Good);
        EXPECT_EQ(back, reply);
    }
}

TEST(SecureStream, ZeroPaddingStillCarriesItsSizeByte)
{
    // 16-byte blocks and a 20-byte signature: 8 sequence bytes + 3 body
    // bytes + 1 size byte + 20 fill two blocks exactly.
    ChannelPair pair(ZibKx_SecurityPolicy_Basic128Rsa15, ZIBKX_SECURITYMODE_SIGNANDENCRYPT);
    std::vector<Chunk> chunks = Send(pair.client, Body(3));
    ASSERT_EQ(chunks.size(), 1u);
    // 16 bytes of header are not encrypted (8 for the message header, 4 for the channel id, 4 for
    // the token id), followed by the two encrypted blocks.
    EXPECT_EQ(chunks[0].size(), 16u + 32u);
    Chunk back;
    ASSERT_EQ(Receive(pair.server, chunks, &back), ZibKx_Good);
    EXPECT_EQ(back, Body(3));
}

TEST(SecureStream, ReadingSpansChunksAndEndsWithTheBytesDelivered)
{
    ChannelPair pair(ZibKx_SecurityPolicy_None, ZIBKX_SECURITYMODE_NONE);
    Chunk body = Body(20000);
    // None leaves 8192-24 = 8168 bytes of room per chunk, so 20000 bytes take ceil(2.45) = 3
    // chunks.
    std::vector<Chunk> chunks = Send(pair.client, body);
    ASSERT_EQ(chunks.size(), 3u);
    ZibKx_Stream* message = nullptr;
    for (const Chunk& c : chunks) {
        ASSERT_EQ(kxtest::AppendSymmetric(pair.server, c, &message), ZibKx_Good);
    }
    // Rewinds the assembled message so that reading starts again from its first byte.
    ZibKx_SecureStream_Rewind(message);
    // Back inside the first chunk only.
    Chunk start(10);
    ZibKx_UInt32 count = 10;
    ASSERT_EQ(ZibKx_Stream_Read(message, start.data(), &count), ZibKx_Good);
    // After reading 10 bytes the position is still inside the first chunk, so moving back to byte
    // 4 is allowed.
    EXPECT_EQ(ZibKx_Stream_SetPosition(message, 4), ZibKx_Good);
    Chunk rest(body.size());
    count = (ZibKx_UInt32)rest.size();
    // Asking for the whole body size from position 4 runs off the end; the call reports
    // BadEndOfStream, and count comes back as the 19996 bytes that were delivered.
    EXPECT_EQ(ZibKx_Stream_Read(message, rest.data(), &count), ZibKx_BadEndOfStream);
    EXPECT_EQ(count, body.size() - 4);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + count, body.begin() + 4));
    // Once reading has moved past the first chunk, seeking back to 0 is refused.
    EXPECT_EQ(ZibKx_Stream_SetPosition(message, 0), ZibKx_BadInvalidArgument);
    ZibKx_Stream_Delete(&message);
}

// Builds a None message chunk by hand (24-byte headers and `body`).
Chunk NoneChunk(const char* letters, ZibKx_UInt32 channelId, ZibKx_UInt32 tokenId, ZibKx_UInt32 sequence,
                ZibKx_UInt32 requestId, const Chunk& body)
{
    Chunk c(letters, letters + 4);
    // MessageSize covers the 24 header bytes and the body; a 4-byte body gives 28.
    ZibKx_UInt32 words[] = {(ZibKx_UInt32)(24 + body.size()), channelId, tokenId, sequence, requestId};
    for (ZibKx_UInt32 w : words) {
        // Each word is written little-endian, lowest byte first, which is the order the
        // MessageSize checks read back.
        for (int i = 0; i < 4; ++i) c.push_back((ZibKx_Byte)(w >> (8 * i)));
    }
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

// Takes the chunk by value, so the caller's copy stays whole; resize only shortens here.
Chunk Cut(Chunk chunk, size_t length)
{
    chunk.resize(length);
    return chunk;
}

TEST(SecureStream, ReceivedChunksAreChecked)
{
    ChannelPair pair(ZibKx_SecurityPolicy_None, ZIBKX_SECURITYMODE_NONE);
    // A RequestId that changes inside a message.
    std::vector<Chunk> chunks = {NoneChunk("MSGC", 7, 1, 51, 9, Body(4)), NoneChunk("MSGC", 7, 1, 52, 10, Body(4)),
                                 NoneChunk("MSGF", 7, 1, 53, 9, Body(4))};
    EXPECT_EQ(Receive(pair.server, chunks, nullptr), ZibKx_BadRequestHeaderInvalid);

    // More chunks than the limit: refused at the first beyond it.
    ChannelPair fresh(ZibKx_SecurityPolicy_None, ZIBKX_SECURITYMODE_NONE);
    chunks = {NoneChunk("MSGC", 7, 1, 51, 9, Body(4)), NoneChunk("MSGC", 7, 1, 52, 9, Body(4)),
              NoneChunk("MSGF", 7, 1, 53, 9, Body(4))};
    // With a limit of 2, the third chunk is the one refused.
    EXPECT_EQ(Receive(fresh.server, chunks, nullptr, 2), ZibKx_BadEncodingLimitsExceeded);

    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        ZibKx_StatusCode status;
    } cases[] = {
        {"replayed sequence number",
         {NoneChunk("MSGF", 7, 1, 60, 1, Body(4)), NoneChunk("MSGF", 7, 1, 60, 2, Body(4))},
         ZibKx_BadSecurityChecksFailed},
        {"skipped sequence number",
         {NoneChunk("MSGF", 7, 1, 60, 1, Body(4)), NoneChunk("MSGF", 7, 1, 62, 2, Body(4))},
         ZibKx_BadSecurityChecksFailed},
        {"wrap after the top",
         {NoneChunk("MSGF", 7, 1, 4294966272u, 1, Body(4)), NoneChunk("MSGF", 7, 1, 3, 2, Body(4))},
         ZibKx_Good},
        {"no wrap below the top",
         {NoneChunk("MSGF", 7, 1, 4294966000u, 1, Body(4)), NoneChunk("MSGF", 7, 1, 3, 2, Body(4))},
         ZibKx_BadSecurityChecksFailed},
        {"unknown token", {NoneChunk("MSGF", 7, 9, 60, 1, Body(4))}, ZibKx_BadSecureChannelTokenUnknown},
        {"no room for the sequence header",
         {Cut(NoneChunk("MSGF", 7, 1, 60, 1, {}), 20)},
         ZibKx_BadSecurityChecksFailed},
        {"abort body past the chunk",
         {NoneChunk("MSGA", 7, 1, 60, 1, {0, 0, 0, 0x80, 50, 0, 0, 0, 'x'})},
         ZibKx_BadSecurityChecksFailed},
        {"abort body inside", {NoneChunk("MSGA", 7, 1, 60, 1, {0, 0, 0, 0x80, 1, 0, 0, 0, 'x'})}, ZibKx_Good},
    };
    for (Case& c : cases) {
        ChannelPair p(ZibKx_SecurityPolicy_None, ZIBKX_SECURITYMODE_NONE);
        // The MessageSize of a cut chunk is its length.
        for (Chunk& chunk : c.chunks) {
            ZibKx_UInt32 size = (ZibKx_UInt32)chunk.size();
            // Writes the real length into MessageSize, so a cut chunk fails on its content and not
            // on a size mismatch; chunks that were not cut keep their value.
            for (int i = 0; i < 4; ++i) chunk[4 + i] = (ZibKx_Byte)(size >> (8 * i));
        }
        ZibKx_StatusCode status = ZibKx_Good;
        for (const Chunk& chunk : c.chunks) {
            // Each chunk is received as its own message on the same server channel, so the
            // sequence state carries over from one chunk to the next.
            status = Receive(p.server, {chunk}, nullptr);
            if (ZibKx_IsBad(status)) break;
        }
        EXPECT_EQ(status, c.status) << c.name;
    }
}

// Flips or cuts a secured chunk.
TEST(SecureStream, TamperedSecuredChunksAreRefused)
{
    for (const Policy& policy : kPolicies) {
        // None has no signature or encryption, so there is nothing to tamper with.
        if (policy.mode == ZIBKX_SECURITYMODE_NONE) continue;
        std::string what = std::string(policy.uri) + " mode " + std::to_string(policy.mode);
        struct Tamper {
            const char* name;
            std::function<void(Chunk&)> apply;
            bool encryptedOnly;
        } tampers[] = {
            {"flipped body byte", [](Chunk& c) { c[30] ^= 1; }, false},
            {"partial cipher block", [](Chunk& c) { c.resize(c.size() - 5); }, true},
            {"signature longer than the chunk", [](Chunk& c) { c.resize(30); }, false},
        };
        for (const Tamper& t : tampers) {
            if (t.encryptedOnly && policy.mode != ZIBKX_SECURITYMODE_SIGNANDENCRYPT) continue;
            ChannelPair pair(policy.uri, policy.mode);
            // Body(40) fits in one chunk, so chunks[0] is the whole message.
            std::vector<Chunk> chunks = Send(pair.client, Body(40));
            t.apply(chunks[0]);
            ZibKx_UInt32 size = (ZibKx_UInt32)chunks[0].size();
            // MessageSize is fixed to the new length, so only the security checks can refuse the
            // chunk.
            for (int i = 0; i < 4; ++i) chunks[0][4 + i] = (ZibKx_Byte)(size >> (8 * i));
            EXPECT_TRUE(ZibKx_IsBad(Receive(pair.server, chunks, nullptr))) << what << ": " << t.name;
        }
    }
}

TEST(SecureStream, AbortChunkCarriesItsErrorAndReason)
{
    ChannelPair pair(ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT);
    kxtest::CaptureSocket socket;
    ZibKx_Stream* transport = kxtest::CaptureOutput(&socket, kChunkSize);
    ZibKx_Stream* out = nullptr;
    ASSERT_EQ(ZibKx_SecureStream_CreateOutput(transport, 1, 3, pair.client, &out), ZibKx_Good);
    // Three chunk sizes of body make the stream flush several chunks before the abort, so the
    // abort has to follow data that has already been sent.
    Chunk body = Body(3 * kChunkSize);
    ASSERT_EQ(ZibKx_Stream_Write(out, body.data(), (ZibKx_UInt32)body.size()), ZibKx_Good);
    ZibKx_String reason;
    ZibKx_String_Initialize(&reason);
    ZibKx_String_AttachReadOnly(&reason, "gave up");
    // MakeAbort replaces the unfinished message with an abort that carries this status and reason;
    // Close then sends it as the last chunk, of type 'A'.
    ASSERT_EQ(ZibKx_SecureStream_MakeAbort(out, ZibKx_BadTimeout, &reason), ZibKx_Good);
    ASSERT_EQ(ZibKx_Stream_Close(out), ZibKx_Good);
    ZibKx_Stream_Delete(&out);
    ZibKx_Stream_Delete(&transport);
    ASSERT_GE(socket.written.size(), 2u);
    EXPECT_EQ(socket.written.back()[3], 'A');

    ZibKx_Stream* message = nullptr;
    for (const Chunk& c : socket.written) {
        // Every chunk, the abort included, is appended to one message, and ReadAbort then takes
        // the status and reason from that message.
        ASSERT_EQ(kxtest::AppendSymmetric(pair.server, c, &message), ZibKx_Good);
    }
    ZibKx_StatusCode error = 0;
    ZibKx_String text;
    ASSERT_EQ(ZibKx_SecureStream_ReadAbort(message, &error, &text), ZibKx_Good);
    EXPECT_EQ(error, ZibKx_BadTimeout);
    EXPECT_STREQ(ZibKx_String_GetRawString(&text), "gave up");
    // The reason that ReadAbort filled in is owned by the caller and is cleared here.
    ZibKx_String_Clear(&text);
    ZibKx_Stream_Delete(&message);
}

// A sender that keeps its output stream and a reader that keeps its input
// stream send and read message after message, of one chunk and of several,
// as new streams would, in every policy and mode; a kept stream is refused
// for another channel, another chunk size, another kind of stream, or (an
// input stream) while it is charged to a budget.
TEST(SecureStream, KeptStreamsCarryMessageAfterMessage)
{
    for (const Policy& policy : kPolicies) {
        SCOPED_TRACE(std::string(policy.uri) + " mode " + std::to_string(policy.mode));
        ChannelPair pair(policy.uri, policy.mode);
        ZibKx_Stream* out = nullptr;
        // Null until the first AppendSymmetric call creates the reader's stream; the same stream
        // is used for every later message.
        ZibKx_Stream* message = nullptr; // the reader's
        for (ZibKx_UInt32 requestId : {5u, 6u, 7u}) {
            // RequestId 6 sends three chunk sizes of body, so it spans several chunks; 5 and 7
            // send 45 and 47 bytes in one chunk.
            const Chunk body = Body(requestId == 6 ? 3 * kChunkSize : 40 + requestId);
            kxtest::CaptureSocket socket;
            ZibKx_Stream* transport = kxtest::CaptureOutput(&socket, kChunkSize);
            if (out == nullptr) {
                ASSERT_EQ(ZibKx_SecureStream_CreateOutput(transport, 1, requestId, pair.client, &out), ZibKx_Good);
            } else {
                // Reuse binds the kept output stream to this round's new transport and RequestId;
                // the transport is deleted each round while the stream is kept.
                ASSERT_EQ(ZibKx_SecureStream_ReuseOutput(out, transport, requestId, pair.client), ZibKx_Good);
            }
            ASSERT_EQ(ZibKx_Stream_Write(out, body.data(), (ZibKx_UInt32)body.size()), ZibKx_Good);
            ASSERT_EQ(ZibKx_Stream_Close(out), ZibKx_Good);
            ZibKx_Stream_Delete(&transport);

            if (message != nullptr) {
                // The kept input stream is reset for the provider and mode of the server's current
                // keyset before the next message's chunks are appended.
                ASSERT_EQ(ZibKx_SecureStream_ReuseInput(message, pair.server->Current.Provider,
                                                        pair.server->SecurityMode, 0),
                          ZibKx_Good);
            }
            for (const Chunk& chunk : socket.written) {
                ASSERT_EQ(kxtest::AppendSymmetric(pair.server, chunk, &message), ZibKx_Good);
            }
            // The reused stream reports the RequestId of the new message, not the one it held
            // before.
            EXPECT_EQ(ZibKx_SecureStream_GetState(message)->RequestId, requestId);
            EXPECT_EQ(kxtest::ReadAll(message), body);
        }

        kxtest::CaptureSocket socket;
        ZibKx_Stream* smaller = kxtest::CaptureOutput(&socket, kChunkSize / 2);
        // Both transports write into the same socket; they differ only in chunk size.
        ZibKx_Stream* transport = kxtest::CaptureOutput(&socket, kChunkSize);
        // Refused because of the smaller chunk size, then the other channel, then an input stream
        // in place of an output, and then an output stream in place of an input.
        EXPECT_EQ(ZibKx_SecureStream_ReuseOutput(out, smaller, 8, pair.client), ZibKx_BadInvalidArgument);
        EXPECT_EQ(ZibKx_SecureStream_ReuseOutput(out, transport, 8, pair.server), ZibKx_BadInvalidArgument);
        EXPECT_EQ(ZibKx_SecureStream_ReuseOutput(message, transport, 8, pair.client), ZibKx_BadInvalidArgument);
        EXPECT_EQ(ZibKx_SecureStream_ReuseInput(out, pair.server->Current.Provider, policy.mode, 0),
                  ZibKx_BadInvalidArgument);
        ZibKx_SecureStream_Budget* budget = nullptr;
        ASSERT_EQ(ZibKx_SecureStream_Budget_Create(0, &budget), ZibKx_Good);
        // Once the message is charged to the budget, ReuseInput refuses it.
        ASSERT_EQ(ZibKx_SecureStream_Charge(message, budget), ZibKx_Good);
        EXPECT_EQ(ZibKx_SecureStream_ReuseInput(message, pair.server->Current.Provider, policy.mode, 0),
                  ZibKx_BadInvalidArgument);
        ZibKx_Stream_Delete(&message);
        // Deleting the charged stream releases its charge, so the budget must be deleted after it.
        EXPECT_EQ(ZibKx_SecureStream_Budget_Used(budget), 0u);
        ZibKx_SecureStream_Budget_Delete(&budget);
        ZibKx_Stream_Delete(&smaller);
        ZibKx_Stream_Delete(&transport);
        ZibKx_Stream_Delete(&out);
    }
}

TEST(SecureStream, EveryFailedAllocationIsReportedAndLeaksNothing)
{
    ChannelPair pair(ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT);
    Chunk body = Body(20000);
    // Sending: the transport stream is made outside the counted run.
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 200);
        kxtest::CaptureSocket socket;
        // Made outside the FailingAllocator scope, so the transport's own allocations are not
        // counted or failed.
        ZibKx_Stream* transport = kxtest::CaptureOutput(&socket, kChunkSize);
        ZibKx_Stream* out = nullptr;
        ZibKx_StatusCode status;
        bool failed;
        {
            kxtest::FailingAllocator fail(n);
            status = ZibKx_SecureStream_CreateOutput(transport, 1, 9, pair.client, &out);
            if (!ZibKx_IsBad(status)) status = ZibKx_Stream_Write(out, body.data(), (ZibKx_UInt32)body.size());
            if (!ZibKx_IsBad(status)) status = ZibKx_Stream_Close(out);
            // Deleted inside the scope, so freeing a partly built stream after a failed allocation
            // is part of what each run checks.
            ZibKx_Stream_Delete(&out);
            failed = fail.Failed();
        }
        ZibKx_Stream_Delete(&transport);
        if (!failed) {
            EXPECT_EQ(status, ZibKx_Good);
            // Completing only after the third allocation shows that failures were in fact injected
            // on the way.
            EXPECT_GT(n, 3) << "the run allocates";
            break;
        }
        EXPECT_EQ(status, ZibKx_BadOutOfMemory) << "allocation " << n;
    }
    // Receiving: the chunks are taken over from complete TCP input streams.
    std::vector<Chunk> chunks = Send(pair.client, body);
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 200);
        std::vector<ZibKx_Stream*> inputs;
        for (const Chunk& c : chunks) {
            // Each chunk gets its own input stream, with a 65536-byte buffer; the header type and
            // symmetric header are read here, outside the counted scope, as a receiver would
            // before appending.
            inputs.push_back(kxtest::ChunkInput(c, 65536));
            ZibKx_UInt32 kind = 0, channelId = 0, tokenId = 0;
            ZibKx_SecureStream_CheckInputHeaderType(inputs.back(), &kind);
            ZibKx_SecureStream_ReadSymmetricHeader(inputs.back(), &channelId, &tokenId);
        }
        ZibKx_SecurityKeyset* receiving = nullptr;
        ZibKx_CryptoProvider* provider = nullptr;
        // The keyset for token 1 is held for the run and released after the scope, so the
        // allocations for taking it are not counted.
        ASSERT_EQ(pair.server->GetSecurityKeyset(pair.server, 1, &receiving, nullptr, &provider), ZibKx_Good);
        ZibKx_Stream* message = nullptr;
        ZibKx_StatusCode status;
        bool failed;
        {
            kxtest::FailingAllocator fail(n);
            status = ZibKx_SecureStream_CreateInput(provider, ZIBKX_SECURITYMODE_SIGNANDENCRYPT, 0, &message);
            for (ZibKx_Stream* in : inputs) {
                if (ZibKx_IsBad(status)) break;
                // Stops appending at the first failure, so a run never continues on a message that
                // reported BadOutOfMemory.
                status = ZibKx_SecureStream_AppendInput(in, message, receiving, provider, nullptr);
            }
            ZibKx_Stream_Delete(&message);
            failed = fail.Failed();
        }
        pair.server->ReleaseSecurityKeyset(pair.server, 1);
        for (ZibKx_Stream* in : inputs) ZibKx_Stream_Delete(&in);
        if (!failed) {
            EXPECT_EQ(status, ZibKx_Good);
            EXPECT_GT(n, 3) << "the run allocates";
            break;
        }
        EXPECT_EQ(status, ZibKx_BadOutOfMemory) << "allocation " << n;
    }
}

// ---- asymmetric --------------------------------------------------------------

struct Identity {
    kxtest::Bytes certificate;
    kxtest::Bytes privateKey; // PKCS#1 DER
    explicit Identity(unsigned bits, const char* name)
    {
        EVP_PKEY* key = kxtest::NewRsaKey(bits);
        X509* cert = kxtest::MakeCertificate(key, name, nullptr, nullptr, -60, 86400, 1, false);
        certificate = kxtest::Der(cert);
        // Called with a null buffer, i2d_PrivateKey only returns the DER length; the second call
        // writes the key and moves p forward, so a copy of the data pointer is passed.
        int size = i2d_PrivateKey(key, nullptr);
        privateKey.resize((size_t)size);
        unsigned char* p = privateKey.data();
        i2d_PrivateKey(key, &p);
        // The OpenSSL objects are freed once their DER bytes are held in the vectors.
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    // The ByteString points into this object's vector without copying it, so it is valid only as
    // long as the Identity lives and is not changed.
    ZibKx_ByteString Certificate() { return {(ZibKx_Int32)certificate.size(), certificate.data()}; }
    ZibKx_Key Key()
    {
        return {ZibKx_Crypto_KeyType_Rsa_Private, {(ZibKx_Int32)privateKey.size(), privateKey.data()}, nullptr};
    }
};

Identity& ClientIdentity()
{
    // A function-local static, so the 2048-bit key is made on first use and shared by every later
    // test.
    static Identity id(2048, "client");
    return id;
}
Identity& ServerIdentity()
{
    static Identity id(2048, "server");
    return id;
}

kxtest::Bytes Thumbprint(ZibKx_CryptoProvider* p, const kxtest::Bytes& certificate)
{
    ZibKx_Byte out[20];
    ZibKx_ByteString t = {20, out};
    // const_cast only because ZibKx_ByteString holds a non-const pointer.
    ZibKx_ByteString cert = {(ZibKx_Int32)certificate.size(), const_cast<ZibKx_Byte*>(certificate.data())};
    EXPECT_EQ(p->GetCertificateThumbprint(p, &cert, &t), ZibKx_Good);
    return kxtest::Bytes(out, out + 20);
}

// Sends an OPN body from the client identity to the server identity.
ZibKx_StatusCode SendOpen(const char* uri, ZibKx_UInt32 mode, const Chunk& body, std::vector<Chunk>* chunks,
                          Identity& server = ServerIdentity(), ZibKx_UInt32 chunkSize = kChunkSize)
{
    ZibKx_CryptoProvider* provider = kxtest::NewProvider(uri);
    ZibKx_SecureChannel* channel = nullptr;
    ZibKx_TcpSecureChannel_Create(&channel);
    int connection = 0;
    // Points at a local that outlives the channel, which is deleted before this function returns.
    channel->TransportConnection = &connection;
    kxtest::CaptureSocket socket;
    ZibKx_Stream* transport = kxtest::CaptureOutput(&socket, chunkSize);
    ZibKx_String policy;
    ZibKx_String_Initialize(&policy);
    ZibKx_String_AttachReadOnly(&policy, uri);
    ZibKx_ByteString own = ClientIdentity().Certificate();
    ZibKx_Key key = ClientIdentity().Key();
    ZibKx_ByteString receiver = server.Certificate();
    // Mode None sends an empty thumbprint; the other modes send the thumbprint of the receiver's
    // certificate, computed with the same provider.
    kxtest::Bytes thumb = mode == ZIBKX_SECURITYMODE_NONE ? kxtest::Bytes() : Thumbprint(provider, server.certificate);
    ZibKx_ByteString thumbprint = {(ZibKx_Int32)thumb.size(), thumb.data()};
    ZibKx_Stream* out = nullptr;
    ZibKx_StatusCode status = ZibKx_SecureStream_CreateOpenSecureChannelOutput(transport, channel, 4, &policy, mode,
                                                                               provider, &own, &key, &receiver,
                                                                               &thumbprint, &out);
    if (!ZibKx_IsBad(status)) status = ZibKx_Stream_Write(out, body.data(), (ZibKx_UInt32)body.size());
    if (!ZibKx_IsBad(status)) status = ZibKx_Stream_Close(out);
    ZibKx_Stream_Delete(&out);
    ZibKx_Stream_Delete(&transport);
    ZibKx_TcpSecureChannel_Delete(&channel);
    ZibKx_SecureChannel_DeleteProvider(&provider);
    *chunks = socket.written;
    return status;
}

ZibKx_StatusCode ReceiveOpen(const char* uri, ZibKx_UInt32 mode, const Chunk& chunk, Chunk* body)
{
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_Stream* in = kxtest::ChunkInput(chunk, 65536, &status);
    // ChunkInput can fail and report why in status, which is then returned as it is.
    if (in == nullptr) return status;
    ZibKx_CryptoProvider* provider = kxtest::NewProvider(uri);
    ZibKx_UInt32 kind = 0, channelId = 0;
    ZibKx_String policy;
    ZibKx_ByteString sender, thumbprint;
    status = ZibKx_SecureStream_CheckInputHeaderType(in, &kind);
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_SecureStream_ReadAsymmetricHeader(in, &channelId, &policy, &sender, &thumbprint);
    }
    ZibKx_Stream* message = nullptr;
    ZibKx_ByteString own = ServerIdentity().Certificate();
    ZibKx_Key key = ServerIdentity().Key();
    if (!ZibKx_IsBad(status)) {
        EXPECT_EQ(kind, ZIBKX_SECURESTREAM_KIND_OPEN);
        EXPECT_STREQ(ZibKx_String_GetRawString(&policy), uri);
        status =
            ZibKx_SecureStream_CreateAsymmetricInput(provider, mode, &own, &key, &sender, &thumbprint, 1, &message);
        if (!ZibKx_IsBad(status)) status = ZibKx_SecureStream_AppendInput(in, message, nullptr, nullptr, nullptr);
        if (!ZibKx_IsBad(status)) *body = kxtest::ReadAll(message);
        // These are cleared only on this path, because only a successful ReadAsymmetricHeader
        // filled them.
        ZibKx_String_Clear(&policy);
        ZibKx_ByteString_Clear(&sender);
        ZibKx_ByteString_Clear(&thumbprint);
    }
    ZibKx_Stream_Delete(&message);
    ZibKx_Stream_Delete(&in);
    ZibKx_SecureChannel_DeleteProvider(&provider);
    return status;
}

TEST(SecureStream, OpenSecureChannelMessagesRoundTrip)
{
    const Policy opens[] = {{ZibKx_SecurityPolicy_None, ZIBKX_SECURITYMODE_NONE},
                            {ZibKx_SecurityPolicy_Basic128Rsa15, ZIBKX_SECURITYMODE_SIGNANDENCRYPT},
                            {ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT}};
    for (const Policy& policy : opens) {
        for (size_t length : {0u, 1u, 200u, 245u, 1000u}) {
            std::string what = std::string(policy.uri) + " body " + std::to_string(length);
            std::vector<Chunk> chunks;
            ASSERT_EQ(SendOpen(policy.uri, policy.mode, Body(length), &chunks), ZibKx_Good) << what;
            ASSERT_EQ(chunks.size(), 1u) << what;
            EXPECT_EQ(kxtest::U32At(chunks[0], 4), chunks[0].size()) << what;
            Chunk back;
            ASSERT_EQ(ReceiveOpen(policy.uri, policy.mode, chunks[0], &back), ZibKx_Good) << what;
            EXPECT_EQ(back, Body(length)) << what;
        }
    }
}

TEST(SecureStream, OpenSecureChannelLimits)
{
    // Larger than one chunk: refused before anything is sent.
    std::vector<Chunk> chunks;
    // 9000 bytes do not fit in one 8192-byte chunk, and an OpenSecureChannel message must fit in
    // one, so it is refused with nothing sent.
    EXPECT_EQ(SendOpen(ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT, Body(9000), &chunks),
              ZibKx_BadEncodingLimitsExceeded);
    EXPECT_TRUE(chunks.empty());
    EXPECT_EQ(SendOpen(ZibKx_SecurityPolicy_None, ZIBKX_SECURITYMODE_NONE, Body(9000), &chunks),
              ZibKx_BadEncodingLimitsExceeded);
    EXPECT_TRUE(chunks.empty());

    // A receiver key above 2048 bits needs more than one padding size byte.
    Identity large(4096, "large");
    EXPECT_EQ(SendOpen(ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT, Body(10), &chunks, large),
              ZibKx_BadNotSupported);

    // A thumbprint that is not the receiver's, a short one included.
    ASSERT_EQ(SendOpen(ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT, Body(10), &chunks),
              ZibKx_Good);
    Chunk original = chunks[0];
    // The thumbprint's length sits 4 + 20 bytes before the sequence header;
    // find it behind the sender certificate.
    size_t uriLength = kxtest::U32At(original, 12);
    size_t certLengthAt = 16 + uriLength;
    size_t thumbLengthAt = certLengthAt + 4 + kxtest::U32At(original, certLengthAt);
    ASSERT_EQ(kxtest::U32At(original, thumbLengthAt), 20u);
    Chunk flipped = original;
    // Changes the first thumbprint byte, so it no longer matches the server's certificate.
    flipped[thumbLengthAt + 4] ^= 0xFF;
    Chunk body;
    EXPECT_EQ(ReceiveOpen(ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT, flipped, &body),
              ZibKx_BadCertificateRevoked);
    Chunk shorter = original;
    // Sets the low byte of the length word to 19 and drops one thumbprint byte so the rest of the
    // chunk stays aligned; MessageSize is then corrected.
    shorter[thumbLengthAt] = 19;
    shorter.erase(shorter.begin() + (long)thumbLengthAt + 4);
    ZibKx_UInt32 size = (ZibKx_UInt32)shorter.size();
    for (int i = 0; i < 4; ++i) shorter[4 + i] = (ZibKx_Byte)(size >> (8 * i));
    EXPECT_EQ(ReceiveOpen(ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGNANDENCRYPT, shorter, &body),
              ZibKx_BadCertificateRevoked);
}

// ---- the channel ------------------------------------------------------------------

TEST(SecureChannel, TokensKeysetsAndCounters)
{
    ZibKx_SecureChannel* c = nullptr;
    ASSERT_EQ(ZibKx_TcpSecureChannel_Create(&c), ZibKx_Good);
    // A fresh channel starts at sequence number 51.
    EXPECT_EQ(c->GetSequenceNumber(c), 51u);
    ZibKx_ChannelSecurityToken t1, t2;
    EXPECT_EQ(c->GenerateSecurityToken(c, 0, &t1), ZibKx_Good);
    // A requested lifetime of 0 comes back as 600000, and the renewal's 10000000 is cut to
    // 3600000; token ids count up from 1.
    EXPECT_EQ(t1.RevisedLifetime, 600000u);
    EXPECT_EQ(t1.TokenId, 1u);
    EXPECT_EQ(c->RenewSecurityToken(c, &t1, 10000000, &t2), ZibKx_Good);
    EXPECT_EQ(t2.RevisedLifetime, 3600000u);
    EXPECT_EQ(t2.TokenId, 2u);
    ZibKx_TcpSecureChannel_Delete(&c);
    // Delete also sets the caller's pointer to null.
    EXPECT_EQ(c, nullptr);

    // Keysets after two renewals: the two newest tokens are found, the oldest
    // not; before activation the previous token still sends.
    ChannelPair pair(ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITYMODE_SIGN, 7, 1);
    // Installs token 2 next to token 1; both can still be found below.
    pair.Install(ZibKx_SecurityPolicy_Basic256, 7, 2, true, 5);
    ZibKx_SecureChannel* client = pair.client;
    for (ZibKx_UInt32 id : {1u, 2u}) {
        ZibKx_SecurityKeyset* r = nullptr;
        ASSERT_EQ(client->GetSecurityKeyset(client, id, &r, nullptr, nullptr), ZibKx_Good) << id;
        EXPECT_NE(r, nullptr);
        // Each successful GetSecurityKeyset is matched by a release.
        client->ReleaseSecurityKeyset(client, id);
    }
    pair.Install(ZibKx_SecurityPolicy_Basic256, 7, 3, true, 9);
    // After token 3 is installed, only the two newest tokens (2 and 3) are kept, so token 1 is
    // unknown.
    EXPECT_EQ(client->GetSecurityKeyset(client, 1, nullptr, nullptr, nullptr), ZibKx_BadSecureChannelTokenUnknown);
    ZibKx_DateTime now = {0, 0};
    ZibKx_SecurityKeyset *r = nullptr, *s = nullptr;
    ZibKx_CryptoProvider* p = kxtest::NewProvider(ZibKx_SecurityPolicy_None);
    ASSERT_EQ(ZibKx_SecureChannel_DeriveKeysets(ZIBKX_SECURITYMODE_NONE, p, nullptr, nullptr, &r, &s), ZibKx_Good);
    // Renews to token 4 with None keysets; the current security set below still reports token 3.
    ASSERT_EQ(client->Renew(client, &pair.connection, 7, 4, now, 600000, 2, nullptr, nullptr, r, s, p), ZibKx_Good);
    ZibKx_UInt32 tokenId = 0;
    ASSERT_EQ(client->GetCurrentSecuritySet(client, &tokenId, nullptr, nullptr, nullptr), ZibKx_Good);
    EXPECT_EQ(tokenId, 3u);
    client->ReleaseSecurityKeyset(client, tokenId);

    // A message sent across the renewals is still read by the server.
    Chunk back;
    // A message sent after all the renewals is still read by the server with the keyset the client
    // sends with.
    ASSERT_EQ(Receive(pair.server, Send(pair.client, Body(50)), &back), ZibKx_Good);
    EXPECT_EQ(back, Body(50));
}

} // namespace
