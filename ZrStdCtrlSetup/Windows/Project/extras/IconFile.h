// Windows icon files (.ico): a directory of pictures, each a
// device-independent bitmap (colour bits followed by a one-bit transparency
// mask) or a PNG, and the one picture of them that the icon loader takes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/ByteReader.h"

namespace zr::setup {

struct IconPicture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;  // rows from the top, 4 bytes a pixel
};

// The largest side a picture of an icon file has: the directory's byte for
// it says 1 to 255, or 0 for 256.
inline constexpr int kIconMaxSide = 256;

// The picture of the file's directory nearest the system's icon size
// (32 x 32), the one with more colour bits among equals, as RGBA. False for
// a file that is not an icon file, a directory that does not fit in the
// file, an entry whose picture is empty or reaches past the file's end, and
// a chosen picture this reader cannot decode or whose pixels do not fit in
// its own bytes. Nothing outside `file` is read, and nothing of a picture
// outside the bytes its entry gives it.
bool ReadIconFile(ByteView file, IconPicture* out);

}  // namespace zr::setup
