#include "ZrStdCtrlSetup/Windows/Project/extras/IconFile.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

namespace zr::setup {

namespace {

// The size Windows gives an icon on a dialog (SM_CXICON x SM_CYICON).
constexpr int kSystemIconSide = 32;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Entry {
    int w = 0, h = 0, bits = 0;
    ByteView picture;  // the entry's own bytes of the file
};

// The directory: ICONDIR (reserved 0, type 1, count) and count
// ICONDIRENTRY records of 16 bytes, each naming its picture by size and
// offset in the file.
bool ReadDirectory(ByteView file, std::vector<Entry>* entries) {
    ByteReader r(file);
    uint16_t reserved = 0, type = 0, count = 0;
    if (!r.ReadU16Le(&reserved) || !r.ReadU16Le(&type) || !r.ReadU16Le(&count)) return false;
    if (reserved != 0 || type != 1 || count == 0) return false;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t w = 0, h = 0, colours = 0, unused = 0;
        uint16_t planes = 0, bits = 0;
        uint32_t size = 0, offset = 0;
        if (!r.ReadU8(&w) || !r.ReadU8(&h) || !r.ReadU8(&colours) || !r.ReadU8(&unused) ||
            !r.ReadU16Le(&planes) || !r.ReadU16Le(&bits) || !r.ReadU32Le(&size) ||
            !r.ReadU32Le(&offset)) {
            return false;
        }
        if (size == 0 || offset > file.size() || size > file.size() - offset) return false;
        entries->push_back(
            {w == 0 ? kIconMaxSide : w, h == 0 ? kIconMaxSide : h, bits, file.Sub(offset, size)});
    }
    return true;
}

const Entry& Choose(const std::vector<Entry>& entries) {
    const auto distance = [](const Entry& e) {
        return std::abs(e.w - kSystemIconSide) + std::abs(e.h - kSystemIconSide);
    };
    const Entry* best = &entries.front();
    for (const Entry& e : entries) {
        if (distance(e) < distance(*best) ||
            (distance(e) == distance(*best) && e.bits > best->bits)) {
            best = &e;
        }
    }
    return *best;
}

bool ReadPng(ByteView picture, IconPicture* out) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, picture.data(), picture.size()) == 0) return false;
    struct Release {
        png_image* p;
        ~Release() { png_image_free(p); }
    } release{&png};
    // The size is checked before the pixels are made room for.
    if (png.width == 0 || png.width > kIconMaxSide || png.height == 0 ||
        png.height > kIconMaxSide) {
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr) == 0) return false;
    out->w = static_cast<int>(png.width);
    out->h = static_cast<int>(png.height);
    out->rgba = std::move(rgba);
    return true;
}

// One row of colour bits into RGBA (alpha 255); a palette index past the
// palette's end is black.
void DecodeRow(ByteView row, int bits, const std::vector<uint8_t>& palette, int w, uint8_t* out) {
    for (int x = 0; x < w; ++x, out += 4) {
        const size_t i = static_cast<size_t>(x);
        if (bits >= 24) {
            const size_t at = i * static_cast<size_t>(bits / 8);
            out[0] = row[at + 2];
            out[1] = row[at + 1];
            out[2] = row[at];
            out[3] = bits == 32 ? row[at + 3] : 255;
            continue;
        }
        const size_t perByte = static_cast<size_t>(8 / bits);
        const int shift = 8 - bits * static_cast<int>(i % perByte + 1);
        const size_t index = (row[i / perByte] >> shift) & ((1u << bits) - 1);
        if (index * 4 + 3 < palette.size()) {
            out[0] = palette[index * 4 + 2];
            out[1] = palette[index * 4 + 1];
            out[2] = palette[index * 4];
        } else {
            out[0] = out[1] = out[2] = 0;
        }
        out[3] = 255;
    }
}

// A device-independent bitmap as icons hold it: BITMAPINFOHEADER (its
// height counts the colour rows and the mask's), the palette of a picture
// of 8 bits or fewer, the colour rows and the mask rows, each row from the
// bottom and padded to 4 bytes. A set mask bit is a transparent pixel; a
// 32-bit picture carries its own alpha, and only one whose alpha is zero
// throughout takes the mask's.
bool ReadBitmap(ByteView picture, IconPicture* out) {
    ByteReader r(picture);
    uint32_t headerSize = 0, width = 0, height = 0, compression = 0, imageSize = 0;
    uint32_t xPerMetre = 0, yPerMetre = 0, used = 0, important = 0;
    uint16_t planes = 0, bits = 0;
    if (!r.ReadU32Le(&headerSize) || !r.ReadU32Le(&width) || !r.ReadU32Le(&height) ||
        !r.ReadU16Le(&planes) || !r.ReadU16Le(&bits) || !r.ReadU32Le(&compression) ||
        !r.ReadU32Le(&imageSize) || !r.ReadU32Le(&xPerMetre) || !r.ReadU32Le(&yPerMetre) ||
        !r.ReadU32Le(&used) || !r.ReadU32Le(&important)) {
        return false;
    }
    constexpr uint32_t kInfoHeaderSize = 40;
    // Later headers (V4, V5) add fields after the first 40 bytes.
    if (headerSize < kInfoHeaderSize || !r.Skip(headerSize - kInfoHeaderSize)) return false;
    // Rows from the bottom only (a negative height would be from the top).
    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height) / 2;
    if (w <= 0 || w > kIconMaxSide || h <= 0 || h > kIconMaxSide) return false;
    if (planes != 1 || compression != 0) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
    std::vector<uint8_t> palette;
    if (bits <= 8) {
        const uint32_t entries = used == 0 ? 1u << bits : used;
        ByteView colours;
        if (entries > 1u << bits || !r.ReadBytes(entries * 4, &colours)) return false;
        palette = colours.ToVector();
    }
    const size_t rowSize = (static_cast<size_t>(w) * bits + 31) / 32 * 4;
    const size_t maskRowSize = (static_cast<size_t>(w) + 31) / 32 * 4;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    std::vector<uint8_t> rgba(rowBytes * static_cast<size_t>(h));
    for (int y = h - 1; y >= 0; --y) {
        ByteView row;
        if (!r.ReadBytes(rowSize, &row)) return false;
        DecodeRow(row, bits, palette, w, &rgba[rowBytes * static_cast<size_t>(y)]);
    }
    bool ownAlpha = false;
    if (bits == 32) {
        for (size_t i = 3; i < rgba.size() && !ownAlpha; i += 4) ownAlpha = rgba[i] != 0;
    }
    for (int y = h - 1; y >= 0; --y) {
        ByteView mask;
        if (!r.ReadBytes(maskRowSize, &mask)) return false;
        if (ownAlpha) continue;
        uint8_t* alpha = &rgba[rowBytes * static_cast<size_t>(y) + 3];
        for (size_t x = 0; x < static_cast<size_t>(w); ++x, alpha += 4) {
            *alpha = (mask[x / 8] >> (7 - x % 8) & 1) != 0 ? 0 : 255;
        }
    }
    out->w = w;
    out->h = h;
    out->rgba = std::move(rgba);
    return true;
}

}  // namespace

bool ReadIconFile(ByteView file, IconPicture* out) {
    std::vector<Entry> entries;
    if (!ReadDirectory(file, &entries)) return false;
    const ByteView picture = Choose(entries).picture;
    const ByteView signature(kPngSignature, sizeof kPngSignature);
    return picture.Sub(0, signature.size()) == signature ? ReadPng(picture, out)
                                                         : ReadBitmap(picture, out);
}

}  // namespace zr::setup
