/*
 * Tests CZrData, a store of tagged byte values whose capacity is fixed at construction; each item
 * takes a 6-byte header plus its value. The tests check Used() after each set, replacement and
 * removal, and read values back through buffers sized by the caller. They also load and dump the
 * packed form with SetRaw and GetRaw, walk tags with First and Next, merge containers with Import
 * and count references. Item and Cat build packed input by hand so malformed forms can reach
 * SetRaw.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Modules/ZrSetupBase/source/ZrData.h"
#include "ZrError.h"

namespace {

using zr::setup::CZrData;

// Packed item bytes: u16 tag, u32 length (little-endian), value.
std::vector<uint8_t> Item(uint16_t tag, uint32_t length, uint8_t fill = 0xAB) {
    // The vector is sized for header plus value, so Item(1, 3) is 9 bytes: the 6 header bytes
    // overwrite its start and 3 fill bytes follow.
    std::vector<uint8_t> b(6 + static_cast<size_t>(length), fill);
    const uint8_t header[6] = {
        static_cast<uint8_t>(tag),          static_cast<uint8_t>(tag >> 8),
        static_cast<uint8_t>(length),       static_cast<uint8_t>(length >> 8),
        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    std::copy(header, header + 6, b.begin());
    return b;
}

std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ZrData, SetReplaceRemoveAndCapacity) {
    const std::vector<uint8_t> big(4096, 0x5A);
    const struct {
        const char* name;
        std::vector<std::pair<uint16_t, uint32_t>> before;  // items set first
        uint16_t tag;
        uint32_t length;  // UINT32_MAX - 1: data null (removal)
        uint32_t rc;
        uint32_t used;
    } cases[] = {
        {"4 bytes into an empty container", {}, 20, 4, ZR_OK, 10},
        {"2042 bytes fit exactly", {}, 1, 2042, ZR_OK, 2048},
        {"2043 bytes do not", {}, 1, 2043, ZR_ERR_NO_MEMORY, 0},
        {"a length that would wrap the header sum", {}, 1, 0xFFFFFFFFu, ZR_ERR_NO_MEMORY, 0},
        {"replacing keeps the size", {{20, 4}}, 20, 4, ZR_OK, 10},
        {"replacing with a longer value that fits", {{1, 2030}}, 1, 2042, ZR_OK, 2048},
        {"replacing with one that does not fit",
         {{1, 2000}, {2, 30}},
         1,
         2013,
         ZR_ERR_NO_MEMORY,
         2042},
        {"removing an absent tag", {{2, 4}}, 20, UINT32_MAX - 1, ZR_ERR_NOT_FOUND, 10},
        {"removing a present tag", {{2, 4}, {20, 1}}, 20, UINT32_MAX - 1, ZR_OK, 10},
        {"an empty value", {}, 7, 0, ZR_OK, 6},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh 2048-byte container: 4 bytes use 10, 2042 use exactly 2048, and
        // 0xFFFFFFFF must be refused although 6 plus it wraps to 5 in 32 bits.
        CZrData d(2048);
        for (const auto& [tag, len] : c.before)
            ASSERT_EQ(d.Set(tag, big.data(), len), ZR_OK) << c.name;
        // The removal marker and the wrapping length are the only lengths of 4096 or more; they
        // get an empty expected value, since no read-back follows either.
        const std::vector<uint8_t> value(c.length < 4096 ? c.length : 0, 0x33);
        // A zero length still needs a non-null pointer, because null means removal; the wrapping
        // length points at big, far shorter than claimed, so that case depends on Set refusing it.
        const void* data = c.length == UINT32_MAX - 1          ? nullptr
                           : c.length == 0 || c.length >= 4096 ? big.data()
                                                               : value.data();
        // A replaced item's old space does not count against its new value: tag 1 of 2030 bytes
        // uses 2036, and 2042 bytes in its place use 2048. With 2006 and 36 used, 2013 bytes for
        // tag 1 would need 2019 + 36 = 2055 and are refused.
        EXPECT_EQ(d.Set(c.tag, data, c.length), c.rc) << c.name;
        EXPECT_EQ(d.Used(), c.used) << c.name;
        if (c.rc == ZR_OK && data != nullptr) {
            uint32_t len = c.length;
            // The spare byte gives Get more capacity than needed; len comes back as the stored
            // length and trims got, so a length-0 item compares equal to the empty value.
            std::vector<uint8_t> got(c.length + 1, 0);
            EXPECT_EQ(d.Get(c.tag, got.data(), &len), ZR_OK) << c.name;
            got.resize(len);
            EXPECT_EQ(got, value) << c.name;
        }
        // A null buffer asks only for the length, which must still be the old item's 2000 bytes.
        if (c.rc == ZR_ERR_NO_MEMORY && !c.before.empty()) {
            uint32_t len = 0;
            EXPECT_EQ(d.Get(c.tag, nullptr, &len), ZR_OK) << c.name << ": the old item stays";
            EXPECT_EQ(len, c.before[0].second) << c.name;
        }
    }
}

TEST(ZrData, GetHonoursTheCallersCapacity) {
    CZrData d(64);
    ASSERT_EQ(d.Set(5, "abcdefgh", 8), ZR_OK);
    ASSERT_EQ(d.SetInt(6, -2), ZR_OK);
    ASSERT_EQ(d.Set(7, "xy", 2), ZR_OK);
    uint32_t len = 0;
    EXPECT_EQ(d.Get(5, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 8u);
    char out[8] = {};
    len = 4;
    // A short capacity gets the stored length back in len and leaves out untouched, so the caller
    // can size a buffer and call again.
    EXPECT_EQ(d.Get(5, out, &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(out[0], 0) << "nothing written past a short capacity";
    len = 8;
    EXPECT_EQ(d.Get(5, out, &len), ZR_OK);
    EXPECT_EQ(std::string(out, 8), "abcdefgh");
    EXPECT_EQ(d.Get(9, out, &len), ZR_ERR_NOT_FOUND);
    EXPECT_EQ(d.Get(5, out, nullptr), ZR_ERR_INVALID_PARAM);
    // GetInt gives the stored value for an item set by SetInt, and the caller's default for the
    // 2-byte tag 7 and for the absent tag 8.
    EXPECT_EQ(d.GetInt(6, 1), -2);
    EXPECT_EQ(d.GetInt(7, 99), 99) << "a 2-byte item is no int";
    EXPECT_EQ(d.GetInt(8, 98), 98);
}

TEST(ZrData, SetRawTakesOnlyWellFormedItems) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t rc;
    } cases[] = {
        {"two items", Cat({Item(1, 3), Item(2, 0)}), ZR_OK},
        {"nothing", {}, ZR_OK},
        {"a cut header", Cat({Item(1, 3), {2, 0, 1}}), ZR_ERR_BAD_DATA},
        {"a length beyond the bytes", Cat({Item(1, 3), {2, 0, 0x10, 0, 0, 0, 1}}), ZR_ERR_BAD_DATA},
        {"a length near 2^32", {1, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 2}, ZR_ERR_BAD_DATA},
        {"a tag twice", Cat({Item(1, 1), Item(1, 2)}), ZR_ERR_BAD_DATA},
        {"more than the capacity", Item(1, 60), ZR_ERR_NO_MEMORY},
    };
    auto raw = [](CZrData& d) {
        std::vector<uint8_t> out(64);
        uint32_t len = 64;
        EXPECT_EQ(d.GetRaw(out.data(), &len), ZR_OK);
        out.resize(len);
        return out;
    };
    for (const auto& c : cases) {
        CZrData d(64);
        // Each case starts holding tag 9 ("keep", 10 bytes), so a refused SetRaw can be seen to
        // keep it and an accepted one to drop it.
        ASSERT_EQ(d.Set(9, "keep", 4), ZR_OK);
        const std::vector<uint8_t> before = raw(d);
        const uint8_t none = 0;
        // An empty vector's data() may be null, and SetRaw(nullptr, 0) is refused below, so the
        // empty case points at a local byte instead.
        const uint8_t* bytes = c.bytes.empty() ? &none : c.bytes.data();
        EXPECT_EQ(d.SetRaw(bytes, static_cast<uint32_t>(c.bytes.size())), c.rc) << c.name;
        // Item(1, 60) is 66 bytes, over the capacity of 64, so it fails with NO_MEMORY rather than
        // BAD_DATA.
        EXPECT_EQ(raw(d), c.rc == ZR_OK ? c.bytes : before) << c.name;
    }
    CZrData walk(64);
    const auto two = Cat({Item(1, 3), Item(2, 0)});
    ASSERT_EQ(walk.SetRaw(two.data(), static_cast<uint32_t>(two.size())), ZR_OK);
    uint16_t tag = 0;
    EXPECT_TRUE(walk.First(&tag) && tag == 1);
    EXPECT_TRUE(walk.Next(&tag) && tag == 2);
    EXPECT_FALSE(walk.Next(&tag));
    CZrData d(16);
    EXPECT_EQ(d.SetRaw(nullptr, 0), ZR_ERR_BAD_DATA);
}

TEST(ZrData, IterationAndImport) {
    CZrData d(2048);
    uint16_t tag = 0;
    EXPECT_EQ(d.First(&tag), 0);
    ASSERT_EQ(d.Set(3, "a", 1), ZR_OK);
    ASSERT_EQ(d.Set(4, "bb", 2), ZR_OK);
    std::vector<uint16_t> tags;
    for (int more = d.First(&tag); more; more = d.Next(&tag)) tags.push_back(tag);
    EXPECT_EQ(tags, (std::vector<uint16_t>{3, 4}));
    EXPECT_EQ(d.Next(&tag), 0) << "after the last item";

    CZrData other(64);
    ASSERT_EQ(other.Set(4, "new", 3), ZR_OK);
    ASSERT_EQ(other.Set(5, "e", 1), ZR_OK);
    // Import replaces tags already present and adds the rest: tag 4 becomes "new" and tag 5 is
    // added, so Used is 7 for tag 3, 9 for tag 4 and 7 for tag 5.
    ASSERT_EQ(d.Import(&other), ZR_OK);
    char out[8] = {};
    uint32_t len = sizeof out;
    ASSERT_EQ(d.Get(4, out, &len), ZR_OK);
    EXPECT_EQ(std::string(out, len), "new");
    EXPECT_EQ(d.Used(), 7u + 9u + 7u);
    EXPECT_EQ(d.Import(nullptr), ZR_ERR_BAD_DATA);

    // Free space below a header's size: refused, not wrapped, and nothing
    // of the import stays.
    CZrData tight(20);
    ASSERT_EQ(tight.Set(1, "0123456789", 10), ZR_OK);  // 16 used, 4 free
    CZrData one(16);
    ASSERT_EQ(one.Set(2, "z", 1), ZR_OK);
    EXPECT_EQ(tight.Import(&one), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tight.Used(), 16u);
    EXPECT_EQ(tight.GetInt(2, -1), -1);
    // Enough for the first item, not for the second: rolled back whole.
    CZrData mid(30);
    ASSERT_EQ(mid.Set(1, "0123456789", 10), ZR_OK);  // 16 used, 14 free
    CZrData two(64);
    ASSERT_EQ(two.Set(1, "short", 5), ZR_OK);
    ASSERT_EQ(two.Set(2, "0123456789abcdef", 16), ZR_OK);
    // If tag 1 goes first, its 11 bytes replace 16 and leave 19 free; tag 2 then needs 22, so the
    // import fails and tag 1 must return to 10 bytes.
    EXPECT_EQ(mid.Import(&two), ZR_ERR_BUFFER_TOO_SMALL);
    len = sizeof out;
    EXPECT_EQ(mid.Get(1, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 10u) << "the replaced item is back";
}

TEST(ZrData, ReferenceCount) {
    auto* d = new CZrData(8);
    // The count starts at 0 and each call returns the new count; the Release that reaches 0
    // deletes d, which is not touched afterwards.
    EXPECT_EQ(d->AddRef(), 1);
    EXPECT_EQ(d->AddRef(), 2);
    EXPECT_EQ(d->Release(), 1);
    EXPECT_EQ(d->Release(), 0);  // deleted here (ASan reports a double free or leak)
    CZrData stack(8);
    EXPECT_EQ(stack.Release(), -1) << "a Release without AddRef deletes nothing";
}

}  // namespace
