// The logo painter: a picture file drawn into a rectangle by the fit rules
// of ZrLogoRect.h, a PNG through FLTK's PNG reader (libpng), any other file
// as a Windows bitmap through FLTK's BMP reader. Drawing goes to a canvas,
// the device context of the calls: the dialog's window, or a test's record.
#pragma once

#include <memory>
#include <string>

#include "ZrStdCtrlSetup/Windows/Project/ZrLogoRect.h"

class Fl_RGB_Image;

namespace zr::setup {

class CLogoCanvas {
public:
    virtual ~CLogoCanvas() = default;
    // picture scaled (smoothed) to target, painted only inside clip, which
    // lies inside target.
    virtual void DrawPicture(Fl_RGB_Image& picture, const ZrRect& target, const ZrRect& clip) = 0;
};

// FLTK's current drawing surface: a widget's draw(), or an Fl_Image_Surface
// made current.
class CFlLogoCanvas : public CLogoCanvas {
public:
    void DrawPicture(Fl_RGB_Image& picture, const ZrRect& target, const ZrRect& clip) override;
};

class CLogoPainter {
public:
    // resFolder: the program's own folder followed by "Res".
    CLogoPainter();
    virtual ~CLogoPainter();

    // DrawPng when the last three characters of path, upper-cased, are
    // "PNG"; DrawBitmap otherwise. The dialog stretches.
    bool Draw(CLogoCanvas& dc, const ZrRect& area, const std::string& path, bool stretch);
    // The file read as a Windows bitmap (BMP), or as a PNG, and drawn into
    // its place in area, never outside area (where the dialog's other
    // controls are). False, with nothing drawn, for a file that is missing,
    // that LogoFileCheck.h refuses before FLTK reads it (a side larger than
    // kLogoMaxSide, a header or pixels that do not fit the file), or that
    // cannot be read as that kind of picture.
    bool DrawBitmap(CLogoCanvas& dc, const ZrRect& area, const std::string& path, bool stretch);
    bool DrawPng(CLogoCanvas& dc, const ZrRect& area, const std::string& path, bool stretch);

    // The picture of a Windows icon file (.ico) that extras/IconFile.h
    // chooses, as RGBA; null for a file that is missing or is not one.
    // Nothing in the dialog loads an icon: it is built in an extras target
    // (extras/LogoIcon.cpp) that the programs do not link.
    std::unique_ptr<Fl_RGB_Image> LoadIcon(const std::string& path);

    std::string resFolder;  // no drawing path uses it
};

}  // namespace zr::setup
