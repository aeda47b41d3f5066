// The logo painter through its calls, with the pictures of
// tests/fixtures/logo (make-logo-fixtures.sh): where each picture lands for
// the fit rules' cases, which reader a path's ending picks, what a missing
// or unreadable file draws (nothing), the program's Res folder; and the icon
// loader over icon files of every depth, against ImageMagick's reading of
// the same files.
#include <FL/Fl_Image.H>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ZrStdCtrlSetup/Windows/Project/LogoPainter.h"
#include "tests/support/TestSupport.h"

namespace zr::setup {
namespace {

using Rgb = std::vector<int>;
const Rgb kGold{212, 160, 23}, kNavy{30, 58, 95};

std::string Logo(const std::string& name) {
    return test::FixturePath("logo/" + name);
}

// The colour of the picture's pixel (x, y).
Rgb PixelOf(Fl_RGB_Image& picture, int x, int y) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(picture.data()[0]);
    const int line = picture.ld() != 0 ? picture.ld() : picture.w() * picture.d();
    const uint8_t* p = bytes + y * line + x * picture.d();
    return {p[0], p[1], p[2]};
}

struct Drawn {
    int w = 0, h = 0;
    ZrRect target, clip;
    Rgb top, bottom;  // the first pixel of the picture's top and bottom rows
};

class RecordingCanvas : public CLogoCanvas {
public:
    void DrawPicture(Fl_RGB_Image& picture, const ZrRect& target, const ZrRect& clip) override {
        calls.push_back({picture.w(), picture.h(), target, clip, PixelOf(picture, 0, 0),
                         PixelOf(picture, 0, picture.h() - 1)});
    }
    std::vector<Drawn> calls;
};

TEST(LogoPainter, PlacesEachPictureByTheFitRules) {
    const ZrRect logoArea{10, 20, 320, 70};
    struct Case {
        const char* picture;
        ZrRect area;
        bool stretch;
        ZrRect target, clip;
    } const cases[] = {
        // Doubled to the area.
        {"w160x35", logoArea, true, {10, 20, 320, 70}, {10, 20, 320, 70}},
        // The width filled, the height following.
        {"w100x10", logoArea, true, {10, 20, 320, 32}, {10, 20, 320, 32}},
        // Kept, centred.
        {"w100x10", logoArea, false, {120, 20, 100, 10}, {120, 20, 100, 10}},
        // Wider than the area: shrunk to its width.
        {"w640x70", logoArea, true, {10, 20, 320, 35}, {10, 20, 320, 35}},
        // Taller: shrunk to its height, centred.
        {"w100x140", logoArea, true, {145, 20, 50, 70}, {145, 20, 50, 70}},
        // Stretched past a lower area's foot: painted only inside it.
        {"w100x10", {10, 20, 320, 20}, true, {10, 20, 320, 32}, {10, 20, 320, 20}},
    };
    for (const char* ending : {".bmp", ".png"}) {
        for (const Case& c : cases) {
            const std::string name = c.picture + std::string(ending);
            SCOPED_TRACE(name + (c.stretch ? " stretched" : " kept"));
            CLogoPainter painter;
            RecordingCanvas dc;
            ASSERT_TRUE(painter.Draw(dc, c.area, Logo(name), c.stretch));
            ASSERT_EQ(dc.calls.size(), 1u);
            const Drawn& d = dc.calls[0];
            EXPECT_EQ(std::to_string(d.w) + "x" + std::to_string(d.h),
                      name.substr(1, name.size() - 5));
            EXPECT_EQ(d.target, c.target);
            EXPECT_EQ(d.clip, c.clip);
            EXPECT_EQ(d.top, kGold);  // read from the top row down
            EXPECT_EQ(d.bottom, kNavy);
        }
    }
}

// The ending picks the reader: a picture in the other format behind an
// ending fails, so the path taken shows.
TEST(LogoPainter, ThePathsEndingPicksTheReader) {
    test::TempDir dir;
    const std::vector<uint8_t> png = test::ReadFileBytes(Logo("w100x10.png"));
    const std::vector<uint8_t> bmp = test::ReadFileBytes(Logo("w100x10.bmp"));
    struct Case {
        const char* name;
        const std::vector<uint8_t>* content;
        bool drawn;
    } const cases[] = {
        {"logo.png", &png, true},     {"logo.PNG", &png, true},  {"logo.pNg", &png, true},
        {"logopng", &png, true},      {"logo.png", &bmp, false}, {"logo.PNG", &bmp, false},
        {"logo.bmp", &png, false},    {"logo", &png, false},     {"logo.png.bak", &png, false},
        {"logo.bmp", &bmp, true},     {"logo", &bmp, true},      {"logo.jpg", &bmp, true},
        {"logo.png.bak", &bmp, true},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Join(c.name);
        test::WriteFile(path, *c.content);
        CLogoPainter painter;
        RecordingCanvas dc;
        EXPECT_EQ(painter.Draw(dc, {0, 0, 320, 70}, path, true), c.drawn)
            << c.name << (c.content == &png ? " holding a PNG" : " holding a bitmap");
        EXPECT_EQ(dc.calls.size(), c.drawn ? 1u : 0u) << c.name;
        std::filesystem::remove(path);
    }
}

TEST(LogoPainter, AMissingOrUnreadableFileDrawsNothing) {
    test::TempDir dir;
    const std::vector<uint8_t> png = test::ReadFileBytes(Logo("w160x35.png"));
    const std::vector<uint8_t> bmp = test::ReadFileBytes(Logo("w160x35.bmp"));
    test::WriteFile(dir.Join("empty.bmp"), std::string());
    test::WriteFile(dir.Join("empty.png"), std::string());
    test::WriteFile(dir.Join("cut.png"), std::vector<uint8_t>(png.begin(), png.begin() + 40));
    // Cut inside its headers, and inside its rows.
    test::WriteFile(dir.Join("cut.bmp"), std::vector<uint8_t>(bmp.begin(), bmp.begin() + 20));
    test::WriteFile(dir.Join("cut-rows.bmp"), std::vector<uint8_t>(bmp.begin(), bmp.end() - 1));
    test::WriteFile(dir.Join("text.bmp"), std::string("BM is not enough"));
    std::filesystem::create_directory(dir.Join("folder.png"));
    std::filesystem::create_directory(dir.Join("folder.bmp"));
    for (const char* name : {"missing.bmp", "missing.png", "empty.bmp", "empty.png", "cut.png",
                             "cut.bmp", "cut-rows.bmp", "text.bmp", "folder.png", "folder.bmp"}) {
        CLogoPainter painter;
        RecordingCanvas dc;
        EXPECT_FALSE(painter.Draw(dc, {0, 0, 320, 70}, dir.Join(name), true)) << name;
        EXPECT_TRUE(dc.calls.empty()) << name;
    }
}

TEST(LogoPainter, ResFolderIsBesideTheProgram) {
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(CLogoPainter().resFolder, (program.parent_path() / "Res").string());
}

// The icon loader takes the picture nearest 32 x 32 (the deeper among
// equals) and reads it as ImageMagick does: colours, palette, bit order,
// rows from the bottom, the mask's transparent pixels, a PNG inside.
TEST(LogoPainter, LoadsIconsOfEveryDepth) {
    for (const char* name :
         {"im-multi", "bits1", "bits4", "bits8", "bits24", "bits32-noalpha", "png", "depths"}) {
        SCOPED_TRACE(name);
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(test::ReadFileText(Logo(std::string(name) + ".size")).c_str(),
                              "%d %d", &w, &h),
                  2);
        const std::vector<uint8_t> want = test::ReadFileBytes(Logo(std::string(name) + ".rgba"));
        const std::unique_ptr<Fl_RGB_Image> icon =
            CLogoPainter().LoadIcon(Logo(std::string(name) + ".ico"));
        ASSERT_NE(icon, nullptr);
        ASSERT_EQ(icon->w(), w);
        ASSERT_EQ(icon->h(), h);
        ASSERT_EQ(icon->d(), 4);
        const auto* got = reinterpret_cast<const uint8_t*>(icon->data()[0]);
        ASSERT_EQ(want.size(), static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < want.size(); i += 4) {
            const int x = static_cast<int>(i / 4) % w, y = static_cast<int>(i / 4) / w;
            // A transparent pixel's colour is nobody's to see.
            if (want[i + 3] == 0 && got[i + 3] == 0) continue;
            ASSERT_EQ(Rgb(got + i, got + i + 4), Rgb(want.begin() + i, want.begin() + i + 4))
                << "pixel " << x << "," << y;
        }
    }
    EXPECT_EQ(CLogoPainter().LoadIcon(Logo("missing.ico")), nullptr);
    EXPECT_EQ(CLogoPainter().LoadIcon(Logo("w100x10.bmp")), nullptr);
}

}  // namespace
}  // namespace zr::setup
