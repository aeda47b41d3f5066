// The logo painter's icon loader, which nothing in the dialog calls.
#include <FL/Fl_Image.H>

#include <algorithm>
#include <string>

#include "ZrStdCtrlSetup/Windows/Project/LogoPainter.h"
#include "ZrStdCtrlSetup/Windows/Project/extras/IconFile.h"
#include "platform/fileio/ReadWholeFile.h"

namespace zr::setup {

std::unique_ptr<Fl_RGB_Image> CLogoPainter::LoadIcon(const std::string& path) {
    std::string bytes;
    int err = 0;
    if (!platform::ReadWholeFile(path, &bytes, &err)) return nullptr;
    IconPicture picture;
    if (!ReadIconFile(ByteView(bytes), &picture)) return nullptr;
    // The image owns its pixels (alloc_array) and frees them with delete[].
    auto* pixels = new uchar[picture.rgba.size()];
    std::copy(picture.rgba.begin(), picture.rgba.end(), pixels);
    auto image = std::make_unique<Fl_RGB_Image>(pixels, picture.w, picture.h, 4);
    image->alloc_array = 1;
    return image;
}

}  // namespace zr::setup
