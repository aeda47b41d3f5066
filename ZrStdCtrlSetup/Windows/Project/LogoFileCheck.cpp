#include "ZrStdCtrlSetup/Windows/Project/LogoFileCheck.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace zr::setup {

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12, kInfoHeaderSize = 40;
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;
// FLTK's reader keeps the palette in a table of this many colours.
constexpr uint32_t kMaxPaletteColours = 256;

// Whether FLTK's BMP reader, decoding a run-length encoded picture of
// width x height from `codes`, reads only bytes of `codes`. Its reading
// differs from Windows' for some codes, and what matters here is where its
// reads go, so this walks the codes as it reads them, a row of `width`
// pixels after the other:
//   n, c (n > 0)   n pixels of colour c, going on into the next rows;
//   0, 0           (end of line) read and passed over: the row goes on with
//                  the next code, so a row ended early takes the next row's
//                  codes, and the picture reads past codes a Windows reader
//                  would stop at;
//   0, 1           (end of picture) ends this row only; the next row takes
//                  one pixel more of the piece before it;
//   0, 2, dx, dy   (delta) dx * dy * width pixels of colour 0; none at all
//                  (a zero) gives colour 0 to the end of the picture;
//   0, n (n > 2)   n pixels read from the codes: a byte each in RLE8; in
//                  RLE4 a byte for each pixel that falls on a high half (every
//                  other pixel of a row, from its first), the next pixel
//                  taking the low half; then the bytes that pad the piece
//                  to 16 bits, read before the next code.
// A picture whose codes end before its last pixel is refused: FLTK's reader
// would take the end of the file for a colour (in RLE8, the entry before
// its palette table).
bool RunLengthCodesFit(ByteView codes, int64_t width, int64_t height, bool fourBits) {
    ByteReader r(codes);
    int64_t count = 0;     // pixels left of the current piece; below 0: colour 0 to the end
    bool literal = false;  // the piece's pixels are read from the codes
    size_t pad = 0;        // bytes after a literal piece, read before the next code
    for (int64_t row = 0; row < height; ++row) {
        bool high = true;  // RLE4: the next pixel takes a byte's high half
        for (int64_t left = width; left > 0;) {
            if (count == 0) {
                uint8_t first = 0, second = 0;
                if (!r.Skip(pad) || !r.ReadU8(&first) || !r.ReadU8(&second)) return false;
                pad = 0;
                if (first != 0) {
                    count = first;
                    literal = false;
                } else if (second == 0) {
                    continue;  // end of line
                } else if (second == 1) {
                    count = 1;  // end of picture
                    break;
                } else if (second == 2) {
                    uint8_t dx = 0, dy = 0;
                    if (!r.ReadU8(&dx) || !r.ReadU8(&dy)) return false;
                    count = int64_t{dx} * dy * width;
                    literal = false;
                } else {
                    count = second;
                    literal = true;
                    const size_t bytes = fourBits ? (size_t{second} + 1) / 2 : second;
                    pad = bytes % 2;
                }
            }
            if (literal) {
                uint8_t pixels = 0;
                if ((!fourBits || high) && !r.ReadU8(&pixels)) return false;
                high = !high;
                --count;
                --left;
                continue;
            }
            const int64_t take = count > 0 ? std::min(count, left) : left;
            count -= take;
            left -= take;
            if (take % 2 != 0) high = !high;
        }
    }
    return true;
}

}  // namespace

bool BitmapFitsReader(ByteView file) {
    ByteReader r(file);
    ByteView magic;
    uint32_t fileSize = 0, reserved = 0, pixelsAt = 0, headerSize = 0;
    if (!r.ReadBytes(2, &magic) || magic.AsString() != "BM" || !r.ReadU32Le(&fileSize) ||
        !r.ReadU32Le(&reserved) || !r.ReadU32Le(&pixelsAt) || !r.ReadU32Le(&headerSize)) {
        return false;
    }
    int64_t width = 0, height = 0;
    uint16_t planes = 0, bits = 0;
    uint32_t compression = kRgb, colours = 0, paletteEntrySize = 0;
    if (headerSize == kCoreHeaderSize) {
        uint16_t w = 0, h = 0;
        if (!r.ReadU16Le(&w) || !r.ReadU16Le(&h) || !r.ReadU16Le(&planes) || !r.ReadU16Le(&bits)) {
            return false;
        }
        width = w;
        height = h;
        paletteEntrySize = 3;  // blue, green, red
    } else {
        uint32_t w = 0, h = 0, imageSize = 0, xPerMetre = 0, yPerMetre = 0, important = 0;
        if (headerSize < kInfoHeaderSize || !r.ReadU32Le(&w) || !r.ReadU32Le(&h) ||
            !r.ReadU16Le(&planes) || !r.ReadU16Le(&bits) || !r.ReadU32Le(&compression) ||
            !r.ReadU32Le(&imageSize) || !r.ReadU32Le(&xPerMetre) || !r.ReadU32Le(&yPerMetre) ||
            !r.ReadU32Le(&colours) || !r.ReadU32Le(&important) ||
            !r.Skip(headerSize - kInfoHeaderSize)) {
            return false;
        }
        width = static_cast<int32_t>(w);
        // A negative height holds the rows from the top.
        height = static_cast<int32_t>(h);
        if (height < 0) height = -height;
        paletteEntrySize = 4;  // blue, green, red, unused
    }
    if (width < 1 || width > kLogoMaxSide || height < 1 || height > kLogoMaxSide) return false;
    if (planes != 1) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return false;
    }
    // The reader reads every colour the header names, whatever the depth.
    const uint32_t paletteColours = colours != 0 ? colours : bits <= 8 ? 1u << bits : 0;
    if (paletteColours > kMaxPaletteColours) return false;
    const uint64_t paletteEnd =
        uint64_t{kFileHeaderSize} + headerSize + uint64_t{paletteColours} * paletteEntrySize;
    if (pixelsAt < paletteEnd || pixelsAt > file.size()) return false;
    const ByteView pixels = file.Sub(pixelsAt);
    if (compression == kRle8 || compression == kRle4) {
        if (bits != (compression == kRle8 ? 8 : 4)) return false;
        return RunLengthCodesFit(pixels, width, height, compression == kRle4);
    }
    if (compression != kRgb && compression != kBitFields) return false;
    const uint64_t rowSize = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    return static_cast<uint64_t>(height) <= pixels.size() / rowSize;
}

bool PngFitsReader(ByteView file) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr uint32_t kHeaderChunkSize = 13;
    ByteReader r(file);
    ByteView signature, type;
    uint32_t size = 0, width = 0, height = 0;
    if (!r.ReadBytes(sizeof kSignature, &signature) ||
        signature != ByteView(kSignature, sizeof kSignature) || !r.ReadU32Be(&size) ||
        size != kHeaderChunkSize || !r.ReadBytes(4, &type) || type.AsString() != "IHDR" ||
        !r.ReadU32Be(&width) || !r.ReadU32Be(&height)) {
        return false;
    }
    return width >= 1 && width <= kLogoMaxSide && height >= 1 && height <= kLogoMaxSide;
}

}  // namespace zr::setup
