// The TCP stream: header parse, chunk assembly from partial reads, the size
// bound, and the output chunks of Hello and secure channel messages, over a
// scripted socket.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_tcpstream.h"
}

namespace {

// Runs kxtest::UsePlatform during static initialization, so the platform fixture is in place
// before any test in this file starts.
static const bool kUsesPlatform = kxtest::UsePlatform();

using Bytes = std::vector<ZibKx_Byte>;

// Builds an 8-byte chunk header: the first four characters of `letters`, then `size` as four
// little-endian bytes; for example, size 18 gives 18, 0, 0, 0. The size counts the header itself,
// so a chunk with 10 body bytes is declared as 8 + 10.
Bytes Header(const char* letters, ZibKx_UInt32 size)
{
    Bytes b(letters, letters + 4);
    for (int i = 0; i < 4; ++i) {
        b.push_back((ZibKx_Byte)(size >> (8 * i)));
    }
    return b;
}

// A socket that hands out scripted pieces (one per read) and records writes.
struct ScriptedSocket {
    // Each read takes bytes from the front piece only. A piece is dropped once it is used up, so
    // one read never returns bytes from two pieces, and a test can decide exactly what each
    // DataReady call sees.
    std::deque<Bytes> pieces;
    // One entry for each write call, holding all the bytes it was given, so tests can compare
    // whole chunks.
    std::vector<Bytes> written;
    // The largest size any read asked for; the oversize tests use it to prove that only the 8
    // header bytes were requested.
    ZibKx_UInt32 largestRequest = 0;
    int reads = 0;
    bool failWrites = false;
};

// With no pieces left it reports 0 bytes and BadWouldBlock, as a non-blocking socket with nothing
// pending would. Otherwise it copies min(size, piece length); for example, a 5-byte piece read
// with size 3 yields 3 bytes and leaves 2 for the next read.
ZibKx_StatusCode ScriptRead(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size, ZibKx_UInt32* read)
{
    auto* s = static_cast<ScriptedSocket*>(socket);
    s->largestRequest = std::max(s->largestRequest, size);
    ++s->reads;
    if (s->pieces.empty()) {
        *read = 0;
        return ZibKx_BadWouldBlock;
    }
    Bytes& piece = s->pieces.front();
    ZibKx_UInt32 n = std::min<ZibKx_UInt32>(size, (ZibKx_UInt32)piece.size());
    memcpy(buffer, piece.data(), n);
    piece.erase(piece.begin(), piece.begin() + n);
    if (piece.empty()) {
        s->pieces.pop_front();
    }
    *read = n;
    return ZibKx_Good;
}

// The boolean argument is ignored. A successful write always accepts the full length; with
// failWrites set it returns -1, which sends the stream to the last-error callback.
ZibKx_Int32 ScriptWrite(ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length, ZibKx_Boolean)
{
    auto* s = static_cast<ScriptedSocket*>(socket);
    if (s->failWrites) {
        return -1;
    }
    s->written.emplace_back(data, data + length);
    return (ZibKx_Int32)length;
}

// The last error is always BadDisconnect, so any failed write is reported as a disconnect, as
// FailedWriteReportsTheDisconnect expects.
ZibKx_StatusCode ScriptLastError(ZibKx_Socket)
{
    return ZibKx_BadDisconnect;
}

// Positional initialization in the declared field order of ZibKx_TcpStream_Io: read, write, last
// error.
const ZibKx_TcpStream_Io kScriptIo = {ScriptRead, ScriptWrite, ScriptLastError};

TEST(TcpHeader, LettersAndSizes)
{
    struct Case {
        const char* name;
        Bytes bytes;
        ZibKx_StatusCode status;
        ZibKx_TcpStream_MessageType type;
        bool final;
        bool abort;
    } cases[] = {
        {"acknowledge", Header("ACKF", 28), ZibKx_Good, ZibKx_TcpStream_MessageType_Acknowledge, true, false},
        {"hello", Header("HELF", 40), ZibKx_Good, ZibKx_TcpStream_MessageType_Hello, true, false},
        {"hello with chunk type C", Header("HELC", 40), ZibKx_BadEncodingError, ZibKx_TcpStream_MessageType_Hello,
         false, false},
        {"message, intermediate", Header("MSGC", 100), ZibKx_Good, ZibKx_TcpStream_MessageType_SecureChannel, false,
         false},
        {"open, abort", Header("OPNA", 100), ZibKx_Good, ZibKx_TcpStream_MessageType_SecureChannel, true, true},
        {"close, final", Header("CLOF", 100), ZibKx_Good, ZibKx_TcpStream_MessageType_SecureChannel, true, false},
        {"message, chunk type X", Header("MSGX", 100), ZibKx_BadDecodingError,
         ZibKx_TcpStream_MessageType_SecureChannel, false, false},
        {"MSX", Header("MSXF", 100), ZibKx_BadEncodingError, ZibKx_TcpStream_MessageType_SecureChannel, false, false},
        {"E is an error whatever follows", Header("EXYZ", 20), ZibKx_Good, ZibKx_TcpStream_MessageType_Error, true,
         false},
        {"unknown first letter", Header("XYZF", 20), ZibKx_BadDecodingError, ZibKx_TcpStream_MessageType_Unknown, false,
         false},
        {"size 0", Header("MSGF", 0), ZibKx_BadDecodingError, ZibKx_TcpStream_MessageType_SecureChannel, true, false},
        {"size 7", Header("MSGF", 7), ZibKx_BadDecodingError, ZibKx_TcpStream_MessageType_SecureChannel, true, false},
        {"size 8", Header("MSGF", 8), ZibKx_Good, ZibKx_TcpStream_MessageType_SecureChannel, true, false},
        {"two letters", {'M', 'S'}, ZibKx_GoodCallAgain, ZibKx_TcpStream_MessageType_SecureChannel, false, false},
        {"wrong second letter",
         {'M', 'X'},
         ZibKx_BadEncodingError,
         ZibKx_TcpStream_MessageType_SecureChannel,
         false,
         false},
        {"letters without size",
         {'M', 'S', 'G', 'F', 1},
         ZibKx_GoodCallAgain,
         ZibKx_TcpStream_MessageType_SecureChannel,
         true,
         false},
    };
    // h is never initialized before the call. MessageType is checked even when parsing fails, so
    // the parser must set the type from the first letter before it rejects later letters (for
    // example "MSXF" gives SecureChannel with BadEncodingError). IsFinal and IsAbort are compared
    // only for Good results.
    for (const Case& c : cases) {
        ZibKx_TcpStream_Header h;
        EXPECT_EQ(ZibKx_TcpStream_ParseHeader(c.bytes.data(), (ZibKx_UInt32)c.bytes.size(), &h), c.status) << c.name;
        EXPECT_EQ(h.MessageType, c.type) << c.name;
        if (c.status == ZibKx_Good) {
            EXPECT_EQ((bool)h.IsFinal, c.final) << c.name;
            EXPECT_EQ((bool)h.IsAbort, c.abort) << c.name;
        }
    }
}

// Every stream gets the fixture's ScriptedSocket as its socket and has its I/O replaced by
// kScriptIo straight after creation, before any DataReady, Write or Close touches it.
class TcpStreamTest : public ::testing::Test {
protected:
    ZibKx_Stream* Input(ZibKx_UInt32 bufferSize)
    {
        ZibKx_Stream* stream = nullptr;
        EXPECT_EQ(ZibKx_TcpStream_CreateInput(&socket, bufferSize, &stream), ZibKx_Good);
        ZibKx_TcpStream_SetIo(stream, &kScriptIo);
        return stream;
    }
    ZibKx_Stream* Output(ZibKx_TcpStream_MessageType type, ZibKx_UInt32 bufferSize, ZibKx_UInt32 maxChunks = 0)
    {
        ZibKx_Stream* stream = nullptr;
        EXPECT_EQ(ZibKx_TcpStream_CreateOutput(&socket, type, nullptr, bufferSize, nullptr, nullptr, maxChunks,
                                               &stream),
                  ZibKx_Good);
        ZibKx_TcpStream_SetIo(stream, &kScriptIo);
        return stream;
    }
    ScriptedSocket socket;
};

// The 18-byte chunk arrives over several calls: 3 bytes, 5 bytes, 4 bytes, an empty read, then the
// last 6. Each incomplete step must return GoodCallAgain; a would-block read is not an error.
TEST_F(TcpStreamTest, ChunkArrivingInPiecesIsAssembled)
{
    Bytes chunk = Header("MSGF", 8 + 10);
    for (int i = 0; i < 10; ++i) {
        chunk.push_back((ZibKx_Byte)i);
    }
    ZibKx_Stream* in = Input(64);
    socket.pieces = {Bytes(chunk.begin(), chunk.begin() + 3)};
    EXPECT_EQ(ZibKx_TcpStream_DataReady(in), ZibKx_GoodCallAgain); // 3 header bytes
    socket.pieces = {Bytes(chunk.begin() + 3, chunk.begin() + 8)};
    EXPECT_EQ(ZibKx_TcpStream_DataReady(in), ZibKx_GoodCallAgain); // header whole, no body yet
    socket.pieces = {Bytes(chunk.begin() + 8, chunk.begin() + 12)};
    EXPECT_EQ(ZibKx_TcpStream_DataReady(in), ZibKx_GoodCallAgain); // part of the body
    EXPECT_EQ(ZibKx_TcpStream_DataReady(in), ZibKx_GoodCallAgain); // no bytes this time: no failure
    socket.pieces = {Bytes(chunk.begin() + 12, chunk.end())};
    EXPECT_EQ(ZibKx_TcpStream_DataReady(in), ZibKx_Good);
    ZibKx_TcpStream* state = ZibKx_TcpStream_GetState(in);
    EXPECT_EQ(state->MessageType, ZibKx_TcpStream_MessageType_SecureChannel);
    EXPECT_TRUE(state->IsFinal);
    ZibKx_UInt32 position = 0;
    // After assembly the stream is positioned just past the 8-byte header, so a Read returns only
    // the 10 body bytes.
    EXPECT_EQ(ZibKx_Stream_GetPosition(in, &position), ZibKx_Good);
    EXPECT_EQ(position, 8u);
    ZibKx_Byte body[16];
    ZibKx_UInt32 count = sizeof(body);
    EXPECT_EQ(ZibKx_Stream_Read(in, body, &count), ZibKx_Good);
    EXPECT_EQ(Bytes(body, body + count), Bytes(chunk.begin() + 8, chunk.end()));
    // Once a chunk is complete, further DataReady calls are refused rather than starting another
    // chunk in the same buffer.
    EXPECT_EQ(ZibKx_TcpStream_DataReady(in), ZibKx_BadInvalidState);

    // The buffer is handed over whole; the stream is then closed.
    ZibKx_Buffer taken;
    // The detached buffer holds the whole chunk, header included. After detaching, reads fail and
    // attaching is not supported, so the caller now owns the bytes and must clear them.
    ASSERT_EQ(ZibKx_Stream_DetachBuffer(in, &taken), ZibKx_Good);
    EXPECT_EQ(Bytes(taken.Data, taken.Data + taken.EndOfData), chunk);
    EXPECT_EQ(ZibKx_Stream_Read(in, body, &count), ZibKx_BadInvalidState);
    EXPECT_EQ(ZibKx_Stream_AttachBuffer(in, &taken), ZibKx_BadNotSupported);
    ZibKx_Buffer_Clear(&taken);
    ZibKx_Stream_Delete(&in);
    EXPECT_EQ(in, nullptr);
}

TEST_F(TcpStreamTest, OversizedOrBrokenHeaderIsRefusedBeforeTheBody)
{
    struct Case {
        const char* name;
        Bytes header;
        ZibKx_StatusCode status;
    } cases[] = {
        {"one byte above the buffer", Header("MSGF", 65), ZibKx_BadInvalidArgument},
        {"largest size", Header("MSGF", 0xFFFFFFFFu), ZibKx_BadInvalidArgument},
        {"size below the header", Header("MSGF", 7), ZibKx_BadDecodingError},
        {"unknown letters", Header("QQQF", 20), ZibKx_BadDecodingError},
        {"unknown letters, the header unfinished", Bytes{'Q', 'Q'}, ZibKx_BadDecodingError},
    };
    for (const Case& c : cases) {
        // A 100-byte body piece follows each header. Since largestRequest must stay at 8, none of
        // it may be requested once the header is refused.
        socket.pieces = {c.header, Bytes(100, 0xAB)};
        socket.largestRequest = 0;
        ZibKx_Stream* in = Input(64);
        EXPECT_EQ(ZibKx_TcpStream_DataReady(in), c.status) << c.name;
        // With a 64-byte buffer, a declared size of 65 is already too large. The largest size,
        // 0xFFFFFFFF, is refused the same way and no read is sized from it.
        EXPECT_EQ(socket.largestRequest, 8u) << c.name << ": only the header may be read";
        // Asked again (the socket thread, after a borrowing reader met the
        // header), the stream refuses the header it holds without a read,
        // which no event would answer.
        socket.reads = 0;
        EXPECT_EQ(ZibKx_TcpStream_DataReady(in), c.status) << c.name;
        EXPECT_EQ(socket.reads, 0) << c.name;
        ZibKx_Stream_Delete(&in);
    }
    // A chunk of exactly the buffer size is taken.
    socket.pieces = {Header("MSGF", 64), Bytes(56, 1)};
    ZibKx_Stream* in = Input(64);
    EXPECT_EQ(ZibKx_TcpStream_DataReady(in), ZibKx_Good);
    ZibKx_Stream_Delete(&in);
}

TEST_F(TcpStreamTest, HelloLongerThanItsBufferGoesOutInFinalChunks)
{
    // A 16-byte buffer holds 8 header bytes and 8 body bytes. Writing 12 bytes fills it, sends a
    // chunk declaring size 16, and keeps 4 bytes; Close then sends them as a chunk declaring 12.
    // Both are Hello chunks marked final.
    ZibKx_Stream* out = Output(ZibKx_TcpStream_MessageType_Hello, 16);
    Bytes body(12, 0x5A);
    ASSERT_EQ(ZibKx_Stream_Write(out, body.data(), (ZibKx_UInt32)body.size()), ZibKx_Good);
    ASSERT_EQ(socket.written.size(), 1u);
    EXPECT_EQ(socket.written[0], [] {
        Bytes b = Header("HELF", 16);
        b.insert(b.end(), 8, 0x5A);
        return b;
    }());
    ASSERT_EQ(ZibKx_Stream_Close(out), ZibKx_Good);
    ASSERT_EQ(socket.written.size(), 2u);
    EXPECT_EQ(socket.written[1], [] {
        Bytes b = Header("HELF", 12);
        b.insert(b.end(), 4, 0x5A);
        return b;
    }());
    // A second Close on the same stream is refused.
    EXPECT_EQ(ZibKx_Stream_Close(out), ZibKx_BadInvalidState);
    ZibKx_Stream_Delete(&out);

    // Closing a secure channel stream that holds nothing writes nothing.
    out = Output(ZibKx_TcpStream_MessageType_SecureChannel, 16);
    EXPECT_EQ(ZibKx_Stream_Close(out), ZibKx_Good);
    EXPECT_EQ(socket.written.size(), 2u);
    ZibKx_Stream_Delete(&out);
}

TEST_F(TcpStreamTest, SecureChannelChunksAreAttachedAndBoundedInNumber)
{
    // The buffer is 32 bytes and at most 3 chunks are allowed.
    ZibKx_Stream* out = Output(ZibKx_TcpStream_MessageType_SecureChannel, 32, 3);
    // Writing beyond a secure channel chunk is refused, not flushed.
    Bytes big(33, 1);
    EXPECT_EQ(ZibKx_Stream_Write(out, big.data(), (ZibKx_UInt32)big.size()), ZibKx_BadEndOfStream);
    // Builds a complete 12-byte chunk: a header declaring 12, then 4 body bytes each equal to the
    // chunk-type letter.
    auto chunk = [](char type) {
        Bytes b = Header(type == 'F' ? "MSGF" : "MSGC", 12);
        b.insert(b.end(), 4, (ZibKx_Byte)type);
        return b;
    };
    for (int i = 0; i < 4; ++i) {
        Bytes bytes = chunk(i < 3 ? 'C' : 'F');
        ZibKx_Buffer buffer;
        // The chunk is built in memory from ZibKx_Memory_Alloc, because attaching hands ownership
        // to the stream.
        ZibKx_Byte* data = (ZibKx_Byte*)ZibKx_Memory_Alloc(32);
        memcpy(data, bytes.data(), bytes.size());
        ASSERT_EQ(ZibKx_Buffer_Initialize(&buffer, data, (ZibKx_UInt32)bytes.size(), 32, 32, true), ZibKx_Good);
        ASSERT_EQ(ZibKx_Stream_AttachBuffer(out, &buffer), ZibKx_Good);
        EXPECT_EQ(buffer.Data, nullptr) << "the stream owns the chunk now";
        ZibKx_StatusCode status = ZibKx_Stream_Flush(out, false);
        // The first two intermediate flushes succeed. The third must fail with
        // BadTcpMessageTooLarge, after which flushing with true still succeeds, giving three
        // writes in all.
        if (i < 2) {
            EXPECT_EQ(status, ZibKx_Good) << i;
        } else {
            // The third intermediate chunk would leave no room for the last.
            EXPECT_EQ(status, ZibKx_BadTcpMessageTooLarge) << i;
            EXPECT_EQ(ZibKx_Stream_Flush(out, true), ZibKx_Good);
            break;
        }
        ZibKx_Buffer back;
        // After each successful flush the buffer is detached and cleared here, so the next attach
        // starts from an empty stream.
        ASSERT_EQ(ZibKx_Stream_DetachBuffer(out, &back), ZibKx_Good);
        ZibKx_Buffer_Clear(&back);
    }
    EXPECT_EQ(socket.written.size(), 3u);
    EXPECT_EQ(socket.written[0], chunk('C'));
    ZibKx_Stream_Delete(&out);
}

// Disconnect callback: its handle is a pointer to an int counter, which is incremented once per
// report.
void CountDisconnect(ZibKx_Handle data)
{
    ++*static_cast<int*>(data);
}

TEST_F(TcpStreamTest, FailedWriteReportsTheDisconnect)
{
    int reported = 0;
    ZibKx_Stream* out = nullptr;
    ASSERT_EQ(ZibKx_TcpStream_CreateOutput(&socket, ZibKx_TcpStream_MessageType_Error, nullptr, 64, CountDisconnect,
                                           &reported, 0, &out),
              ZibKx_Good);
    ZibKx_TcpStream_SetIo(out, &kScriptIo);
    socket.failWrites = true;
    ZibKx_Byte word[4] = {0, 0, 0x80, 0x80};
    // Four bytes fit in the 64-byte buffer, so Write does no I/O and succeeds. The failing write
    // comes only at Close, which returns BadDisconnect from ScriptLastError and calls the callback
    // exactly once.
    ASSERT_EQ(ZibKx_Stream_Write(out, word, 4), ZibKx_Good);
    EXPECT_EQ(ZibKx_Stream_Close(out), ZibKx_BadDisconnect);
    EXPECT_EQ(reported, 1);
    ZibKx_Stream_Delete(&out);

    // An output stream of Unknown type is refused at creation, and the out pointer is left null.
    EXPECT_EQ(ZibKx_TcpStream_CreateOutput(&socket, ZibKx_TcpStream_MessageType_Unknown, nullptr, 64, nullptr, nullptr,
                                           0, &out),
              ZibKx_BadInvalidArgument);
    EXPECT_EQ(out, nullptr);
}

} // namespace
