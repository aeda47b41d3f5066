// The icon reader's refusals: each case is an icon of tests/fixtures/logo
// that the reader takes, with one field changed. Each file lies in a buffer
// of its exact size, so a read past its end fails under the address
// sanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZrStdCtrlSetup/Windows/Project/extras/IconFile.h"
#include "tests/support/TestSupport.h"

namespace zr::setup {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Icon(const std::string& name) {
    return test::ReadFileBytes(test::FixturePath("logo/" + name));
}

uint32_t U32At(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void PutU16(Bytes* b, size_t at, uint16_t v) {
    (*b)[at] = static_cast<uint8_t>(v);
    (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> 8 * i);
}

// Offsets in the file: the directory's count, and the fields of entry i.
constexpr size_t kCount = 4;
size_t SizeOf(int i) {
    return 6 + 16 * static_cast<size_t>(i) + 8;
}
size_t OffsetOf(int i) {
    return SizeOf(i) + 4;
}
// A field of the first entry's bitmap header.
size_t Header(const Bytes& b, size_t field) {
    return U32At(b, OffsetOf(0)) + field;
}

bool Reads(const Bytes& file) {
    IconPicture picture;
    // The exact size, so that ASan sees any read past the end.
    const Bytes exact(file.begin(), file.end());
    return ReadIconFile(ByteView(exact.data(), exact.size()), &picture);
}

TEST(IconFile, RefusesWhatDoesNotFitAndReadsNothingPastIt) {
    struct Case {
        const char* name;
        const char* icon;
        std::function<void(Bytes*)> change;
    } const cases[] = {
        {"not an icon: reserved", "bits4.ico", [](Bytes* b) { PutU16(b, 0, 1); }},
        {"a cursor", "bits4.ico", [](Bytes* b) { PutU16(b, 2, 2); }},
        {"no entry", "bits4.ico", [](Bytes* b) { PutU16(b, kCount, 0); }},
        {"a directory entry past the end", "bits4.ico", [](Bytes* b) { b->resize(6 + 15); }},
        {"a directory past the end", "bits4.ico", [](Bytes* b) { PutU16(b, kCount, 0xFFFF); }},
        {"a size of zero", "bits4.ico", [](Bytes* b) { PutU32(b, SizeOf(0), 0); }},
        {"a size of zero, the entry not chosen", "depths.ico",
         [](Bytes* b) { PutU32(b, SizeOf(0), 0); }},
        {"an image larger than the file", "bits4.ico",
         [](Bytes* b) { PutU32(b, SizeOf(0), U32At(*b, SizeOf(0)) + 1); }},
        {"an image past the end", "bits4.ico",
         [](Bytes* b) { PutU32(b, OffsetOf(0), static_cast<uint32_t>(b->size())); }},
        {"an image whose end wraps round", "bits4.ico",
         [](Bytes* b) { PutU32(b, OffsetOf(0), 0xFFFFFFF0u); }},
        {"a file cut inside the image", "bits4.ico", [](Bytes* b) { b->pop_back(); }},
        // The bytes are in the file, but not in the image's own.
        {"a mask past the image's own end", "bits4.ico",
         [](Bytes* b) { PutU32(b, SizeOf(0), U32At(*b, SizeOf(0)) - 1); }},
        {"colours past the image's own end", "bits24.ico",
         [](Bytes* b) { PutU32(b, SizeOf(0), 40 + 60 * 16 - 1); }},
        {"a palette past the image's own end", "bits8.ico",
         [](Bytes* b) { PutU32(b, SizeOf(0), 40 + 4 * 255); }},
        {"a bitmap header past the image's own end", "bits4.ico",
         [](Bytes* b) { PutU32(b, SizeOf(0), 39); }},
        {"a bitmap header longer than the image", "bits4.ico",
         [](Bytes* b) { PutU32(b, Header(*b, 0), U32At(*b, SizeOf(0)) + 1); }},
        {"a bitmap header too short", "bits4.ico", [](Bytes* b) { PutU32(b, Header(*b, 0), 12); }},
        {"no width", "bits4.ico", [](Bytes* b) { PutU32(b, Header(*b, 4), 0); }},
        {"wider than an icon", "bits4.ico", [](Bytes* b) { PutU32(b, Header(*b, 4), 257); }},
        {"a negative width", "bits4.ico", [](Bytes* b) { PutU32(b, Header(*b, 4), 0xFFFFFFECu); }},
        {"no rows", "bits4.ico", [](Bytes* b) { PutU32(b, Header(*b, 8), 1); }},
        {"rows from the top", "bits4.ico", [](Bytes* b) { PutU32(b, Header(*b, 8), 0xFFFFFFE0u); }},
        {"taller than an icon", "bits4.ico", [](Bytes* b) { PutU32(b, Header(*b, 8), 2 * 257); }},
        {"two planes", "bits4.ico", [](Bytes* b) { PutU16(b, Header(*b, 12), 2); }},
        {"16 colour bits", "bits4.ico", [](Bytes* b) { PutU16(b, Header(*b, 14), 16); }},
        {"run-length coded", "bits8.ico", [](Bytes* b) { PutU32(b, Header(*b, 16), 1); }},
        {"a palette larger than its bits", "bits4.ico",
         [](Bytes* b) { PutU32(b, Header(*b, 32), 17); }},
        {"a PNG cut short", "png.ico",
         [](Bytes* b) { PutU32(b, SizeOf(0), U32At(*b, SizeOf(0)) - 20); }},
    };
    for (const Case& c : cases) {
        Bytes file = Icon(c.icon);
        EXPECT_TRUE(Reads(file)) << c.icon << " as it is";
        c.change(&file);
        EXPECT_FALSE(Reads(file)) << c.name;
    }
    // Made so by make-logo-fixtures.sh: 300 x 2 pixels.
    EXPECT_FALSE(Reads(Icon("big-png.ico"))) << "a PNG larger than an icon";
}

// What the reader takes, short of the refusals: a header longer than
// BITMAPINFOHEADER, a palette shorter than its bits allow (indexes past it
// are black), a PNG of the largest size.
TEST(IconFile, ReadsTheFormsItShould) {
    Bytes longer = Icon("bits24.ico");
    const size_t header = U32At(longer, OffsetOf(0));
    longer.insert(longer.begin() + static_cast<long>(header) + 40, 68, 0);
    PutU32(&longer, header, 108);
    PutU32(&longer, SizeOf(0), U32At(longer, SizeOf(0)) + 68);
    IconPicture picture, plain;
    ASSERT_TRUE(ReadIconFile(ByteView(longer), &picture));
    ASSERT_TRUE(ReadIconFile(ByteView(Icon("bits24.ico")), &plain));
    EXPECT_EQ(picture.rgba, plain.rgba);

    // Two colours in the palette, the pixels' indexes as they were.
    Bytes fewer = Icon("bits4.ico");
    const size_t palette = Header(fewer, 40);
    fewer.erase(fewer.begin() + static_cast<long>(palette) + 8,
                fewer.begin() + static_cast<long>(palette) + 64);
    PutU32(&fewer, SizeOf(0), U32At(fewer, SizeOf(0)) - 56);
    PutU32(&fewer, Header(fewer, 32), 2);
    ASSERT_TRUE(ReadIconFile(ByteView(fewer), &picture));
    ASSERT_TRUE(ReadIconFile(ByteView(Icon("bits4.ico")), &plain));
    // Pixel (2, 0) has index 2 (x + 3y mod 16): past the palette now.
    const Bytes black{0, 0, 0};
    EXPECT_EQ(Bytes(&picture.rgba[8], &picture.rgba[11]), black);
    EXPECT_EQ(Bytes(&picture.rgba[4], &picture.rgba[7]), Bytes(&plain.rgba[4], &plain.rgba[7]));
}

}  // namespace
}  // namespace zr::setup
