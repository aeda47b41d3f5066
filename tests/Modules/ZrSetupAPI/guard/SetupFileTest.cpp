// The setup file as a user gets it: a damaged byte anywhere in it, a
// service that cannot start, and what the programs say (their usage, a
// read-only system root, a stop at any moment, a missing display, the
// system root they use, the version).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "platform/process/ChildProcess.h"
#include "platform/registry/Registry.h"
#include "platform/resource/AppendedResource.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"
#include "tests/Modules/ZrSetupAPI/guard/GuardKit.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/certservice/server/ServiceHarness.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {
namespace fs = std::filesystem;

constexpr char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{6F1D2C3A-58B4-4E0F-9A7C-2D1E3B4A5C6D}";

class SetupFile : public ::testing::Test {
public:
    void SetUp() override {
        if (!NamespaceError().empty()) {
            ZR_SKIP_UNLESS_CI("no network of its own: " << NamespaceError());
        }
        ASSERT_EQ(Kit().error, "");
        unsetenv("ZR_TOOL_DIR");
        setenv("ZR_SYSROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        EndProgramsUnder(work_.path());
        setenv("ZR_SYSROOT", TestRoot().c_str(), 1);
    }
    std::string InstallDir() const {
        return root_ + "/drive_c/Program Files (x86)/Vexmira/TarvelCertSrv";
    }
    std::string DisplayVersion() {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (platform::RegQueryValueData(platform::kHkeyLocalMachine, kUninstallKey,
                                        "DisplayVersion", &type, &data,
                                        platform::RegView::k32) != 0) {
            return "";
        }
        std::u16string text;
        for (size_t i = 0; i + 1 < data.size() && (data[i] | data[i + 1]) != 0; i += 2) {
            text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
        }
        return platform::Utf16ToUtf8(text);
    }
    TempDir work_;
    // Not made: a run that writes nothing leaves no root behind.
    std::string root_ = work_.Join("root");
};

// Where a section of an ELF64 file lies (offset, size); {0, 0} without it.
std::pair<uint64_t, uint64_t> ElfSection(const std::vector<uint8_t>& f, const std::string& name) {
    auto u = [&f](uint64_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | f.at(at + static_cast<uint64_t>(i));
        return v;
    };
    const uint64_t shoff = u(0x28, 8), shentsize = u(0x3A, 2), shnum = u(0x3C, 2);
    const uint64_t strtab = u(shoff + u(0x3E, 2) * shentsize + 0x18, 8);
    for (uint64_t i = 0; i < shnum; ++i) {
        const uint64_t h = shoff + i * shentsize;
        const char* n = reinterpret_cast<const char*>(f.data() + strtab + u(h, 4));
        if (name == n) return {u(h + 0x18, 8), u(h + 0x20, 8)};
    }
    return {0, 0};
}

// A byte flipped in each part of the setup file: the program's code and its
// read-only data, the payload, the digest. Each stops the program before it
// writes anything (not even the system root), with exit code 3.
TEST_F(SetupFile, AnyDamagedByteStopsItBeforeItWritesAnything) {
    const std::vector<uint8_t> good = ReadFileBytes(Kit().Path("TarvelCertSrvSetup.exe"));
    std::vector<platform::ResourceBlock> blocks;
    platform::ListResourcesIn(good.data(), good.size(), &blocks, nullptr);
    ASSERT_EQ(blocks.size(), 2u);  // the payload, then the digest (listed last first)
    const auto text = ElfSection(good, ".text");
    const auto rodata = ElfSection(good, ".rodata");
    ASSERT_NE(text.second, 0u);
    ASSERT_NE(rodata.second, 0u);
    const struct {
        const char* part;
        uint64_t at;
    } flips[] = {
        {"code", text.first + text.second / 2},
        {"read-only data", rodata.first + rodata.second / 2},
        {"payload", blocks[1].offset + blocks[1].size / 2},
        {"digest", blocks[0].offset + 7},
    };
    for (const auto& f : flips) {
        std::vector<uint8_t> bytes = good;
        bytes.at(f.at) ^= 0x10;
        const std::string file = work_.Join("damaged.exe");
        WriteFile(file, bytes);
        fs::permissions(file, fs::perms(0755));
        const CommandResult r = zr::test::Run({file, "/S"});
        EXPECT_EQ(r.exitCode, 3) << f.part << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("is damaged"), std::string::npos) << f.part << "\n" << r.err;
        EXPECT_FALSE(fs::exists(root_)) << f.part << ": written before the check";
    }
    // The dialog build says it on standard error as well.
    std::vector<uint8_t> dialog = ReadFileBytes(Kit().Path("TarvelCertSrvSetupDialog.exe"));
    dialog.at(dialog.size() / 2) ^= 0x10;
    WriteFile(work_.Join("dialog.exe"), dialog);
    fs::permissions(work_.Join("dialog.exe"), fs::perms(0755));
    const CommandResult r = zr::test::Run({work_.Join("dialog.exe"), "/S"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root_));
}

// Port 12000 is taken: the service cannot start, the install waits for its
// answer in vain, fails with the service's own reason and is undone.
TEST_F(SetupFile, ServiceThatCannotStartFailsTheInstall) {
    UniqueFd taken(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(12000);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
    ASSERT_EQ(listen(taken.get(), 5), 0);
    const SetupRun r = RunSetup(Kit().Path("TarvelCertSrvSetup.exe"), false);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // The service's own reason, the code after it, and no Windows text
    // before it.
    EXPECT_NE(r.err.find(": TarvelCertSrv did not start: cannot listen on 127.0.0.1:12000: "
                         "Address already in use (0x"),
              std::string::npos)
        << r.err;
    // The installer's own changes were undone; what its configuration
    // program did, it does not claim to know.
    const std::string cfg = "C:\\Program Files (x86)\\Vexmira\\TarvelCertSrv\\TarvelCertSrvCfg.exe";
    EXPECT_NE(r.err.find("The installer's own changes were undone; it cannot undo what the "
                         "programs it started changed themselves:\n  " +
                         cfg + " /install\n  " + cfg + " /start\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("The changes were undone."), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(InstallDir()));
    EXPECT_EQ(DisplayVersion(), "");
    const std::string store = root_ + "/certstores/LocalMachine/ROOT";
    EXPECT_TRUE(!fs::exists(store) || fs::is_empty(store)) << "the CA stayed in ROOT";
}

// The certificates of the root's ROOT store as one PEM file.
std::string RootStorePem(const std::string& root, const std::string& out) {
    std::string pem;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root + "/certstores/LocalMachine/ROOT", ec)) {
        if (e.path().extension() != ".der") continue;
        pem += zr::test::Run({"openssl", "x509", "-inform", "DER", "-in", e.path().string()}).out;
    }
    WriteFile(out, pem);
    return out;
}

// Without ZR_SYSROOT the default root is named where it is; the installed
// service answers GetVersion over TLS (checked against the CA the install
// put into ROOT) with the version the Uninstall entry gives.
TEST_F(SetupFile, DefaultRootIsNamedAndTheVersionsAgree) {
    unsetenv("ZR_SYSROOT");
    const std::string data = work_.Join("data");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const CommandResult r = zr::test::Run({Kit().Path("TarvelCertSrvSetup.exe"), "/S"});
    unsetenv("XDG_DATA_HOME");
    root_ = data + "/zr-sysroot";
    setenv("ZR_SYSROOT", root_.c_str(), 1);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("System root: " + root_ + " (the default"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Installed TarvelCertSrv " ZR_TEST_PRODUCT_VERSION " in " + InstallDir()),
              std::string::npos)
        << r.out;
    const std::string version = DisplayVersion();
    EXPECT_EQ(version, ZR_TEST_PRODUCT_VERSION);
    const TlsExchange answer = TlsSend({HttpPost(R"({"function":"GetVersion"})")}, false, 30000,
                                       RootStorePem(root_, work_.Join("root.pem")));
    EXPECT_NE(answer.answer.find("\"version\" : \"" + version + "\""), std::string::npos)
        << answer.answer;
    // Its log says that it started, and where.
    const std::string log = ReadFileText(InstallDir() + "/TarvelCertSrv.log");
    EXPECT_NE(log.find("listening on https://127.0.0.1:12000/"), std::string::npos) << log;
}

// What the programs say: their usage, and how a run ended.
struct Said {
    const char* name;
    std::function<CommandResult(SetupFile&)> run;
    int exitCode;
    std::vector<std::string> says;   // in standard output and error
    std::vector<std::string> never;  // in neither
};

CommandResult Help(const std::string& program, const std::string& arg) {
    return zr::test::Run({program, arg});
}

// A run that starts with SIGINT blocked and waiting, as a stop that came
// before the program could hear it.
CommandResult StoppedBeforeItStarts(const std::string& program) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGINT);
        sigprocmask(SIG_BLOCK, &s, nullptr);
        raise(SIGINT);
        const std::string err = std::string(getenv("ZR_SYSROOT")) + ".err";
        if (freopen(err.c_str(), "w", stderr) == nullptr) _exit(92);
        execl(program.c_str(), program.c_str(), "/S", nullptr);
        _exit(93);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    CommandResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = ReadFileText(std::string(getenv("ZR_SYSROOT")) + ".err");
    return r;
}

// Ctrl-C in a terminal: SIGINT to the whole process group, the program the
// run waits for (the gate) included, in the middle of the run.
CommandResult CtrlCMidRun() {
    PlaceGate(RootGate());
    platform::ChildProcess p;
    platform::SpawnOptions o;
    TempDir io;
    o.stderrPath = io.Join("err");
    std::string error;
    std::error_code ec;
    fs::remove(Kit().gate + "/started", ec);
    // setsid: a process group of its own, as a terminal gives a job.
    EXPECT_TRUE(p.Start({"/usr/bin/setsid", PackedInstaller("checked-gated"), "/S"}, o, &error))
        << error;
    for (int i = 0; i < 2400 && !fs::exists(Kit().gate + "/started"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(fs::exists(Kit().gate + "/started"));
    kill(-p.pid(), SIGINT);
    CommandResult r;
    EXPECT_TRUE(p.WaitExit(300000, &r.exitCode));
    r.err = ReadFileText(o.stderrPath);
    return r;
}

// A program of the build by its name.
std::string Bin(const std::string& program) {
    std::istringstream all(ZR_TEST_PROGRAMS);
    for (std::string p; std::getline(all, p, '|');) {
        if (fs::path(p).filename() == program) return p;
    }
    ADD_FAILURE() << "no program " << program;
    return program;
}

const Said kSaid[] = {
    {"SetupHelp",
     [](SetupFile&) { return Help(Kit().Path("TarvelCertSrvSetup.exe"), "--help"); },
     0,
     {"usage: TarvelCertSrvSetup.exe", "/UNINSTALL", "ZR_SYSROOT", "Exit codes:", "3  the setup"},
     {"unknown switch"}},
    {"SetupHelpShort",
     [](SetupFile&) { return Help(Kit().Path("TarvelCertSrvSetup.exe"), "-h"); },
     0,
     {"usage:", "ZR_SYSROOT"},
     {"unknown switch"}},
    {"SetupHelpWindows",
     [](SetupFile&) { return Help(Kit().Path("TarvelCertSrvSetupDialog.exe"), "/?"); },
     0,
     {"usage: TarvelCertSrvSetupDialog.exe", "DISPLAY", "8  no display"},
     {"unknown switch"}},
    // The service's help starts no service.
    {"ServiceHelp",
     [](SetupFile&) {
         CommandResult r = Help(Bin("TarvelCertSrv"), "--help");
         EXPECT_LT(ConnectLoopback(), 0) << "something listens on 127.0.0.1:12000";
         return r;
     },
     0,
     {"usage: TarvelCertSrv", "TarvelCertSrv.log", "TARVEL_CERTSRV_DIR", "Exit codes"},
     {"listening"}},
    {"CfgHelp",
     [](SetupFile&) { return Help(Bin("TarvelCertSrvCfg"), "--help"); },
     0,
     {"/start", "/install", "ZR_SYSROOT", "Exit codes"},
     {}},
    {"RebootHelp",
     [](SetupFile&) { return Help(Bin("zr-sysroot-reboot"), "--help"); },
     0,
     {"usage: zr-sysroot-reboot", "ZR_SYSROOT", "Exit codes"},
     {"Restarting"}},
    {"SoftTokenHelp",
     [](SetupFile&) { return Help(Bin("zr-softtoken"), "--help"); },
     0,
     {"usage: zr-softtoken", "ZR_SOFTTOKEN_STATE", "Exit codes"},
     {}},
    {"PackHelp",
     [](SetupFile&) { return Help(Bin("zr-pack"), "--help"); },
     0,
     {"usage: zr-pack", "Exit codes"},
     {}},
    {"CaStoreHelp",
     [](SetupFile&) { return Help(Bin("zr-make-ca-store"), "--help"); },
     0,
     {"usage: zr-make-ca-store", "ZR_CA_STORE", "Exit codes"},
     {}},
    {"RegeditHelp",
     [](SetupFile&) { return Help(Bin("zr-regedit"), "--help"); },
     0,
     {"usage: zr-regedit", "ZR_SYSROOT", "Exit codes"},
     {}},
    {"Regsvr32Help",
     [](SetupFile&) { return Help(Bin("zr-regsvr32"), "--help"); },
     0,
     {"usage: zr-regsvr32", "ZR_SYSROOT", "Exit codes"},
     {}},
    // A read-only system root is named, with why.
    {"ReadOnlyRoot",
     [](SetupFile& t) {
         fs::create_directories(t.root_);
         EXPECT_EQ(mount("none", t.root_.c_str(), "tmpfs", MS_RDONLY, "size=64k,mode=0755"), 0);
         CommandResult r = zr::test::Run({Kit().Path("TarvelCertSrvSetup.exe"), "/S"});
         umount(t.root_.c_str());
         return r;
     },
     1,
     {"Read-only file system", "/root/drive_c"},
     {"setup script cannot be used"}},
    // A stop from the first moment: nothing is written, and it says so.
    {"StoppedBeforeItStarts",
     [](SetupFile& t) {
         CommandResult r = StoppedBeforeItStarts(Kit().Path("TarvelCertSrvSetup.exe"));
         EXPECT_FALSE(fs::exists(t.root_)) << "written after the stop";
         return r;
     },
     5,
     {"cancelled; changes undone"},
     {}},
    // The gate is a program the run started: the installer does not claim
    // to have undone what it did.
    {"CtrlCMidRun",
     [](SetupFile& t) {
         CommandResult r = CtrlCMidRun();
         EXPECT_FALSE(fs::exists(t.InstallDir())) << "not undone";
         return r;
     },
     5,
     {"Setup cancelled.\nThe installer's own changes were undone; it cannot undo what the "
      "programs it started changed themselves:\n  C:\\gate\\gate.exe "},
     {"Importing", "failed", "changes undone"}},
    // The installed uninstaller of a dialog build without a display.
    {"UninstallerWithoutADisplay",
     [](SetupFile& t) {
         const CommandResult install =
             zr::test::Run({Kit().Path("TarvelCertSrvSetupDialog.exe"), "/S"});
         EXPECT_EQ(install.exitCode, 0) << install.err;
         // Without a window it says what it installed.
         EXPECT_NE(install.out.find("Installed TarvelCertSrv " ZR_TEST_PRODUCT_VERSION " in " +
                                    t.InstallDir()),
                   std::string::npos)
             << install.out;
         const char* display = getenv("DISPLAY");
         const std::string saved = display != nullptr ? display : "";
         unsetenv("DISPLAY");
         CommandResult r = zr::test::Run({t.InstallDir() + "/Uninstall.exe"});
         if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);
         return r;
     },
     8,
     {"/S removes the product without one"},
     {"/S installs"}},
};

void PrintTo(const Said& s, std::ostream* os) {
    *os << s.name;
}

class ProgramsSay : public SetupFile, public ::testing::WithParamInterface<Said> {};

TEST_P(ProgramsSay, WhatTheUserNeeds) {
    const Said& s = GetParam();
    const CommandResult r = s.run(*this);
    EXPECT_EQ(r.exitCode, s.exitCode) << r.out << r.err;
    for (const std::string& t : s.says) {
        EXPECT_NE((r.out + r.err).find(t), std::string::npos) << t << " in\n" << r.out << r.err;
    }
    for (const std::string& t : s.never) {
        EXPECT_EQ((r.out + r.err).find(t), std::string::npos) << t << " in\n" << r.out << r.err;
    }
    // Help starts nothing: TarvelCertSrv --help does not listen.
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramsSay, ::testing::ValuesIn(kSaid),
                         [](const ::testing::TestParamInfo<Said>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zr::test
