/*
 * zibkx_typeregistry.h - the encodeable type table and encodeable objects.
 *
 * The table finds a type record by any of its three ids (TypeId,
 * BinaryEncodingTypeId, XmlEncodingTypeId) and namespace URI, so that a
 * decoder can turn the type id in front of a message or inside an
 * ExtensionObject into the record whose operations decode the body.
 */
#ifndef ZIBKX_TYPEREGISTRY_H
#define ZIBKX_TYPEREGISTRY_H

#include "zibkx_builtintypes.h"
#include "zibkx_encodeable.h"
#include "zibkx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One index entry: an id of a registered record. */
typedef struct _ZibKx_EncodeableTypeTableEntry {
    ZibKx_UInt32 TypeId;
    const ZibKx_CharA* NamespaceUri; /* the record's NamespaceUri; null = the standard's */
    ZibKx_EncodeableType* Type;      /* the table's copy of the record */
} ZibKx_EncodeableTypeTableEntry;

/*
 * Invariants after Create:
 *   Count records are held, as copies, in BlockCount blocks (one block per
 *   AddTypes call; blocks never move, so a record found once stays valid
 *   until Delete);
 *   Index holds IndexCount entries, one per non-zero id of every record,
 *   sorted by ZibKx_EncodeableTypeTable_CompareTypeIds.
 */
typedef struct _ZibKx_EncodeableTypeTable {
    ZibKx_Int32 Count;
    ZibKx_EncodeableType** Blocks;
    ZibKx_Int32 BlockCount;
    ZibKx_Int32 IndexCount;
    ZibKx_EncodeableTypeTableEntry* Index;
    ZibKx_Mutex Mutex;
} ZibKx_EncodeableTypeTable;

/* An empty table with a new mutex. BadInvalidArgument for null; a failed
 * mutex creation is returned. */
ZibKx_StatusCode ZibKx_EncodeableTypeTable_Create(ZibKx_EncodeableTypeTable* table);

/* Deletes the mutex, frees the copies and the index, zeroes the table. Null
 * does nothing. Records found in the table are invalid afterwards. */
void ZibKx_EncodeableTypeTable_Delete(ZibKx_EncodeableTypeTable* table);

/* Copies every record of the null-terminated list into the table and indexes
 * its non-zero ids. An empty list changes nothing.
 * BadInvalidArgument: null table or list. BadOutOfMemory: the table is as it
 * was before the call. */
ZibKx_StatusCode ZibKx_EncodeableTypeTable_AddTypes(ZibKx_EncodeableTypeTable* table, ZibKx_EncodeableType** types);

/* Finds the record with `typeId` (any of its three ids) in `namespaceUri`
 * (null = the standard's namespace). *type is the table's copy or null.
 * Good with a record; GoodNoData and null on a miss; Good and null while the
 * table is empty. BadInvalidArgument: null table or type out. A lookup that
 * finds its record takes no lock, also while another thread adds types. */
ZibKx_StatusCode ZibKx_EncodeableTypeTable_Find(ZibKx_EncodeableTypeTable* table, ZibKx_UInt32 typeId,
                                                const ZibKx_CharA* namespaceUri, ZibKx_EncodeableType** type);

/* Order of the index: by id (unsigned), then by URI: the same pointer is
 * equal, null sorts first, two texts compare over the first one's length (so
 * a URI that begins with the other's text compares equal). A null first
 * entry gives 1 when the second is null too, -1 otherwise. */
int ZibKx_EncodeableTypeTable_CompareTypeIds(const void* a, const void* b);

/* Allocates type->AllocationSize bytes and initialises them with the type's
 * Initialize. BadInvalidArgument: null argument. BadOutOfMemory: *object
 * null. The caller owns the object (ZibKx_EncodeableObject_Delete). */
ZibKx_StatusCode ZibKx_EncodeableObject_Create(ZibKx_EncodeableType* type, void** object);

/* Clears the object with the type's Clear (not when `type` is null), frees
 * it and nulls the caller's pointer. Null addresses and objects do nothing. */
void ZibKx_EncodeableObject_Delete(ZibKx_EncodeableType* type, void** object);

/* Zeroes `extension`, creates an object of `type` and makes it the body of
 * the ExtensionObject (encoding EncodeableObject, null TypeId). *object is
 * the body, owned by the ExtensionObject. BadInvalidArgument: null
 * argument; BadOutOfMemory. */
ZibKx_StatusCode ZibKx_EncodeableObject_CreateExtension(ZibKx_EncodeableType* type, ZibKx_ExtensionObject* extension,
                                                        void** object);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TYPEREGISTRY_H */
