// What the logo painter checks in a picture file before FLTK 1.3's readers
// see it. The logo comes with the setup file and is drawn before the user
// has agreed to anything, and those readers trust the file's header: the
// BMP reader sizes its pixels as width x height x depth in an int and
// writes wherever the header's sizes lead, keeps the palette in a table of
// 256 colours and reads as many as the header names, and takes the end of
// the file for a pixel; the PNG reader sizes its pixels the same way.
#pragma once

#include <cstddef>

#include "base/ByteReader.h"

namespace zr::setup {

// The largest side of a logo picture, in pixels. The dialog's logo area is
// 320 x 70 (times the screen's scale), and a larger picture is shrunk into
// it: 4096 leaves room for any screen, and keeps the largest picture at
// 64 MiB of pixels, far from the int that FLTK counts them in.
inline constexpr int kLogoMaxSide = 4096;

// The largest logo file read: the rows of the largest picture at 4 bytes a
// pixel, and 1 MiB for headers, palette and what else a writer adds.
inline constexpr size_t kLogoMaxFileSize =
    size_t{kLogoMaxSide} * kLogoMaxSide * 4 + (size_t{1} << 20);

// Whether a Windows bitmap file is one FLTK's BMP reader reads within its
// bytes and within kLogoMaxSide: a file header, a core (12-byte) or info
// (40 bytes or more) header; a width and height of 1 to kLogoMaxSide (rows
// from the bottom or the top); 1, 4, 8, 16, 24 or 32 bits a pixel; a
// palette of at most 256 colours inside the file, and the pixels after it
// and inside the file; and every byte the reader takes for the pixels in
// the file: uncompressed (BI_RGB, BI_BITFIELDS) all rows, run-length
// encoded (BI_RLE8 with 8 bits, BI_RLE4 with 4) the codes as that reader
// walks them (LogoFileCheck.cpp says how it reads them).
bool BitmapFitsReader(ByteView file);

// Whether a PNG file starts with its signature and an IHDR chunk whose
// width and height are 1 to kLogoMaxSide. The rest is libpng's to check.
bool PngFitsReader(ByteView file);

}  // namespace zr::setup
