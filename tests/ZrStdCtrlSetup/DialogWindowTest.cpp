// Each build's real window under Xvfb: the script's title, Enter on the
// focused Install button, the finished run's screen, and Finish.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/RootProcesses.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    return out;
}

bool Have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t Spawn(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(a[0], a.data());
        _exit(127);
    }
    return pid;
}

// The colour of one pixel of a screenshot as "r,g,b".
std::string Pixel(const std::string& png, int x, int y) {
    return Capture("convert '" + png + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                   std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," +
                   std::to_string(y) + "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," +
                   std::to_string(y) + "}.b)]' info:");
}

class DialogWindow : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!Have("Xvfb") || !Have("xdotool") || !Have("import") || !Have("convert")) {
            GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing";
        }
        display_ = 100 + static_cast<int>(getpid() % 800);
        while (fs::exists("/tmp/.X11-unix/X" + std::to_string(display_))) ++display_;
        xvfb_ = Spawn({Capture("command -v Xvfb").substr(0, Capture("command -v Xvfb").find('\n')),
                       ":" + std::to_string(display_), "-screen", "0", "800x600x24", "-nolisten",
                       "tcp"});
        for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(display_));
             ++i) {
            std::this_thread::sleep_for(50ms);
        }
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(display_)))
            GTEST_SKIP() << "Xvfb cannot run here";
        root_ = fs::temp_directory_path() /
                ("zr-dialog-" + std::to_string(getpid()) + "-" + std::to_string(GetParam()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        setenv("DISPLAY", (":" + std::to_string(display_)).c_str(), 1);
        setenv("ZR_SYSROOT", root_.c_str(), 1);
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
        if (!root_.empty()) fs::remove_all(root_);
    }
    std::string Window(const std::string& title) {
        for (int i = 0; i < 200; ++i) {
            std::string id = Capture("xdotool search --name '" + title + "' 2>/dev/null");
            if (!id.empty()) return id.substr(0, id.find('\n'));
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }

    int display_ = 0;
    pid_t xvfb_ = -1, app_ = -1;
    fs::path root_;
};

TEST_P(DialogWindow, InstallsThroughTheWindow) {
    const int build = GetParam();
    // The second build runs in Chinese, its texts drawn in the CJK font.
    setenv("LANG", build == 1 ? "en_US.UTF-8" : "zh_CN.UTF-8", 1);
    app_ = Spawn({build == 1 ? ZR_TEST_DIALOG1 : ZR_TEST_DIALOG2});
    const std::string id = Window("TarvelCertSrv");
    ASSERT_FALSE(id.empty()) << "no window titled with the product";
    EXPECT_NE(Capture("xdotool getwindowname " + id)
                  .find(build == 1 ? "Install TarvelCertSrv" : "安装 TarvelCertSrv"),
              std::string::npos);
    const std::string geo = Capture("xdotool getwindowgeometry --shell " + id);
    const int x = std::atoi(geo.substr(geo.find("X=") + 2).c_str());
    const int y = std::atoi(geo.substr(geo.find("Y=") + 2).c_str());

    std::this_thread::sleep_for(300ms);
    system(("xdotool key --window " + id + " Return").c_str());
    const fs::path installed =
        root_ / "drive_c/Program Files (x86)/Vexmira/TarvelCertSrv/Uninstall.exe";
    for (int i = 0; i < 400 && !fs::exists(installed); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(installed)) << "Enter did not start the install";
    // The bar fills once the last action has run; the worker may still be
    // busy when the files are in place, so the screen is watched for it.
    const std::string shot = build == 1 ? "/tmp/dialog-build1.png" : "/tmp/dialog-build2.png";
    int r = 0, g = 0, b = 0;
    for (int i = 0; i < 120; ++i) {
        ASSERT_EQ(system(("import -window root " + shot).c_str()), 0);
        ASSERT_EQ(std::sscanf(Pixel(shot, x + 460, y + 214).c_str(), "%d,%d,%d", &r, &g, &b), 3);
        if (g > 100 && r < 60 && b < 60) break;
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(g > 100 && r < 60 && b < 60) << r << "," << g << "," << b;
    std::this_thread::sleep_for(300ms);  // the result text follows the bar
    ASSERT_EQ(system(("import -window root " + shot).c_str()), 0);
    EXPECT_EQ(Pixel(shot, 790, 590), "0,0,0");             // the bare root
    EXPECT_EQ(Pixel(shot, x + 5, y + 60), "192,192,192");  // the dialog, no logo drawn over it
    // Dark text pixels in the status area (the result text).
    const std::string darkest = Capture("convert '" + shot + "' -crop 450x68+" +
                                        std::to_string(x + 15) + "+" + std::to_string(y + 127) +
                                        " -colorspace gray -format '%[fx:int(255*minima)]' info:");
    EXPECT_LT(std::atoi(darkest.c_str()), 80) << darkest;

    // Finish runs the finish list and ends the program with success.
    int status = -1;
    for (int i = 0; i < 200 && app_ != -1; ++i) {
        if (i % 10 == 0) {
            system(("xdotool mousemove " + std::to_string(x + 339) + " " + std::to_string(y + 262) +
                    " click 1")
                       .c_str());
        }
        if (waitpid(app_, &status, WNOHANG) == app_) app_ = -1;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(app_, -1) << "Finish did not end the program";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, DialogWindow, ::testing::Values(1, 2));

}  // namespace
