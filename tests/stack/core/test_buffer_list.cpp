// The byte buffer and the list with a cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stack/support/failing_allocator.h"
#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_buffer.h"
#include "zibkx_builtintypes.h"
#include "zibkx_list.h"
}

// Calls kxtest::UsePlatform during static initialisation, before any test runs. The value is kept
// only so that the call happens.
static const bool kUsesPlatform = kxtest::UsePlatform();

namespace {

// Initialises an empty buffer with no starting block and true as the last argument, so blocks that
// writes allocate belong to it. The destructor's Clear releases them.
struct Buffer {
    ZibKx_Buffer b;
    Buffer(ZibKx_UInt32 blockSize, ZibKx_UInt32 maxSize)
    {
        EXPECT_EQ(ZibKx_Buffer_Initialize(&b, nullptr, 0, blockSize, maxSize, ZibKx_True), ZibKx_Good);
    }
    ~Buffer() { ZibKx_Buffer_Clear(&b); }
};

// Returns count bytes numbered upward from first. The cast wraps past 255, so Bytes(3, 254) is
// 254, 255, 0.
std::vector<ZibKx_Byte> Bytes(size_t count, ZibKx_Byte first = 0)
{
    std::vector<ZibKx_Byte> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<ZibKx_Byte>(first + i);
    }
    return bytes;
}

} // namespace

TEST(Buffer, GrowsByTheFewestWholeBlocks)
{
    // Block size 100 and maximum 0. The writes below reach 500 bytes, so a maximum of 0 imposes no
    // cap here.
    Buffer buffer(100, 0);
    EXPECT_EQ(buffer.b.Size, 0u);
    EXPECT_EQ(buffer.b.Data, nullptr);

    auto one = Bytes(1);
    ASSERT_EQ(ZibKx_Buffer_Write(&buffer.b, one.data(), 1), ZibKx_Good);
    // A single byte still allocates a whole 100-byte block.
    EXPECT_EQ(buffer.b.Size, 100u);

    auto more = Bytes(150, 1);
    // Position 1 plus 150 bytes needs 151, which is 51 more than the 100 held, so one block is
    // added, giving 200.
    ASSERT_EQ(ZibKx_Buffer_Write(&buffer.b, more.data(), 150), ZibKx_Good); // shortfall 51: one block
    EXPECT_EQ(buffer.b.Size, 200u);
    EXPECT_EQ(buffer.b.Position, 151u);
    EXPECT_EQ(buffer.b.EndOfData, 151u);

    auto exact = Bytes(49);
    ASSERT_EQ(ZibKx_Buffer_Write(&buffer.b, exact.data(), 49), ZibKx_Good); // fits exactly
    EXPECT_EQ(buffer.b.Size, 200u);
    auto over = Bytes(201);
    // At position 200, 201 bytes fall short by 201. Two blocks would add only 200, so three are
    // added, giving 500.
    ASSERT_EQ(ZibKx_Buffer_Write(&buffer.b, over.data(), 201), ZibKx_Good); // shortfall 201: three blocks
    EXPECT_EQ(buffer.b.Size, 500u);

    // The first 151 bytes are 0 from the first write and then 1 to 150 from the second, which is
    // exactly Bytes(151).
    auto expected = Bytes(151);
    EXPECT_EQ(std::memcmp(buffer.b.Data, expected.data(), 151), 0);
}

TEST(Buffer, MaximumIsHeldAgainstAllocatedSizePlusTheCount)
{
    // The block comes from ZibKx_Memory_Alloc and is passed with true as the last argument, so the
    // Clear at the end of this test frees it.
    ZibKx_Byte* block = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(16));
    ZibKx_Buffer buffer;
    ASSERT_EQ(ZibKx_Buffer_Initialize(&buffer, block, 0, 16, 20, ZibKx_True), ZibKx_Good);
    EXPECT_EQ(buffer.Size, 16u);

    auto bytes = Bytes(17);
    // The check adds the count to the allocated size, not to the position 0: 16 + 17 = 33 > 20.
    // The refused write moves nothing and keeps the same block.
    EXPECT_EQ(ZibKx_Buffer_Write(&buffer, bytes.data(), 17), ZibKx_BadEndOfStream); // 16 + 17 > 20
    EXPECT_EQ(buffer.Position, 0u);
    EXPECT_EQ(buffer.EndOfData, 0u);
    EXPECT_EQ(buffer.Data, block);

    // Writing 16 bytes fills the block with no growth. The next 4 bytes need growth, and 16 + 4 =
    // 20 stays within the maximum.
    EXPECT_EQ(ZibKx_Buffer_Write(&buffer, bytes.data(), 16), ZibKx_Good); // fits the block
    EXPECT_EQ(ZibKx_Buffer_Write(&buffer, bytes.data(), 4), ZibKx_Good);  // 16 + 4 = 20
    EXPECT_EQ(buffer.Size, 20u);                                          // a whole block would overshoot the maximum
    // At 20 bytes, any further byte would exceed the maximum.
    EXPECT_EQ(ZibKx_Buffer_Write(&buffer, bytes.data(), 1), ZibKx_BadEndOfStream);
    EXPECT_EQ(buffer.EndOfData, 20u);
    // This record is not wrapped by Buffer, so it is cleared here by hand.
    ZibKx_Buffer_Clear(&buffer);
}

TEST(Buffer, ShortReadThenEndOfStream)
{
    Buffer buffer(16, 0);
    auto bytes = Bytes(6, 10);
    ASSERT_EQ(ZibKx_Buffer_Write(&buffer.b, bytes.data(), 6), ZibKx_Good);
    // The data is 10..15, so four bytes remain from position 2.
    ASSERT_EQ(ZibKx_Buffer_SetPosition(&buffer.b, 2), ZibKx_Good);

    ZibKx_Byte out[10] = {};
    ZibKx_UInt32 count = 10;
    // Asking for more than remains is a short read: it returns Good, with count cut to the four
    // bytes copied.
    ASSERT_EQ(ZibKx_Buffer_Read(&buffer.b, out, &count), ZibKx_Good);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(out[3], 15);

    count = 10;
    // At the end of data, a read of a nonzero count fails and sets count to 0.
    EXPECT_EQ(ZibKx_Buffer_Read(&buffer.b, out, &count), ZibKx_BadEndOfStream);
    EXPECT_EQ(count, 0u);

    count = 0;
    EXPECT_EQ(ZibKx_Buffer_Read(&buffer.b, out, &count), ZibKx_Good);     // nothing wanted
    EXPECT_EQ(ZibKx_Buffer_Read(&buffer.b, nullptr, &count), ZibKx_Good); // nowhere to put it either
    ASSERT_EQ(ZibKx_Buffer_SetPosition(&buffer.b, 0), ZibKx_Good);
    count = 1;
    // A null destination with a nonzero count is refused before any byte is read, so the position
    // stays 0.
    EXPECT_EQ(ZibKx_Buffer_Read(&buffer.b, nullptr, &count), ZibKx_BadInvalidArgument);
    EXPECT_EQ(buffer.b.Position, 0u);
}

TEST(Buffer, PositionSkipAndEndOfData)
{
    Buffer buffer(8, 0);
    auto bytes = Bytes(5);
    ASSERT_EQ(ZibKx_Buffer_Write(&buffer.b, bytes.data(), 5), ZibKx_Good);

    EXPECT_EQ(ZibKx_Buffer_SetPosition(&buffer.b, 0), ZibKx_Good);
    // A skip past the end of data fails whole and does not move part of the way.
    EXPECT_EQ(ZibKx_Buffer_Skip(&buffer.b, 6), ZibKx_BadEndOfStream); // nothing moves
    EXPECT_EQ(buffer.b.Position, 0u);
    // Skipping exactly to the end succeeds, and so does skipping 0 once there.
    EXPECT_EQ(ZibKx_Buffer_Skip(&buffer.b, 5), ZibKx_Good);
    EXPECT_EQ(ZibKx_Buffer_Skip(&buffer.b, 0), ZibKx_Good);
    EXPECT_EQ(ZibKx_Buffer_Skip(&buffer.b, 1), ZibKx_BadEndOfStream);

    EXPECT_EQ(ZibKx_Buffer_SetPosition(&buffer.b, 0), ZibKx_Good);
    // The END_OF_DATA marker moves the position to the end of data, which is 5.
    EXPECT_EQ(ZibKx_Buffer_SetPosition(&buffer.b, ZIBKX_BUFFER_END_OF_DATA), ZibKx_Good);
    EXPECT_EQ(buffer.b.Position, 5u);
    // A position beyond the end of data is refused even though 8 bytes are allocated.
    EXPECT_EQ(ZibKx_Buffer_SetPosition(&buffer.b, 6), ZibKx_BadEndOfStream);

    // The end of data can be set anywhere up to the allocated size, past the 5 bytes written, but
    // not above it.
    EXPECT_EQ(ZibKx_Buffer_SetEndOfData(&buffer.b, 9), ZibKx_BadEndOfStream); // above the 8 allocated
    EXPECT_EQ(ZibKx_Buffer_SetEndOfData(&buffer.b, 8), ZibKx_Good);
    EXPECT_EQ(buffer.b.Position, 5u);
    // Lowering the end of data to 2 leaves the position at 5. Reads and skips from there fail
    // instead of moving the position back.
    EXPECT_EQ(ZibKx_Buffer_SetEndOfData(&buffer.b, 2), ZibKx_Good); // position is left behind it
    ZibKx_Byte out[4];
    ZibKx_UInt32 count = 4;
    EXPECT_EQ(ZibKx_Buffer_Read(&buffer.b, out, &count), ZibKx_BadEndOfStream);
    EXPECT_EQ(ZibKx_Buffer_Skip(&buffer.b, 1), ZibKx_BadEndOfStream);

    ZibKx_Byte* data = nullptr;
    ZibKx_UInt32 end = 0;
    EXPECT_EQ(ZibKx_Buffer_GetData(&buffer.b, &data, &end), ZibKx_Good);
    EXPECT_EQ(data, buffer.b.Data);
    EXPECT_EQ(end, 2u);
    // Both output pointers may be null.
    EXPECT_EQ(ZibKx_Buffer_GetData(&buffer.b, nullptr, nullptr), ZibKx_Good);

    // SetEmpty resets the position and keeps the allocated 8-byte block.
    ZibKx_Buffer_SetEmpty(&buffer.b);
    EXPECT_TRUE(ZibKx_Buffer_IsEmpty(&buffer.b));
    EXPECT_EQ(buffer.b.Position, 0u);
    EXPECT_EQ(buffer.b.Size, 8u);
    EXPECT_TRUE(ZibKx_Buffer_IsEmpty(nullptr));
}

TEST(Buffer, RefusesARecordWithoutItsSignature)
{
    ZibKx_Buffer buffer;
    // An all-zero record has never been initialised, and each call below rejects it with
    // BadInvalidArgument.
    std::memset(&buffer, 0, sizeof(buffer));
    ZibKx_Byte byte = 0;
    ZibKx_UInt32 count = 1;
    ZibKx_UInt32 position;
    EXPECT_EQ(ZibKx_Buffer_Write(&buffer, &byte, 1), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Buffer_Read(&buffer, &byte, &count), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Buffer_Skip(&buffer, 1), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Buffer_GetPosition(&buffer, &position), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Buffer_SetPosition(&buffer, 0), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Buffer_SetEndOfData(&buffer, 0), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Buffer_GetData(&buffer, nullptr, nullptr), ZibKx_BadInvalidArgument);
    // Initialize itself refuses a null record.
    EXPECT_EQ(ZibKx_Buffer_Initialize(nullptr, nullptr, 0, 1, 0, 0), ZibKx_BadInvalidArgument);
    // An end of data beyond the given block would break the buffer's bounds.
    ZibKx_Byte block[4];
    EXPECT_EQ(ZibKx_Buffer_Initialize(&buffer, block, 5, 4, 0, ZibKx_False), ZibKx_BadInvalidArgument);
    // A null block with an end of data of 1 is refused because no bytes exist for that end to
    // cover.
    EXPECT_EQ(ZibKx_Buffer_Initialize(&buffer, nullptr, 1, 4, 0, ZibKx_False), ZibKx_BadInvalidArgument);
}

TEST(Buffer, ClearFreesOnlyAnOwnedBlockAndZeroesTheRecord)
{
    ZibKx_Byte callerBlock[8] = {};
    ZibKx_Buffer borrowed;
    // With false as the last argument the buffer only borrows callerBlock, which starts with 3
    // bytes of data and the position at 0.
    ASSERT_EQ(ZibKx_Buffer_Initialize(&borrowed, callerBlock, 3, 8, 8, ZibKx_False), ZibKx_Good);
    EXPECT_EQ(borrowed.EndOfData, 3u);
    EXPECT_EQ(borrowed.Position, 0u);
    ZibKx_Buffer_Clear(&borrowed); // freeing a stack block would be caught
    ZibKx_Buffer zero;
    std::memset(&zero, 0, sizeof(zero));
    // Clear zeroes the record byte for byte, whether or not the buffer owned the block.
    EXPECT_EQ(std::memcmp(&borrowed, &zero, sizeof(zero)), 0);

    ZibKx_Buffer zeroBlockSize;
    // A block size of 0 is raised to 1, so the write below can still grow the buffer.
    ASSERT_EQ(ZibKx_Buffer_Initialize(&zeroBlockSize, nullptr, 0, 0, 0, ZibKx_True), ZibKx_Good);
    EXPECT_EQ(zeroBlockSize.BlockSize, 1u);
    ZibKx_Byte byte = 1;
    EXPECT_EQ(ZibKx_Buffer_Write(&zeroBlockSize, &byte, 1), ZibKx_Good);
    ZibKx_Buffer_Clear(&zeroBlockSize);
    // Clear accepts a null pointer.
    ZibKx_Buffer_Clear(nullptr);
}

TEST(Buffer, FailedGrowthLeavesTheBufferUnchanged)
{
    Buffer buffer(4, 0);
    auto bytes = Bytes(4, 1);
    // The four bytes fill the 4-byte block, so the next write has to grow it.
    ASSERT_EQ(ZibKx_Buffer_Write(&buffer.b, bytes.data(), 4), ZibKx_Good);
    ZibKx_Byte* data = buffer.b.Data;
    {
        // The inner scope ends the FailingAllocator before the checks below run.
        kxtest::FailingAllocator fail(1);
        EXPECT_EQ(ZibKx_Buffer_Write(&buffer.b, bytes.data(), 1), ZibKx_BadOutOfMemory);
    }
    // After the failed growth the block pointer, size, position and end of data are all as before
    // the write.
    EXPECT_EQ(buffer.b.Data, data);
    EXPECT_EQ(buffer.b.Size, 4u);
    EXPECT_EQ(buffer.b.Position, 4u);
    EXPECT_EQ(buffer.b.EndOfData, 4u);
}

// ---- list ---------------------------------------------------------------------

namespace {

// Wraps a list created by ZibKx_List_Create. The destructor passes the pointer's address to
// ZibKx_List_Delete.
struct List {
    ZibKx_List* l = nullptr;
    List() { EXPECT_EQ(ZibKx_List_Create(&l), ZibKx_Good); }
    ~List() { ZibKx_List_Delete(&l); }

    // Walks forward using the list's own cursor, so it moves that cursor to the end. Tests that
    // check the cursor do so before walking.
    std::vector<int> Walk()
    {
        std::vector<int> values;
        ZibKx_List_ResetToFirst(l);
        for (void* p = ZibKx_List_GetCurrentElement(l); p != nullptr; p = ZibKx_List_GetNextElement(l)) {
            values.push_back(*static_cast<int*>(p));
        }
        return values;
    }
    // Follows LastElement and Prev directly, without the cursor, so the back links are checked
    // apart from the forward walk.
    std::vector<int> WalkBackwards()
    {
        std::vector<int> values;
        for (ZibKx_ListElement* e = l->LastElement; e != nullptr; e = e->Prev) {
            values.push_back(*static_cast<int*>(e->Data));
        }
        return values;
    }
};

// Elements store pointers, so fixed addresses let a test compare a returned element with
// &g_values[i]. Each entry's value equals its index.
int g_values[] = {0, 1, 2, 3, 4, 5};

} // namespace

TEST(List, AppendSetsAnEmptyCursorWhileInsertLeavesIt)
{
    List appended;
    ASSERT_EQ(ZibKx_List_AddElementToEnd(appended.l, &g_values[1]), ZibKx_Good);
    // Appending to an empty list puts the cursor on the new element.
    EXPECT_EQ(ZibKx_List_GetCurrentElement(appended.l), &g_values[1]);
    ASSERT_EQ(ZibKx_List_AddElementToEnd(appended.l, &g_values[2]), ZibKx_Good);
    EXPECT_EQ(ZibKx_List_GetCurrentElement(appended.l), &g_values[1]); // cursor was set: stays

    List inserted;
    // AddElement inserts at the front and leaves the cursor unset, so 2, added second, comes
    // before 1.
    ASSERT_EQ(ZibKx_List_AddElement(inserted.l, &g_values[1]), ZibKx_Good);
    EXPECT_EQ(ZibKx_List_GetCurrentElement(inserted.l), nullptr);
    ASSERT_EQ(ZibKx_List_AddElement(inserted.l, &g_values[2]), ZibKx_Good);
    EXPECT_EQ(inserted.Walk(), (std::vector<int>{2, 1}));
    EXPECT_EQ(inserted.WalkBackwards(), (std::vector<int>{1, 2}));

    // A null list or null data is refused by both ways of adding.
    EXPECT_EQ(ZibKx_List_AddElement(nullptr, &g_values[1]), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_List_AddElement(inserted.l, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_List_AddElementToEnd(inserted.l, nullptr), ZibKx_BadInvalidArgument);
}

TEST(List, DeleteElementKeepsOrMovesTheCursor)
{
    List list;
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(ZibKx_List_AddElementToEnd(list.l, &g_values[i]), ZibKx_Good);
    }
    // Cursor on 2.
    ZibKx_List_ResetToFirst(list.l);
    // ResetToFirst puts the cursor on 1, and one GetNextElement moves it to 2.
    ZibKx_List_GetNextElement(list.l);

    int stranger = 9;
    // Data not in the list gives BadInternalError and changes nothing, including the cursor.
    EXPECT_EQ(ZibKx_List_DeleteElement(list.l, &stranger), ZibKx_BadInternalError);
    EXPECT_EQ(ZibKx_List_GetCurrentElement(list.l), &g_values[2]);

    // Deleting 4, the last element, makes 3 the last.
    EXPECT_EQ(ZibKx_List_DeleteElement(list.l, &g_values[4]), ZibKx_Good); // not current: cursor kept
    EXPECT_EQ(ZibKx_List_GetCurrentElement(list.l), &g_values[2]);
    EXPECT_EQ(list.l->LastElement->Data, &g_values[3]);

    // Deleting the element under the cursor moves the cursor to the following element, 3.
    EXPECT_EQ(ZibKx_List_DeleteElement(list.l, &g_values[2]), ZibKx_Good); // current: moves on
    EXPECT_EQ(ZibKx_List_GetCurrentElement(list.l), &g_values[3]);

    // Deleting the first element leaves only 3, and the forward and backward walks agree on it.
    EXPECT_EQ(ZibKx_List_DeleteElement(list.l, &g_values[1]), ZibKx_Good); // the first
    EXPECT_EQ(list.Walk(), (std::vector<int>{3}));
    EXPECT_EQ(list.WalkBackwards(), (std::vector<int>{3}));
    ZibKx_UInt32 count = 0;
    ASSERT_EQ(ZibKx_List_GetNumberOfElements(list.l, &count), ZibKx_Good);
    EXPECT_EQ(count, 1u);

    EXPECT_EQ(ZibKx_List_DeleteElement(nullptr, &g_values[1]), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_List_DeleteElement(list.l, nullptr), ZibKx_BadInvalidArgument);
}

TEST(List, DeleteCurrentElementWhileWalking)
{
    List list;
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(ZibKx_List_AddElementToEnd(list.l, &g_values[i]), ZibKx_Good);
    }
    // Remove the odd values in one walk, as the channel sweeps do.
    ZibKx_List_ResetToFirst(list.l);
    // After DeleteCurrentElement the cursor already sits on the next element, so the loop reads it
    // instead of calling GetNextElement, which would skip one. Trace: delete 1 and the cursor is
    // on 2; keep 2 and move to 3; delete 3 and the cursor is on 4; keep 4 and move to 5; delete 5
    // and the cursor is null, ending the loop.
    void* p = ZibKx_List_GetCurrentElement(list.l);
    while (p != nullptr) {
        if (*static_cast<int*>(p) % 2 == 1) {
            ZibKx_List_DeleteCurrentElement(list.l);
            p = ZibKx_List_GetCurrentElement(list.l);
        } else {
            p = ZibKx_List_GetNextElement(list.l);
        }
    }
    EXPECT_EQ(list.Walk(), (std::vector<int>{2, 4}));
    EXPECT_EQ(list.WalkBackwards(), (std::vector<int>{4, 2}));
    EXPECT_EQ(list.l->NumberOfElements, 2u);

    ZibKx_List_GetNextElement(list.l); // past the end: cursor null
    EXPECT_EQ(ZibKx_List_GetNextElement(list.l), nullptr);
    ZibKx_List_DeleteCurrentElement(list.l); // no cursor: nothing
    EXPECT_EQ(list.l->NumberOfElements, 2u);
}

TEST(List, RemoveFirstElementOfOneLeavesAnEmptyList)
{
    List list;
    // Removing from an empty list returns null.
    EXPECT_EQ(ZibKx_List_RemoveFirstElement(list.l), nullptr);
    ASSERT_EQ(ZibKx_List_AddElementToEnd(list.l, &g_values[1]), ZibKx_Good);
    EXPECT_EQ(ZibKx_List_RemoveFirstElement(list.l), &g_values[1]);
    // Removing the only element clears the first, last and cursor pointers and sets the count to
    // 0.
    EXPECT_EQ(list.l->FirstElement, nullptr);
    EXPECT_EQ(list.l->LastElement, nullptr);
    EXPECT_EQ(list.l->CurrentElement, nullptr);
    EXPECT_EQ(list.l->NumberOfElements, 0u);

    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(ZibKx_List_AddElementToEnd(list.l, &g_values[i]), ZibKx_Good);
    }
    ZibKx_List_ResetToFirst(list.l);
    ZibKx_List_GetNextElement(list.l);
    ZibKx_List_GetNextElement(list.l); // cursor on 3
    // The cursor was on 3, not on the removed 1, yet afterwards it sits on the new first element,
    // 2.
    EXPECT_EQ(ZibKx_List_RemoveFirstElement(list.l), &g_values[1]);
    EXPECT_EQ(ZibKx_List_GetCurrentElement(list.l), &g_values[2]); // on the new first
}

TEST(List, ClearFreesElementsButNotTheData)
{
    ZibKx_List list;
    // Initialize sets up a list record held on the stack, so the test clears it instead of
    // deleting it.
    ASSERT_EQ(ZibKx_List_Initialize(&list), ZibKx_Good);
    int* data = static_cast<int*>(ZibKx_Memory_Alloc(sizeof(int)));
    ASSERT_EQ(ZibKx_List_AddElement(&list, data), ZibKx_Good);
    // Enter nests, so two Enters need two Leaves.
    ZibKx_List_Enter(&list);
    ZibKx_List_Enter(&list); // recursive
    ZibKx_List_Leave(&list);
    ZibKx_List_Leave(&list);
    // Clear frees the elements and leaves the Mutex pointer null. The data stays with the caller,
    // which frees it below.
    ZibKx_List_Clear(&list);
    EXPECT_EQ(list.FirstElement, nullptr);
    EXPECT_EQ(list.NumberOfElements, 0u);
    EXPECT_EQ(list.Mutex, nullptr);
    *data = 1; // still ours
    ZibKx_Memory_Free(data);

    // Enter on null, Leave on a list whose mutex is gone, and Delete of null each do nothing.
    ZibKx_List_Enter(nullptr);
    ZibKx_List_Leave(&list); // no mutex: nothing
    ZibKx_List_Delete(nullptr);
}

TEST(List, OutOfMemoryPathsFailCleanly)
{
    // The lambda hands its final status back to ExpectEachAllocationFailure. A failed Create must
    // leave list null, and a failed add leaves at most one element. The list is deleted on every
    // path once Create has succeeded.
    kxtest::ExpectEachAllocationFailure([] {
        ZibKx_List* list = nullptr;
        ZibKx_StatusCode status = ZibKx_List_Create(&list);
        if (ZibKx_IsBad(status)) {
            EXPECT_EQ(list, nullptr);
            return status;
        }
        status = ZibKx_List_AddElement(list, &g_values[1]);
        if (!ZibKx_IsBad(status)) {
            status = ZibKx_List_AddElementToEnd(list, &g_values[2]);
        }
        if (ZibKx_IsBad(status)) {
            ZibKx_UInt32 count = 0;
            ZibKx_List_GetNumberOfElements(list, &count);
            EXPECT_LE(count, 1u);
        }
        ZibKx_List_Delete(&list);
        return status;
    });
}
