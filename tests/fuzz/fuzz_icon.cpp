// The icon reader: a Windows icon file's directory and the picture it takes
// (a bitmap of 1 to 32 colour bits with its mask, or a PNG through libpng).
#include "ZrStdCtrlSetup/Windows/Project/extras/IconFile.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zr::setup::IconPicture picture;
    if (!zr::setup::ReadIconFile(zr::ByteView(data, size), &picture)) return 0;
    FUZZ_CHECK(picture.w > 0 && picture.w <= zr::setup::kIconMaxSide);
    FUZZ_CHECK(picture.h > 0 && picture.h <= zr::setup::kIconMaxSide);
    FUZZ_CHECK(picture.rgba.size() == static_cast<size_t>(picture.w) * picture.h * 4);
    return 0;
}
