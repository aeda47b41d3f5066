#include "ZrStdCtrlSetup/Windows/Project/LogoPainter.h"

#include <FL/Fl_BMP_Image.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/fl_draw.H>

#include <cstdlib>

#include "base/AsciiCase.h"
#include "base/ByteReader.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/module/Module.h"

namespace zr::setup {

namespace {

// Whether a bitmap file holds its headers whole, a picture of some size in a
// form FLTK's BMP reader knows, and, uncompressed, all of its rows. FLTK's
// reader trusts the headers: one cut short gives it sizes read past the end
// of the file, which it makes room for.
bool BitmapFits(const std::string& path) {
    std::string bytes;
    int err = 0;
    if (!platform::ReadWholeFile(path, &bytes, &err)) return false;
    ByteReader r{ByteView(bytes)};
    ByteView magic;
    uint32_t fileSize = 0, reserved = 0, pixelsAt = 0, headerSize = 0, compression = 0;
    int64_t width = 0, height = 0;
    uint16_t planes = 0, bits = 0;
    if (!r.ReadBytes(2, &magic) || magic.AsString() != "BM" || !r.ReadU32Le(&fileSize) ||
        !r.ReadU32Le(&reserved) || !r.ReadU32Le(&pixelsAt) || !r.ReadU32Le(&headerSize)) {
        return false;
    }
    constexpr uint32_t kCoreHeaderSize = 12, kInfoHeaderSize = 40;
    if (headerSize == kCoreHeaderSize) {
        uint16_t w = 0, h = 0;
        if (!r.ReadU16Le(&w) || !r.ReadU16Le(&h) || !r.ReadU16Le(&planes) || !r.ReadU16Le(&bits)) {
            return false;
        }
        width = w;
        height = h;
    } else {
        uint32_t w = 0, h = 0;
        ByteView rest;
        if (headerSize < kInfoHeaderSize || !r.ReadU32Le(&w) || !r.ReadU32Le(&h) ||
            !r.ReadU16Le(&planes) || !r.ReadU16Le(&bits) || !r.ReadU32Le(&compression) ||
            !r.ReadBytes(headerSize - 20, &rest)) {
            return false;
        }
        width = static_cast<int32_t>(w);
        height = std::abs(static_cast<int64_t>(static_cast<int32_t>(h)));  // rows from the top
    }
    if (width <= 0 || height <= 0 || planes != 1 || pixelsAt > bytes.size()) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return false;
    }
    constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;
    if (compression == kRle8 || compression == kRle4) return pixelsAt < bytes.size();
    if (compression != kRgb && compression != kBitFields) return false;
    const uint64_t rowSize = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    const uint64_t room = bytes.size() - pixelsAt;
    return rowSize <= room && static_cast<uint64_t>(height) <= room / rowSize;
}

bool Loaded(Fl_RGB_Image& picture) {
    return picture.fail() == 0 && picture.w() > 0 && picture.h() > 0;
}

// The picture in its place; nothing where it would fall outside area.
void Place(CLogoCanvas& dc, const ZrRect& area, Fl_RGB_Image& picture, bool stretch) {
    const ZrRect target = LogoRect(area, picture.w(), picture.h(), stretch);
    const ZrRect clip = ClipToArea(target, area);
    if (clip.w > 0 && clip.h > 0) dc.DrawPicture(picture, target, clip);
}

}  // namespace

void CFlLogoCanvas::DrawPicture(Fl_RGB_Image& picture, const ZrRect& target, const ZrRect& clip) {
    // Scaled smoothly, as a bitmap stretched in halftone mode is.
    const Fl_RGB_Scaling was = Fl_Image::RGB_scaling();
    Fl_Image::RGB_scaling(FL_RGB_SCALING_BILINEAR);
    std::unique_ptr<Fl_Image> scaled(picture.copy(target.w, target.h));
    Fl_Image::RGB_scaling(was);
    fl_push_clip(clip.x, clip.y, clip.w, clip.h);
    scaled->draw(target.x, target.y);
    fl_pop_clip();
}

CLogoPainter::CLogoPainter() {
    const std::string program = platform::ExecutablePath();
    resFolder = program.substr(0, program.rfind('/') + 1) + "Res";
}

CLogoPainter::~CLogoPainter() = default;

bool CLogoPainter::Draw(CLogoCanvas& dc, const ZrRect& area, const std::string& path,
                        bool stretch) {
    if (EndsWithNoCase(path, "PNG")) return DrawPng(dc, area, path, stretch);
    return DrawBitmap(dc, area, path, stretch);
}

bool CLogoPainter::DrawBitmap(CLogoCanvas& dc, const ZrRect& area, const std::string& path,
                              bool stretch) {
    if (!BitmapFits(path)) return false;
    Fl_BMP_Image picture(path.c_str());
    if (!Loaded(picture)) return false;
    Place(dc, area, picture, stretch);
    return true;
}

bool CLogoPainter::DrawPng(CLogoCanvas& dc, const ZrRect& area, const std::string& path,
                           bool stretch) {
    Fl_PNG_Image picture(path.c_str());
    if (!Loaded(picture)) return false;
    Place(dc, area, picture, stretch);
    return true;
}

}  // namespace zr::setup
