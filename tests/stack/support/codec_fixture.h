// Shared set-up for tests of the binary encoder and decoder: a message
// context without limits, encoder and decoder factories, and helpers that
// run one encoder or decoder call over a memory stream.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_encoder.h"
#include "zibkx_memorystream.h"
}

namespace kxtest {

using Bytes = std::vector<uint8_t>;

struct Written {
    ZibKx_StatusCode status;
    Bytes bytes;
};

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&context, 0, sizeof(context));
        ASSERT_EQ(ZibKx_BinaryEncoder_Create(&encoderFactory), ZibKx_Good);
        ASSERT_EQ(ZibKx_BinaryDecoder_Create(&decoderFactory), ZibKx_Good);
    }
    void TearDown() override
    {
        ZibKx_Encoder_Delete(&encoderFactory);
        ZibKx_Encoder_Delete(&decoderFactory);
    }

    // Runs `write` on an open encoder and returns its status and the bytes.
    Written Encode(const std::function<ZibKx_StatusCode(ZibKx_Encoder*)>& write)
    {
        ZibKx_Stream* stream = nullptr;
        ZibKx_Encoder* handle = nullptr;
        Written out{ZibKx_BadInternalError, {}};
        EXPECT_EQ(ZibKx_MemoryStream_CreateOutput(64, &stream), ZibKx_Good);
        EXPECT_EQ(encoderFactory->Open(encoderFactory, stream, &context, &handle), ZibKx_Good);
        out.status = write(handle);
        const ZibKx_Byte* data = nullptr;
        ZibKx_UInt32 length = 0;
        ZibKx_MemoryStream_GetData(stream, &data, &length);
        out.bytes.assign(data, data + length);
        ZibKx_Encoder_Close(encoderFactory, &handle);
        ZibKx_MemoryStream_Delete(&stream);
        return out;
    }

    // Runs `read` on an open decoder over `bytes`; *consumed (if given) gets
    // the stream position afterwards.
    ZibKx_StatusCode Decode(const Bytes& bytes, const std::function<ZibKx_StatusCode(ZibKx_Decoder*)>& read,
                            ZibKx_UInt32* consumed = nullptr)
    {
        ZibKx_Stream* stream = nullptr;
        ZibKx_Decoder* handle = nullptr;
        EXPECT_EQ(ZibKx_MemoryStream_CreateInput(bytes.data(), (ZibKx_UInt32)bytes.size(), &stream), ZibKx_Good);
        EXPECT_EQ(decoderFactory->Open(decoderFactory, stream, &context, &handle), ZibKx_Good);
        ZibKx_StatusCode status = read(handle);
        // The decoder reads ahead; closing it puts the stream back to the
        // first byte it did not decode.
        ZibKx_Encoder_Close(decoderFactory, &handle);
        if (consumed != nullptr) {
            stream->GetPosition(stream, consumed);
        }
        ZibKx_MemoryStream_Delete(&stream);
        return status;
    }

    ZibKx_MessageContext context{};
    ZibKx_Encoder* encoderFactory = nullptr;
    ZibKx_Decoder* decoderFactory = nullptr;
};

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline Bytes Int32Bytes(int32_t value)
{
    uint32_t v = (uint32_t)value;
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

} // namespace kxtest
