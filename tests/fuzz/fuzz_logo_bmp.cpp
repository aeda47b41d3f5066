// The logo painter's bitmap path: the checks of LogoFileCheck.h, then, for a
// file they pass, FLTK 1.3's BMP reader on it, as the dialog draws its logo.
// FLTK's reader is not built with the sanitizers; what shows that it stays
// within the file is this program's getc, which stands in for the C
// library's (FLTK reads the pixels with it) and notes a read past the end.
#include <FL/Fl.H>

#include <cstdio>

#include "ZrStdCtrlSetup/Windows/Project/LogoFileCheck.h"
#include "ZrStdCtrlSetup/Windows/Project/LogoPainter.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/LogoFuzzCanvas.h"

namespace {

bool g_readPastEnd = false;

}  // namespace

extern "C" int getc(FILE* stream) {
    const int c = std::fgetc(stream);
    if (c == EOF) g_readPastEnd = true;
    return c;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fl::warning = zr::fuzz::QuietFltk;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = zr::fuzz::InputFile(data, size);
    const bool fits = zr::setup::BitmapFitsReader(zr::ByteView(data, size));
    g_readPastEnd = false;
    zr::setup::CLogoPainter painter;
    zr::fuzz::LogoSizeCanvas dc;
    const int side = zr::setup::kLogoMaxSide;
    const bool drawn = painter.DrawBitmap(dc, {0, 0, side, side}, path, false);
    FUZZ_CHECK(!drawn || fits);
    FUZZ_CHECK(!g_readPastEnd);
    FUZZ_CHECK(dc.drawn == (drawn ? 1 : 0));
    return 0;
}
