/* A doubly linked list of data pointers with a cursor and its own mutex. */
#include <string.h>

#include "zibkx_list.h"
#include "zibkx_builtintypes.h"
#include "zibkx_platformcalls.h"

/* Allocates an unlinked element. The data pointer is stored as given, even when null, because the
   null check is made in ZibKx_List_NewElement. On allocation failure *element is left null. */
ZibKx_StatusCode ZibKx_ListElement_Create(ZibKx_ListElement** element, void* data)
{
    if (element == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *element = (ZibKx_ListElement*)ZibKx_Memory_Alloc(sizeof(ZibKx_ListElement));
    if (*element == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    (*element)->Next = NULL;
    (*element)->Prev = NULL;
    (*element)->Data = data;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_List_Initialize(ZibKx_List* list)
{
    ZibKx_StatusCode status;

    if (list == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* All fields are zeroed before the mutex is created. A failed creation therefore leaves an
       empty list with a null mutex, which Enter, Leave and Clear all pass over. */
    memset(list, 0, sizeof(*list));
    status = P_CALLS->MutexCreate(&list->Mutex);
    if (ZibKx_IsBad(status)) {
        list->Mutex = NULL;
        return status;
    }
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_List_Create(ZibKx_List** list)
{
    ZibKx_StatusCode status;

    if (list == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *list = (ZibKx_List*)ZibKx_Memory_Alloc(sizeof(ZibKx_List));
    if (*list == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    /* If initialisation fails the mutex is already null, so ZibKx_List_Clear only resets fields
       before the block is freed and *list is set to null. */
    status = ZibKx_List_Initialize(*list);
    if (ZibKx_IsBad(status)) {
        ZibKx_List_Clear(*list);
        ZibKx_Memory_Free(*list);
        *list = NULL;
    }
    return status;
}

void ZibKx_List_Clear(ZibKx_List* list)
{
    ZibKx_ListElement* element;

    if (list == NULL) {
        return;
    }
    element = list->FirstElement;
    /* Each element's Next is read before the element is freed, because the link cannot be read
       afterwards. The data pointers themselves are never freed. The mutex is deleted too, so the
       list must be initialised again before locking works. */
    while (element != NULL) {
        ZibKx_ListElement* next = element->Next;
        ZibKx_Memory_Free(element);
        element = next;
    }
    list->FirstElement = NULL;
    list->LastElement = NULL;
    list->CurrentElement = NULL;
    list->NumberOfElements = 0;
    if (list->Mutex != NULL) {
        P_CALLS->MutexDelete(&list->Mutex);
        list->Mutex = NULL;
    }
}

void ZibKx_List_Delete(ZibKx_List** list)
{
    if (list == NULL || *list == NULL) {
        return;
    }
    ZibKx_List_Clear(*list);
    ZibKx_Memory_Free(*list);
    *list = NULL;
}

void ZibKx_List_Enter(ZibKx_List* list)
{
    /* Without a mutex (failed initialisation or after Clear) the call does nothing and list
       operations run unlocked. */
    if (list != NULL && list->Mutex != NULL) {
        P_CALLS->MutexLock(list->Mutex);
    }
}

void ZibKx_List_Leave(ZibKx_List* list)
{
    if (list != NULL && list->Mutex != NULL) {
        P_CALLS->MutexUnlock(list->Mutex);
    }
}

/* An element for data that is to join the list; null data is refused. */
static ZibKx_StatusCode ZibKx_List_NewElement(ZibKx_List* list, void* data, ZibKx_ListElement** element)
{
    if (list == NULL || data == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    return ZibKx_ListElement_Create(element, data);
}

ZibKx_StatusCode ZibKx_List_AddElement(ZibKx_List* list, void* data)
{
    ZibKx_ListElement* element;
    ZibKx_StatusCode status = ZibKx_List_NewElement(list, data, &element);

    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* The new element links to the old first; on an empty list it also becomes LastElement. The
       cursor is not touched, so on an empty list it stays null until ResetToFirst. */
    element->Next = list->FirstElement;
    if (list->FirstElement != NULL) {
        list->FirstElement->Prev = element;
    } else {
        list->LastElement = element;
    }
    list->FirstElement = element;
    list->NumberOfElements++;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_List_AddElementToEnd(ZibKx_List* list, void* data)
{
    ZibKx_ListElement* element;
    ZibKx_StatusCode status = ZibKx_List_NewElement(list, data, &element);

    if (ZibKx_IsBad(status)) {
        return status;
    }
    element->Prev = list->LastElement;
    if (list->LastElement != NULL) {
        list->LastElement->Next = element;
    } else {
        list->FirstElement = element;
    }
    list->LastElement = element;
    /* Unlike AddElement, a null cursor is pointed at the appended element. Appending to an empty
       list therefore makes GetCurrentElement return the new data at once. */
    if (list->CurrentElement == NULL) {
        list->CurrentElement = element;
    }
    list->NumberOfElements++;
    return ZibKx_Good;
}

void ZibKx_List_ResetToFirst(ZibKx_List* list)
{
    if (list != NULL) {
        list->CurrentElement = list->FirstElement;
    }
}

void* ZibKx_List_GetCurrentElement(ZibKx_List* list)
{
    if (list == NULL || list->CurrentElement == NULL) {
        return NULL;
    }
    return list->CurrentElement->Data;
}

void* ZibKx_List_GetNextElement(ZibKx_List* list)
{
    if (list == NULL || list->CurrentElement == NULL) {
        return NULL;
    }
    /* The cursor advances before the read. After the last element it becomes null, and every
       further call returns null until ResetToFirst. */
    list->CurrentElement = list->CurrentElement->Next;
    return list->CurrentElement != NULL ? list->CurrentElement->Data : NULL;
}

void ZibKx_List_DeleteCurrentElement(ZibKx_List* list)
{
    ZibKx_ListElement* element;

    if (list == NULL || list->CurrentElement == NULL) {
        return;
    }
    element = list->CurrentElement;
    /* Each end is patched through the neighbour or, when there is none, through
       FirstElement/LastElement, so deleting the only element leaves both null. Example: A,B,C with
       the cursor on B gives A,C with the cursor on C. */
    if (element->Prev != NULL) {
        element->Prev->Next = element->Next;
    } else {
        list->FirstElement = element->Next;
    }
    if (element->Next != NULL) {
        element->Next->Prev = element->Prev;
    } else {
        list->LastElement = element->Prev;
    }
    list->CurrentElement = element->Next;
    ZibKx_Memory_Free(element);
    list->NumberOfElements--;
}

ZibKx_StatusCode ZibKx_List_DeleteElement(ZibKx_List* list, void* data)
{
    ZibKx_ListElement* saved;
    ZibKx_ListElement* element;

    if (list == NULL || data == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The current element is checked first so the cursor can follow it to the successor. For any
       other match, the cursor is parked on the found element only to reuse DeleteCurrentElement,
       then restored. Only the first match from the front is deleted. Example: A,B,C with the
       cursor on C and data B gives A,C with the cursor still on C. */
    if (list->CurrentElement != NULL && list->CurrentElement->Data == data) {
        ZibKx_List_DeleteCurrentElement(list);
        return ZibKx_Good;
    }
    saved = list->CurrentElement;
    for (element = list->FirstElement; element != NULL; element = element->Next) {
        if (element->Data == data) {
            list->CurrentElement = element;
            ZibKx_List_DeleteCurrentElement(list);
            list->CurrentElement = saved;
            return ZibKx_Good;
        }
    }
    list->CurrentElement = saved;
    /* Absence is reported as BadInternalError, not BadInvalidArgument. */
    return ZibKx_BadInternalError;
}

void* ZibKx_List_RemoveFirstElement(ZibKx_List* list)
{
    void* data;

    if (list == NULL || list->FirstElement == NULL) {
        return NULL;
    }
    data = list->FirstElement->Data;
    /* The cursor is moved onto the first element so DeleteCurrentElement can unlink it, which
       leaves the cursor on the new first element. Example: A,B with the cursor anywhere returns
       A's data and leaves B as both first element and cursor. */
    list->CurrentElement = list->FirstElement;
    ZibKx_List_DeleteCurrentElement(list);
    return data;
}

ZibKx_StatusCode ZibKx_List_GetNumberOfElements(ZibKx_List* list, ZibKx_UInt32* count)
{
    if (list == NULL || count == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *count = list->NumberOfElements;
    return ZibKx_Good;
}
