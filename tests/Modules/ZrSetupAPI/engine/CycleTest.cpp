// The installer of this system, end to end under a fresh system root:
// install, repair (the same version again), the /REPAIR switch, upgrade,
// and removal through the installed uninstaller and its temporary copy;
// the root's files before and after; two installers started together.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "platform/sysroot/SysRoot.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {
namespace fs = std::filesystem;

constexpr char kProductCode[] = "{6F1D2C3A-58B4-4E0F-9A7C-2D1E3B4A5C6D}";

class InstallCycle : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZR_SYSROOT", root_.path().c_str(), 1);
        setenv("ZR_TOOL_DIR", ZR_TEST_TOOL_DIR, 1);
        installer_ = work_.Join("TarvelCertSrvSetup.exe");
        fs::copy_file(ZR_TEST_INSTALLER, installer_);
    }
    void TearDown() override {
        unsetenv("ZR_TOOL_DIR");
        setenv("ZR_SYSROOT", TestRoot().c_str(), 1);
    }

    std::string Host(const std::string& winPath) {
        std::string host;
        EXPECT_TRUE(platform::MapPath(winPath, &host)) << winPath;
        return host;
    }
    std::string InstallDir() { return Host("C:\\Program Files (x86)\\Vexmira\\TarvelCertSrv"); }
    std::string TempDirOfRoot() { return Host(platform::TempPath()); }

    // The installer of another version, packed here from the same files.
    std::string MakeInstaller(const std::string& version) {
        const std::string out = work_.Join("Setup-" + version + ".exe");
        const CommandResult r = zr::test::Run(
            {"/bin/sh", ZR_TEST_MAKE_INSTALLER, ZR_TEST_PACK, ZR_TEST_ENGINE,
             work_.Join("stage/" + version), out, version, ZR_TEST_SERVICE, ZR_TEST_LIB_COMMON,
             ZR_TEST_LIB_SERVER, ZR_TEST_LIB_TOKEN, ZR_TEST_LIB_TOVALINK});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }

    // The root's files: registry hives as the set of their values (a key
    // without values is nothing of anyone's), every other file by content.
    // The lock files stand for kernel objects and are left out.
    std::map<std::string, std::string> Snapshot() {
        std::map<std::string, std::string> files;
        for (auto it = fs::recursive_directory_iterator(root_.path()); it != fs::end(it); ++it) {
            const std::string rel = fs::relative(it->path(), root_.path()).string();
            if (rel.rfind("kobjects", 0) == 0 || rel.rfind("locks", 0) == 0 ||
                (rel.size() > 5 && rel.compare(rel.size() - 5, 5, ".lock") == 0) ||
                !it->is_regular_file(/*follows no link*/)) {
                continue;
            }
            const std::string text = ReadFileText(it->path().string());
            if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".lnk") == 0) {
                files[rel] = "link";  // a link stores the times of its making
                continue;
            }
            if (rel.rfind("registry/", 0) != 0) {
                files[rel] = std::to_string(std::hash<std::string>()(text));
                continue;
            }
            std::istringstream in(text);
            std::string line, key;
            while (std::getline(in, line)) {
                if (!line.empty() && line[0] == '[')
                    key = line;
                else if (!line.empty() && line.rfind("Windows Registry", 0) != 0) {
                    files[rel + " " + key + " " + line] = "";
                }
            }
        }
        return files;
    }
    static std::string Diff(const std::map<std::string, std::string>& before,
                            const std::map<std::string, std::string>& after) {
        std::string out;
        for (const auto& [k, v] : after) {
            auto it = before.find(k);
            if (it == before.end())
                out += "+ " + k + "\n";
            else if (it->second != v)
                out += "~ " + k + "\n";
        }
        for (const auto& [k, v] : before) {
            if (!after.count(k)) out += "- " + k + "\n";
        }
        return out;
    }
    std::string Hklm() { return ReadFileText(root_.Join("registry/HKEY_LOCAL_MACHINE.reg")); }
    std::string InstalledVersion() {
        const std::string hive = Hklm();
        const size_t at = hive.find(std::string("Uninstall\\") + kProductCode + "]");
        if (at == std::string::npos) return "";
        const size_t v = hive.find("\"DisplayVersion\"=\"", at);
        if (v == std::string::npos) return "";
        return hive.substr(v + 18, hive.find('"', v + 18) - v - 18);
    }
    // Files under the root's temporary folder whose names start so.
    std::vector<std::string> InTemp(const std::string& prefix) {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(TempDirOfRoot(), ec)) {
            if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
        }
        return found;
    }
    static bool WaitUntil(const std::function<bool()>& done, int seconds) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    TempDir root_;
    TempDir work_;
    std::string installer_;
};

TEST_F(InstallCycle, InstallRepairUpgradeUninstallLeavesNothingOfTheProduct) {
    const auto before = Snapshot();

    // Install.
    CommandResult r = zr::test::Run({installer_, "/S"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("installed-state: 0"), std::string::npos) << r.out;
    const std::string dir = InstallDir();
    for (const char* f : {"TarvelCertSrv.exe", "libZrCommon.so", "libZrServer.so",
                          "libPrynoxCspV2.so", "libTovalink.so", "Uninstall.exe"}) {
        EXPECT_TRUE(fs::is_regular_file(dir + "/" + f)) << f;
    }
    EXPECT_EQ(ReadFileBytes(dir + "/libZrServer.so"), ReadFileBytes(ZR_TEST_LIB_SERVER));
    EXPECT_EQ(InstalledVersion(), "1.0.0.0");
    EXPECT_NE(Hklm().find("WOW6432Node\\Vexmira\\TarvelCertSrv]"), std::string::npos);
    const auto installed = Snapshot();
    const std::string added = Diff(before, installed);
    for (const char* what : {"tasks/TarvelCertSrv.job", "certstores/LocalMachine/ROOT/",
                             "Start Menu/Programs/Vexmira/TarvelCertSrv.lnk",
                             "\":Range\"=\"127.0.0.1\"", "\"https\"=dword:00000002"}) {
        EXPECT_NE(added.find(what), std::string::npos) << what << " in\n" << added;
    }
    EXPECT_TRUE(InTemp("VexmiraV2Package_").empty()) << "the package folder is removed";

    // The same version again repairs: a lost file comes back.
    fs::remove(dir + "/libTovalink.so");
    r = zr::test::Run({installer_, "/S"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("installed-state: 1"), std::string::npos) << r.out;
    EXPECT_EQ(Diff(installed, Snapshot()), "");

    // The repair switch has no action list: the run fails and changes
    // nothing.
    r = zr::test::Run({installer_, "/S", "/REPAIR"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(Diff(installed, Snapshot()), "");

    // A newer version upgrades.
    const std::string newer = MakeInstaller("1.1.0.0");
    r = zr::test::Run({newer, "/S"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("installed-state: 2"), std::string::npos) << r.out;
    EXPECT_EQ(InstalledVersion(), "1.1.0.0");

    // The installed uninstaller copies itself to the temporary folder, starts
    // the copy and ends; the copy removes the product and then itself.
    r = zr::test::Run({dir + "/Uninstall.exe", "/S"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return !fs::exists(dir) && InTemp("Uninstallation_").empty() &&
                   InTemp("VexmiraV2Package_").empty();
        },
        60))
        << "the uninstaller copy did not finish";
    EXPECT_EQ(InstalledVersion(), "");

    // Nothing of the product is left but what no action can take back: the
    // CA certificate in ROOT (UnRegCert removes only certificates with a key
    // provider).
    std::string left = Diff(before, Snapshot());
    std::string unexpected;
    std::istringstream lines(left);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("+ certstores/LocalMachine/ROOT/", 0) == 0) continue;
        unexpected += line + "\n";
    }
    EXPECT_EQ(unexpected, "") << "left after uninstall:\n" << left;
}

TEST_F(InstallCycle, TwoInstallersAtOnceKeepTheirOwnFolders) {
    const std::string gate = work_.Join("go");
    platform::ChildProcess a, b;
    std::string error;
    platform::SpawnOptions oa, ob;
    oa.stdoutPath = work_.Join("a.out");
    ob.stdoutPath = work_.Join("b.out");
    ASSERT_TRUE(a.Start({installer_, "/S", "--wait-for", gate}, oa, &error)) << error;
    ASSERT_TRUE(b.Start({installer_, "/S", "--wait-for", gate}, ob, &error)) << error;
    auto setupDir = [](const std::string& out) {
        const std::string text = ReadFileText(out);
        const size_t at = text.find("setup-dir: ");
        return at == std::string::npos ? std::string()
                                       : text.substr(at + 11, text.find('\n', at) - at - 11);
    };
    ASSERT_TRUE(WaitUntil(
        [&] { return !setupDir(oa.stdoutPath).empty() && !setupDir(ob.stdoutPath).empty(); }, 60));
    const std::string dirA = Host(setupDir(oa.stdoutPath)), dirB = Host(setupDir(ob.stdoutPath));
    EXPECT_NE(dirA, dirB);
    for (const std::string& d : {dirA, dirB}) {
        struct stat st {};
        ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
        EXPECT_TRUE(fs::exists(d + "/CtrlFiles/SetupScript.xml")) << d;
    }
    WriteFile(gate, "");
    int codeA = -1, codeB = -1;
    ASSERT_TRUE(a.WaitExit(120000, &codeA));
    ASSERT_TRUE(b.WaitExit(120000, &codeB));
    // One passes the guard and installs; the other stops at it, and its
    // clean-up took only its own folder.
    EXPECT_EQ(std::multiset<int>({codeA, codeB}), std::multiset<int>({0, 4}))
        << ReadFileText(oa.stdoutPath) << ReadFileText(ob.stdoutPath);
    EXPECT_EQ(InstalledVersion(), "1.0.0.0");
    EXPECT_FALSE(fs::exists(dirA));
    EXPECT_FALSE(fs::exists(dirB));

    // The installed uninstaller run in place removes the product and its
    // own file.
    const std::string uninstaller = InstallDir() + "/Uninstall.exe";
    const CommandResult r = zr::test::Run({uninstaller, "/UNINSTALL", "/S"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(uninstaller));
    EXPECT_EQ(InstalledVersion(), "");
}

}  // namespace
}  // namespace zr::test
