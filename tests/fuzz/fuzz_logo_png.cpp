// The logo painter's PNG path: the header check of LogoFileCheck.h, then,
// for a file it passes, FLTK 1.3's PNG reader (libpng) on the same bytes, as
// the dialog draws its logo. A picture drawn is never larger than the
// logo's largest side.
#include <FL/Fl.H>

#include "ZrStdCtrlSetup/Windows/Project/LogoFileCheck.h"
#include "ZrStdCtrlSetup/Windows/Project/LogoPainter.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/LogoFuzzCanvas.h"

// FLTK 1.3's PNG reader leaks its table of row pointers when libpng gives
// up on a file partway (its error path jumps over the delete): a few bytes
// a refused picture, FLTK's own and no fault of the file's checks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:Fl_PNG_Image::load_png_\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fl::warning = zr::fuzz::QuietFltk;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = zr::fuzz::InputFile(data, size);
    const bool fits = zr::setup::PngFitsReader(zr::ByteView(data, size));
    zr::setup::CLogoPainter painter;
    zr::fuzz::LogoSizeCanvas dc;
    const int side = zr::setup::kLogoMaxSide;
    const bool drawn = painter.DrawPng(dc, {0, 0, side, side}, path, false);
    FUZZ_CHECK(!drawn || fits);
    FUZZ_CHECK(dc.drawn == (drawn ? 1 : 0));
    return 0;
}
