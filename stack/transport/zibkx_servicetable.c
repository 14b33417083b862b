/* The server's service table: a sorted array of entry copies. */
#include <string.h>

#include "zibkx_servicetable.h"
#include "zibkx_utilities.h"

/* Orders entries by RequestTypeId alone, for both the sort and the search, comparing instead of
   subtracting: the difference of 0 and 0x80000001 cast to int would come out positive and order
   the two the wrong way round. */
int ZibKx_ServiceTable_Compare(const void* a, const void* b)
{
    ZibKx_UInt32 left = ((const ZibKx_ServiceType*)a)->RequestTypeId;
    ZibKx_UInt32 right = ((const ZibKx_ServiceType*)b)->RequestTypeId;
    return left < right ? -1 : (left > right ? 1 : 0);
}

/* The services array ends at its first null pointer; an array whose first pointer is null returns
   Good and leaves the table as it was. */
ZibKx_StatusCode ZibKx_ServiceTable_AddServices(ZibKx_ServiceTable* table, ZibKx_ServiceType** services)
{
    ZibKx_UInt32 added = 0;
    ZibKx_UInt32 i;
    ZibKx_ServiceType* grown;

    if (table == NULL || services == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    while (services[added] != NULL) {
        added++;
    }
    if (added == 0) {
        return ZibKx_Good;
    }
    /* The first test catches the entry count wrapping round; the second catches the byte size
       wrapping in the multiplication below. With 16-byte entries, a total above 0x0FFFFFFF entries
       fails here. */
    if (table->Count + added < table->Count ||
        (table->Count + added) > 0xFFFFFFFFu / (ZibKx_UInt32)sizeof(ZibKx_ServiceType)) {
        return ZibKx_BadOutOfMemory;
    }
    grown = (ZibKx_ServiceType*)ZibKx_Memory_ReAlloc(table->Entries,
                                                     (table->Count + added) * (ZibKx_UInt32)sizeof(ZibKx_ServiceType));
    if (grown == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    /* Entries and Count are written only after this copy, so a failed grow returns with both
       fields as they were. */
    for (i = 0; i < added; i++) {
        /* The table stores each entry by value and keeps none of the caller's pointers to them. */
        grown[table->Count + i] = *services[i];
    }
    table->Entries = grown;
    table->Count += added;
    /* The whole array is sorted again after every add so that FindService's binary search holds;
       duplicate ids are kept, and the search may return any one of them. */
    ZibKx_QSort(table->Entries, table->Count, sizeof(ZibKx_ServiceType), ZibKx_ServiceTable_Compare, NULL);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_ServiceTable_FindService(const ZibKx_ServiceTable* table, ZibKx_UInt32 requestTypeId,
                                                ZibKx_ServiceType* entry)
{
    ZibKx_ServiceType key;
    const ZibKx_ServiceType* found;

    if (table == NULL || entry == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* Zeroed first, so that every failure after this point leaves the caller's entry zeroed. */
    memset(entry, 0, sizeof(*entry));
    if (table->Count == 0) {
        return ZibKx_BadServiceUnsupported;
    }
    /* The comparator reads only RequestTypeId; the other fields are zeroed just so the key is
       fully set. */
    memset(&key, 0, sizeof(key));
    key.RequestTypeId = requestTypeId;
    found = (const ZibKx_ServiceType*)ZibKx_BSearch(&key, table->Entries, table->Count, sizeof(ZibKx_ServiceType),
                                                    ZibKx_ServiceTable_Compare, NULL);
    if (found == NULL) {
        return ZibKx_BadServiceUnsupported;
    }
    *entry = *found;
    return ZibKx_Good;
}

void ZibKx_ServiceTable_Clear(ZibKx_ServiceTable* table)
{
    if (table == NULL) {
        return;
    }
    ZibKx_Memory_Free(table->Entries);
    /* With Entries null and Count 0, a later FindService answers BadServiceUnsupported without
       searching. */
    table->Entries = NULL;
    table->Count = 0;
}
