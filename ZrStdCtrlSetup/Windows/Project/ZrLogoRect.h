// Where the logo picture goes inside its area: the fit rules of the logo
// painter, and the part of that rectangle that may be painted.
#pragma once

namespace zr::setup {

struct ZrRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ZrRect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// A picture of w x h in area. A picture that fits is scaled to the area's
// width when stretch is set (its height following, even past the area); a
// larger one is shrunk to fit, keeping its aspect ratio.
ZrRect LogoRect(const ZrRect& area, int w, int h, bool stretch);

// The part of r inside area: a stretched picture never paints over the
// controls below the logo area.
ZrRect ClipToArea(const ZrRect& r, const ZrRect& area);

}  // namespace zr::setup
