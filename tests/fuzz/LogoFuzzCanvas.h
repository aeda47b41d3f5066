// What the logo targets draw on: a canvas that checks the size of every
// picture the painter hands it and counts them, and FLTK's warnings kept
// quiet (its word on a file it refuses).
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Image.H>

#include "ZrStdCtrlSetup/Windows/Project/LogoFileCheck.h"
#include "ZrStdCtrlSetup/Windows/Project/LogoPainter.h"
#include "tests/fuzz/FuzzCheck.h"

namespace zr::fuzz {

// A picture drawn is never larger than the logo's largest side.
class LogoSizeCanvas : public zr::setup::CLogoCanvas {
public:
    void DrawPicture(Fl_RGB_Image& picture, const zr::setup::ZrRect&,
                     const zr::setup::ZrRect&) override {
        FUZZ_CHECK(picture.w() >= 1 && picture.w() <= zr::setup::kLogoMaxSide);
        FUZZ_CHECK(picture.h() >= 1 && picture.h() <= zr::setup::kLogoMaxSide);
        ++drawn;
    }
    int drawn = 0;
};

inline void QuietFltk(const char*, ...) {}

}  // namespace zr::fuzz
