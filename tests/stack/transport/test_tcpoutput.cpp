// The output the TCP listener keeps for a connection, against a target that
// takes what the test lets it take: order, counts and the time of the last
// move, a failing target and a failed allocation.
#include <gtest/gtest.h>

#include <vector>

#include "support/failing_allocator.h"
#include "support/stack_fixture.h"

extern "C" {
#include "zibkx_tcpoutput.h"
}

namespace {

static const bool registered = kxtest::UseStack();

// Takes at most `room` bytes in all (a full socket takes 0), or fails.
struct Target {
    std::vector<ZibKx_Byte> taken;
    size_t room = 0;
    bool failing = false;

    static ZibKx_Int32 Write(void* self, const ZibKx_Byte* data, ZibKx_UInt32 length)
    {
        auto* t = static_cast<Target*>(self);
        if (t->failing) {
            return -1;
        }
        const size_t n = std::min<size_t>(length, t->room);
        t->taken.insert(t->taken.end(), data, data + n);
        t->room -= n;
        return static_cast<ZibKx_Int32>(n);
    }
};

std::vector<ZibKx_Byte> Bytes(ZibKx_Byte first, size_t count)
{
    std::vector<ZibKx_Byte> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<ZibKx_Byte>(first + i);
    }
    return bytes;
}

TEST(TcpOutput, KeptBytesGoOutInOrderAsTheTargetTakesThemAndOnlyAMoveCountsAsOne)
{
    ZibKx_TcpOutput output{};
    const auto a = Bytes(0, 100);
    const auto b = Bytes(100, 50);
    ASSERT_EQ(ZibKx_TcpOutput_Append(&output, a.data(), 100, 1000), ZibKx_Good);
    ASSERT_EQ(ZibKx_TcpOutput_Append(&output, b.data(), 50, 2000), ZibKx_Good);
    EXPECT_EQ(output.Bytes, 150u);
    EXPECT_EQ(output.MovedAt, 1000u) << "it began with the first block";

    Target target;
    EXPECT_TRUE(ZibKx_TcpOutput_Send(&output, Target::Write, &target, 3000));
    EXPECT_EQ(output.MovedAt, 1000u) << "a full target moved nothing";
    EXPECT_EQ(output.Bytes, 150u);

    // Across the blocks' border, then the rest.
    for (const size_t room : {120u, 30u}) {
        target.room = room;
        EXPECT_TRUE(ZibKx_TcpOutput_Send(&output, Target::Write, &target, 4000 + room));
        EXPECT_EQ(output.MovedAt, 4000 + room);
    }
    EXPECT_EQ(output.Bytes, 0u);
    EXPECT_EQ(output.Head, nullptr);
    EXPECT_EQ(output.Tail, nullptr);
    auto all = a;
    all.insert(all.end(), b.begin(), b.end());
    EXPECT_EQ(target.taken, all);

    // Empty again: the next block begins anew.
    ASSERT_EQ(ZibKx_TcpOutput_Append(&output, a.data(), 10, 9000), ZibKx_Good);
    EXPECT_EQ(output.MovedAt, 9000u);
    ZibKx_TcpOutput_Clear(&output);
    EXPECT_EQ(output.Bytes, 0u);
    EXPECT_EQ(output.Head, nullptr);
}

TEST(TcpOutput, AFailingTargetKeepsWhatItDidNotTakeAndAFailedAllocationChangesNothing)
{
    ZibKx_TcpOutput output{};
    const auto a = Bytes(0, 64);
    ASSERT_EQ(ZibKx_TcpOutput_Append(&output, a.data(), 64, 5), ZibKx_Good);
    Target target;
    target.failing = true;
    EXPECT_FALSE(ZibKx_TcpOutput_Send(&output, Target::Write, &target, 6));
    EXPECT_EQ(output.Bytes, 64u);
    EXPECT_EQ(output.MovedAt, 5u);
    {
        kxtest::FailingAllocator fail(1);
        EXPECT_EQ(ZibKx_TcpOutput_Append(&output, a.data(), 64, 7), ZibKx_BadOutOfMemory);
    }
    EXPECT_EQ(output.Bytes, 64u);
    EXPECT_EQ(output.Head, output.Tail) << "still one block";
    ZibKx_TcpOutput_Clear(&output);
    ZibKx_TcpOutput_Clear(nullptr);
}

} // namespace
