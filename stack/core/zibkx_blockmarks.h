/*
 * zibkx_blockmarks.h - blocks of elements known to own nothing.
 *
 * The decoder fills the element block of a DataValue array; when no element
 * it made owns memory (a response of plain numbers), it marks the block, and
 * the structure's Clear then frees the block without looking at each
 * element again. A mark names the block and its element count and lasts
 * until the block is cleared, freed or reallocated through the stack's
 * memory functions. Code that stores a value owning memory into an element
 * of a decoded block must drop the mark first (ZibKx_BlockMark_Forget): the
 * stack itself never does, it only reads decoded responses or clears them.
 * The marks are few and shared by all threads; a full table forgets its
 * oldest mark, which only costs that block the walk over its elements.
 */
#ifndef ZIBKX_BLOCKMARKS_H
#define ZIBKX_BLOCKMARKS_H

#include "zibkx_builtintypes.h"

/* Marks `block` of `count` elements as owning nothing. */
void ZibKx_BlockMark_Set(const void* block, ZibKx_Int32 count);
/* True, and the mark dropped, when `block` is marked with this count. */
ZibKx_Boolean ZibKx_BlockMark_Take(const void* block, ZibKx_Int32 count);
/* Drops the mark of `block`, if it has one. */
void ZibKx_BlockMark_Forget(const void* block);

#endif
