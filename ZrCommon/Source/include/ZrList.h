// A singly linked list of caller items with caller-supplied copy, free and
// compare callbacks. Callers hold it through the pointer ZrListInit gives.
#pragma once

#include "ZrApi.h"

extern "C" {

// Returns the pointer to store for a new item (a copy), null on failure.
typedef void* (*ZrListFunNew)(void* item);
// Releases a stored item; called whenever a cell leaves the list.
typedef void (*ZrListFunFree)(void* item);
// (stored item, key): 0 means "matches"; the ordered insert reads the sign.
typedef int32_t (*ZrListFunCompare)(void* item, void* key);
// Called from head to tail by ZrListTravel; non-zero stops the walk.
typedef uint32_t (*ZrListVisitor)(void* item, void* userData);

typedef struct ZrListNode {
    void* item;
    struct ZrListNode* next;
} ZrListNode;

typedef struct ZrList {
    uint32_t count;
    ZrListNode* head;
    ZrListFunNew funNew;
    ZrListFunFree funFree;
    ZrListFunCompare funCompare;
} ZrList;
}

ZR_API uint32_t ZrListInit(ZrList** out, ZrListFunNew funNew, ZrListFunFree funFree,
                           ZrListFunCompare funCompare);
// Frees every item (funFree), every cell and the list.
ZR_API uint32_t ZrListRelease(ZrList* list);
ZR_API uint32_t ZrListSetFunNew(ZrList* list, ZrListFunNew funNew);
ZR_API uint32_t ZrListSetFunFree(ZrList* list, ZrListFunFree funFree);
ZR_API uint32_t ZrListSetFunCompare(ZrList* list, ZrListFunCompare funCompare);

// New cell at the head / at the tail. A null item is stored as well.
ZR_API uint32_t ZrListAdd(ZrList* list, void* item);
ZR_API uint32_t ZrListAddTail(ZrList* list, void* item);
// Ordered insert: before the first item that compares greater, so equal
// items keep their insertion order.
ZR_API uint32_t ZrListAddAscend(ZrList* list, void* item);

// A stored item matches a key when funCompare(item, key) is 0, or, without
// funCompare, when the pointers are equal.
ZR_API uint32_t ZrListFind(ZrList* list, void* key, void** out);
ZR_API uint32_t ZrListDelete(ZrList* list, void* key);
// Removes every match under compare (or the list's own rule when null); a
// null key removes every cell.
ZR_API uint32_t ZrListDeleteAll(ZrList* list, void* key, ZrListFunCompare compare);

// A random 24-bit id, not 0 nor 0xFFFFFF, with no zero byte, unlike the low
// 24 bits of the first u32 of every stored item.
ZR_API uint32_t ZrListGenNewId(ZrList* list, uint32_t* out);

ZR_API uint32_t ZrListTravel(ZrList* list, ZrListVisitor visitor, void* userData);
// Replaces the first matching cell in place, else appends at the tail.
ZR_API uint32_t ZrListUpdate(ZrList* list, void* item);
// ZrListUpdate(dst, item) for every item of src, head to tail.
ZR_API uint32_t ZrListMerge(ZrList* src, ZrList* dst);
// The item after `item` (compared by pointer), or the head's item for null.
ZR_API uint32_t ZrListGetNext(ZrList* list, void* item, void** out);
