/*
 * zibkx_stringtable.h - an indexed list of Strings.
 *
 * The proxy stub keeps one as the table of namespace URIs: a NodeId's
 * namespace index is an index into it. Texts added from a list are attached
 * read-only, not copied: they must outlive the table. The table has no lock;
 * it is filled once at start and only read afterwards.
 */
#ifndef ZIBKX_STRINGTABLE_H
#define ZIBKX_STRINGTABLE_H

#include "zibkx_builtintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ZibKx_StringTable {
    ZibKx_UInt32 Count;  /* entries in use */
    ZibKx_UInt32 Length; /* capacity: entries allocated */
    ZibKx_String* Strings;
} ZibKx_StringTable;

/* Count, capacity and entries zero. Null is ignored. */
void ZibKx_StringTable_Initialize(ZibKx_StringTable* table);

/* Clears each entry in use, frees the entries and zeroes the table. */
void ZibKx_StringTable_Clear(ZibKx_StringTable* table);

/* Makes room for `length` further entries (capacity becomes count + length
 * when it has to grow; new entries are zeroed).
 * BadInvalidArgument: null table. BadOutOfMemory: table unchanged. */
ZibKx_StatusCode ZibKx_StringTable_EnsureCapacity(ZibKx_StringTable* table, ZibKx_UInt32 length);

/* Appends every text of the null-terminated `strings`, attached read-only.
 * Reserves count + n + 10 further entries first.
 * BadInvalidArgument: null argument. BadOutOfMemory: the count is kept. */
ZibKx_StatusCode ZibKx_StringTable_AddStringList(ZibKx_StringTable* table, const ZibKx_CharA* const* strings);

/* Finds the first entry whose first StrLen(string) bytes equal `string`
 * (case-sensitive), so an entry that begins with the searched text matches.
 * *index is set to -1 (0xFFFFFFFF) unless found.
 * BadInvalidArgument: null argument. BadNotFound: no entry matches. */
ZibKx_StatusCode ZibKx_StringTable_FindIndex(ZibKx_StringTable* table, const ZibKx_String* string, ZibKx_UInt32* index);

/* Attaches `string` read-only to the text of entry `index` (the table keeps
 * ownership). GoodNoData and an empty String when the index is below 0 or
 * not below the count. BadInvalidArgument: null table or string. */
ZibKx_StatusCode ZibKx_StringTable_FindString(ZibKx_StringTable* table, ZibKx_Int32 index, ZibKx_String* string);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_STRINGTABLE_H */
