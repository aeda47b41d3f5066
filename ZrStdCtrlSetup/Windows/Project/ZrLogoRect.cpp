/*
 * Places a w x h picture inside its area and clips it to that area. A picture that fits sits at
 * the top, centred across, either at its own size or scaled to the area's width. A larger picture
 * is shrunk with its aspect ratio kept.
 */
#include "ZrStdCtrlSetup/Windows/Project/ZrLogoRect.h"

#include <algorithm>

namespace zr::setup {

ZrRect LogoRect(const ZrRect& area, int w, int h, bool stretch) {
    // Any empty size gives an empty rectangle at the area's corner, so nothing is drawn.
    if (w <= 0 || h <= 0 || area.w <= 0 || area.h <= 0) return {area.x, area.y, 0, 0};
    const int W = area.w, H = area.h;
    ZrRect r;
    if (w <= W && h <= H) {
        const double f = stretch ? static_cast<double>(W) / w : 1.0;
        r.w = static_cast<int>(w * f);
        r.h = static_cast<int>(h * f);
        r.x = area.x + (W - r.w) / 2;
        r.y = area.y;
        return r;
    }
    const double g = static_cast<double>(w) / h;
    // In a 480 x 105 area, a 960 x 105 picture has g 9.14, which is above 4.57, so it becomes 480
    // x 52 at the top. A taller picture fills the height and is centred across.
    if (g > static_cast<double>(W) / H) {
        r = {area.x, area.y, W, static_cast<int>(W / g)};
    } else {
        r.w = static_cast<int>(g * H);
        r.h = H;
        r.y = area.y;
        r.x = area.x + static_cast<int>((W - g * H) / 2);
    }
    return r;
}

ZrRect ClipToArea(const ZrRect& r, const ZrRect& area) {
    const int x0 = std::max(r.x, area.x), y0 = std::max(r.y, area.y);
    const int x1 = std::min(r.x + r.w, area.x + area.w), y1 = std::min(r.y + r.h, area.y + area.h);
    if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace zr::setup
