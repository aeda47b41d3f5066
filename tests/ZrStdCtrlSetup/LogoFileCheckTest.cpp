// The logo painter refuses, before FLTK reads it, a picture file whose
// header or pixels do not fit the file or the logo's largest side, for each
// form FLTK's BMP reader reads (BI_RGB, BI_BITFIELDS, BI_RLE8, BI_RLE4) and
// for PNG; a picture at the bound, and the codes FLTK reads within the
// file, are drawn. Bitmaps are written field by field here; the files of
// tests/fixtures/logo come from make-logo-fixtures.sh.
#include <FL/Fl_Image.H>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ZrStdCtrlSetup/Windows/Project/LogoFileCheck.h"
#include "ZrStdCtrlSetup/Windows/Project/LogoPainter.h"
#include "base/ByteWriter.h"
#include "tests/support/TestSupport.h"

namespace zr::setup {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

struct Bitmap {
    int32_t width = 1, height = 1;
    uint16_t bits = 24;
    uint32_t compression = kRgb;
    uint32_t colours = 0;                  // the header's count of palette colours
    uint32_t headerSize = 40;              // 12: the core header
    std::optional<uint32_t> pixelsAt;      // none: right after the palette
    std::string pixels;                    // rows, or run-length codes
};

// Uncompressed rows of colour 0, each padded to 4 bytes.
std::string Rows(int64_t width, int64_t height, int bits) {
    return std::string(static_cast<size_t>((width * bits + 31) / 32 * 4 * height), '\0');
}

std::vector<uint8_t> Write(const Bitmap& b) {
    ByteWriter info;
    info.PutU32Le(b.headerSize);
    if (b.headerSize == 12) {
        info.PutU16Le(static_cast<uint16_t>(b.width));
        info.PutU16Le(static_cast<uint16_t>(b.height));
        info.PutU16Le(1);
        info.PutU16Le(b.bits);
    } else {
        info.PutU32Le(static_cast<uint32_t>(b.width));
        info.PutU32Le(static_cast<uint32_t>(b.height));
        info.PutU16Le(1);
        info.PutU16Le(b.bits);
        info.PutU32Le(b.compression);
        info.PutU32Le(static_cast<uint32_t>(b.pixels.size()));
        info.PutU32Le(0);
        info.PutU32Le(0);
        info.PutU32Le(b.colours);
        info.PutU32Le(0);
        // Cut or padded to the size the header gives.
        info.bytes().resize(b.headerSize, 0);
    }
    const uint32_t colours = b.colours != 0 ? b.colours : b.bits <= 8 ? 1u << b.bits : 0;
    for (uint32_t i = 0; i < colours; ++i) {
        info.PutBytes("\x5f\x3a\x1e\x00", b.headerSize == 12 ? 3 : 4);  // navy
    }
    const uint32_t pixelsAt = b.pixelsAt.value_or(static_cast<uint32_t>(14 + info.size()));
    ByteWriter file;
    file.PutString("BM");
    file.PutU32Le(static_cast<uint32_t>(14 + info.size() + b.pixels.size()));
    file.PutU32Le(0);
    file.PutU32Le(pixelsAt);
    file.PutBytes(ByteView(info.bytes()));
    file.PutString(b.pixels);
    return file.Take();
}

class CountingCanvas : public CLogoCanvas {
public:
    void DrawPicture(Fl_RGB_Image& picture, const ZrRect&, const ZrRect&) override {
        sizes.push_back(std::to_string(picture.w()) + "x" + std::to_string(picture.h()));
    }
    std::vector<std::string> sizes;
};

// What the painter draws of the file: the picture's size, or "refused".
std::string Drawn(const std::string& path) {
    CLogoPainter painter;
    CountingCanvas dc;
    // An area that takes the largest picture as it is.
    if (!painter.Draw(dc, {0, 0, kLogoMaxSide, kLogoMaxSide}, path, false)) {
        return dc.sizes.empty() ? "refused" : "refused, yet drawn";
    }
    return dc.sizes.size() == 1 ? dc.sizes[0] : "drawn " + std::to_string(dc.sizes.size()) + "x";
}

TEST(LogoFileCheck, ABitmapThatDoesNotFitItsReaderIsRefused) {
    const std::string delta0("\x00\x02\x00\x00", 4);  // colour 0 to the end of the picture
    const std::string endOfLine("\x00\x00", 2), endOfPicture("\x00\x01", 2);
    std::string runs4096;  // 16 runs of 255 pixels and one of 16
    for (int i = 0; i < 16; ++i) runs4096 += "\xff\x01";
    runs4096 += "\x10\x01";
    const struct {
        const char* what;
        Bitmap bitmap;
        const char* drawn;  // the picture's size, or "refused"
    } cases[] = {
        // At the largest side, in each form.
        {"BI_RGB, 4096 wide", {4096, 1, 24, kRgb, 0, 40, {}, Rows(4096, 1, 24)}, "4096x1"},
        {"BI_RGB, 4096 high", {1, 4096, 8, kRgb, 0, 40, {}, Rows(1, 4096, 8)}, "1x4096"},
        {"BI_BITFIELDS, 4096 wide", {4096, 1, 32, kBitFields, 0, 40, {}, Rows(4096, 1, 32)},
         "4096x1"},
        {"BI_RLE8, 4096 wide in runs",
         {4096, 1, 8, kRle8, 0, 40, {}, runs4096 + endOfLine + endOfPicture}, "4096x1"},
        {"BI_RLE8, 4096 high", {1, 4096, 8, kRle8, 0, 40, {}, delta0}, "1x4096"},
        {"BI_RLE4, 4096 wide", {4096, 1, 4, kRle4, 0, 40, {}, delta0}, "4096x1"},
        // Past it.
        {"BI_RGB, 4097 wide", {4097, 1, 24, kRgb, 0, 40, {}, Rows(4097, 1, 24)}, "refused"},
        {"BI_RGB, 4097 high", {1, 4097, 8, kRgb, 0, 40, {}, Rows(1, 4097, 8)}, "refused"},
        {"BI_RGB, 4097 high from the top", {1, -4097, 8, kRgb, 0, 40, {}, Rows(1, 4097, 8)},
         "refused"},
        {"BI_BITFIELDS, 4097 wide", {4097, 1, 32, kBitFields, 0, 40, {}, Rows(4097, 1, 32)},
         "refused"},
        {"BI_RLE8, 4097 wide", {4097, 1, 8, kRle8, 0, 40, {}, delta0}, "refused"},
        {"BI_RLE8, 4097 high", {1, 4097, 8, kRle8, 0, 40, {}, delta0}, "refused"},
        {"BI_RLE4, 4097 wide", {4097, 1, 4, kRle4, 0, 40, {}, delta0}, "refused"},
        {"core header, 4097 wide", {4097, 1, 24, kRgb, 0, 12, {}, Rows(4097, 1, 24)}, "refused"},
        // Other headers and sizes.
        {"core header", {3, 2, 4, kRgb, 0, 12, {}, Rows(3, 2, 4)}, "3x2"},
        {"rows from the top", {2, -2, 24, kRgb, 0, 40, {}, Rows(2, 2, 24)}, "2x2"},
        {"a longer header", {2, 2, 16, kRgb, 0, 124, {}, Rows(2, 2, 16)}, "2x2"},
        {"a header of 20 bytes", {2, 2, 24, kRgb, 0, 20, {}, Rows(2, 2, 24)}, "refused"},
        {"no width", {0, 1, 24, kRgb, 0, 40, {}, Rows(1, 1, 24)}, "refused"},
        {"no height", {1, 0, 24, kRgb, 0, 40, {}, Rows(1, 1, 24)}, "refused"},
        {"a negative width", {-1, 1, 24, kRgb, 0, 40, {}, Rows(1, 1, 24)}, "refused"},
        {"the most negative height", {1, INT32_MIN, 24, kRgb, 0, 40, {}, Rows(1, 1, 24)},
         "refused"},
        {"2 bits a pixel", {4, 1, 2, kRgb, 0, 40, {}, Rows(4, 1, 2)}, "refused"},
        {"no bits a pixel", {4, 1, 0, kRgb, 0, 40, {}, Rows(4, 1, 8)}, "refused"},
        {"an unknown compression", {1, 1, 24, 4, 0, 40, {}, Rows(1, 1, 24)}, "refused"},
        // The palette and where the pixels start.
        {"256 colours", {2, 2, 8, kRgb, 256, 40, {}, Rows(2, 2, 8)}, "2x2"},
        {"256 colours of a 24-bit picture", {2, 2, 24, kRgb, 256, 40, {}, Rows(2, 2, 24)}, "2x2"},
        {"257 colours", {2, 2, 8, kRgb, 257, 40, {}, Rows(2, 2, 8)}, "refused"},
        {"257 colours of a 24-bit picture", {2, 2, 24, kRgb, 257, 40, {}, Rows(2, 2, 24)},
         "refused"},
        {"pixels inside the palette", {2, 2, 8, kRgb, 0, 40, 14 + 40 + 1023, Rows(2, 2, 8)},
         "refused"},
        {"pixels at 0", {2, 2, 24, kRgb, 0, 40, 0, Rows(2, 2, 24)}, "refused"},
        {"pixels past the end", {2, 2, 24, kRgb, 0, 40, 14 + 40 + 17, Rows(2, 2, 24)},
         "refused"},
        {"rows short of a byte",
         {2, 2, 24, kRgb, 0, 40, {}, Rows(2, 2, 24).substr(0, Rows(2, 2, 24).size() - 1)},
         "refused"},
        // Run-length codes as FLTK's reader walks them.
        {"BI_RLE8, a literal piece with its pad, rows ended by end of line",
         {3, 2, 8, kRle8, 0, 40, {},
          std::string("\x00\x03\x01\x01\x01\x00", 6) + endOfLine + "\x03\x01" + endOfLine +
              endOfPicture},
         "3x2"},
        {"BI_RLE4, a literal piece of 5 with its pad", {5, 1, 4, kRle4, 0, 40, {},
          std::string("\x00\x05\x11\x11\x10\x00", 6) + endOfPicture}, "5x1"},
        {"BI_RLE8, end of picture in the last row", {2, 2, 8, kRle8, 0, 40, {},
          "\x02\x01" + endOfPicture}, "2x2"},
        {"BI_RLE8, end of picture before the last row", {2, 3, 8, kRle8, 0, 40, {},
          "\x02\x01" + endOfPicture}, "refused"},
        // Each row half filled and ended by end of line, as Windows reads it;
        // FLTK reads past the ends of lines and so past the codes.
        {"BI_RLE8, rows ended early by end of line", {4, 3, 8, kRle8, 0, 40, {},
          "\x02\x01" + endOfLine + "\x02\x01" + endOfLine + "\x02\x01" + endOfLine +
              endOfPicture}, "refused"},
        {"BI_RLE8, codes short of the picture", {4, 1, 8, kRle8, 0, 40, {}, "\x02\x01"},
         "refused"},
        {"BI_RLE8, a literal piece cut", {4, 1, 8, kRle8, 0, 40, {},
          std::string("\x00\x04\x01\x01", 4)}, "refused"},
        {"BI_RLE8, a delta cut", {4, 1, 8, kRle8, 0, 40, {}, std::string("\x00\x02\x00", 3)},
         "refused"},
        {"BI_RLE4, codes short of the picture", {4, 1, 4, kRle4, 0, 40, {}, "\x02\x11"},
         "refused"},
        {"BI_RLE4, a literal piece cut", {5, 1, 4, kRle4, 0, 40, {},
          std::string("\x00\x05\x11\x11", 4)}, "refused"},
        {"BI_RLE8 of 24 bits", {2, 1, 24, kRle8, 0, 40, {}, "\x02\x01" + endOfPicture},
         "refused"},
        {"BI_RLE4 of 8 bits", {2, 1, 8, kRle4, 0, 40, {}, "\x02\x01" + endOfPicture},
         "refused"},
    };
    const test::TempDir dir;
    const std::string path = dir.Join("logo.bmp");
    for (const auto& k : cases) {
        test::WriteFile(path, Write(k.bitmap));
        EXPECT_EQ(Drawn(path), k.drawn) << k.what;
    }
}

TEST(LogoFileCheck, PicturesPastTheLargestSideAreRefused) {
    const struct {
        const char* file;
        const char* drawn;
    } cases[] = {
        {"png-4096x1.png", "4096x1"},
        {"png-4097x1.png", "refused"},
        {"png-1x4097.png", "refused"},
        // Its pixels overflow FLTK's int: refused before FLTK sees it.
        {"png-65536.png", "refused"},
        {"rle8-65536.bmp", "refused"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(Drawn(test::FixturePath("logo/" + std::string(k.file))), k.drawn) << k.file;
    }
}

}  // namespace
}  // namespace zr::setup
