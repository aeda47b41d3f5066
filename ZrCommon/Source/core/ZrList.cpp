/*
 * Implements a singly linked list whose copy, free and compare behaviour come from caller
 * callbacks stored on the list. Each export runs through Guarded. The helpers work on links (the
 * head or a predecessor's next), so inserting or removing at the head uses the same code as
 * anywhere else. InsertAt and RemoveAt are the only places that change count. With funNew the list
 * stores its own copies and releases them through funFree; without funNew the caller's pointers
 * are stored as they are.
 */
#include "ZrList.h"

#include <cstdlib>
#include <cstring>

#include "ZrError.h"
#include "ZrRand.h"
#include "core/ZrGuarded.h"

namespace zr {
namespace {

// Without a comparator, items match only by pointer identity. The stored item is always the
// comparator's first argument.
bool Matches(ZrListFunCompare compare, void* item, void* key) {
    return compare != nullptr ? compare(item, key) == 0 : item == key;
}

// Without funFree the item is not released, only its cell.
void FreeItem(const ZrList* list, void* item) {
    if (list->funFree != nullptr) list->funFree(item);
}

// Every insert makes its cell the same way: the copy first, then the cell.
uint32_t NewCell(ZrList* list, void* item, ZrListNode** out) {
    void* stored = item;
    if (list->funNew != nullptr) {
        stored = list->funNew(item);
        // A null result from funNew is treated as an out-of-memory failure.
        if (stored == nullptr) return ZR_ERR_NO_MEMORY;
    }
    auto* cell = static_cast<ZrListNode*>(std::malloc(sizeof(ZrListNode)));
    if (cell == nullptr) {
        // The copy came from the caller's funNew, so the caller's funFree is
        // the one that knows how to release it.
        if (list->funNew != nullptr) {
            if (list->funFree != nullptr) {
                list->funFree(stored);
            } else {
                std::free(stored);
            }
        }
        return ZR_ERR_NO_MEMORY;
    }
    cell->item = stored;
    cell->next = nullptr;
    *out = cell;
    return ZR_OK;
}

// The link that points at the first matching cell (its predecessor's next,
// or the head), or null.
ZrListNode** FindLink(ZrList* list, ZrListFunCompare compare, void* key) {
    // Walking links means the match can be removed or replaced by writing through the returned
    // pointer, with no special case for the head.
    for (ZrListNode** link = &list->head; *link != nullptr; link = &(*link)->next) {
        if (Matches(compare, (*link)->item, key)) return link;
    }
    return nullptr;
}

ZrListNode** TailLink(ZrList* list) {
    // This is a full walk, so each tail insert costs the length of the list.
    ZrListNode** link = &list->head;
    while (*link != nullptr) link = &(*link)->next;
    return link;
}

void InsertAt(ZrList* list, ZrListNode** link, ZrListNode* cell) {
    // The cell goes before *link; at the tail slot that leaves its next null.
    cell->next = *link;
    *link = cell;
    ++list->count;
}

void RemoveAt(ZrList* list, ZrListNode** link) {
    ZrListNode* cell = *link;
    *link = cell->next;
    --list->count;
    // The cell is unlinked and counted out before its item and memory are released.
    FreeItem(list, cell->item);
    std::free(cell);
}

uint32_t AddAt(ZrList* list, void* item, bool atTail) {
    // A null item is accepted here, unlike in ZrListAddAscend.
    if (list == nullptr) return ZR_ERR_INVALID_PARAM;
    ZrListNode* cell = nullptr;
    const uint32_t rc = NewCell(list, item, &cell);
    if (rc != ZR_OK) return rc;
    // ZrListAdd prepends at the head, and ZrListAddTail appends.
    InsertAt(list, atTail ? TailLink(list) : &list->head, cell);
    return ZR_OK;
}

}  // namespace
}  // namespace zr

using namespace zr;

ZR_API uint32_t ZrListInit(ZrList** out, ZrListFunNew funNew, ZrListFunFree funFree,
                           ZrListFunCompare funCompare) {
    return zr::Guarded([&]() -> uint32_t {
        if (out == nullptr) return ZR_ERR_INVALID_PARAM;
        // calloc zeroes head and count, so a new list is empty.
        auto* list = static_cast<ZrList*>(std::calloc(1, sizeof(ZrList)));
        if (list == nullptr) return ZR_ERR_NO_MEMORY;
        list->funNew = funNew;
        list->funFree = funFree;
        list->funCompare = funCompare;
        *out = list;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrListRelease(ZrList* list) {
    return zr::Guarded([&]() -> uint32_t {
        if (list == nullptr) return ZR_ERR_INVALID_PARAM;
        while (list->head != nullptr) RemoveAt(list, &list->head);
        std::free(list);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrListSetFunNew(ZrList* list, ZrListFunNew funNew) {
    return zr::Guarded([&]() -> uint32_t {
        if (list == nullptr) return ZR_ERR_INVALID_PARAM;
        list->funNew = funNew;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrListSetFunFree(ZrList* list, ZrListFunFree funFree) {
    return zr::Guarded([&]() -> uint32_t {
        if (list == nullptr) return ZR_ERR_INVALID_PARAM;
        list->funFree = funFree;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrListSetFunCompare(ZrList* list, ZrListFunCompare funCompare) {
    return zr::Guarded([&]() -> uint32_t {
        if (list == nullptr) return ZR_ERR_INVALID_PARAM;
        list->funCompare = funCompare;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrListAdd(ZrList* list, void* item) {
    return zr::Guarded([&]() -> uint32_t { return AddAt(list, item, false); });
}

ZR_API uint32_t ZrListAddTail(ZrList* list, void* item) {
    return zr::Guarded([&]() -> uint32_t { return AddAt(list, item, true); });
}

ZR_API uint32_t ZrListAddAscend(ZrList* list, void* item) {
    return zr::Guarded([&]() -> uint32_t {
        if (list == nullptr || item == nullptr) return ZR_ERR_INVALID_PARAM;
        ZrListNode* cell = nullptr;
        const uint32_t rc = NewCell(list, item, &cell);
        if (rc != ZR_OK) return rc;
        ZrListNode** link = &list->head;
        // Without a comparator the new item goes to the head, as with ZrListAdd.
        if (list->funCompare != nullptr) {
            // Compare against the stored form, which is what later lookups see.
            while (*link != nullptr && list->funCompare((*link)->item, cell->item) <= 0) {
                link = &(*link)->next;
            }
        }
        InsertAt(list, link, cell);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrListFind(ZrList* list, void* key, void** out) {
    return zr::Guarded([&]() -> uint32_t {
        if (list == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        ZrListNode** link = FindLink(list, list->funCompare, key);
        if (link == nullptr) return ZR_ERR_NOT_FOUND;
        *out = (*link)->item;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrListDelete(ZrList* list, void* key) {
    return zr::Guarded([&]() -> uint32_t {
        if (list == nullptr) return ZR_ERR_INVALID_PARAM;
        ZrListNode** link = FindLink(list, list->funCompare, key);
        if (link == nullptr) return ZR_ERR_NOT_FOUND;
        RemoveAt(list, link);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrListDeleteAll(ZrList* list, void* key, ZrListFunCompare compare) {
    return zr::Guarded([&]() -> uint32_t {
        if (list == nullptr) return ZR_ERR_INVALID_PARAM;
        // A comparator passed here overrides the list's own for this call only.
        if (compare == nullptr) compare = list->funCompare;
        ZrListNode** link = &list->head;
        while (*link != nullptr) {
            // A null key removes every cell. The link advances only when nothing is removed,
            // because RemoveAt has already moved the next cell into *link.
            if (key == nullptr || Matches(compare, (*link)->item, key)) {
                RemoveAt(list, link);
            } else {
                link = &(*link)->next;
            }
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrListGenNewId(ZrList* list, uint32_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (list == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        for (uint32_t draws = 1;; ++draws) {
            // The search gives up after 0xF00000 draws.
            if (draws > 0xF00000u) return ZR_ERR_NO_FREE_ID;
            uint8_t b[4];
            ZrGetRand(b, sizeof b);
            // Only three random bytes form the id, so ids are 24-bit. For example, bytes 01 02 03
            // give 0x030201.
            const uint32_t id = b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16;
            // 0 and 0xFFFFFF are never handed out.
            if (id == 0 || id == 0xFFFFFFu) continue;
            bool clash = false;
            for (ZrListNode* c = list->head; c != nullptr && !clash; c = c->next) {
                // Items are records whose first u32 carries their id; a null item
                // (ZrListAdd accepts one) carries none.
                if (c->item == nullptr) continue;
                uint32_t first;
                // memcpy reads the id without needing the item to be aligned; it reads four bytes,
                // so every non-null item must be at least that long.
                std::memcpy(&first, c->item, sizeof first);
                // Only the low 24 bits are compared. For example, a first word of 0x7F030201
                // clashes with id 0x030201.
                clash = (first & 0xFFFFFFu) == id;
            }
            if (!clash) {
                *out = id;
                return ZR_OK;
            }
        }
    });
}

ZR_API uint32_t ZrListTravel(ZrList* list, ZrListVisitor visitor, void* userData) {
    return zr::Guarded([&]() -> uint32_t {
        if (list == nullptr || visitor == nullptr) return ZR_ERR_INVALID_PARAM;
        for (ZrListNode* c = list->head; c != nullptr; c = c->next) {
            const uint32_t rc = visitor(c->item, userData);
            // The first nonzero visitor result stops the walk and is returned unchanged.
            if (rc != 0) return rc;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrListUpdate(ZrList* list, void* item) {
    return zr::Guarded([&]() -> uint32_t {
        if (list == nullptr) return ZR_ERR_INVALID_PARAM;
        // The item itself is the key, so with funCompare an equal stored item is replaced; without
        // it, only the same pointer is.
        ZrListNode** link = FindLink(list, list->funCompare, item);
        // An item with no match is appended at the tail.
        if (link == nullptr) return AddAt(list, item, true);
        // The new cell is made before the old one goes: a failed copy leaves the
        // list as it was, and a funNew that reads the item never sees it freed.
        ZrListNode* cell = nullptr;
        const uint32_t rc = NewCell(list, item, &cell);
        if (rc != ZR_OK) return rc;
        ZrListNode* old = *link;
        cell->next = old->next;
        *link = cell;
        // Replacing an item by itself (no funNew) must not free what is stored.
        if (old->item != cell->item) FreeItem(list, old->item);
        std::free(old);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrListMerge(ZrList* src, ZrList* dst) {
    return zr::Guarded([&]() -> uint32_t {
        if (src == nullptr || dst == nullptr) return ZR_ERR_INVALID_PARAM;
        // Every item of a list already matches itself; replacing the cells under
        // the walk would free the cell it stands on.
        if (src == dst) return ZR_OK;
        for (ZrListNode* c = src->head; c != nullptr; c = c->next) {
            // Each source item goes through dst's own comparator and funNew, and src is left
            // unchanged.
            const uint32_t rc = ZrListUpdate(dst, c->item);
            if (rc != ZR_OK) return rc;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrListGetNext(ZrList* list, void* item, void** out) {
    return zr::Guarded([&]() -> uint32_t {
        if (list == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = nullptr;
        // An empty list reports END_OF_LIST even when an item is given.
        if (list->head == nullptr) return ZR_ERR_END_OF_LIST;
        // A null item starts the iteration at the head.
        if (item == nullptr) {
            *out = list->head->item;
            return ZR_OK;
        }
        for (ZrListNode* c = list->head; c != nullptr; c = c->next) {
            // Cells are matched by pointer identity, not funCompare, so the first cell that holds
            // this exact pointer decides the result.
            if (c->item != item) continue;
            if (c->next == nullptr) return ZR_ERR_END_OF_LIST;
            *out = c->next->item;
            return ZR_OK;
        }
        // This is reached when the item is not in the list at all.
        return ZR_ERR_NOT_FOUND;
    });
}
