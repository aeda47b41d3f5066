// The installers of this system as a user meets them: copies of the setup
// files outside the build tree, which is hidden from everything the test
// starts (as if it had been renamed away), no tool folder, a fresh system
// root, and this process's own network, so the installed service really
// listens on 127.0.0.1:12000. Installed, called over TLS, rebooted, called
// again, repaired, upgraded and removed; the root's files before and after.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Modules/ZrSetupAPI/source/ZrSetupOutcome.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/RootProcesses.h"
#include "platform/process/WindowsProgram.h"
#include "platform/registry/Registry.h"
#include "platform/resource/AppendedResource.h"
#include "platform/sysroot/SpecialFolders.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/certservice/server/ServiceHarness.h"
#include "tests/support/PrivateNamespaces.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {
namespace fs = std::filesystem;
using namespace zr::setup;

constexpr char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{6F1D2C3A-58B4-4E0F-9A7C-2D1E3B4A5C6D}";
constexpr char kOtherProductKey[] = "SOFTWARE\\Vexmira\\OtherProduct";
const std::string kVersionAnswer = ExpectedAnswer("200 OK", "{\n   \"version\" : \"1.0.1.8\"\n}\n");

std::string g_namespaceError;  // why this process has no network of its own

// What a user has: the setup files, copied out of the build tree once,
// before the build tree is hidden; and what the test needs to pack other
// versions and to restart the machine. The build packs them all once for
// every shard: the installer of this version with its stage folder (which
// the broken runs pack again with another script), and a newer version.
struct Kit {
    TempDir dir;
    std::string error;
    std::string Path(const std::string& name) const { return dir.Join(name); }
};

void FillKit(Kit* k) {
    std::vector<std::string> files = {ZR_TEST_INSTALLER,
                                      ZR_TEST_NEWER_INSTALLER,
                                      ZR_TEST_DIALOG_INSTALLER,
                                      ZR_TEST_DIALOG2_INSTALLER,
                                      ZR_TEST_REBOOT,
                                      ZR_TEST_PACK,
                                      ZR_TEST_ENGINE};
    std::istringstream payload(ZR_TEST_PAYLOAD_FILES);
    for (std::string f; std::getline(payload, f, '|');) files.push_back(f);
    std::error_code ec;
    for (const std::string& f : files) {
        // A second name where the file system allows: the kit is only
        // read, and each test process makes one.
        const std::string to = k->Path(fs::path(f).filename());
        fs::create_hard_link(f, to, ec);
        if (ec) fs::copy_file(f, to, ec);
        if (ec) k->error = "copying " + f + ": " + ec.message();
    }
    fs::copy(ZR_TEST_INSTALLER_STAGE, k->Path("stage"),
             fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
    if (ec) {
        fs::remove_all(k->Path("stage"), ec);
        fs::copy(ZR_TEST_INSTALLER_STAGE, k->Path("stage"), fs::copy_options::recursive, ec);
    }
    if (ec) k->error = "copying " ZR_TEST_INSTALLER_STAGE ": " + ec.message();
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
public:
    void SetUp() override {
        if (!g_namespaceError.empty()) {
            ZR_SKIP_UNLESS_CI("no network namespace of our own: " << g_namespaceError);
        }
        ASSERT_EQ(TheKit().error, "");
        ASSERT_FALSE(fs::exists(BinaryDir() + "/bin")) << "the build tree is still visible";
        setenv("ZR_SYSROOT", root_->path().c_str(), 1);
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
        EXPECT_TRUE(platform::MapRootPath(winPath, &host)) << winPath;
        return host;
    }
    std::string InstallDir() { return Host("C:\\Program Files (x86)\\Vexmira\\TarvelCertSrv"); }
    std::string ProgramFiles() { return Host("C:\\Program Files (x86)"); }
    std::string TempDirOfRoot() { return Host(platform::TempPath()); }
    std::string RootStore() { return root_->Join("certstores/LocalMachine/ROOT"); }

    // The installer of this version (the build's) or of the newer one
    // (1.1.0.0, packed with the build).
    std::string InstallerOf(const std::string& version) {
        EXPECT_TRUE(version == ZR_TEST_PRODUCT_VERSION || version == "1.1.0.0") << version;
        return Installer(version == ZR_TEST_PRODUCT_VERSION ? "TarvelCertSrvSetup.exe"
                                                            : "TarvelCertSrvSetup-1.1.0.0.exe");
    }

    // The installer of a version, packed here from the user's copies.
    std::string MakeInstaller(const std::string& version, const std::string& name) {
        const std::string out = work_.Join(name);
        std::vector<std::string> argv = {"/bin/sh",
                                         ZR_TEST_MAKE_INSTALLER,
                                         TheKit().Path("zr-pack"),
                                         TheKit().Path("zr-setup-headless"),
                                         work_.Join("stage-" + name),
                                         out,
                                         version};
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
    // Left out are the files the platform keeps for every program, which
    // the uninstall leaves (docs/installing.md names them): the hives' lock
    // files and the gates of named kernel objects.
    std::map<std::string, std::string> Snapshot() { return SnapshotOf(root_->path()); }
    static bool KeptForEveryProgram(const std::string& rel) {
        const auto endsWith = [&rel](const std::string& end) {
            return rel.size() > end.size() && rel.compare(rel.size() - end.size(), end.size(), end) == 0;
        };
        return (rel.rfind("registry/", 0) == 0 && endsWith(".lock")) ||
               (rel.rfind("kobjects/", 0) == 0 && endsWith(".gate"));
    }
    static std::map<std::string, std::string> SnapshotOf(const std::string& root) {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
             it.increment(ec)) {
            const std::string rel = fs::relative(it->path(), root).string();
            if (KeptForEveryProgram(rel) || !it->is_regular_file(/*follows no link*/)) {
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
    // Every file and folder under the root whose mode is wider than its
    // rule, as "path mode" lines: nothing another user may write (a folder
    // that others may write only with the sticky bit, as /tmp), and the
    // secrets (the service's key and settings, the token's state, lock and
    // folder, the setup folders, the kernel objects) their owner's alone.
    std::string WiderThanTheirRule() {
        static const struct {
            const char* suffix;
            unsigned mode;  // the widest allowed
        } kOwnersOnly[] = {{"/server.pem", 0600},
                           {"/TarvelCertSrv.conf", 0600},
                           {"/softtoken", 0700},
                           {"/softtoken/state.json", 0600},
                           {"/softtoken/state.json.lock", 0600}};
        std::string out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_->path(), ec); it != fs::end(it);
             it.increment(ec)) {
            struct stat st {};
            if (lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
            const std::string path = it->path().string();
            unsigned allowed = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) ? 07777 : 07755;
            for (const auto& rule : kOwnersOnly) {
                const size_t n = std::strlen(rule.suffix);
                if (path.size() >= n && path.compare(path.size() - n, n, rule.suffix) == 0) {
                    allowed = rule.mode;
                }
            }
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            if ((st.st_mode & 07777 & ~allowed) != 0) {
                out += fs::relative(it->path(), root_->path()).string() + " " + mode + "\n";
            }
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

    // The certificates of a machine's ROOT store (`store`) as one PEM file
    // (made by openssl from the store's DER files) at `file`.
    static std::string StorePem(const std::string& store, const std::string& file) {
        std::string pem;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(store, ec)) {
            if (e.path().extension() != ".der") continue;
            const CommandResult r =
                zr::test::Run({"openssl", "x509", "-inform", "DER", "-in", e.path().string()});
            pem += r.exitCode == 0 ? r.out : "openssl x509 failed: " + r.err;
        }
        WriteFile(file, pem);
        return file;
    }
    std::string RootStorePem() { return StorePem(RootStore(), work_.Join("root-store.pem")); }
    // GetVersion over TLS once the service listens, its certificate checked
    // against the CA file (what the install put into ROOT) and nothing else.
    static std::string GetVersionTrusting(const std::string& caFile) {
        const bool listening = WaitUntil(
            [] {
                const int s = ConnectLoopback();
                if (s >= 0) close(s);
                return s >= 0;
            },
            30);
        if (!listening) return "nothing listens on 127.0.0.1:12000";
        return TlsSend({HttpPost(R"({"function":"GetVersion"})")}, false, 10000, caFile).answer;
    }
    std::string GetVersion() { return GetVersionTrusting(RootStorePem()); }
    // The processes that run a program of the root (its service, the
    // service's device worker), as the kernel shows them to this test,
    // which may look into every process it started.
    static std::set<pid_t> ProgramsOf(const std::string& root) {
        std::set<pid_t> pids;
        std::error_code ec;
        const std::string prefix = fs::canonical(root, ec).string() + "/";
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            char exe[4096];
            const ssize_t n = readlink((e.path() / "exe").c_str(), exe, sizeof exe - 1);
            if (n > 0 && std::string(exe, static_cast<size_t>(n)).rfind(prefix, 0) == 0) {
                pids.insert(static_cast<pid_t>(std::stol(name)));
            }
        }
        return pids;
    }
    std::set<pid_t> ServicePids() { return ProgramsOf(root_->path()); }

    // The ELF files of the installation refer to nothing outside it.
    void ExpectRelocatable() {
        for (const auto& e : fs::directory_iterator(InstallDir())) {
            const std::string f = e.path().string();
            const std::string bytes = ReadFileText(f);
            if (bytes.compare(0, 4,
                              "\x7f"
                              "ELF") != 0)
                continue;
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

    // A machine of its own for each run of a table.
    void FreshRoot() {
        TearDown();
        root_ = std::make_unique<TempDir>();
        setenv("ZR_SYSROOT", root_->path().c_str(), 1);
    }

    std::unique_ptr<TempDir> root_ = std::make_unique<TempDir>();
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

        // Under a umask that takes nothing away, every file is made with the
        // mode its maker chose.
        const mode_t umaskBefore = umask(0);
        CommandResult r = zr::test::Run({Installer(name), "/S"});
        umask(umaskBefore);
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
        EXPECT_EQ(WiderThanTheirRule(), "");
        // The service and its device worker.
        const std::set<pid_t> first = ServicePids();
        EXPECT_FALSE(first.empty());

        // A restart ends the service; logging on starts it again through
        // its scheduled task.
        r = zr::test::Run({TheKit().Path("zr-sysroot-reboot")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(GetVersion(), kVersionAnswer);
        for (const pid_t pid : ServicePids()) {
            EXPECT_EQ(first.count(pid), 0u) << "survived the restart";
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
    EXPECT_EQ(ReadFileBytes(dir + "/libZrServer.so"),
              ReadFileBytes(TheKit().Path("libZrServer.so")));
    EXPECT_EQ(InstalledVersion(), "1.0.1.8");
    const auto installed = Snapshot();
    const std::string added = Diff(before, installed);
    for (const char* what :
         {"tasks/TarvelCertSrv.job", "certstores/LocalMachine/ROOT/",
          "Start Menu/Programs/Vexmira/TarvelCertSrv.lnk", "\":Range\"=\"127.0.0.1\"",
          "\"https\"=dword:00000002", "WOW6432Node\\Vexmira\\TarvelCertSrv]"}) {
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
    r = zr::test::Run({InstallerOf("1.1.0.0"), "/S"});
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
    EXPECT_TRUE(ServicePids().empty());
    EXPECT_LT(ConnectLoopback(), 0) << "the service still listens";
    EXPECT_TRUE(InTemp("Uninstallation_").empty());
    EXPECT_TRUE(InTemp("VexmiraV2Package_").empty());
    EXPECT_EQ(Diff(before, Snapshot()), "") << "left after the uninstall";
}

// Another user's cycle (nobody, 65534, or the first other user the tests
// may act as) with one setup file copied for that user: install, restart,
// repair and uninstall. That user's installer, restart and uninstaller may
// not look into the service they started (it is not dumpable, and they
// have no right to trace it): they find it by its record. After the
// restart no program of the earlier start runs, after the repair none of
// the restart, and after the uninstall none at all, and the port is free.
TEST_F(InstallCycle, AnotherUsersCycleEndsEveryProgramItStarted) {
    OtherUser user;
    std::string why;
    if (!FindOtherUser(&user, &why)) ZR_SKIP_UNLESS_CI(why);
    // A folder that user can reach, with the setup file and the restart;
    // its home inside holds the system root its installer makes.
    TempDir place;
    ASSERT_TRUE(CopyForOtherUser({TheKit().Path("TarvelCertSrvSetup.exe"),
                                  TheKit().Path("zr-sysroot-reboot")},
                                 place.path(), &why))
        << why;
    const std::string home = place.Join("home");
    fs::create_directory(home);
    ASSERT_EQ(chown(home.c_str(), user.uid, user.gid), 0) << std::strerror(errno);
    const std::string root = home + "/root";
    const std::string installDir = root + "/drive_c/Program Files (x86)/Vexmira/TarvelCertSrv";
    // One step as that user: "" when each command ended with exit code 0
    // and the service answered where asked, else what went wrong.
    const auto asUser = [&](const std::vector<std::vector<std::string>>& commands,
                            bool answers) {
        const CommandResult r = RunAsUser(user, [&]() -> std::string {
            setenv("ZR_SYSROOT", root.c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            std::string said;
            for (const auto& argv : commands) {
                const CommandResult c = zr::test::Run(argv);
                if (c.exitCode != 0) {
                    said += argv[0] + ": exit " + std::to_string(c.exitCode) + "\n" + c.out + c.err;
                }
            }
            if (said.empty() && answers) {
                const std::string answer = GetVersionTrusting(
                    StorePem(root + "/certstores/LocalMachine/ROOT", home + "/root-store.pem"));
                if (answer != kVersionAnswer) said += "GetVersion: " + answer;
            }
            return said;
        });
        return r.exitCode == 0 ? r.out : "as user " + std::to_string(user.uid) + ": " + r.err;
    };
    const std::string setup = place.Join("TarvelCertSrvSetup.exe");
    const std::string reboot = place.Join("zr-sysroot-reboot");
    // Whatever of that root still runs ends with the test, by a pidfd.
    struct EndLeftovers {
        std::string root, own;
        ~EndLeftovers() {
            setenv("ZR_SYSROOT", root.c_str(), 1);
            for (const pid_t pid : ProgramsOf(root)) platform::EndRootProcess(pid, "", 2000);
            setenv("ZR_SYSROOT", own.c_str(), 1);
        }
    } endLeftovers{root, root_->path()};

    ASSERT_EQ(asUser({{setup, "/S"}}, true), "") << "install";
    const std::set<pid_t> installed = ProgramsOf(root);
    EXPECT_FALSE(installed.empty());
    EXPECT_EQ(asUser({{reboot}}, true), "") << "restart";
    const std::set<pid_t> restarted = ProgramsOf(root);
    EXPECT_FALSE(restarted.empty());
    EXPECT_EQ(asUser({{setup, "/S"}}, true), "") << "repair";
    const std::set<pid_t> repaired = ProgramsOf(root);
    EXPECT_FALSE(repaired.empty());
    for (const pid_t pid : restarted) {
        EXPECT_EQ(installed.count(pid), 0u) << pid << " survived the restart";
        EXPECT_EQ(repaired.count(pid), 0u) << pid << " survived the repair";
    }
    EXPECT_EQ(asUser({{installDir + "/Uninstall.exe", "/S"}}, false), "") << "uninstall";
    const std::set<pid_t> left = ProgramsOf(root);
    EXPECT_TRUE(left.empty()) << left.size() << " programs of the product survived the uninstall";
    EXPECT_LT(ConnectLoopback(), 0) << "the service still listens";
    EXPECT_FALSE(fs::exists(installDir));
    EXPECT_EQ(Diff({}, SnapshotOf(root)), "") << "left after the uninstall";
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
    EXPECT_EQ(InstalledVersion(), "1.0.1.8");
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

// Packing the same files again gives the same installer, byte for byte, as
// the one the build made: nothing random or dated goes in.
TEST_F(InstallCycle, PackingIsReproducible) {
    const std::vector<uint8_t> again =
        ReadFileBytes(MakeInstaller(ZR_TEST_PRODUCT_VERSION, "again.exe"));
    ASSERT_FALSE(again.empty());
    EXPECT_TRUE(again == ReadFileBytes(TheKit().Path("TarvelCertSrvSetup.exe")));
}

// Broken runs, as a release engineer tries them. Each leaves the machine
// as it found it (the root compared with diff -r against a copy made
// before; lock files aside) and ends with its own exit code.
class BrokenRuns : public InstallCycle {
public:
    // An installer whose script is changed on the way.
    std::string PackWithScript(const std::function<void(std::string*)>& change,
                               const std::string& name) {
        // The build's stage, its files shared but the script, which is
        // written anew.
        const std::string stage = work_.Join("stage-" + name);
        const std::string out = work_.Join(name);
        fs::copy(TheKit().Path("stage"), stage,
                 fs::copy_options::recursive | fs::copy_options::create_hard_links);
        const std::string scriptFile = stage + "/CtrlFiles/SetupScript.xml";
        std::string script = ReadFileText(scriptFile);
        change(&script);
        fs::remove(scriptFile);
        WriteFile(scriptFile, script);
        fs::copy_file(TheKit().Path("zr-setup-headless"), out,
                      fs::copy_options::overwrite_existing);
        const CommandResult r = zr::test::Run({TheKit().Path("zr-pack"), "build", stage, out});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }
    static void InsertBefore(std::string* script, const std::string& anchor,
                             const std::string& element) {
        const size_t at = script->find(anchor);
        ASSERT_NE(at, std::string::npos) << anchor;
        script->insert(at, element);
    }
    std::string Copy(const std::string& name) {
        const std::string copy = work_.Join(name);
        const CommandResult r = zr::test::Run({"cp", "-a", root_->path(), copy});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return copy;
    }
    // What changed in the root, but for the files the platform keeps for
    // every program and the installed service's log, which keeps the lines
    // that a service started by the run wrote (the journal keeps a log by a
    // second name, so lines added to it stay).
    std::string DiffRoot(const std::string& before) {
        return zr::test::Run({"diff", "-r", "-x", "*.lock", "-x", "kobjects", "-x",
                              "TarvelCertSrv.log", before, root_->path()})
            .out;
    }
    // A small file system over a folder of the root, by the call itself:
    // this process may mount in its own namespaces whoever runs it, the
    // mount program only for root.
    void Mount(const std::string& hostDir, unsigned long flags, const std::string& size) {
        ASSERT_EQ(mount("none", hostDir.c_str(), "tmpfs", flags, ("size=" + size).c_str()), 0)
            << hostDir << ": " << std::strerror(errno);
    }
    // The command run where the programs of this test are out of its reach
    // (OutOfReachCommand); the test is skipped, or fails under CI, where the
    // kernel refuses.
    CommandResult OutOfReach(const std::vector<std::string>& argv) {
        std::vector<std::string> words;
        std::string why;
        if (!OutOfReachCommand(&words, &why)) {
            ADD_FAILURE() << why;
            return {};
        }
        words.insert(words.end(), argv.begin(), argv.end());
        return zr::test::Run(words);
    }
    // A program in the root that reports its start and waits for a go.
    void PlaceGate() {
        fs::create_directories(Host("C:\\gate"));
        WriteFile(
            Host("C:\\gate\\gate.exe"),
            "#!/bin/sh\ntouch \"$1/started\"\nwhile [ ! -e \"$1/go\" ]; do sleep 0.05; done\n");
        fs::permissions(Host("C:\\gate\\gate.exe"), fs::perms::owner_all);
    }
    std::string GateElement() {
        return "<StartProcess Src=\"C:\\gate\\gate.exe\" CmdLine=\"" + work_.path() +
               "\" Silent=\"true\" Wait=\"true\"/>";
    }
    CommandResult RunUntilGateThenSignal(const std::string& installer, int signo) {
        platform::ChildProcess p;
        platform::SpawnOptions o;
        o.stdoutPath = work_.Join("run.out");
        o.stderrPath = work_.Join("run.err");
        std::string error;
        EXPECT_TRUE(p.Start({installer, "/S"}, o, &error)) << error;
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(work_.Join("started")); }, 120));
        p.Signal(signo);
        WriteFile(work_.Join("go"), "");
        CommandResult r;
        EXPECT_TRUE(p.WaitExit(120000, &r.exitCode));
        r.err = ReadFileText(o.stderrPath);
        fs::remove(work_.Join("started"));
        fs::remove(work_.Join("go"));
        return r;
    }
};

// A machine as a user has one: its standard folders, its temporary folder
// and its registry are there before any installer runs.
void MakeMachine() {
    // As a 32-bit program sees them and as the system does.
    for (const bool redirected : {true, false}) {
        platform::SetFsRedirection(redirected);
        for (const int csidl :
             {platform::kCsidlProgramFiles, platform::kCsidlProgramFilesX86, platform::kCsidlSystem,
              platform::kCsidlSystemX86, platform::kCsidlWindows, platform::kCsidlAppData,
              platform::kCsidlCommonAppData, platform::kCsidlCommonDesktopDirectory,
              platform::kCsidlPrograms, platform::kCsidlCommonPrograms, platform::kCsidlDesktop}) {
            std::string path;
            platform::SpecialFolderPath(csidl | platform::kCsidlFlagCreate, &path);
        }
    }
    platform::SetFsRedirection(true);
    platform::TempPath();
    platform::RegKeyExists(platform::kHkeyLocalMachine, "SOFTWARE", platform::RegView::k32);
    platform::RegKeyExists(platform::kHkeyCurrentUser, "Software", platform::RegView::kNative);
}

struct BrokenRun {
    const char* name;       // also the test's name
    const char* installed;  // the version installed before, or empty
    int exitCode;
    const char* stderrHas;
    void (*prepare)(BrokenRuns&);  // before the machine is copied
    CommandResult (*run)(BrokenRuns&);
};

std::string Setup(BrokenRuns& t) {
    return t.Installer("TarvelCertSrvSetup.exe");
}
// Skips the row (fails it under CI) where no program can be run out of
// reach of the test's programs.
void OutOfReachOrSkip(BrokenRuns&) {
    std::vector<std::string> words;
    std::string why;
    if (!OutOfReachCommand(&words, &why)) ZR_SKIP_UNLESS_CI(why);
}
std::string Gated(BrokenRuns& t) {
    return t.PackWithScript(
        [&t](std::string* s) {
            BrokenRuns::InsertBefore(s, "<AddTrustedSite Url", t.GateElement());
        },
        "gated.exe");
}

const BrokenRun kBrokenRuns[] = {
    {"ReadOnlyTarget", "", kExitFailed, "Access is denied",
     [](BrokenRuns& t) { t.Mount(t.ProgramFiles(), MS_RDONLY, "1m"); },
     [](BrokenRuns& t) {
         return zr::test::Run({Setup(t), "/S"});
     }},
    {"FullTarget", "", kExitFailed, "There is not enough space on the disk",
     [](BrokenRuns& t) { t.Mount(t.ProgramFiles(), 0, "256k"); },
     [](BrokenRuns& t) {
         return zr::test::Run({Setup(t), "/S"});
     }},
    {"DamagedPayload", "", kExitBadPackage, "damaged", nullptr,
     [](BrokenRuns& t) {
         const std::string file = Setup(t);
         std::vector<platform::ResourceBlock> blocks;
         EXPECT_TRUE(platform::ListResources(file, &blocks, nullptr));
         std::vector<uint8_t> bytes = ReadFileBytes(file);
         for (const auto& b : blocks) {
             if (b.id != 170) continue;
             for (size_t i = 0; i < 16; ++i) bytes[b.offset + b.size / 2 + i] ^= 0x5A;
         }
         WriteFile(file, bytes);
         return zr::test::Run({file, "/S"});
     }},
    {"BrokenScript", "", kExitBadPackage, "setup script", nullptr,
     [](BrokenRuns& t) {
         return zr::test::Run(
             {t.PackWithScript([](std::string* s) { s->resize(s->size() / 2); }, "broken.exe"),
              "/S"});
     }},
    {"UnknownActionMidList", "", kExitFailed, "NoSuchAction", nullptr,
     [](BrokenRuns& t) {
         return zr::test::Run({t.PackWithScript(
                                   [](std::string* s) {
                                       BrokenRuns::InsertBefore(s, "<AddTrustedSite Url",
                                                                "<NoSuchAction/>");
                                   },
                                   "unknown.exe"),
                               "/S"});
     }},
    {"InterruptedMidRun", "", kExitCancelled, "", [](BrokenRuns& t) { t.PlaceGate(); },
     [](BrokenRuns& t) { return t.RunUntilGateThenSignal(Gated(t), SIGINT); }},
    {"TerminatedMidRun", "", kExitCancelled, "", [](BrokenRuns& t) { t.PlaceGate(); },
     [](BrokenRuns& t) { return t.RunUntilGateThenSignal(Gated(t), SIGTERM); }},
    {"DowngradeWithoutSwitch", "1.1.0.0", kExitNewerInstalled, "newer version", nullptr,
     [](BrokenRuns& t) {
         return zr::test::Run({Setup(t), "/S"});
     }},
    {"RepairNotConfirmed", ZR_TEST_PRODUCT_VERSION, kExitCancelled,
     "Repair it? [y/N] Setup cancelled; nothing was changed.", nullptr,
     [](BrokenRuns& t) { return zr::test::Run({Setup(t)}, "n\n"); }},
    // A service that the uninstaller cannot end (here it runs where the
    // uninstaller cannot reach it, out of the PID namespace the uninstaller
    // runs in) fails the run, which is undone: the product stays whole.
    {"ServiceThatCannotBeEnded", ZR_TEST_PRODUCT_VERSION, kExitFailed,
     "TarvelCertSrv still runs as process 0 and could not be ended",
     OutOfReachOrSkip,
     [](BrokenRuns& t) { return t.OutOfReach({t.InstallDir() + "/Uninstall.exe", "/S"}); }},
    // The same service, left running by a repair: the service the repair
    // starts cannot listen, and the one that answers is not it.
    {"RepairThatCannotEndTheService", ZR_TEST_PRODUCT_VERSION, kExitFailed,
     "TarvelCertSrv did not start: cannot listen on 127.0.0.1:12000: Address already in use",
     OutOfReachOrSkip,
     [](BrokenRuns& t) { return t.OutOfReach({Setup(t), "/S"}); }},
    {"UninstallNotConfirmed", ZR_TEST_PRODUCT_VERSION, kExitCancelled, "Go on?", nullptr,
     [](BrokenRuns& t) { return zr::test::Run({t.InstallDir() + "/Uninstall.exe"}, "n\n"); }},
    // Run in place, the uninstaller keeps its own file when it removed nothing.
    {"InPlaceUninstallNotConfirmed", ZR_TEST_PRODUCT_VERSION, kExitCancelled, "Go on?", nullptr,
     [](BrokenRuns& t) {
         return zr::test::Run({t.InstallDir() + "/Uninstall.exe", "/UNINSTALL"}, "n\n");
     }},
};

void PrintTo(const BrokenRun& run, std::ostream* os) {
    *os << run.name;
}

class BrokenRunCase : public BrokenRuns, public ::testing::WithParamInterface<BrokenRun> {};

TEST_P(BrokenRunCase, LeavesTheMachineAsItWas) {
    const BrokenRun& c = GetParam();
    MakeMachine();
    if (*c.installed != 0) {
        const CommandResult r = zr::test::Run({InstallerOf(c.installed), "/S"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    if (c.prepare != nullptr) c.prepare(*this);
    if (IsSkipped()) return;
    const std::string before = Copy("before");
    const CommandResult r = c.run(*this);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    EXPECT_EQ(DiffRoot(before), "") << "the root changed";
    for (const auto& e : fs::directory_iterator(TempDirOfRoot())) {
        ADD_FAILURE() << "left in Temp: " << e.path();
    }
    umount2(ProgramFiles().c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Rows, BrokenRunCase, ::testing::ValuesIn(kBrokenRuns),
                         [](const ::testing::TestParamInfo<BrokenRun>& info) {
                             return std::string(info.param.name);
                         });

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
