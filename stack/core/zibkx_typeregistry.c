/* The encodeable type table and encodeable objects. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "zibkx_typeregistry.h"
#include "zibkx_platformcalls.h"
#include "zibkx_utilities.h"

/* The index's entries live behind a small header that holds their count and
 * the index this one replaced. A lookup takes the index with one acquire
 * load and reads the count beside its entries, so it needs no lock: AddTypes
 * builds a new index aside and publishes it with a release store, and keeps
 * every index it replaced (a lookup may still be reading it) until Delete.
 * Records never move, so whatever a lookup finds stays valid; a miss while
 * types are being added is looked up once more under the mutex. */
typedef struct _IndexBlock {
    struct _IndexBlock* Older;
    ZibKx_Int32 Count;
    ZibKx_EncodeableTypeTableEntry Entries[];
} IndexBlock;

static IndexBlock* BlockOf(ZibKx_EncodeableTypeTableEntry* entries)
{
    return entries == NULL ? NULL : (IndexBlock*)(void*)((char*)entries - offsetof(IndexBlock, Entries));
}

ZibKx_StatusCode ZibKx_EncodeableTypeTable_Create(ZibKx_EncodeableTypeTable* table)
{
    if (table == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    memset(table, 0, sizeof(*table));
    return P_CALLS->MutexCreate(&table->Mutex);
}

void ZibKx_EncodeableTypeTable_Delete(ZibKx_EncodeableTypeTable* table)
{
    if (table == NULL) {
        return;
    }
    if (table->Mutex != NULL) {
        P_CALLS->MutexDelete(&table->Mutex);
    }
    for (ZibKx_Int32 i = 0; i < table->BlockCount; ++i) {
        ZibKx_Memory_Free(table->Blocks[i]);
    }
    ZibKx_Memory_Free(table->Blocks);
    for (IndexBlock* b = BlockOf(table->Index); b != NULL;) {
        IndexBlock* older = b->Older;
        ZibKx_Memory_Free(b);
        b = older;
    }
    memset(table, 0, sizeof(*table));
}

int ZibKx_EncodeableTypeTable_CompareTypeIds(const void* a, const void* b)
{
    const ZibKx_EncodeableTypeTableEntry* x = (const ZibKx_EncodeableTypeTableEntry*)a;
    const ZibKx_EncodeableTypeTableEntry* y = (const ZibKx_EncodeableTypeTableEntry*)b;
    if (x == NULL) {
        return y == NULL ? 1 : -1;
    }
    if (y == NULL) {
        return 1;
    }
    if (x->TypeId != y->TypeId) {
        return x->TypeId < y->TypeId ? -1 : 1;
    }
    if (x->NamespaceUri == y->NamespaceUri) {
        return 0;
    }
    if (x->NamespaceUri == NULL) {
        return -1;
    }
    if (y->NamespaceUri == NULL) {
        return 1;
    }
    ZibKx_UInt32 length = P_CALLS->StrLen(x->NamespaceUri);
    return P_CALLS->StrnCmp(x->NamespaceUri, y->NamespaceUri, length);
}

/* The index's order: by type id, then as the table's comparison orders a tie. */
static int EntryOrder(const ZibKx_EncodeableTypeTableEntry* x, const ZibKx_EncodeableTypeTableEntry* y)
{
    if (x->TypeId != y->TypeId) {
        return x->TypeId < y->TypeId ? -1 : 1;
    }
    return ZibKx_EncodeableTypeTable_CompareTypeIds(x, y);
}

/* Sorts the index through `scratch` (room for as many entries), keeping
 * entries that compare equal in their order. Every program start sorts the
 * known types' index twice (the stack's table and the application's); a
 * merge sort with the type ids compared in place takes a fraction of the
 * platform sort's calls through a comparison function. */
static void SortIndex(ZibKx_EncodeableTypeTableEntry* index, ZibKx_UInt32 count,
                      ZibKx_EncodeableTypeTableEntry* scratch)
{
    enum {
        Run = 8
    };
    for (ZibKx_UInt32 lo = 0; lo < count; lo += Run) {
        ZibKx_UInt32 hi = count - lo < Run ? count : lo + Run;
        for (ZibKx_UInt32 i = lo + 1; i < hi; ++i) {
            ZibKx_EncodeableTypeTableEntry entry = index[i];
            ZibKx_UInt32 j = i;
            while (j > lo && EntryOrder(&index[j - 1], &entry) > 0) {
                index[j] = index[j - 1];
                --j;
            }
            index[j] = entry;
        }
    }
    ZibKx_EncodeableTypeTableEntry* from = index;
    ZibKx_EncodeableTypeTableEntry* to = scratch;
    for (ZibKx_UInt32 width = Run; width < count; width = (width > count / 2) ? count : width * 2) {
        for (ZibKx_UInt32 lo = 0; lo < count; lo += 2 * width) {
            ZibKx_UInt32 mid = count - lo < width ? count : lo + width;
            ZibKx_UInt32 hi = count - mid < width ? count : mid + width;
            ZibKx_UInt32 a = lo, b = mid, at = lo;
            if (mid < hi && EntryOrder(&from[mid - 1], &from[mid]) <= 0) {
                /* Already in order (the generated lists mostly are). */
                memcpy(&to[lo], &from[lo], (size_t)(hi - lo) * sizeof(*from));
                continue;
            }
            while (a < mid && b < hi) {
                to[at++] = EntryOrder(&from[b], &from[a]) < 0 ? from[b++] : from[a++];
            }
            while (a < mid) {
                to[at++] = from[a++];
            }
            while (b < hi) {
                to[at++] = from[b++];
            }
        }
        ZibKx_EncodeableTypeTableEntry* swap = from;
        from = to;
        to = swap;
    }
    if (from != index) {
        memcpy(index, from, (size_t)count * sizeof(*index));
    }
}

static ZibKx_Int32 IdsOf(const ZibKx_EncodeableType* type, ZibKx_UInt32 ids[3])
{
    ZibKx_Int32 n = 0;
    if (type->TypeId != 0) ids[n++] = type->TypeId;
    if (type->BinaryEncodingTypeId != 0) ids[n++] = type->BinaryEncodingTypeId;
    if (type->XmlEncodingTypeId != 0) ids[n++] = type->XmlEncodingTypeId;
    return n;
}

ZibKx_StatusCode ZibKx_EncodeableTypeTable_AddTypes(ZibKx_EncodeableTypeTable* table, ZibKx_EncodeableType** types)
{
    if (table == NULL || types == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_StatusCode status = ZibKx_Good;
    P_CALLS->MutexLock(table->Mutex);

    ZibKx_UInt32 records = 0, entries = 0, ids[3];
    for (; types[records] != NULL; ++records) {
        entries += (ZibKx_UInt32)IdsOf(types[records], ids);
    }
    if (records == 0) {
        goto done;
    }
    ZibKx_UInt64 indexCount = (ZibKx_UInt64)table->IndexCount + entries;
    ZibKx_UInt64 indexBytes = indexCount * sizeof(ZibKx_EncodeableTypeTableEntry);
    ZibKx_UInt64 blockBytes = (ZibKx_UInt64)records * sizeof(ZibKx_EncodeableType);
    ZibKx_UInt64 blocksBytes = ((ZibKx_UInt64)table->BlockCount + 1) * sizeof(ZibKx_EncodeableType*);
    if (indexBytes > UINT32_MAX || blockBytes > UINT32_MAX || indexCount > INT32_MAX ||
        (ZibKx_UInt64)table->Count + records > INT32_MAX) {
        status = ZibKx_BadOutOfMemory;
        goto done;
    }

    /* Everything new is built aside, so that a failure leaves the table as
     * it was. */
    ZibKx_EncodeableType* block = (ZibKx_EncodeableType*)ZibKx_Memory_Alloc((ZibKx_UInt32)blockBytes);
    IndexBlock* indexBlock = (ZibKx_UInt64)sizeof(IndexBlock) + indexBytes > UINT32_MAX
                                 ? NULL
                                 : (IndexBlock*)ZibKx_Memory_Alloc((ZibKx_UInt32)(sizeof(IndexBlock) + indexBytes));
    ZibKx_EncodeableTypeTableEntry* index = indexBlock != NULL ? indexBlock->Entries : NULL;
    ZibKx_EncodeableType** blocks = (ZibKx_EncodeableType**)ZibKx_Memory_Alloc((ZibKx_UInt32)blocksBytes);
    ZibKx_EncodeableTypeTableEntry* scratch =
        (ZibKx_EncodeableTypeTableEntry*)ZibKx_Memory_Alloc((ZibKx_UInt32)(indexBytes ? indexBytes : 1));
    if (block == NULL || index == NULL || blocks == NULL || scratch == NULL) {
        ZibKx_Memory_Free(block);
        ZibKx_Memory_Free(indexBlock);
        ZibKx_Memory_Free(blocks);
        ZibKx_Memory_Free(scratch);
        status = ZibKx_BadOutOfMemory;
        goto done;
    }
    if (table->IndexCount > 0) {
        memcpy(index, table->Index, (size_t)table->IndexCount * sizeof(*index));
    }
    if (table->BlockCount > 0) {
        memcpy(blocks, table->Blocks, (size_t)table->BlockCount * sizeof(*blocks));
    }
    ZibKx_UInt32 at = (ZibKx_UInt32)table->IndexCount;
    for (ZibKx_UInt32 i = 0; i < records; ++i) {
        block[i] = *types[i];
        ZibKx_Int32 n = IdsOf(&block[i], ids);
        for (ZibKx_Int32 k = 0; k < n; ++k) {
            index[at].TypeId = ids[k];
            index[at].NamespaceUri = block[i].NamespaceUri;
            index[at].Type = &block[i];
            ++at;
        }
    }
    blocks[table->BlockCount] = block;
    if (at > 1) {
        SortIndex(index, at, scratch);
    }
    ZibKx_Memory_Free(scratch);
    ZibKx_Memory_Free(table->Blocks);
    indexBlock->Older = BlockOf(table->Index);
    indexBlock->Count = (ZibKx_Int32)at;
    __atomic_store_n(&table->Index, index, __ATOMIC_RELEASE);
    table->IndexCount = (ZibKx_Int32)at;
    table->Blocks = blocks;
    table->BlockCount += 1;
    table->Count += (ZibKx_Int32)records;

done:
    P_CALLS->MutexUnlock(table->Mutex);
    return status;
}

/* The lookup in one index (null: none yet). */
static ZibKx_StatusCode FindIn(ZibKx_EncodeableTypeTableEntry* index, ZibKx_UInt32 typeId,
                               const ZibKx_CharA* namespaceUri, ZibKx_EncodeableType** type)
{
    IndexBlock* block = BlockOf(index);
    if (block == NULL) {
        return ZibKx_Good; /* nothing added yet */
    }
    ZibKx_EncodeableTypeTableEntry key = {typeId, namespaceUri, NULL};
    ZibKx_EncodeableTypeTableEntry* hit = (ZibKx_EncodeableTypeTableEntry*)ZibKx_BSearch(
        &key, index, (ZibKx_UInt32)block->Count, sizeof(key), ZibKx_EncodeableTypeTable_CompareTypeIds, NULL);
    if (hit == NULL) {
        return ZibKx_GoodNoData;
    }
    *type = hit->Type;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_EncodeableTypeTable_Find(ZibKx_EncodeableTypeTable* table, ZibKx_UInt32 typeId,
                                                const ZibKx_CharA* namespaceUri, ZibKx_EncodeableType** type)
{
    if (table == NULL || type == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *type = NULL;
    ZibKx_StatusCode status = FindIn(__atomic_load_n(&table->Index, __ATOMIC_ACQUIRE), typeId, namespaceUri, type);
    if (*type == NULL) {
        /* Types may be added right now: a miss is sure under the mutex. */
        P_CALLS->MutexLock(table->Mutex);
        status = FindIn(table->Index, typeId, namespaceUri, type);
        P_CALLS->MutexUnlock(table->Mutex);
    }
    return status;
}

ZibKx_StatusCode ZibKx_EncodeableObject_Create(ZibKx_EncodeableType* type, void** object)
{
    if (type == NULL || object == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *object = ZibKx_Memory_Alloc(type->AllocationSize > 0 ? type->AllocationSize : 1);
    if (*object == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memset(*object, 0, type->AllocationSize);
    if (type->Initialize != NULL) {
        type->Initialize(*object);
    }
    return ZibKx_Good;
}

void ZibKx_EncodeableObject_Delete(ZibKx_EncodeableType* type, void** object)
{
    if (object == NULL) {
        return;
    }
    if (*object != NULL) {
        if (type != NULL && type->Clear != NULL) {
            type->Clear(*object);
        }
        ZibKx_Memory_Free(*object);
    }
    *object = NULL;
}

ZibKx_StatusCode ZibKx_EncodeableObject_CreateExtension(ZibKx_EncodeableType* type, ZibKx_ExtensionObject* extension,
                                                        void** object)
{
    if (type == NULL || extension == NULL || object == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_ExtensionObject_Initialize(extension);
    ZibKx_StatusCode status = ZibKx_EncodeableObject_Create(type, object);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    extension->Encoding = ZibKx_ExtensionObjectEncoding_EncodeableObject;
    extension->Body.Object.Object = *object;
    extension->Body.Object.Type = type;
    return ZibKx_Good;
}
