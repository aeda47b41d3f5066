// The installers of this system as a user meets them: copies of the setup
// files outside the build tree, which is hidden from everything the test
// starts (as if it had been renamed away), no tool folder, a fresh system
// root, and this process's own network, so the installed service really
// listens on 127.0.0.1:12000. Installed, called over TLS, rebooted, called
// again, repaired, upgraded and removed; the root's files before and after.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "platform/process/RootProcesses.h"
#include "platform/process/WindowsProgram.h"
#include "platform/registry/Registry.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/certservice/server/ServiceHarness.h"
#include "tests/support/PrivateNamespaces.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {
namespace fs = std::filesystem;

constexpr char kProductCode[] = "{6F1D2C3A-58B4-4E0F-9A7C-2D1E3B4A5C6D}";
constexpr char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{6F1D2C3A-58B4-4E0F-9A7C-2D1E3B4A5C6D}";
constexpr char kOtherProductKey[] = "SOFTWARE\\Vexmira\\OtherProduct";
const std::string kVersionAnswer =
    ExpectedAnswer("200 OK", "{\n   \"version\" : \"1.0.1.8\"\n}\n");

std::string g_namespaceError;  // why this process has no network of its own

// What a user has: the setup files, copied out of the build tree once,
// before the build tree is hidden; and what the test needs to pack other
// versions and to restart the machine.
struct Kit {
    TempDir dir;
    std::string error;
    std::string Path(const std::string& name) const { return dir.Join(name); }
};

void FillKit(Kit* k) {
        std::vector<std::string> files = {ZR_TEST_INSTALLER, ZR_TEST_DIALOG_INSTALLER,
                                          ZR_TEST_DIALOG2_INSTALLER, ZR_TEST_REBOOT,
                                          ZR_TEST_PACK, ZR_TEST_ENGINE};
        std::istringstream payload(ZR_TEST_PAYLOAD_FILES);
        for (std::string f; std::getline(payload, f, '|');) files.push_back(f);
        std::error_code ec;
        for (const std::string& f : files) {
            fs::copy_file(f, k->Path(fs::path(f).filename()), ec);
            if (ec) k->error = "copying " + f + ": " + ec.message();
        }
        if (k->error.empty() && g_namespaceError.empty()) HideFolder(BinaryDir(), &k->error);
}

const Kit& TheKit() {
    static Kit kit;
    static const bool filled = (FillKit(&kit), true);
    (void)filled;
    return kit;
}

std::vector<std::string> PayloadNames() {
    std::vector<std::string> names;
    std::istringstream payload(ZR_TEST_PAYLOAD_FILES);
    for (std::string f; std::getline(payload, f, '|');) names.push_back(fs::path(f).filename());
    return names;
}

std::string Utf16Value(const std::vector<uint8_t>& data) {
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        text += c;
    }
    return platform::Utf16ToUtf8(text);
}

class InstallCycle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_namespaceError.empty()) {
            if (std::getenv("CI") != nullptr) FAIL() << g_namespaceError;
            GTEST_SKIP() << "no network namespace of our own: " << g_namespaceError;
        }
        ASSERT_EQ(TheKit().error, "");
        ASSERT_FALSE(fs::exists(BinaryDir() + "/bin")) << "the build tree is still visible";
        setenv("ZR_SYSROOT", root_.path().c_str(), 1);
        // Nobody who runs a setup file has a tool folder.
        unsetenv("ZR_TOOL_DIR");
        unsetenv("ZR_LIBRARY_DIR");
    }
    void TearDown() override {
        // Whatever still runs from this root ends with the test.
        for (const auto& p : platform::ProcessesInSystemRoot()) {
            platform::EndRootProcess(p.pid, p.hostExe, 2000, 2000);
        }
        setenv("ZR_SYSROOT", TestRoot().c_str(), 1);
    }

    std::string Installer(const char* name) {
        const std::string copy = work_.Join(name);
        std::error_code ec;
        fs::copy_file(TheKit().Path(name), copy, fs::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << ec.message();
        return copy;
    }
    std::string Host(const std::string& winPath) {
        std::string host;
        EXPECT_TRUE(platform::MapPath(winPath, &host)) << winPath;
        return host;
    }
    std::string InstallDir() { return Host("C:\\Program Files (x86)\\Vexmira\\TarvelCertSrv"); }
    std::string TempDirOfRoot() { return Host(platform::TempPath()); }
    std::string RootStore() { return root_.Join("certstores/LocalMachine/ROOT"); }

    // The installer of a version, packed here from the user's copies.
    std::string MakeInstaller(const std::string& version, const std::string& name) {
        const std::string out = work_.Join(name);
        std::vector<std::string> argv = {"/bin/sh", ZR_TEST_MAKE_INSTALLER,
                                         TheKit().Path("zr-pack"),
                                         TheKit().Path("zr-setup-headless"),
                                         work_.Join("stage-" + name), out, version};
        for (const std::string& f : PayloadNames()) argv.push_back(TheKit().Path(f));
        const CommandResult r = zr::test::Run(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }

    std::string RegValue(const std::string& key, const std::string& name) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (platform::RegQueryValueData(platform::kHkeyLocalMachine, key, name, &type, &data,
                                        platform::RegView::k32) != 0) {
            return "";
        }
        return Utf16Value(data);
    }
    std::string InstalledVersion() { return RegValue(kUninstallKey, "DisplayVersion"); }

    // Another product of the same vendor, with a setting of its own.
    void PlantOtherProduct() {
        const char16_t value[] = u"2.0";
        ASSERT_EQ(platform::RegCreateKeyPath(platform::kHkeyLocalMachine, kOtherProductKey,
                                             platform::RegView::k32),
                  0u);
        ASSERT_EQ(platform::RegSetValueData(platform::kHkeyLocalMachine, kOtherProductKey,
                                            "Version", platform::kRegSz, value, sizeof value,
                                            platform::RegView::k32),
                  0u);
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

    // The certificates of the machine's ROOT store as one PEM file (made by
    // openssl from the store's DER files).
    std::string RootStorePem() {
        std::string pem;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(RootStore(), ec)) {
            if (e.path().extension() != ".der") continue;
            const CommandResult r = zr::test::Run(
                {"openssl", "x509", "-inform", "DER", "-in", e.path().string()});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            pem += r.out;
        }
        const std::string file = work_.Join("root-store.pem");
        WriteFile(file, pem);
        return file;
    }
    // GetVersion over TLS once the service listens, its certificate checked
    // against what the install put into ROOT and nothing else.
    std::string GetVersion() {
        const bool listening = WaitUntil(
            [] {
                const int s = ConnectLoopback();
                if (s >= 0) close(s);
                return s >= 0;
            },
            30);
        if (!listening) return "nothing listens on 127.0.0.1:12000";
        return TlsSend({HttpPost(R"({"function":"GetVersion"})")}, false, 10000, RootStorePem())
            .answer;
    }
    std::vector<pid_t> ServicePids() {
        std::vector<pid_t> pids;
        for (const auto& p : platform::ProcessesInSystemRoot()) {
            if (fs::path(p.hostExe).filename() == "TarvelCertSrv.exe") pids.push_back(p.pid);
        }
        return pids;
    }

    // The ELF files of the installation refer to nothing outside it.
    void ExpectRelocatable() {
        for (const auto& e : fs::directory_iterator(InstallDir())) {
            const std::string f = e.path().string();
            const std::string bytes = ReadFileText(f);
            if (bytes.compare(0, 4, "\x7f" "ELF") != 0) continue;
            const CommandResult r = zr::test::Run({"readelf", "-d", f});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            std::istringstream lines(r.out);
            for (std::string line; std::getline(lines, line);) {
                if (line.find("(RUNPATH)") == std::string::npos &&
                    line.find("(RPATH)") == std::string::npos) {
                    continue;
                }
                const std::string paths = line.substr(line.find('[') + 1);
                std::istringstream each(paths.substr(0, paths.find(']')));
                for (std::string p; std::getline(each, p, ':');) {
                    EXPECT_EQ(p.rfind("$ORIGIN", 0), 0u) << f << ": " << line;
                }
            }
            EXPECT_EQ(bytes.find(BinaryDir()), std::string::npos)
                << f << " names the build tree " << BinaryDir();
        }
    }

    TempDir root_;
    TempDir work_;
};

// Each installer, as downloaded: a working service a page can call, again
// after a restart, and nothing of it once the registered uninstall command
// has ended.
TEST_F(InstallCycle, EachInstallerInstallsAWorkingServiceAndTakesItAllAway) {
    for (const char* name : {"TarvelCertSrvSetup.exe", "TarvelCertSrvSetupDialog.exe",
                             "TarvelCertSrvSetupDialog2.exe"}) {
        SCOPED_TRACE(name);
        PlantOtherProduct();
        const auto before = Snapshot();

        CommandResult r = zr::test::Run({Installer(name), "/S"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        ExpectRelocatable();
        const std::string dir = InstallDir();
        struct stat st {};
        ASSERT_EQ(stat((dir + "/server.pem").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the service's key";
        ASSERT_EQ(stat((dir + "/TarvelCertSrv.conf").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the service's settings";
        EXPECT_EQ(ReadFileText(dir + "/TarvelCertSrv.conf").find("5092716038459162"),
                  std::string::npos)
            << "the device credentials are this machine's own";
        EXPECT_EQ(GetVersion(), kVersionAnswer);
        // The service and its device worker.
        const std::vector<pid_t> first = ServicePids();
        EXPECT_FALSE(first.empty());

        // A restart ends the service; logging on starts it again through
        // its scheduled task.
        r = zr::test::Run({TheKit().Path("zr-sysroot-reboot")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(GetVersion(), kVersionAnswer);
        for (const pid_t pid : ServicePids()) {
            EXPECT_EQ(std::count(first.begin(), first.end(), pid), 0) << "survived the restart";
        }

        // The registered uninstall command returns once it is done.
        const std::vector<std::string> command =
            platform::SplitCommandLine(RegValue(kUninstallKey, "UninstallString"));
        ASSERT_EQ(command.size(), 1u);
        r = zr::test::Run({Host(command[0]), "/S"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_FALSE(fs::exists(dir));
        EXPECT_TRUE(ServicePids().empty());
        EXPECT_LT(ConnectLoopback(), 0) << "the service still listens";
        EXPECT_EQ(RegValue(kOtherProductKey, "Version"), "2.0");
        EXPECT_EQ(Diff(before, Snapshot()), "") << "left after the uninstall";
        EXPECT_TRUE(InTemp("Uninstallation_").empty());
        EXPECT_TRUE(InTemp("VexmiraV2Package_").empty());
    }
}

// The same version again repairs, a newer one upgrades; the credentials of
// this machine stay through both, so the CA in ROOT stays the one the
// service chains to.
TEST_F(InstallCycle, RepairAndUpgradeKeepTheMachinesCredentials) {
    const auto before = Snapshot();
    const std::string installer = Installer("TarvelCertSrvSetup.exe");
    CommandResult r = zr::test::Run({installer, "/S"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("installed-state: 0"), std::string::npos) << r.out;
    const std::string dir = InstallDir();
    EXPECT_EQ(ReadFileBytes(dir + "/libZrServer.so"), ReadFileBytes(TheKit().Path("libZrServer.so")));
    EXPECT_EQ(InstalledVersion(), "1.0.0.0");
    const auto installed = Snapshot();
    const std::string added = Diff(before, installed);
    for (const char* what : {"tasks/TarvelCertSrv.job", "certstores/LocalMachine/ROOT/",
                             "Start Menu/Programs/Vexmira/TarvelCertSrv.lnk",
                             "\":Range\"=\"127.0.0.1\"", "\"https\"=dword:00000002",
                             "WOW6432Node\\Vexmira\\TarvelCertSrv]"}) {
        EXPECT_NE(added.find(what), std::string::npos) << what << " in\n" << added;
    }
    EXPECT_TRUE(InTemp("VexmiraV2Package_").empty()) << "the package folder is removed";

    // The same version again repairs: a lost file comes back, nothing else
    // changes (the task's last run aside).
    fs::remove(dir + "/libTovalink.so");
    r = zr::test::Run({installer, "/S"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("installed-state: 1"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir + "/libTovalink.so"));
    std::string changed = Diff(installed, Snapshot());
    EXPECT_EQ(changed.find("certstores"), std::string::npos) << changed;
    EXPECT_EQ(changed.find(".pem"), std::string::npos) << changed;
    EXPECT_EQ(GetVersion(), kVersionAnswer);

    // The repair switch has no action list: it is refused and changes
    // nothing.
    const auto repaired = Snapshot();
    r = zr::test::Run({installer, "/S", "/REPAIR"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(Diff(repaired, Snapshot()), "");

    // A newer version upgrades and keeps the credentials.
    r = zr::test::Run({MakeInstaller("1.1.0.0", "Setup-1.1.exe"), "/S"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("installed-state: 2"), std::string::npos) << r.out;
    EXPECT_EQ(InstalledVersion(), "1.1.0.0");
    changed = Diff(repaired, Snapshot());
    EXPECT_EQ(changed.find("certstores"), std::string::npos) << changed;
    EXPECT_EQ(GetVersion(), kVersionAnswer);

    // The installed uninstaller copies itself to the temporary folder, runs
    // the copy, and ends as the copy ended; the copy removes the product and
    // then itself.
    r = zr::test::Run({dir + "/Uninstall.exe", "/S"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(InTemp("Uninstallation_").empty());
    EXPECT_TRUE(InTemp("VexmiraV2Package_").empty());
    EXPECT_EQ(Diff(before, Snapshot()), "") << "left after the uninstall";
}

TEST_F(InstallCycle, TwoInstallersAtOnceKeepTheirOwnFolders) {
    const std::string installer = Installer("TarvelCertSrvSetup.exe");
    const std::string gate = work_.Join("go");
    platform::ChildProcess a, b;
    std::string error;
    platform::SpawnOptions oa, ob;
    oa.stdoutPath = work_.Join("a.out");
    ob.stdoutPath = work_.Join("b.out");
    ASSERT_TRUE(a.Start({installer, "/S", "--wait-for", gate}, oa, &error)) << error;
    ASSERT_TRUE(b.Start({installer, "/S", "--wait-for", gate}, ob, &error)) << error;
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

// Packing the same files again gives the same installer, byte for byte,
// the one the build made included: nothing random or dated goes in.
TEST_F(InstallCycle, PackingIsReproducible) {
    const std::vector<uint8_t> once = ReadFileBytes(MakeInstaller("1.0.0.0", "a.exe"));
    const std::vector<uint8_t> twice = ReadFileBytes(MakeInstaller("1.0.0.0", "b.exe"));
    ASSERT_FALSE(once.empty());
    EXPECT_TRUE(once == twice);
    EXPECT_TRUE(once == ReadFileBytes(TheKit().Path("TarvelCertSrvSetup.exe")));
}

}  // namespace
}  // namespace zr::test

int main(int argc, char** argv) {
    // While the process has one thread.
    if (!zr::test::EnterPrivateNamespaces(&zr::test::g_namespaceError) &&
        zr::test::g_namespaceError.empty()) {
        zr::test::g_namespaceError = "refused";
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
