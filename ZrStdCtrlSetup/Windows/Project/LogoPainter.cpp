#include "ZrStdCtrlSetup/Windows/Project/LogoPainter.h"

#include <FL/Fl_BMP_Image.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/fl_draw.H>

#include <string>

#include "ZrStdCtrlSetup/Windows/Project/LogoFileCheck.h"
#include "base/AsciiCase.h"
#include "base/ByteReader.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/module/Module.h"

namespace zr::setup {

namespace {

// The file's bytes, when it holds at most kLogoMaxFileSize of them.
bool ReadLogoFile(const std::string& path, std::string* bytes) {
    int err = 0;
    return platform::ReadWholeFile(path, bytes, &err, kLogoMaxFileSize);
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
    // FLTK 1.3 reads a bitmap from its file only: the file is read again.
    std::string bytes;
    if (!ReadLogoFile(path, &bytes) || !BitmapFitsReader(ByteView(bytes))) return false;
    Fl_BMP_Image picture(path.c_str());
    if (!Loaded(picture)) return false;
    Place(dc, area, picture, stretch);
    return true;
}

bool CLogoPainter::DrawPng(CLogoCanvas& dc, const ZrRect& area, const std::string& path,
                           bool stretch) {
    // The bytes checked are the bytes read.
    std::string bytes;
    if (!ReadLogoFile(path, &bytes) || !PngFitsReader(ByteView(bytes))) return false;
    Fl_PNG_Image picture(path.c_str(), reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()));
    if (!Loaded(picture)) return false;
    Place(dc, area, picture, stretch);
    return true;
}

}  // namespace zr::setup
