/*
 * Unit tests for ZrCommon's linked list and growable byte array, checked against hand-built
 * expectations and, in randomised runs, against std::list and std::vector as models. Lists are
 * built through ZrListInit in one of two ways. With no callbacks, items are stored and matched as
 * raw pointers. With CopyRec, FreeRec and CompareValue, the list holds heap copies, frees them
 * through FreeRec (counted in g_freed) and matches items by their value field. One test scripts
 * the random source to drive id generation, and the array tests check growth amounts, refusal of
 * wrapping sizes and the two zero bytes kept after the data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <random>
#include <vector>

#include "ZrCommon.h"
#include "core/ZrRandom.h"

namespace {

// The item records of the key-device layer start with their 24-bit id.
struct Rec {
    // CompareValue ignores this field, so tests use it to tell apart records with equal values, as
    // in the ascending-order and merge tests.
    uint32_t id;
    int32_t value;
};

// Counts FreeRec calls for the whole process; each test that checks it first sets it to zero.
int g_freed = 0;

// Copy callback: returns a malloc'd copy of one Rec, or null when malloc fails, which the list
// reports as ZR_ERR_NO_MEMORY. Tests add stack Recs that go out of scope, so they rely on the list
// holding these copies.
void* CopyRec(void* item) {
    auto* copy = static_cast<Rec*>(std::malloc(sizeof(Rec)));
    if (copy != nullptr) std::memcpy(copy, item, sizeof(Rec));
    return copy;
}
// Free callback for items made by CopyRec; counting each call lets tests prove how many stored
// items were released.
void FreeRec(void* item) {
    ++g_freed;
    std::free(item);
}
// Orders by value alone, using comparisons rather than a - b, which could overflow for values of
// opposite sign near the int32 limits; records with equal value but different ids compare equal.
int32_t CompareValue(void* item, void* key) {
    const int32_t a = static_cast<Rec*>(item)->value;
    const int32_t b = static_cast<Rec*>(key)->value;
    return a < b ? -1 : a > b ? 1 : 0;
}

std::vector<int32_t> Values(ZrList* list) {
    std::vector<int32_t> out;
    // GetNext from null yields the head, each later call passes back the item just returned, and
    // the loop ends on the first non-OK code, normally ZR_ERR_END_OF_LIST.
    void* item = nullptr;
    while (ZrListGetNext(list, item, &item) == ZR_OK) out.push_back(static_cast<Rec*>(item)->value);
    return out;
}

// Releases the list when a test returns, including early returns from failed ASSERTs; the test
// that calls ZrListRelease itself uses a raw pointer instead so the list is not released twice.
struct ListPtr {
    ZrList* list = nullptr;
    ~ListPtr() {
        if (list != nullptr) ZrListRelease(list);
    }
};

TEST(List, GetNextEdges) {
    ListPtr l;
    ASSERT_EQ(ZrListInit(&l.list, nullptr, nullptr, nullptr), ZR_OK);
    // out starts non-null so the test shows GetNext writes null when it finds nothing.
    void* out = &out;
    EXPECT_EQ(ZrListGetNext(l.list, nullptr, &out), ZR_ERR_END_OF_LIST);
    EXPECT_EQ(out, nullptr);
    Rec a{1, 1}, b{2, 2}, stranger{3, 3};
    ASSERT_EQ(ZrListAddTail(l.list, &a), ZR_OK);
    ASSERT_EQ(ZrListAddTail(l.list, &b), ZR_OK);
    EXPECT_EQ(ZrListGetNext(l.list, nullptr, &out), ZR_OK);
    EXPECT_EQ(out, &a);
    EXPECT_EQ(ZrListGetNext(l.list, &a, &out), ZR_OK);
    EXPECT_EQ(out, &b);
    EXPECT_EQ(ZrListGetNext(l.list, &b, &out), ZR_ERR_END_OF_LIST);
    // An item not in the list gives ZR_ERR_NOT_FOUND rather than end of list, and out is cleared
    // again.
    EXPECT_EQ(ZrListGetNext(l.list, &stranger, &out), ZR_ERR_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
}

TEST(List, FindWithoutCompareUsesPointers) {
    ListPtr l;
    ASSERT_EQ(ZrListInit(&l.list, nullptr, nullptr, nullptr), ZR_OK);
    // Same fields, different address: with no compare function, Find and Delete match only the
    // stored pointer.
    Rec a{1, 7}, equalCopy{1, 7};
    ASSERT_EQ(ZrListAdd(l.list, &a), ZR_OK);
    void* out = nullptr;
    EXPECT_EQ(ZrListFind(l.list, &a, &out), ZR_OK);
    EXPECT_EQ(out, &a);
    EXPECT_EQ(ZrListFind(l.list, &equalCopy, &out), ZR_ERR_NOT_FOUND);
    EXPECT_EQ(ZrListDelete(l.list, &equalCopy), ZR_ERR_NOT_FOUND);
    // A null item is stored like any other.
    EXPECT_EQ(ZrListAdd(l.list, nullptr), ZR_OK);
    EXPECT_EQ(l.list->count, 2u);
    // With no compare function and a null item, ascending insert is refused.
    EXPECT_EQ(ZrListAddAscend(l.list, nullptr), ZR_ERR_INVALID_PARAM);
}

TEST(List, AscendKeepsInsertionOrderOfEquals) {
    ListPtr l;
    ASSERT_EQ(ZrListInit(&l.list, CopyRec, FreeRec, CompareValue), ZR_OK);
    // Values 5, 3, 5, 1 sort to 1, 3, 5, 5; the expected ids 13, 11, 10, 12 show that an item
    // equal to stored ones goes after them, so id 10 stays ahead of id 12.
    const Rec recs[] = {{10, 5}, {11, 3}, {12, 5}, {13, 1}};
    for (Rec r : recs) ASSERT_EQ(ZrListAddAscend(l.list, &r), ZR_OK);
    std::vector<uint32_t> ids;
    // Walks the nodes directly to read ids, which Values does not return.
    for (ZrListNode* c = l.list->head; c != nullptr; c = c->next) {
        ids.push_back(static_cast<Rec*>(c->item)->id);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{13, 11, 10, 12}));
}

TEST(List, DeleteAllAndRelease) {
    g_freed = 0;
    // A raw pointer, not ListPtr, because the test ends by calling ZrListRelease itself.
    ZrList* list = nullptr;
    ASSERT_EQ(ZrListInit(&list, CopyRec, FreeRec, CompareValue), ZR_OK);
    for (int32_t v : {1, 2, 1, 3, 1}) {
        Rec r{0, v};
        ASSERT_EQ(ZrListAddTail(list, &r), ZR_OK);
    }
    Rec one{0, 1};
    // Key value 1 matches three of the five records {1, 2, 1, 3, 1}; each removed one is freed, so
    // g_freed goes from 0 to 3.
    EXPECT_EQ(ZrListDeleteAll(list, &one, nullptr), ZR_OK);
    EXPECT_EQ(Values(list), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(g_freed, 3);
    // A null key removes every remaining item: the two left are freed, bringing g_freed to 5.
    EXPECT_EQ(ZrListDeleteAll(list, nullptr, nullptr), ZR_OK);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(g_freed, 5);
    Rec r{0, 9};
    ASSERT_EQ(ZrListAdd(list, &r), ZR_OK);
    // Release frees the one item still stored, giving 6.
    EXPECT_EQ(ZrListRelease(list), ZR_OK);
    EXPECT_EQ(g_freed, 6);
}

TEST(List, UpdateMergeAndTravel) {
    ListPtr a, b;
    ASSERT_EQ(ZrListInit(&a.list, CopyRec, FreeRec, CompareValue), ZR_OK);
    ASSERT_EQ(ZrListInit(&b.list, CopyRec, FreeRec, CompareValue), ZR_OK);
    // a holds values 1, 2, 3 with ids equal to the values; b holds 2 and 4, both with id 100.
    for (int32_t v : {1, 2, 3}) {
        Rec r{static_cast<uint32_t>(v), v};
        ASSERT_EQ(ZrListAddTail(a.list, &r), ZR_OK);
    }
    for (int32_t v : {2, 4}) {
        Rec r{100, v};
        ASSERT_EQ(ZrListAddTail(b.list, &r), ZR_OK);
    }
    // Merges b into a: a's 2 is replaced by b's record at the same position, and 4, absent from a,
    // goes on the tail.
    ASSERT_EQ(ZrListMerge(b.list, a.list), ZR_OK);
    EXPECT_EQ(Values(a.list), (std::vector<int32_t>{1, 2, 3, 4}));
    Rec two{0, 2};
    void* found = nullptr;
    ASSERT_EQ(ZrListFind(a.list, &two, &found), ZR_OK);
    EXPECT_EQ(static_cast<Rec*>(found)->id, 100u);  // replaced in place
    // Merging a list into itself, and updating with a stored item, change
    // nothing and free nothing that is still stored.
    ASSERT_EQ(ZrListMerge(a.list, a.list), ZR_OK);
    ASSERT_EQ(ZrListUpdate(a.list, found), ZR_OK);
    EXPECT_EQ(Values(a.list), (std::vector<int32_t>{1, 2, 3, 4}));

    int sum = 0;
    // Adds each value into sum and returns 77 at value 3; Travel returns that 77 with sum 1 + 2 +
    // 3 = 6, so it stops at the first nonzero return and never visits 4.
    auto visit = [](void* item, void* user) -> uint32_t {
        *static_cast<int*>(user) += static_cast<Rec*>(item)->value;
        return static_cast<Rec*>(item)->value == 3 ? 77u : 0u;
    };
    EXPECT_EQ(ZrListTravel(a.list, visit, &sum), 77u);
    EXPECT_EQ(sum, 6);
}

TEST(List, NullArguments) {
    ZrList* list = nullptr;
    void* out = nullptr;
    uint32_t id = 0;
    // Each entry point returns ZR_ERR_INVALID_PARAM for a null list; Merge gets null for both
    // lists here.
    EXPECT_EQ(ZrListInit(nullptr, nullptr, nullptr, nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrListRelease(nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrListFind(nullptr, nullptr, &out), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrListGenNewId(nullptr, &id), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrListTravel(nullptr, nullptr, nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrListMerge(nullptr, list), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrListSetFunNew(nullptr, nullptr), ZR_ERR_INVALID_PARAM);
}

TEST(List, FailedCopyLeavesListUnchanged) {
    ListPtr l;
    ASSERT_EQ(ZrListInit(&l.list, CopyRec, FreeRec, CompareValue), ZR_OK);
    Rec r{1, 1};
    ASSERT_EQ(ZrListAdd(l.list, &r), ZR_OK);
    // The copy function now always fails: Add reports ZR_ERR_NO_MEMORY, and so does Update, whose
    // key matches the stored value 1, without losing the stored record.
    ASSERT_EQ(ZrListSetFunNew(l.list, [](void*) -> void* { return nullptr; }), ZR_OK);
    EXPECT_EQ(ZrListAdd(l.list, &r), ZR_ERR_NO_MEMORY);
    EXPECT_EQ(ZrListUpdate(l.list, &r), ZR_ERR_NO_MEMORY);
    EXPECT_EQ(Values(l.list), (std::vector<int32_t>{1}));
}

TEST(List, NewIdsAvoidStoredIdsAndForbiddenValues) {
    ListPtr l;
    ASSERT_EQ(ZrListInit(&l.list, nullptr, nullptr, nullptr), ZR_OK);
    ASSERT_EQ(ZrListAdd(l.list, nullptr), ZR_OK);  // carries no id, must not be read
    std::vector<Rec> stored;
    // Reserved up front so push_back never reallocates and moves records whose addresses this
    // copy-less list stores.
    stored.reserve(300);
    std::vector<uint32_t> seen;
    for (int i = 0; i < 300; ++i) {
        uint32_t id = 0;
        ASSERT_EQ(ZrListGenNewId(l.list, &id), ZR_OK);
        // Each id fits in 24 bits, is not 0xFFFFFF, has no zero byte among its three, and differs
        // from every id returned before.
        ASSERT_LE(id, 0xFFFFFFu);
        ASSERT_NE(id, 0xFFFFFFu);
        for (int byte = 0; byte < 3; ++byte) ASSERT_NE((id >> (8 * byte)) & 0xFF, 0u) << id;
        for (uint32_t s : seen) ASSERT_NE(id, s);
        seen.push_back(id);
        stored.push_back(Rec{0xAB000000u | id, i});
        ASSERT_EQ(ZrListAdd(l.list, &stored.back()), ZR_OK);
    }
}

// Drawn ids that clash with a stored one or are 0xFFFFFF are drawn again;
// a list whose every draw clashes gives up.
TEST(List, NewIdRedrawsAndGivesUp) {
    ListPtr l;
    ASSERT_EQ(ZrListInit(&l.list, nullptr, nullptr, nullptr), ZR_OK);
    // Its low three bytes, 11 22 33, are what the first scripted draw yields.
    Rec stored{0x00332211u, 0};
    ASSERT_EQ(ZrListAdd(l.list, &stored), ZR_OK);
    std::vector<std::vector<uint8_t>> draws = {
        {0x11, 0x22, 0x33, 0x44}, {0xFF, 0xFF, 0xFF, 0x01}, {0x55, 0x66, 0x77, 0x88}};
    size_t next = 0;
    // Replaces the random source: each request is filled from the next scripted draw, repeating
    // the last one once the script runs out, and always reports success.
    zr::testing::SetRandomSource([&](uint8_t* buf, size_t len) {
        const auto& d = draws[std::min(next++, draws.size() - 1)];
        std::memcpy(buf, d.data(), std::min(len, d.size()));
        return true;
    });
    uint32_t id = 0;
    // Draw one gives 0x332211, a stored id; draw two gives 0xFFFFFF; draw three gives 0x776655, so
    // three draws are used and the fourth byte of each draw plays no part in the id.
    EXPECT_EQ(ZrListGenNewId(l.list, &id), ZR_OK);
    EXPECT_EQ(id, 0x776655u);
    EXPECT_EQ(next, 3u);

    // Every draw now clashes with the stored id; the test expects exactly 0xF00000 attempts before
    // ZR_ERR_NO_FREE_ID.
    draws = {{0x11, 0x22, 0x33, 0x44}};
    next = 0;
    EXPECT_EQ(ZrListGenNewId(l.list, &id), ZR_ERR_NO_FREE_ID);
    EXPECT_EQ(next, 0xF00000u);
    // Clears the scripted source, whose lambda refers to this test's locals, before other tests
    // draw ids.
    zr::testing::SetRandomSource(nullptr);
}

// Random operations against std::list as the model.
TEST(List, RandomisedAgainstStdList) {
    // Fixed seed, so a failing sequence repeats on every run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        ListPtr l;
        ASSERT_EQ(ZrListInit(&l.list, CopyRec, FreeRec, CompareValue), ZR_OK);
        std::list<int32_t> model;
        for (int step = 0; step < 300; ++step) {
            // Values 0..19 keep duplicates frequent, so deletes, ascending inserts and updates
            // often hit existing values.
            Rec r{0, static_cast<int32_t>(rng() % 20)};
            const int32_t v = r.value;
            switch (rng() % 6) {
                case 0:
                    ASSERT_EQ(ZrListAdd(l.list, &r), ZR_OK);
                    model.push_front(v);
                    break;
                case 1:
                    ASSERT_EQ(ZrListAddTail(l.list, &r), ZR_OK);
                    model.push_back(v);
                    break;
                case 2: {
                    // The model inserts before the first element greater than v, which puts v
                    // after all equal elements, matching AscendKeepsInsertionOrderOfEquals.
                    ASSERT_EQ(ZrListAddAscend(l.list, &r), ZR_OK);
                    auto it = model.begin();
                    while (it != model.end() && *it <= v) ++it;
                    model.insert(it, v);
                    break;
                }
                case 3: {
                    auto it = std::find(model.begin(), model.end(), v);
                    // Delete removes only the first matching item and reports ZR_ERR_NOT_FOUND
                    // when none matches.
                    ASSERT_EQ(ZrListDelete(l.list, &r),
                              it == model.end() ? ZR_ERR_NOT_FOUND : ZR_OK);
                    if (it != model.end()) model.erase(it);
                    break;
                }
                case 4:
                    ASSERT_EQ(ZrListDeleteAll(l.list, &r, nullptr), ZR_OK);
                    model.remove(v);
                    break;
                case 5: {
                    // Update replaces the first equal item in place, which leaves the model's
                    // values unchanged, or appends to the tail when nothing matches.
                    ASSERT_EQ(ZrListUpdate(l.list, &r), ZR_OK);
                    if (std::find(model.begin(), model.end(), v) == model.end()) {
                        model.push_back(v);
                    }
                    break;
                }
            }
            // The count is checked after every step, the full order only at the end of each round.
            ASSERT_EQ(l.list->count, model.size());
        }
        EXPECT_EQ(Values(l.list), std::vector<int32_t>(model.begin(), model.end()));
    }
}

TEST(Array, GrowthSteps) {
    ZrArray* a = nullptr;
    // A fresh array has no data buffer until the first append.
    ASSERT_EQ(ZrArrayInit(&a), ZR_OK);
    EXPECT_EQ(ZrArrayGetData(a), nullptr);
    const std::vector<uint8_t> three{1, 2, 3};
    // The first append sets capacity and step to 30; the later 500-byte append adds 4096 at once,
    // giving 4126, and count counts appends, not bytes.
    ASSERT_EQ(ZrArrayAppend(a, three.data(), 3), ZR_OK);
    EXPECT_EQ(a->capacity, 30u);
    EXPECT_EQ(a->step, 30u);
    const std::vector<uint8_t> big(500, 0x41);
    ASSERT_EQ(ZrArrayAppend(a, big.data(), 500), ZR_OK);
    EXPECT_EQ(a->capacity, 30u + 4096u);
    EXPECT_EQ(ZrArrayGetSize(a), 503u);
    EXPECT_EQ(a->count, 2);
    EXPECT_EQ(ZrArrayAppend(a, three.data(), 0), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrArrayAppend(a, nullptr, 3), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrArrayAppend(nullptr, three.data(), 3), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrArrayRelease(a), ZR_OK);
    // Releasing null succeeds, and the size of a null array reads as 0.
    EXPECT_EQ(ZrArrayRelease(nullptr), ZR_OK);
    EXPECT_EQ(ZrArrayGetSize(nullptr), 0u);
}

// Sizes near the top of the u32 range must fail cleanly, not wrap into a
// small allocation and write past it.
TEST(Array, SizesNeverWrap) {
    ZrArray* a = nullptr;
    ASSERT_EQ(ZrArrayInit(&a), ZR_OK);
    const uint8_t three[3] = {1, 2, 3};
    // 3 + 0xFFFFFFFF is 2 modulo 2^32 and 3 + 0xFFFFFFFE is 1, both smaller than the size already
    // stored; each must be refused and the size stay 3.
    ASSERT_EQ(ZrArrayAppend(a, three, 3), ZR_OK);
    // The data pointer is never read: the size check fails first.
    EXPECT_EQ(ZrArrayAppend(a, three, 0xFFFFFFFFu), ZR_ERR_NO_MEMORY);
    EXPECT_EQ(ZrArrayAppend(a, three, 0xFFFFFFFEu), ZR_ERR_NO_MEMORY);
    EXPECT_EQ(ZrArrayGetSize(a), 3u);

    // A record that claims almost 4 GiB in use.
    uint8_t* real = a->data;
    // Kept so the real buffer is released with its true fields after the forged values below.
    const ZrArray saved = *a;
    a->capacity = 0xFFFFFFF0u;
    a->size = 0xFFFFFFEEu;
    // 0xFFFFFFEE + 3 = 0xFFFFFFF1 exceeds the forged capacity 0xFFFFFFF0, so the append must grow,
    // and adding any step of 16 or more to that capacity wraps in 32 bits; the refusal must leave
    // data untouched.
    EXPECT_EQ(ZrArrayAppend(a, three, 3), ZR_ERR_NO_MEMORY);
    EXPECT_EQ(a->data, real);
    *a = saved;
    EXPECT_EQ(ZrArrayRelease(a), ZR_OK);
}

TEST(Array, RandomisedAgainstStdVector) {
    std::mt19937 rng(777);
    ZrArray* a = nullptr;
    ASSERT_EQ(ZrArrayInit(&a), ZR_OK);
    std::vector<uint8_t> model;
    for (int i = 0; i < 400; ++i) {
        // Every fiftieth chunk may be up to 9000 bytes, more than the 4096 growth seen above, so
        // one append can need more than one such step.
        std::vector<uint8_t> chunk(1 + rng() % (i % 50 == 0 ? 9000 : 300));
        // Chunk bytes are never zero, so the stored data read as a C string ends exactly at its
        // size.
        for (auto& b : chunk) b = static_cast<uint8_t>(1 + rng() % 255);
        ASSERT_EQ(ZrArrayAppend(a, chunk.data(), static_cast<uint32_t>(chunk.size())), ZR_OK);
        model.insert(model.end(), chunk.begin(), chunk.end());
        ASSERT_EQ(ZrArrayGetSize(a), model.size());
        ASSERT_LE(a->size, a->capacity);
        const uint8_t* d = ZrArrayGetData(a);
        // Two zero bytes follow the data after every append, so the buffer always holds at least
        // size + 2 bytes.
        ASSERT_EQ(d[model.size()], 0);
        ASSERT_EQ(d[model.size() + 1], 0);
    }
    EXPECT_EQ(std::vector<uint8_t>(ZrArrayGetData(a), ZrArrayGetData(a) + model.size()), model);
    EXPECT_EQ(a->count, 400);
    ZrArrayRelease(a);
}

}  // namespace
