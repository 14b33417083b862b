/* The output a TCP listener keeps for one connection (see zibkx_tcpoutput.h). */
#include <string.h>

#include "zibkx_tcpoutput.h"
#include "zibkx_builtintypes.h"

/* Bytes the socket did not take at once. Sent < Length while the block is
 * listed. */
struct _ZibKx_TcpOutputBlock {
    struct _ZibKx_TcpOutputBlock* Next;
    ZibKx_UInt32 Length; /* bytes in Data */
    ZibKx_UInt32 Sent;   /* of them gone out */
    /* Data is a flexible array member: Append allocates the record and its bytes as one block, so
       freeing the block frees both. */
    ZibKx_Byte Data[];
};

void ZibKx_TcpOutput_Clear(ZibKx_TcpOutput* output)
{
    if (output == NULL) {
        return;
    }
    /* Blocks are freed oldest first, each unlinked before it is freed; Taken is reset too, so a
       cleared queue meets the same invariants as a zeroed record. */
    while (output->Head != NULL) {
        ZibKx_TcpOutputBlock* block = output->Head;
        output->Head = block->Next;
        ZibKx_Memory_Free(block);
    }
    output->Tail = NULL;
    output->Bytes = 0;
    output->Taken = 0;
}

ZibKx_StatusCode ZibKx_TcpOutput_Append(ZibKx_TcpOutput* output, const ZibKx_Byte* data, ZibKx_UInt32 length,
                                        ZibKx_UInt32 now)
{
    ZibKx_TcpOutputBlock* block =
        (ZibKx_TcpOutputBlock*)ZibKx_Memory_Alloc((ZibKx_UInt32)sizeof(ZibKx_TcpOutputBlock) + length);
    if (block == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memcpy(block->Data, data, length);
    block->Length = length;
    block->Sent = 0;
    block->Next = NULL;
    if (output->Tail != NULL) {
        output->Tail->Next = block;
    } else {
        output->Head = block;
        /* Only a block added to an empty queue starts the timing; appending behind kept bytes
           leaves BegunAt and MovedAt as they were. */
        output->BegunAt = now;
        output->MovedAt = now;
    }
    output->Tail = block;
    output->Bytes += length;
    return ZibKx_Good;
}

ZibKx_Boolean ZibKx_TcpOutput_Send(ZibKx_TcpOutput* output, ZibKx_TcpOutput_PfnWrite write, void* target,
                                   ZibKx_UInt32 now)
{
    while (output->Head != NULL) {
        ZibKx_TcpOutputBlock* block = output->Head;
        /* Each write resumes at the block's first unsent byte, so a block the target took only in
           part is sent on from where it stopped. */
        ZibKx_Int32 written = write(target, block->Data + block->Sent, block->Length - block->Sent);
        if (written < 0) {
            return ZibKx_False;
        }
        if (written > 0) {
            block->Sent += (ZibKx_UInt32)written;
            output->Bytes -= (ZibKx_UInt32)written;
            output->Taken += (ZibKx_UInt32)written;
            output->MovedAt = now;
        }
        /* A partial take leaves the block at the head: with Length 100 and 60 taken, Sent is 60,
           and the next call offers Data+60 for 40 bytes. */
        if (block->Sent < block->Length) {
            return ZibKx_True; /* the target is full again */
        }
        output->Head = block->Next;
        if (output->Head == NULL) {
            output->Tail = NULL;
            /* Taken goes back to 0 only when the last block is gone, as the header's invariant
               requires. */
            output->Taken = 0;
        }
        ZibKx_Memory_Free(block);
    }
    return ZibKx_True;
}
