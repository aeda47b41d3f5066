/*
 * Tests the CreateShortcut action, the ZrGetShortcutPath, ZrCreateShortcutW and
 * ZrCreateShortcutExW calls, and platform::SaveShellLink. Each created .lnk file is read back with
 * the external lnkinfo tool, and LnkInfo turns that tool's report into a name-to-value map. Link
 * and target paths are given as Windows paths, and Host maps them to where the files really sit on
 * the host. Special-folder paths are taken from SpecialFolderPath, so the expectations follow the
 * fixture root's layout.
 */
#include <filesystem>
#include <map>
#include <string>

#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionCreateShortcut.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_Shortcut.h"
#include "ZrError.h"
#include "platform/shelllink/ShellLink.h"
#include "platform/sysroot/SpecialFolders.h"
#include "platform/text/TextCodec.h"
#include "tests/Modules/ZrSetupAPI/actions2/ActionsFixture.h"

namespace zr::test {
namespace {

using namespace zr::setup;

// lnkinfo's report of a link: "Name<tabs>: value" lines.
std::map<std::string, std::string> LnkInfo(const std::string& hostPath) {
    // A non-zero exit fails the test, but whatever output there is still gets parsed.
    const CommandResult r = Run({"/usr/bin/lnkinfo", hostPath});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(start, end - start);
        // Splits at the first ": ", so values holding "C:\..." keep their colon. Lines without ":
        // " are ignored, and a repeated name keeps its last value.
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            // Names are padded with tabs and spaces to align the report, so the padding is trimmed
            // from both ends.
            std::string name = line.substr(0, colon);
            while (!name.empty() && (name.back() == '\t' || name.back() == ' ')) name.pop_back();
            while (!name.empty() && (name.front() == '\t' || name.front() == ' ')) name.erase(0, 1);
            fields[name] = line.substr(colon + 2);
        }
        // Stepping past the final newline, or past the end, ends the loop.
        start = end + 1;
    }
    return fields;
}

class Shortcut : public FreshRoot {};

TEST_F(Shortcut, LinkFileReadsBack) {
    std::string programs;
    ASSERT_EQ(platform::SpecialFolderPath(platform::kCsidlCommonPrograms, &programs), 0u);
    const std::string target = "C:\\Program Files (x86)\\Vendor\\App\\uninst.exe";
    // The target must exist with known content: 1234 bytes, so that "File size" can be checked as
    // "1234 bytes".
    const std::string folder = Host("C:\\Program Files (x86)\\Vendor\\App");
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/uninst.exe", std::string(1234, 'x'));
    // The expected relative path climbs one ".." per folder level of the link below the drive.
    // C:\Users\Public\Desktop\App.lnk sits three levels deep, giving three, and the first case
    // gives six. &quot; in CmdLine is the XML entity and reaches the link as a real quote.
    const struct {
        const char* name;
        std::string element;
        std::string link;  // expected link file (Windows path)
        const char* arguments;
        const char* icon;
        const char* relative;
    } cases[] = {
        {"sub-folder, arguments, target's icon",
         "<CreateShortcut RootPath=\"" + programs +
             "\" SubDirName=\"Vendor App\" Name=\"Uninstall\" "
             "Src=\"" +
             target + "\" CmdLine=\"/UNINSTALL &quot;a b&quot;\" Index=\"1\"/>",
         programs + "\\Vendor App\\Uninstall.lnk", "/UNINSTALL \"a b\"", nullptr,
         "..\\..\\..\\..\\..\\..\\Program Files (x86)\\Vendor\\App\\uninst.exe"},
        {"own icon, no arguments, name with .lnk",
         "<CreateShortcut RootPath=\"C:\\Users\\Public\\Desktop\" Name=\"App.lnk\" Src=\"" +
             target + "\" Icon=\"C:\\Program Files (x86)\\Vendor\\App\\app.ico\"/>",
         "C:\\Users\\Public\\Desktop\\App.lnk", nullptr,
         "C:\\Program Files (x86)\\Vendor\\App\\app.ico",
         "..\\..\\..\\Program Files (x86)\\Vendor\\App\\uninst.exe"},
        {"capital extension kept",
         "<CreateShortcut RootPath=\"C:\\Users\\Public\\Desktop\" Name=\"Tool.LNK\" Src=\"" +
             target + "\"/>",
         "C:\\Users\\Public\\Desktop\\Tool.LNK", nullptr, nullptr, nullptr},
        {"Chinese name and arguments",
         "<CreateShortcut RootPath=\"C:\\Users\\Public\\Desktop\" "
         "Name=\"\xe5\xb7\xa5\xe5\x85\xb7\" "
         "Src=\"" +
             target + "\" CmdLine=\"-n \xe8\xaf\x81\xe4\xb9\xa6\"/>",
         "C:\\Users\\Public\\Desktop\\\xe5\xb7\xa5\xe5\x85\xb7.lnk", "-n \xe8\xaf\x81\xe4\xb9\xa6",
         nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Script s(c.element, "<CreateShortcut><en_us>Link $[path]</en_us></CreateShortcut>");
        CZrActionCreateShortcut action(s.Action());
        ASSERT_EQ(action.Do(nullptr), ZR_OK) << c.name;
        auto info = LnkInfo(Host(c.link));
        // Whichever path created the link, the working directory is the target's folder, and the
        // icon falls back to the target when no Icon is given.
        EXPECT_EQ(info["Local path"], target) << c.name;
        EXPECT_EQ(info["Working directory"], "C:\\Program Files (x86)\\Vendor\\App") << c.name;
        EXPECT_EQ(info["Command line arguments"], c.arguments ? c.arguments : "") << c.name;
        EXPECT_EQ(info["Icon location"], c.icon ? c.icon : target) << c.name;
        EXPECT_EQ(info["File size"], "1234 bytes") << c.name;
        // Cases with nullptr skip the relative-path check.
        if (c.relative != nullptr) {
            EXPECT_EQ(info["Relative path"], c.relative) << c.name;
        }
    }
}

TEST_F(Shortcut, FailuresAreReported) {
    const std::string target = "C:\\Program Files\\App\\app.exe";
    // A folder where the link file should go: the link cannot be saved.
    std::filesystem::create_directories(Host("C:\\Users\\Public\\Desktop") + "/Busy.lnk");
    // Both the UNC root folder and the bare "app.exe" target are refused with 123. Name="" and a
    // missing Src are caught as attribute errors before any path is checked.
    const struct {
        const char* name;
        std::string element;
        uint32_t rc;
    } cases[] = {
        {"link cannot be saved",
         "<CreateShortcut RootPath=\"C:\\Users\\Public\\Desktop\" Name=\"Busy\" Src=\"" + target +
             "\"/>",
         0x80070005u},
        {"folder refused",
         "<CreateShortcut RootPath=\"\\\\server\\share\" Name=\"A\" Src=\"" + target + "\"/>",
         123u},
        // Refused as no Windows path before the link is made.
        {"target is no drive path",
         "<CreateShortcut RootPath=\"C:\\Users\\Public\\Desktop\" Name=\"B\" Src=\"app.exe\"/>",
         123u},
        {"Name empty", "<CreateShortcut RootPath=\"C:\\x\" Name=\"\" Src=\"" + target + "\"/>",
         ZR_ERR_INVALID_PARAM},
        {"Src missing", "<CreateShortcut RootPath=\"C:\\x\" Name=\"A\"/>", ZR_ERR_XML_NO_ATTRIBUTE},
    };
    for (const auto& c : cases) {
        Script s(c.element, "");
        CZrActionCreateShortcut action(s.Action());
        EXPECT_EQ(action.Do(nullptr), c.rc) << c.name;
    }
    // Confirms that the relative target was refused before any link file was written.
    EXPECT_FALSE(std::filesystem::exists(Host("C:\\Users\\Public\\Desktop") + "/B.lnk"));
}

TEST_F(Shortcut, DescriptionAndLinkPath) {
    Script s("<CreateShortcut RootPath=\"C:\\Menu\" Name=\"Tool\" Src=\"C:\\a.exe\"/>",
             "<CreateShortcut><en_us>Link $[path] $[Path]</en_us></CreateShortcut>");
    CZrActionCreateShortcut action(s.Action());
    setup::CZrString text;
    ASSERT_EQ(action.GetDescription(s.Texts(), nullptr, &text), ZR_OK);
    // $[path] joins RootPath, the empty SubDirName and Name with one backslash each, so two
    // backslashes stand between C:\Menu and Tool, and no .lnk is added. $[Path] stays literal
    // because placeholder names compare with case.
    EXPECT_EQ(Utf8(text), "Link C:\\Menu\\\\Tool $[Path]");

    std::string programs;
    ASSERT_EQ(platform::SpecialFolderPath(platform::kCsidlPrograms, &programs), 0u);
    const struct {
        const char16_t* sub;
        const char16_t* name;
        uint32_t rc;
        std::string path;
    } cases[] = {
        {u"Vendor\\", u"Tool", 0, programs + "\\Vendor\\Tool.lnk"},
        {u"", u"Tool.LNK", 0, programs + "\\Tool.LNK"},
        {u"", u"", ZR_ERR_INVALID_PARAM, ""},
    };
    for (const auto& c : cases) {
        char16_t out[kMaxPath] = {};
        EXPECT_EQ(ZrGetShortcutPath(platform::kCsidlPrograms, c.sub, c.name, out), c.rc);
        EXPECT_EQ(platform::Utf16ToUtf8(out), c.path);
    }
    char16_t out[kMaxPath] = {};
    // Folder id 0x7F is not one the path query knows, so it returns 2.
    EXPECT_EQ(ZrGetShortcutPath(0x7F, u"a", u"b", out), 2u) << "an unknown folder";

    // A link made by folder id lands where the path query says.
    ASSERT_EQ(
        ZrCreateShortcutW(platform::kCsidlPrograms, u"Vendor", u"Tool", u"C:\\a.exe", u"", 0, u""),
        0u);
    ASSERT_EQ(ZrGetShortcutPath(platform::kCsidlPrograms, u"Vendor\\", u"Tool", out), 0u);
    EXPECT_EQ(LnkInfo(Host(platform::Utf16ToUtf8(out)))["Local path"], "C:\\a.exe");
    EXPECT_EQ(ZrCreateShortcutW(0x7F, u"", u"Tool", u"C:\\a.exe", u"", 0, u""), 2u);

    // The description, which the stand-in writes when given.
    platform::ShellLinkData link;
    link.target = "C:\\a.exe";
    link.description = "Certificate \xe5\xb7\xa5\xe5\x85\xb7";
    // SaveShellLink does not create folders: with C:\Menu absent it returns 3.
    ASSERT_EQ(platform::SaveShellLink("C:\\Menu\\Described.lnk", link), 3u) << "no folder";
    std::filesystem::create_directories(Host("C:\\Menu"));
    ASSERT_EQ(platform::SaveShellLink("C:\\Menu\\Described.lnk", link), 0u);
    // The non-ASCII UTF-8 description must read back byte for byte.
    EXPECT_EQ(LnkInfo(Host("C:\\Menu\\Described.lnk"))["Description"], link.description);

    // A target the ANSI code page may not hold is read from the UTF-16 path.
    ASSERT_EQ(ZrCreateShortcutExW(u"C:\\Menu", u"", u"Cn", u"C:\\\u8bc1\u4e66\\\u5de5\u5177.exe",
                                  u"", 0, u""),
              0u);
    auto info = LnkInfo(Host("C:\\Menu\\Cn.lnk"));
    EXPECT_EQ(info["Local path"], "C:\\\xe8\xaf\x81\xe4\xb9\xa6\\\xe5\xb7\xa5\xe5\x85\xb7.exe");
    EXPECT_EQ(info["Working directory"], "C:\\\xe8\xaf\x81\xe4\xb9\xa6");
}

}  // namespace
}  // namespace zr::test
