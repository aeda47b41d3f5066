// Each build's real window under Xvfb: the script's title, the logo, Enter
// on the focused Install button, the finished run's screen, Enter on Finish;
// the version question in the user's language with No as its answer to
// Enter; a broken payload's reason; the exit codes of these ends, and no
// package folder left in Temp after any of them (a stop signal and a
// missing display included).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/RootProcesses.h"
#include "platform/registry/Registry.h"
#include "tests/support/PrivateNamespaces.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long any one step may take: a window to show, an install to run, a
// program to end. Far beyond what a sanitizer build needs on a loaded
// two-core machine; reached only when the step will never come.
constexpr std::chrono::seconds kLimit(180);

// Whether done() holds within the time, asked every 100 ms.
bool Within(std::chrono::seconds limit, const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
}

// Each tool the test runs ends within this time: one that hangs (xdotool
// has been seen waiting forever for a busy server's reply) is ended, and the
// step that asked for it is tried again or fails, instead of the test
// waiting for the whole run's limit.
std::string Bounded(const std::string& cmd) {
    return "timeout -k 5 60 " + cmd;
}

// What a shell command prints, within Bounded's time.
std::string Capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(Bounded(cmd).c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    return out;
}

// A shell command's exit status, within Bounded's time.
int Shell(const std::string& cmd) {
    return std::system(Bounded(cmd).c_str());
}

bool Have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The colour of one pixel of a screenshot as "r,g,b".
std::string Pixel(const std::string& png, int x, int y) {
    return Capture("convert '" + png + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                   std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," +
                   std::to_string(y) + "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," +
                   std::to_string(y) + "}.b)]' info:");
}

// Where text was drawn in a screenshot: the best match of the glyphs as
// ImageMagick draws them in the dialog's font ("x,y"), or empty when
// nothing there looks like them.
std::string FindText(const std::string& png, const std::string& text, const std::string& dir) {
    const std::string glyphs = dir + "/glyphs.png";
    if (Shell("convert -background '#c0c0c0' -fill black -font "
              "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc -pointsize 14 'label:" +
              text + "' -trim +repage '" + glyphs + "'") != 0) {
        return "no glyphs";
    }
    // "<absolute> (<normalised>) @ x,y"; a drawn text matches within about
    // 0.1, other text no closer than 0.25.
    const std::string out =
        Capture("compare -dissimilarity-threshold 1 -metric RMSE -subimage-search '" + png + "' '" +
                glyphs + "' null: 2>&1");
    const size_t open = out.find('('), at = out.find(" @ ");
    if (open == std::string::npos || at == std::string::npos) return {};
    if (std::atof(out.c_str() + open + 1) > 0.18) return {};
    return out.substr(at + 3, out.find_first_of("\n", at) - at - 3);
}

// Runs a program with its standard error kept in errPath.
pid_t SpawnKeepingErrors(const std::vector<std::string>& argv, const std::string& errPath) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 1);
        dup2(err, 2);
        execv(a[0], a.data());
        _exit(127);
    }
    return pid;
}

// Starts Xvfb on a display it picks itself (-displayfd: the first free one,
// taken by its own lock file, so that displays of tests run side by side
// never collide); the display once the server accepts clients, or -1.
// Without -noreset the server starts afresh whenever its last client leaves
// (one xdotool call looking for the window) and drops a client still making
// its connection then: the program under test, which then ends for want of
// a display.
int StartXvfb(pid_t* pid, const std::string& logPath, std::chrono::seconds limit) {
    std::string xvfb;
    if (FILE* p = popen("command -v Xvfb", "r")) {
        char buf[256];
        if (fgets(buf, sizeof buf, p) != nullptr) xvfb = buf;
        pclose(p);
    }
    int ready[2];
    if (xvfb.empty() || pipe(ready) != 0) return -1;
    *pid = fork();
    if (*pid == 0) {
        close(ready[0]);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        dup2(log, 2);
        const std::string path = xvfb.substr(0, xvfb.find('\n'));
        const std::string fd = std::to_string(ready[1]);
        execl(path.c_str(), path.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
              "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{ready[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[16];
        const ssize_t n = read(ready[0], buf, sizeof buf);
        if (n <= 0) break;  // it ended without a display
        text.append(buf, static_cast<size_t>(n));
    }
    close(ready[0]);
    return text.find('\n') == std::string::npos ? -1 : std::atoi(text.c_str());
}

// FLTK writes its preferences to $HOME/.fltk and, run as root, to
// /etc/fltk. The programs' writes stay with the test: HOME is a folder of
// its own, and /etc/fltk, where writable, an empty folder of this
// process's mount namespace (PrivateNamespaces.h).
void KeepPreferencesHere(const fs::path& folder) {
    fs::create_directories(folder / "home");
    setenv("HOME", (folder / "home").c_str(), 1);
    static bool hidden = false;
    std::string why;
    if (!hidden && access("/etc/fltk", W_OK) == 0 && !zr::test::HideFolder("/etc/fltk", &why)) {
        ADD_FAILURE() << why;
    }
    hidden = true;
}

// The exit code of pid once it ends within the time, else -1 (pid is then
// left for the fixture to kill).
int ExitCode(pid_t& pid, std::chrono::seconds limit) {
    int status = 0;
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return -1;
}

// The package folders left anywhere in the root (the user's Temp).
std::vector<std::string> PackageFolders(const fs::path& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().rfind("VexmiraV2Package_", 0) == 0) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

std::string Read(const std::string& path) {
    return Capture("cat '" + path + "'");
}

class DialogWindow : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!Have("Xvfb") || !Have("xdotool") || !Have("import") || !Have("convert")) {
            ZR_SKIP_UNLESS_CI("Xvfb, xdotool or ImageMagick missing");
        }
        // A root of its own for every case: nothing a case leaves running can
        // reach the next one's.
        rootDir_ = std::make_unique<zr::test::TempDir>();
        root_ = rootDir_->path();
        display_ = StartXvfb(&xvfb_, XvfbLog(), kLimit);
        if (display_ < 0) ZR_SKIP_UNLESS_CI("Xvfb cannot run here: " << Read(XvfbLog()));
        setenv("DISPLAY", (":" + std::to_string(display_)).c_str(), 1);
        setenv("ZR_SYSROOT", root_.c_str(), 1);
        KeepPreferencesHere(root_);
        // A setup file carries its own tools.
        unsetenv("ZR_TOOL_DIR");
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    void TearDown() override {
        if (app_ > 0) {
            kill(app_, SIGKILL);
            waitpid(app_, nullptr, 0);
        }
        // The service that the install started ends with the test.
        if (!root_.empty()) {
            for (const auto& p : zr::platform::ProcessesInSystemRoot()) {
                zr::platform::EndRootProcess(p.pid, p.hostExe, 2000, 2000);
            }
        }
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
        rootDir_.reset();
    }
    // Starts the program under test, its standard error kept for the report
    // of a failure.
    pid_t StartApp(const std::vector<std::string>& argv) {
        return SpawnKeepingErrors(argv, AppErrors());
    }
    std::string AppErrors() const { return (root_ / "app-stderr.txt").string(); }
    std::string XvfbLog() const { return (root_ / "xvfb.txt").string(); }

    // The window's id once it is shown; empty after kLimit (a sanitizer
    // build extracting its payload on a busy two-core runner can take tens
    // of seconds to show its first window).
    std::string Window(const std::string& title) {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string id =
                Capture("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null");
            if (!id.empty()) return id.substr(0, id.find('\n'));
            // A program that has ended shows nothing more: say how it ended.
            int status = 0;
            if (app_ > 0 && waitpid(app_, &status, WNOHANG) == app_) {
                app_ = -1;
                const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // Xvfb, once reaped here, is not ended again by TearDown.
                const bool xvfbRuns = waitpid(xvfb_, nullptr, WNOHANG) == 0;
                if (!xvfbRuns) xvfb_ = -1;
                ADD_FAILURE() << "the program ended (" << code << ") before a window named "
                              << title << " was shown; it said: " << Read(AppErrors())
                              << "Xvfb said: " << Read(XvfbLog()) << "Xvfb "
                              << (xvfbRuns ? "runs" : "ended");
                return {};
            }
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }
    // A picture of the window (id) alone; empty when it cannot be taken.
    std::string Screenshot(const std::string& id) {
        const std::string geo = Capture("xdotool getwindowgeometry --shell " + id);
        auto field = [&](const char* name) {
            const size_t at = geo.find(name);
            return at == std::string::npos ? 0 : std::atoi(geo.c_str() + at + std::strlen(name));
        };
        const std::string shot = (root_ / "window.png").string();
        const std::string crop = std::to_string(field("WIDTH=")) + "x" +
                                 std::to_string(field("HEIGHT=")) + "+" +
                                 std::to_string(field("X=")) + "+" + std::to_string(field("Y="));
        if (Shell("import -window root -crop " + crop + " +repage '" + shot + "'") != 0) return {};
        return shot;
    }

    int display_ = 0;
    pid_t xvfb_ = -1, app_ = -1;
    std::unique_ptr<zr::test::TempDir> rootDir_;
    fs::path root_;
};

TEST_P(DialogWindow, InstallsThroughTheWindow) {
    const int build = GetParam();
    // The second build runs in Chinese, its texts drawn in the CJK font.
    setenv("LANG", build == 1 ? "en_US.UTF-8" : "zh_CN.UTF-8", 1);
    app_ = StartApp({build == 1 ? ZR_TEST_DIALOG1 : ZR_TEST_DIALOG2});
    const std::string id = Window("TarvelCertSrv");
    ASSERT_FALSE(id.empty()) << "no window titled with the product";
    EXPECT_NE(Capture("xdotool getwindowname " + id)
                  .find(build == 1 ? "Install TarvelCertSrv" : "安装 TarvelCertSrv"),
              std::string::npos);
    const std::string geo = Capture("xdotool getwindowgeometry --shell " + id);
    const int x = std::atoi(geo.substr(geo.find("X=") + 2).c_str());
    const int y = std::atoi(geo.substr(geo.find("Y=") + 2).c_str());

    // Enter once the window is drawn (its logo is there): the program then
    // reads its events.
    const std::string shot = (root_ / "screen.png").string();
    const auto snap = [&shot] { return Shell("import -window root '" + shot + "'") == 0; };
    ASSERT_TRUE(Within(kLimit, [&] { return snap() && Pixel(shot, x + 5, y + 60) == "30,58,95"; }))
        << "the window was never drawn";
    Shell("xdotool key --window " + id + " Return");
    const fs::path installed =
        root_ / "drive_c/Program Files (x86)/Vexmira/TarvelCertSrv/Uninstall.exe";
    ASSERT_TRUE(Within(kLimit, [&] { return fs::exists(installed); }))
        << "Enter did not start the install";
    // The bar fills once the last action has run (the last waits until the
    // installed service answers, itself up to three minutes on a busy
    // machine); the worker may still be busy when the files are in place,
    // so the screen is watched for it.
    int r = 0, g = 0, b = 0;
    const bool filled = Within(2 * kLimit, [&] {
        return snap() &&
               std::sscanf(Pixel(shot, x + 460, y + 214).c_str(), "%d,%d,%d", &r, &g, &b) == 3 &&
               g > 100 && r < 60 && b < 60;
    });
    EXPECT_TRUE(filled) << r << "," << g << "," << b;
    // Dark text pixels in the status area: the result text, which follows
    // the bar.
    std::string darkest;
    EXPECT_TRUE(Within(kLimit, [&] {
        darkest = snap() ? Capture("convert '" + shot + "' -crop 450x68+" + std::to_string(x + 15) +
                                   "+" + std::to_string(y + 127) +
                                   " -colorspace gray -format '%[fx:int(255*minima)]' info:")
                         : "";
        return !darkest.empty() && std::atoi(darkest.c_str()) < 80;
    })) << darkest;
    EXPECT_EQ(Pixel(shot, 790, 590), "0,0,0");  // the bare root
    // The payload's logo across the top: its navy band and gold foot line.
    EXPECT_EQ(Pixel(shot, x + 5, y + 60), "30,58,95");
    EXPECT_EQ(Pixel(shot, x + 5, y + 102), "212,160,23");
    EXPECT_EQ(Pixel(shot, x + 5, y + 110), "192,192,192");  // the dialog below it

    // Enter presses Finish, which runs the finish list and ends the
    // program with success, its package folder gone.
    Shell("xdotool key --window " + id + " Return");
    EXPECT_EQ(ExitCode(app_, kLimit), 0) << "Enter on Finish did not end the program";
    EXPECT_EQ(PackageFolders(root_), std::vector<std::string>{});
}

// A newer version installed: the question comes in the user's language,
// with No as the button Enter presses; No ends the program as cancelled
// without installing anything.
TEST_P(DialogWindow, VersionQuestionSpeaksTheLanguageAndDefaultsToNo) {
    const int build = GetParam();
    struct Case {
        const char* lang;
        const char* yes;
        const char* no;
    } const c = build == 1 ? Case{"en_US.UTF-8", "Yes", "No"} : Case{"zh_CN.UTF-8", "是", "否"};
    setenv("LANG", c.lang, 1);
    const std::string reg = (root_ / "newer.reg").string();
    FILE* f = std::fopen(reg.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        "{6F1D2C3A-58B4-4E0F-9A7C-2D1E3B4A5C6D}]\r\n\"DisplayVersion\"=\"9.0.0.0\"\r\n",
        f);
    std::fclose(f);
    ASSERT_EQ(zr::platform::RegImportFile(reg, zr::platform::RegView::k32), 0u);

    app_ = StartApp({build == 1 ? ZR_TEST_DIALOG1 : ZR_TEST_DIALOG2});
    const std::string id = Window("TarvelCertSrv");
    ASSERT_FALSE(id.empty()) << "no question";
    // Both buttons, once the window is drawn.
    std::string yesAt, noAt;
    Within(kLimit, [&] {
        const std::string shot = Screenshot(id);
        yesAt = shot.empty() ? "" : FindText(shot, c.yes, root_.string());
        noAt = shot.empty() ? "" : FindText(shot, c.no, root_.string());
        return !yesAt.empty() && !noAt.empty();
    });
    ASSERT_FALSE(yesAt.empty()) << c.yes << " not drawn";
    ASSERT_FALSE(noAt.empty()) << c.no << " not drawn";
    EXPECT_LT(std::atoi(yesAt.c_str()), std::atoi(noAt.c_str())) << "Yes stands left of No";

    Shell("xdotool key --window " + id + " Return");
    EXPECT_EQ(ExitCode(app_, kLimit), 5);
    EXPECT_FALSE(fs::exists(root_ / "drive_c/Program Files (x86)/Vexmira/TarvelCertSrv"));
    EXPECT_EQ(PackageFolders(root_), std::vector<std::string>{});
}

// A payload whose script cannot be read: a window says so (instead of no
// window at all), and the program ends with 3 once it is dismissed.
TEST_P(DialogWindow, BrokenScriptIsShownWithItsReason) {
    const int build = GetParam();
    setenv("LANG", "en_US.UTF-8", 1);
    const fs::path payload = root_ / "payload" / (build == 1 ? "CtrlFiles" : "PackageFiles");
    fs::create_directories(payload);
    FILE* f = std::fopen((payload / "SetupScript.xml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<?xml version=\"1.0\"?>\n<Config><SetupInfo>", f);
    std::fclose(f);
    const std::string setup = (root_ / "setup.exe").string();
    fs::copy_file(build == 1 ? ZR_TEST_DIALOG_PROGRAM1 : ZR_TEST_DIALOG_PROGRAM2, setup);
    ASSERT_EQ(Shell("'" ZR_TEST_PACK "' build '" + (root_ / "payload").string() + "' '" + setup +
                    "' >/dev/null"),
              0);

    app_ = StartApp({setup});
    const std::string id = Window("^Setup$");
    ASSERT_FALSE(id.empty()) << "no window with the reason";
    EXPECT_TRUE(Within(kLimit, [&] {
        const std::string shot = Screenshot(id);
        return !shot.empty() && !FindText(shot, "setup script", root_.string()).empty();
    })) << "no reason shown";
    Shell("xdotool key --window " + id + " Return");
    EXPECT_EQ(ExitCode(app_, kLimit), 3);
    EXPECT_EQ(PackageFolders(root_), std::vector<std::string>{});
}

// SIGTERM, SIGINT and SIGHUP end a waiting dialog as cancelled, and its
// package folder goes with it.
TEST_P(DialogWindow, StopSignalsEndTheDialogAsCancelled) {
    const int build = GetParam();
    for (int sig : build == 1 ? std::vector<int>{SIGTERM, SIGINT} : std::vector<int>{SIGHUP}) {
        app_ = StartApp({build == 1 ? ZR_TEST_DIALOG1 : ZR_TEST_DIALOG2});
        const std::string id = Window("TarvelCertSrv");
        ASSERT_FALSE(id.empty()) << sig;
        ASSERT_EQ(PackageFolders(root_).size(), 1u) << sig;
        kill(app_, sig);
        EXPECT_EQ(ExitCode(app_, kLimit), 5) << sig;
        EXPECT_EQ(PackageFolders(root_), std::vector<std::string>{}) << sig;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, DialogWindow, ::testing::Values(1, 2));

// Without a display neither build extracts anything: it says why and ends
// with 8. An uninstaller run in place that removed nothing keeps its file.
TEST(DialogWithoutDisplay, EndsWith8AndLeavesNothing) {
    const zr::test::TempDir rootDir;
    const fs::path root = rootDir.path();
    setenv("ZR_SYSROOT", root.c_str(), 1);
    KeepPreferencesHere(root);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    unsetenv("ZR_TOOL_DIR");
    unsetenv("DISPLAY");
    const std::string uninstaller = (root / "Uninstall.exe").string();
    for (const char* program : {ZR_TEST_DIALOG1, ZR_TEST_DIALOG2}) {
        fs::copy_file(program, uninstaller, fs::copy_options::overwrite_existing);
        for (const std::vector<std::string>& argv :
             {std::vector<std::string>{program}, {uninstaller, "/UNINSTALL"}}) {
            const std::string err = (root / "stderr.txt").string();
            pid_t pid = SpawnKeepingErrors(argv, err);
            EXPECT_EQ(ExitCode(pid, kLimit), 8) << argv.back();
            if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
            EXPECT_NE(Read(err).find("needs a display"), std::string::npos) << Read(err);
            EXPECT_EQ(PackageFolders(root), std::vector<std::string>{}) << argv.back();
        }
        EXPECT_TRUE(fs::exists(uninstaller)) << program;
    }
}

}  // namespace
