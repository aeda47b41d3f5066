// The logo painter's PNG path: the header check of LogoFileCheck.h, then,
// for a file it passes, FLTK 1.3's PNG reader (libpng) on the same bytes, as
// the dialog draws its logo. A picture drawn is never larger than the
// logo's largest side.
#include <FL/Fl.H>
#include <FL/Fl_Image.H>

#include "ZrStdCtrlSetup/Windows/Project/LogoFileCheck.h"
#include "ZrStdCtrlSetup/Windows/Project/LogoPainter.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

class SizeCanvas : public zr::setup::CLogoCanvas {
public:
    void DrawPicture(Fl_RGB_Image& picture, const zr::setup::ZrRect&,
                     const zr::setup::ZrRect&) override {
        FUZZ_CHECK(picture.w() >= 1 && picture.w() <= zr::setup::kLogoMaxSide);
        FUZZ_CHECK(picture.h() >= 1 && picture.h() <= zr::setup::kLogoMaxSide);
        ++drawn;
    }
    int drawn = 0;
};

void Quiet(const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fl::warning = Quiet;  // FLTK's word on a file libpng refuses
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = zr::fuzz::InputFile(data, size);
    const bool fits = zr::setup::PngFitsReader(zr::ByteView(data, size));
    zr::setup::CLogoPainter painter;
    SizeCanvas dc;
    const int side = zr::setup::kLogoMaxSide;
    const bool drawn = painter.DrawPng(dc, {0, 0, side, side}, path, false);
    FUZZ_CHECK(!drawn || fits);
    FUZZ_CHECK(dc.drawn == (drawn ? 1 : 0));
    return 0;
}
