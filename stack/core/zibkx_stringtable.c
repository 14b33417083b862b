/* An indexed list of Strings (the namespace table). */
#include <string.h>

#include "zibkx_stringtable.h"

/* Keeps an indexed list of Strings in one growable array: Count entries are in use, Length are
   allocated, and slots past Count are zeroed. AddStringList attaches the caller's texts read-only,
   so the table never copies or frees them and they must outlive it. FindIndex searches by prefix,
   and FindString hands back a read-only view of an entry's text. */
void ZibKx_StringTable_Initialize(ZibKx_StringTable* table)
{
    if (table == NULL) {
        return;
    }
    memset(table, 0, sizeof(*table));
}

void ZibKx_StringTable_Clear(ZibKx_StringTable* table)
{
    ZibKx_UInt32 i;

    if (table == NULL) {
        return;
    }
    if (table->Strings != NULL) {
        for (i = 0; i < table->Count; ++i) {
            ZibKx_String_Clear(&table->Strings[i]);
        }
        ZibKx_Memory_Free(table->Strings);
    }
    memset(table, 0, sizeof(*table));
}

ZibKx_StatusCode ZibKx_StringTable_EnsureCapacity(ZibKx_StringTable* table, ZibKx_UInt32 length)
{
    ZibKx_String* strings;
    ZibKx_UInt64 capacity;

    if (table == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* length is the number of free slots wanted beyond Count. AddStringList asks for Count + count
       + 10, so a table of 5 entries adding 3 grows to 23 slots. A failed ReAlloc leaves the old
       array in place. */
    if (table->Length - table->Count >= length) {
        return ZibKx_Good;
    }
    capacity = (ZibKx_UInt64)table->Count + length;
    if (capacity * sizeof(ZibKx_String) > 0xFFFFFFFFu) {
        return ZibKx_BadOutOfMemory;
    }
    strings = (ZibKx_String*)ZibKx_Memory_ReAlloc(table->Strings, (ZibKx_UInt32)(capacity * sizeof(ZibKx_String)));
    if (strings == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    /* Zeroed slots read as records without text (first byte 0), which AttachReadOnly accepts as
       targets. */
    memset(&strings[table->Count], 0, (size_t)(capacity - table->Count) * sizeof(ZibKx_String));
    table->Strings = strings;
    table->Length = (ZibKx_UInt32)capacity;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_StringTable_AddStringList(ZibKx_StringTable* table, const ZibKx_CharA* const* strings)
{
    ZibKx_StatusCode status;
    ZibKx_UInt32 count = 0;
    ZibKx_UInt32 i;

    if (table == NULL || strings == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    while (strings[count] != NULL) {
        ++count;
    }
    /* Room for the new texts and some more, beyond what is in use. */
    if ((ZibKx_UInt64)table->Count + count + 10u > 0xFFFFFFFFu) {
        return ZibKx_BadOutOfMemory;
    }
    status = ZibKx_StringTable_EnsureCapacity(table, table->Count + count + 10u);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    for (i = 0; i < count; ++i) {
        status = ZibKx_String_AttachReadOnly(&table->Strings[table->Count + i], strings[i]);
        if (ZibKx_IsBad(status)) {
            /* Undoes this call's attachments. Count has not been raised yet, so the earlier
               entries stay. */
            for (i = table->Count; i < table->Length; ++i) {
                ZibKx_String_Clear(&table->Strings[i]);
            }
            return status;
        }
    }
    table->Count += count;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_StringTable_FindIndex(ZibKx_StringTable* table, const ZibKx_String* string, ZibKx_UInt32* index)
{
    ZibKx_UInt32 length;
    ZibKx_UInt32 i;

    if (table == NULL || string == NULL || index == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *index = (ZibKx_UInt32)-1;
    length = ZibKx_String_StrLen(string);
    /* The first entry in index order wins. Searching "ab" over the entries "abc" and "ab" returns
       0. */
    for (i = 0; i < table->Count; ++i) {
        /* Bounded by the searched length: an entry that begins with the
         * searched text matches. */
        if (ZibKx_String_StrnCmp(&table->Strings[i], string, length, ZibKx_False) == 0) {
            *index = i;
            return ZibKx_Good;
        }
    }
    return ZibKx_BadNotFound;
}

ZibKx_StatusCode ZibKx_StringTable_FindString(ZibKx_StringTable* table, ZibKx_Int32 index, ZibKx_String* string)
{
    ZibKx_StatusCode status;

    if (table == NULL || string == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* Zeroing Flags drops bits the caller's storage held above the low byte, which Initialize
       would keep; earlier content is not freed. An entry without text makes the attach fail, and
       the result is then cleared. */
    string->Flags = 0;
    ZibKx_String_Initialize(string);
    if (index < 0 || (ZibKx_UInt32)index >= table->Count) {
        return ZibKx_GoodNoData;
    }
    status = ZibKx_String_AttachReadOnly(string, ZibKx_String_GetRawString(&table->Strings[index]));
    if (ZibKx_IsBad(status)) {
        ZibKx_String_Clear(string);
    }
    return status;
}
