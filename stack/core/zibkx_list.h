/*
 * zibkx_list.h - a doubly linked list of data pointers with a cursor and a
 * mutex of its own.
 *
 * The list owns its elements, never the data they point to; a data pointer
 * is never null. Operations do not lock by themselves: callers bracket them
 * with ZibKx_List_Enter / ZibKx_List_Leave (the mutex is recursive).
 *
 * The usual walk:
 *     ZibKx_List_ResetToFirst(list);
 *     for (p = ZibKx_List_GetCurrentElement(list); p; p = ZibKx_List_GetNextElement(list)) ...
 *
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_LIST_H
#define ZIBKX_LIST_H

#include "zibkx_types.h"
#include "zibkx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ZibKx_ListElement {
    struct _ZibKx_ListElement* Next;
    struct _ZibKx_ListElement* Prev;
    void* Data;
} ZibKx_ListElement;

/* Invariants: Count is the number of elements between First and Last;
 * First/Last are null exactly when Count is 0; CurrentElement is null or one
 * of the elements. */
typedef struct _ZibKx_List {
    ZibKx_ListElement* FirstElement;
    ZibKx_ListElement* LastElement;
    ZibKx_ListElement* CurrentElement;
    ZibKx_UInt32 NumberOfElements;
    ZibKx_Mutex Mutex;
} ZibKx_List;

/* Allocates an unlinked element holding `data`.
 * BadInvalidArgument: null out argument. BadOutOfMemory. */
ZibKx_StatusCode ZibKx_ListElement_Create(ZibKx_ListElement** element, void* data);

/* Allocates and initialises a list. On failure *list is null and the status
 * is BadInvalidArgument (null argument), BadOutOfMemory or the mutex
 * creation's failure. */
ZibKx_StatusCode ZibKx_List_Create(ZibKx_List** list);

/* Creates the mutex, then empties the list. A failure of the mutex creation
 * is returned and the list stays unusable. BadInvalidArgument: null list. */
ZibKx_StatusCode ZibKx_List_Initialize(ZibKx_List* list);

/* Frees every element (not the data), empties the list and deletes the
 * mutex. Null is ignored. */
void ZibKx_List_Clear(ZibKx_List* list);

/* Clears and frees the list and sets *list to null. Null is ignored. */
void ZibKx_List_Delete(ZibKx_List** list);

/* Lock / unlock the list's mutex; nothing for a null list or mutex. */
void ZibKx_List_Enter(ZibKx_List* list);
void ZibKx_List_Leave(ZibKx_List* list);

/* Inserts `data` as the new first element; the cursor does not move.
 * BadInvalidArgument: null list or data. BadOutOfMemory. */
ZibKx_StatusCode ZibKx_List_AddElement(ZibKx_List* list, void* data);

/* Appends `data` as the new last element; a null cursor is set to it.
 * BadInvalidArgument: null list or data. BadOutOfMemory. */
ZibKx_StatusCode ZibKx_List_AddElementToEnd(ZibKx_List* list, void* data);

/* Cursor to the first element (null for an empty list). */
void ZibKx_List_ResetToFirst(ZibKx_List* list);

/* The cursor's data, or null. */
void* ZibKx_List_GetCurrentElement(ZibKx_List* list);

/* Moves the cursor on and returns the new current data; null (and a null
 * cursor) at the end or when there was no cursor. */
void* ZibKx_List_GetNextElement(ZibKx_List* list);

/* Unlinks and frees the current element; the cursor moves to its successor.
 * Nothing without a cursor. */
void ZibKx_List_DeleteCurrentElement(ZibKx_List* list);

/* Deletes the element holding `data`. When it is the current element the
 * cursor moves to its successor; otherwise the cursor stays where it was.
 * BadInvalidArgument: null list or data. BadInternalError: not in the list
 * (the cursor is kept). */
ZibKx_StatusCode ZibKx_List_DeleteElement(ZibKx_List* list, void* data);

/* Unlinks and frees the first element and returns its data (null for an
 * empty list). The cursor is left on the new first element. */
void* ZibKx_List_RemoveFirstElement(ZibKx_List* list);

/* BadInvalidArgument: null argument. */
ZibKx_StatusCode ZibKx_List_GetNumberOfElements(ZibKx_List* list, ZibKx_UInt32* count);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_LIST_H */
