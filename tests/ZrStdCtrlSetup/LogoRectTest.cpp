// Placement of the logo inside its area, and the clip that keeps it there.
#include <gtest/gtest.h>

#include "ZrStdCtrlSetup/Windows/Project/ZrLogoRect.h"

namespace zr::setup {
namespace {

TEST(LogoRect, FitRules) {
    const ZrRect area{0, 0, 320, 70};
    struct Case {
        int w, h;
        bool stretch;
        ZrRect want;
    } cases[] = {
        {160, 35, true, {0, 0, 320, 70}},     // doubled to the area
        {100, 10, true, {0, 0, 320, 32}},     // width filled, height follows
        {100, 10, false, {110, 0, 100, 10}},  // kept, centred
        {640, 70, true, {0, 0, 320, 35}},     // wider: shrunk to the width
        {100, 140, true, {135, 0, 50, 70}},   // taller: shrunk to the height, centred
        {100, 50, true, {0, 0, 320, 160}},    // stretched past the area's height
        {0, 10, true, {0, 0, 0, 0}},          // an empty picture draws nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogoRect(area, c.w, c.h, c.stretch), c.want) << c.w << "x" << c.h;
    }
    const ZrRect moved{10, 20, 320, 70};
    EXPECT_EQ(LogoRect(moved, 100, 10, false), (ZrRect{120, 20, 100, 10}));
}

TEST(LogoRect, ClipKeepsAStretchedLogoAboveTheStatusText) {
    const ZrRect area{0, 0, 320, 70};
    const ZrRect r = LogoRect(area, 100, 50, true);
    EXPECT_EQ(ClipToArea(r, area), (ZrRect{0, 0, 320, 70}));
    EXPECT_EQ(ClipToArea({110, 0, 100, 10}, area), (ZrRect{110, 0, 100, 10}));
    EXPECT_EQ(ClipToArea({400, 0, 10, 10}, area).w, 0);
}

}  // namespace
}  // namespace zr::setup
