/*
 * Checks how Windows paths become host paths under the system root. A drive letter becomes a
 * drive_<letter> folder, and separators, repeated slashes, dots and .. are normalised and kept
 * inside the drive. Existing folders are matched without regard to case, and System32 is
 * redirected on a 64-bit architecture. MapWindowsPath and CheckWindowsPath refuse other forms with
 * a reason, and links are refused where the walk meets them. UnmapPath, TempPath and the
 * environment lookup of SystemRoot are checked last, and RedirectionScope undoes the redirection
 * and architecture changes a test makes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/osinfo/OsInfo.h"
#include "platform/sysroot/SysRoot.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using zr::platform::MapRootPath;
using zr::test::TestRoot;

// Restores the thread's redirection and the architecture after a test.
struct RedirectionScope {
    // saved is read when the scope is made, before the test changes redirection; the destructor
    // also runs when an ASSERT ends the test early.
    bool saved = zr::platform::FsRedirection();
    ~RedirectionScope() {
        zr::platform::SetFsRedirection(saved);
        zr::platform::SetNativeArchitectureForTesting(std::nullopt);
    }
};

// A refused path shows as "<refused>", so each row compares a single string.
std::string Mapped(const std::string& path) {
    std::string out;
    return MapRootPath(path, &out) ? out : "<refused>";
}

TEST(SysRoot, MapsWindowsPathsIntoTheRoot) {
    const std::string c = TestRoot() + "/drive_c";
    // The rows trace the rules. A lowercase drive and forward slashes work, and doubled separators
    // and "." parts collapse. "C:" and "C:\" both give the drive folder. .. never climbs above the
    // drive, so C:\..\..\etc\passwd lands at drive_c/etc/passwd.
    const struct {
        const char* path;
        std::string expect;
    } cases[] = {
        {"C:\\a\\b.txt", c + "/a/b.txt"},
        {"c:/a/b.txt", c + "/a/b.txt"},
        {"C:\\a\\\\b\\.\\c", c + "/a/b/c"},
        {"C:\\", c},
        {"C:", c},
        {"C:\\a.\\b  ", c + "/a/b"},  // Windows drops trailing dots and blanks
        {"C:\\..\\..\\etc\\passwd", c + "/etc/passwd"},
        {"C:\\a\\..\\..\\..\\b", c + "/b"},
        {"D:\\x", TestRoot() + "/drive_d/x"},
        {"\\\\server\\share\\x", "<refused>"},
        {"\\\\?\\C:\\x", "<refused>"},
        {"C:\\a:stream", "<refused>"},
        {"C:\\a*b", "<refused>"},
        {"C:\\a\\b?", "<refused>"},
        {"C:relative", "<refused>"},
        // Nothing but a Windows path is mapped: a path of the host is not
        // passed through.
        {"/tmp/x\\y", "<refused>"},
        {"rel\\x", "<refused>"},
        {"\\x", "<refused>"},
    };
    for (const auto& k : cases) EXPECT_EQ(Mapped(k.path), k.expect) << k.path;
    // Refused with the rule's own reason.
    std::string out, why;
    EXPECT_FALSE(MapRootPath("/etc/passwd", &out, &why));
    EXPECT_EQ(out, "");
    EXPECT_NE(why.find("is a path of this host"), std::string::npos) << why;
    // Mapping creates the drive_c folder, but mapping D:\x does not create drive_d.
    EXPECT_TRUE(fs::is_directory(c)) << "drive C is made on first use";
    EXPECT_FALSE(fs::exists(TestRoot() + "/drive_d")) << "other drives are not";
}

// New components keep the spelling given, so New and Sub stay as typed under the matched Program
// Files/Vendor.
TEST(SysRoot, MatchesExistingComponentsWithoutCase) {
    const std::string c = TestRoot() + "/drive_c";
    fs::create_directories(c + "/Program Files/Vendor");
    EXPECT_EQ(Mapped("C:\\PROGRAM FILES\\vendor\\New\\Sub"), c + "/Program Files/Vendor/New/Sub");
    // An exact spelling wins over another one that differs only in case.
    fs::create_directories(c + "/Program Files/vendor");
    // VENDOR matches neither spelling exactly, and the expected result is Vendor.
    EXPECT_EQ(Mapped("C:\\program files\\vendor"), c + "/Program Files/vendor");
    EXPECT_EQ(Mapped("C:\\program files\\VENDOR"), c + "/Program Files/Vendor");
}

// With amd64 and redirection on, System32 on drive C becomes SysWOW64, except under drivers\etc
// and spool, and Sysnative becomes System32. With redirection off nothing is rewritten, and
// system32 keeps its lower case because no such folder exists.
TEST(SysRoot, RedirectsSystem32OnA64BitSystem) {
    RedirectionScope scope;
    const std::string win = TestRoot() + "/drive_c/Windows/";
    fs::create_directories(win);
    zr::platform::SetNativeArchitectureForTesting(zr::platform::kArchAmd64);
    zr::platform::SetFsRedirection(true);
    const struct {
        const char* path;
        std::string on;
        std::string off;
    } cases[] = {
        {"C:\\Windows\\System32\\x.dll", win + "SysWOW64/x.dll", win + "System32/x.dll"},
        {"C:\\windows\\system32", win + "SysWOW64", win + "system32"},
        {"C:\\Windows\\System32\\drivers\\etc\\hosts", win + "System32/drivers/etc/hosts",
         win + "System32/drivers/etc/hosts"},
        {"C:\\Windows\\System32\\spool\\x", win + "System32/spool/x", win + "System32/spool/x"},
        {"C:\\Windows\\Sysnative\\x.dll", win + "System32/x.dll", win + "Sysnative/x.dll"},
        {"D:\\Windows\\System32", TestRoot() + "/drive_d/Windows/System32",
         TestRoot() + "/drive_d/Windows/System32"},
    };
    // Drive D is never redirected.
    for (const auto& k : cases) EXPECT_EQ(Mapped(k.path), k.on) << k.path;
    EXPECT_TRUE(zr::platform::SetFsRedirection(false));
    for (const auto& k : cases) EXPECT_EQ(Mapped(k.path), k.off) << k.path;
    // A 32-bit system has nothing to redirect.
    zr::platform::SetFsRedirection(true);
    // On an Intel architecture, System32 stays System32 even with redirection on.
    zr::platform::SetNativeArchitectureForTesting(zr::platform::kArchIntel);
    EXPECT_EQ(Mapped("C:\\Windows\\System32\\x.dll"), win + "System32/x.dll");
}

// The rule for the paths a setup script names: a Windows path, which lands
// inside the root; any other form refused by its text, with why, and a link
// refused where the way meets it.
TEST(SysRoot, ScriptPathsAreWindowsPathsInsideTheRoot) {
    // The rows give 0 for a mapped path, 123 for a form refused by its text and 5 for a symbolic
    // link met on the way. %SystemRoot% and %systemdrive% expand regardless of case, while an
    // unknown or unclosed variable is refused.
    const std::string c = TestRoot() + "/drive_c";
    const zr::test::TempDir outside;
    fs::create_directories(c + "/Real");
    fs::create_directory_symlink(outside.path(), c + "/Link");
    // Links to a folder and to a file, both pointing outside the root.
    fs::create_symlink(outside.Join("f"), c + "/FileLink");
    const struct {
        const char* path;
        uint32_t rc;
        std::string hostOrWhy;  // the host path when taken, else a part of why
    } cases[] = {
        {"C:\\Real\\a.txt", 0, c + "/Real/a.txt"},
        {"c:/real/..\\..\\..\\a.txt", 0, c + "/a.txt"},
        {"C:", 0, c},
        {"%SystemRoot%\\x.dll", 0, c + "/Windows/x.dll"},
        {"%systemdrive%\\Real", 0, c + "/Real"},
        {"/etc/passwd", 123, "is a path of this host"},
        {"\\\\?\\C:\\x", 123, "long-path form"},
        {"\\\\.\\C:", 123, "device"},
        {"\\\\server\\share\\x", 123, "network (UNC)"},
        {"\\x", 123, "names no drive"},
        {"a\\b", 123, "names no drive"},
        {"", 123, "names no drive"},
        {"C:a", 123, "relative to a drive's current folder"},
        {"%NOPE%\\x", 123, "names %NOPE%, which is no variable"},
        {"%SystemRoot", 123, "names %SystemRoot, which is no variable"},
        {"C:\\a|b", 123, "\"a|b\", which Windows does not allow"},
        {"C:\\Link\\a.txt", 5, c + "/Link is a symbolic link"},
        {"C:\\Link", 5, c + "/Link is a symbolic link"},
        {"C:\\FileLink", 5, c + "/FileLink is a symbolic link"},
    };
    // On refusal host must stay empty. CheckWindowsPath sees only the text, so the link rows pass
    // it with 0, and only MapWindowsPath, which walks the folders, refuses them.
    for (const auto& k : cases) {
        std::string host, why;
        EXPECT_EQ(zr::platform::MapWindowsPath(k.path, &host, &why), k.rc) << k.path << ": " << why;
        if (k.rc == 0) {
            EXPECT_EQ(host, k.hostOrWhy) << k.path;
        } else {
            EXPECT_NE(why.find(k.hostOrWhy), std::string::npos) << k.path << ": " << why;
            EXPECT_EQ(host, "") << k.path;
        }
        // The form alone: what the text decides.
        EXPECT_EQ(zr::platform::CheckWindowsPath(k.path, &why), k.rc == 123 ? 123u : 0u) << k.path;
    }
    // MapRootPath takes the machine's variables too; an unknown one is refused.
    EXPECT_EQ(Mapped("%WINDIR%\\a"), c + "/Windows/a");
    EXPECT_EQ(Mapped("%NOPE%\\a"), "<refused>");
    fs::remove(c + "/Link");
    fs::remove(c + "/FileLink");
}

// Windows allows no control character (1 to 31) in a name: a path holding
// one is refused by the rule, wherever the name stands, before it is mapped.
TEST(SysRoot, ANameWithAControlCharacterIsRefused) {
    // Each of the 31 characters is tried in the last name and in a middle one, and must be refused
    // by all three calls.
    for (char c = 1; c < 0x20; ++c) {
        const std::string name = std::string("a") + c + "b";
        for (const std::string& path : {"C:\\" + name, "C:\\dir\\" + name + "\\x.txt"}) {
            SCOPED_TRACE(::testing::PrintToString(path));
            std::string why, host;
            EXPECT_EQ(zr::platform::CheckWindowsPath(path, &why), 123u);
            EXPECT_NE(why.find("which Windows does not allow"), std::string::npos) << why;
            EXPECT_EQ(zr::platform::MapWindowsPath(path, &host, &why), 123u);
            EXPECT_EQ(host, "");
            EXPECT_EQ(Mapped(path), "<refused>");
        }
    }
}

// Only paths under a drive_<letter> folder of the root are turned back, and the drive folder
// itself gives "C:\" with its backslash. drive_cc is not such a folder, so it comes back
// unchanged, as does /usr/bin.
TEST(SysRoot, UnmapsRootPathsOnly) {
    EXPECT_EQ(zr::platform::UnmapPath(TestRoot() + "/drive_c/a/b"), "C:\\a\\b");
    EXPECT_EQ(zr::platform::UnmapPath(TestRoot() + "/drive_c"), "C:\\");
    EXPECT_EQ(zr::platform::UnmapPath(TestRoot() + "/drive_cc/a"), TestRoot() + "/drive_cc/a");
    EXPECT_EQ(zr::platform::UnmapPath("/usr/bin"), "/usr/bin");
}

// TempPath gives a Windows path on drive C ending in a backslash, and the folder it maps to
// exists.
TEST(SysRoot, TempPathIsAWindowsFolderThatExists) {
    const std::string temp = zr::platform::TempPath();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.substr(0, 3), "C:\\");
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_TRUE(fs::is_directory(Mapped(temp)));
}

// The precedence is ZR_SYSROOT with its trailing slash dropped, then XDG_DATA_HOME plus
// "/zr-sysroot", then HOME plus "/.local/share/zr-sysroot".
TEST(SysRoot, RootComesFromTheEnvironment) {
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = xdg != nullptr ? xdg : "";
    setenv("ZR_SYSROOT", "/x/root/", 1);
    EXPECT_EQ(zr::platform::SystemRoot(), "/x/root");
    unsetenv("ZR_SYSROOT");
    setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(zr::platform::SystemRoot(), "/x/data/zr-sysroot");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/x/home", 1);
    EXPECT_EQ(zr::platform::SystemRoot(), "/x/home/.local/share/zr-sysroot");
    // ZR_SYSROOT is pointed back at TestRoot. XDG_DATA_HOME, unset above, is set again only if it
    // was set before.
    setenv("ZR_SYSROOT", TestRoot().c_str(), 1);
    setenv("HOME", savedHome.c_str(), 1);
    if (xdg != nullptr) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
}

}  // namespace
