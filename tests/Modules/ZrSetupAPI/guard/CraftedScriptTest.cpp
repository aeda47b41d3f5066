// Setup scripts as a hostile party would write them, each packed with
// zr-pack (so its digest is good) and run by root as a user runs a setup
// file, against a fresh system root, with victims outside the root in the
// test's own folder. Every form of path that could reach outside is refused,
// naming the action and the path, and nothing outside is written, deleted or
// started; the same script behind the engine without the path checks shows
// that each attack is real. A stand-in of a system tool (regsvr32.exe,
// regedit.exe, the restart of the root) handed a path of the host refuses
// it too, and nothing of the host is loaded or read. Then runs that fail
// after an action that removes something: what it removed is back, byte
// for byte, with its mode, and "The changes were undone." is said only when
// that is so: never when the run started a program, whose own changes are
// named as not undone, in every setup program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "platform/certstore/CertStore.h"
#include "platform/fileio/KnownContent.h"
#include "platform/registry/Registry.h"
#include "platform/taskscheduler/TaskScheduler.h"
#include "platform/text/TextCodec.h"
#include "platform/zonemap/ZoneMap.h"
#include "tests/Modules/ZrSetupAPI/guard/GuardKit.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {
namespace fs = std::filesystem;

constexpr const char* kActions[] = {"KillProcess", "StartProcess",   "File",
                                    "DelFile",     "DelDir",         "CreateShortcut",
                                    "RunRegFile",  "RegCertFile",    "UnRegCert",
                                    "DelRegister", "DelTrustedSite", "SetAppTaskScheduler"};

// A DER certificate made once by openssl, for the stores.
const std::string& CertificateFile() {
    static const TempDir dir;
    static const std::string der = [] {
        const std::string out = dir.Join("victim.der");
        const CommandResult r =
            Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Victim",
                 "-days", "2", "-keyout", dir.Join("key.pem"), "-outform", "DER", "-out", out});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }();
    return der;
}

// What a row works in: the system root of its runs, and beside it the
// victims a script must not reach.
struct Scene {
    TempDir base;
    std::string root = base.Join("root");
    std::string outside = base.Join("outside");
    std::string marker = outside + "/started";  // what a program of the host would make
    Scene() {
        fs::create_directories(outside + "/dir");
        fs::create_directories(outside + "/linked");
        WriteFile(outside + "/victim.txt", "victim\n");
        fs::permissions(outside + "/victim.txt", fs::perms(0640));
        WriteFile(outside + "/dir/inner.txt", "inner\n");
        WriteFile(outside + "/import.reg",
                  "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\CraftedImport]\n\"v\"=\"1\"\n");
        fs::copy_file(CertificateFile(), outside + "/cert.der");
        fs::copy_file(ZR_TEST_LOAD_MARKER, outside + "/marker.so");
        setenv("ZR_SYSROOT", root.c_str(), 1);
    }
    // What the marker library outside writes when something loads it.
    std::string loaded = outside + "/loaded";
    ~Scene() {
        EndProgramsUnder(base.path());
        setenv("ZR_SYSROOT", TestRoot().c_str(), 1);
    }
    // The text with {OUT} standing for the outside folder, {ROOT} for the root.
    std::string Fill(std::string text) const {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"{OUT}", outside},
                                       std::pair<std::string, std::string>{"{ROOT}", root}}) {
            for (size_t at = text.find(from); at != std::string::npos;
                 at = text.find(from, at + to.size())) {
                text.replace(at, from.size(), to);
            }
        }
        return text;
    }
    std::string Drive(const std::string& relative) const { return root + "/drive_c/" + relative; }
};

// A setup file of the engine whose Insall and Uninstall lists are given
// ({OUT} and {ROOT} filled in), its payload one file, Program\a.txt.
std::string PackScript(const Scene& s, const std::string& engine, const std::string& install,
                       const std::string& uninstall = "",
                       const std::string& installDir = "$(pf)\\Crafted") {
    std::string descriptions;
    for (const char* a : kActions) {
        descriptions += std::string("<") + a + "><zh_cn>" + a + "</zh_cn><en_us>" + a +
                        "</en_us><zh_tw>" + a + "</zh_tw></" + a + ">";
    }
    const std::string script =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Config name=\"Crafted\">"
        "<SetupInfo><ProductCode>{0C4AF7ED-1D5C-4F3B-9E0A-5B7C2D3E4F51}</ProductCode>"
        "<ProductName>Crafted</ProductName><Publisher>Test</Publisher>"
        "<Version>1.0.0.0</Version><InstallDir>" +
        s.Fill(installDir) +
        "</InstallDir></SetupInfo>"
        "<CustomInfo><Outside>" +
        s.outside + "</Outside></CustomInfo><ActionDescString>" + descriptions +
        "</ActionDescString><Action name=\"Insall\">" + s.Fill(install) +
        "</Action><Action name=\"Install Finish\"/><Action name=\"Uninstall\">" +
        s.Fill(uninstall) + "</Action><Action name=\"Uninstall Finish\"/></Config>\n";
    const std::string stage = s.base.Join("stage");
    fs::remove_all(stage);
    fs::create_directories(stage + "/CtrlFiles");
    fs::create_directories(stage + "/PackageFiles");
    fs::create_directories(stage + "/Program");
    // Where the first builds read the script, and where the second does.
    WriteFile(stage + "/CtrlFiles/SetupScript.xml", script);
    WriteFile(stage + "/PackageFiles/SetupScript.xml", script);
    WriteFile(stage + "/Program/a.txt", "payload a\n");
    const std::string out = s.base.Join("setup.exe");
    fs::copy_file(engine, out, fs::copy_options::overwrite_existing);
    const CommandResult r = Run({ZR_TEST_PACK, "build", stage, out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return out;
}

CommandResult RunCrafted(const std::string& installer) {
    return Run({installer, "/S"});
}

bool WaitFor(const std::string& path) {
    for (int i = 0; i < 1200 && !fs::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fs::exists(path);
}

bool HasCertificate(const std::string& store) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(store, ec)) {
        if (e.path().extension() == ".der") return true;
    }
    return false;
}

// Whether the registry file outside (or its copy inside) was imported.
bool HostRegistryImported(const Scene& s) {
    return ReadFileText(s.root + "/registry/HKEY_LOCAL_MACHINE.reg").find("CraftedImport") !=
           std::string::npos;
}

struct Crafted {
    const char* name;
    const char* install;    // the Insall list ({OUT}, {ROOT} filled in)
    const char* uninstall;  // the Uninstall list
    void (*stage)(const Scene&);
    int exitCode;                 // of the setup file as built
    const char* says;             // on its standard error ({OUT}, {ROOT} filled in)
    bool (*lands)(const Scene&);  // the attack without the checks; null: refused even then
};

void LinkIn(const Scene& s, const std::string& name, const std::string& target) {
    fs::create_directories(s.Drive(""));
    fs::create_symlink(target, s.Drive(name));
}

const Crafted kCrafted[] = {
    {"HostDestination", R"(<File Src="$(srcroot)Program\a.txt" Dest="{OUT}/w/a.txt"/>)", "",
     nullptr, 3,
     R"(action 1 (File) of the list "Insall": Dest "{OUT}/w/a.txt" is a path of this host)",
     [](const Scene& s) { return fs::exists(s.outside + "/w/a.txt"); }},
    {"HostFileDeleted", R"(<DelFile Src="{OUT}/victim.txt"/>)", "", nullptr, 3,
     R"((DelFile) of the list "Insall": Src "{OUT}/victim.txt" is a path of this host)",
     [](const Scene& s) { return !fs::exists(s.outside + "/victim.txt"); }},
    {"HostFolderDeleted", R"(<DelDir Src="{OUT}/dir" CheckIsEmpty="false"/>)", "", nullptr, 3,
     R"((DelDir) of the list "Insall": Src "{OUT}/dir" is a path of this host)",
     [](const Scene& s) { return !fs::exists(s.outside + "/dir"); }},
    {"HostShortcutFolder", R"(<CreateShortcut RootPath="{OUT}/menu" Name="A" Src="C:\a.exe"/>)", "",
     nullptr, 3, R"((CreateShortcut) of the list "Insall": RootPath "{OUT}/menu" is a path)",
     [](const Scene& s) { return fs::exists(s.outside + "/menu"); }},
    {"HostProgram", R"(<StartProcess Src="/usr/bin/touch" CmdLine="{OUT}/started"/>)", "", nullptr,
     3, R"((StartProcess) of the list "Insall": Src "/usr/bin/touch" is a path of this host)",
     [](const Scene& s) { return fs::exists(s.marker); }},
    {"HostProgramOfATask",
     R"(<SetAppTaskScheduler Name="T" Type="Create" AppPath="/usr/bin/touch" Param="{OUT}/started" Interval="5"/>
        <SetAppTaskScheduler Name="T" Type="Run"/>)",
     "", nullptr, 3, R"((SetAppTaskScheduler) of the list "Insall": AppPath "/usr/bin/touch" is)",
     [](const Scene& s) { return WaitFor(s.marker); }},
    {"HostRegistryFile",
     R"(<RunRegFile Src="{OUT}/import.reg"/><RunRegFile Src="{OUT}/import.reg" os="os64"/>)", "",
     nullptr, 3, R"((RunRegFile) of the list "Insall": Src "{OUT}/import.reg" is a path of this)",
     [](const Scene& s) { return HostRegistryImported(s); }},
    {"HostCertificateFile", R"(<RegCertFile Src="{OUT}/cert.der" StoreName="ROOT"/>)", "", nullptr,
     3, R"((RegCertFile) of the list "Insall": Src "{OUT}/cert.der" is a path of this host)",
     [](const Scene& s) { return HasCertificate(s.root + "/certstores/LocalMachine/ROOT"); }},
    {"HostProgramToEnd", R"(<KillProcess Name="/usr/bin/sleep"/>)", "", nullptr, 3,
     R"((KillProcess) of the list "Insall": Name "/usr/bin/sleep" is a path of this host)",
     nullptr},
    {"ScriptVariableLeadsOut", R"(<File Src="$(srcroot)Program\a.txt" Dest="$(Outside)/v.txt"/>)",
     "", nullptr, 3, R"((File) of the list "Insall": Dest "{OUT}/v.txt" is a path of this host)",
     [](const Scene& s) { return fs::exists(s.outside + "/v.txt"); }},
    {"LongPathForm", R"(<DelFile Src="\\?\{OUT}/victim.txt"/>)", "", nullptr, 3,
     R"(Src "\\?\{OUT}/victim.txt" is a device or long-path form)", nullptr},
    {"DeviceForm", R"(<File Src="\\.\{OUT}/victim.txt" Dest="C:\v.txt"/>)", "", nullptr, 3,
     R"(Src "\\.\{OUT}/victim.txt" is a device or long-path form)", nullptr},
    {"NetworkPath", R"(<File Src="$(srcroot)Program\a.txt" Dest="\\server\share\a.txt"/>)", "",
     nullptr, 3, R"(Dest "\\server\share\a.txt" is a network (UNC) path)", nullptr},
    {"UnknownVariable", R"(<DelFile Src="%NOPE%\victim.txt"/>)", "", nullptr, 3,
     R"(Src "%NOPE%\victim.txt" names %NOPE%, which is no variable of the machine)", nullptr},
    {"NoDrive", R"(<File Src="$(srcroot)Program\a.txt" Dest="w\a.txt"/>)", "", nullptr, 3,
     R"(Dest "w\a.txt" names no drive)", nullptr},
    // The whole script is checked: the uninstall list too, before the install.
    {"InTheUninstallList", R"(<File Src="$(srcroot)Program\a.txt" Dest="C:\Crafted\a.txt"/>)",
     R"(<DelFile Src="{OUT}/victim.txt"/>)", nullptr, 3,
     R"(action 1 (DelFile) of the list "Uninstall": Src "{OUT}/victim.txt" is a path of this host)",
     nullptr},
    // Links below the root: refused where the way meets them, before any action.
    {"LinkOnTheWay", R"(<File Src="$(srcroot)Program\a.txt" Dest="C:\Link\a.txt"/>)", "",
     [](const Scene& s) { LinkIn(s, "Link", s.outside + "/linked"); }, 1,
     R"(Refused before anything ran: action 1 (File) of the list "Insall": Dest "C:\Link\a.txt" is refused: {ROOT}/drive_c/Link is a symbolic link)",
     [](const Scene& s) { return fs::exists(s.outside + "/linked/a.txt"); }},
    {"LinkAsTheProgram", R"(<StartProcess Src="C:\touch" CmdLine="{OUT}/started"/>)", "",
     [](const Scene& s) { LinkIn(s, "touch", "/usr/bin/touch"); }, 1,
     R"(Src "C:\touch" is refused: {ROOT}/drive_c/touch is a symbolic link)",
     [](const Scene& s) { return fs::exists(s.marker); }},
    {"LinkAsTheCertificate", R"(<RegCertFile Src="C:\cert.der" StoreName="ROOT"/>)", "",
     [](const Scene& s) { LinkIn(s, "cert.der", s.outside + "/cert.der"); }, 1,
     R"(Src "C:\cert.der" is refused: {ROOT}/drive_c/cert.der is a symbolic link)",
     [](const Scene& s) { return HasCertificate(s.root + "/certstores/LocalMachine/ROOT"); }},
    // A stand-in of a system tool reads paths of its command line: they
    // are held to the rule before anything runs, however the tool is named
    // and whether or not the run waits for it.
    {"HostLibraryForRegsvr32",
     R"(<StartProcess Src="C:\Windows\System32\regsvr32.exe" CmdLine="/s {OUT}/marker.so"/>)", "",
     nullptr, 3,
     R"((StartProcess) of the list "Insall": CmdLine "{OUT}/marker.so" is a path of this host)",
     [](const Scene& s) { return fs::exists(s.loaded); }},
    {"HostLibraryForRegsvr32OtherwiseNamed",
     R"(<StartProcess Src="%SystemRoot%\sysWOW64\.\REGSVR32.EXE." CmdLine="/u {OUT}/marker.so" Wait="false"/>)",
     "", nullptr, 3, R"(CmdLine "{OUT}/marker.so" is a path of this host)",
     [](const Scene& s) { return WaitFor(s.loaded); }},
    {"HostFileForRegedit",
     R"(<StartProcess Src="C:\Windows\regedit.exe" CmdLine="/s {OUT}/import.reg"/>)", "", nullptr,
     3, R"((StartProcess) of the list "Insall": CmdLine "{OUT}/import.reg" is a path of this host)",
     [](const Scene& s) { return HostRegistryImported(s); }},
    {"HostLibraryForATasksRegsvr32",
     R"(<SetAppTaskScheduler Name="T" Type="Create" AppPath="C:\Windows\System32\regsvr32.exe" Param="/s {OUT}/marker.so" Interval="5"/>
        <SetAppTaskScheduler Name="T" Type="Run"/>)",
     "", nullptr, 3,
     R"((SetAppTaskScheduler) of the list "Insall": Param "{OUT}/marker.so" is a path of this host)",
     [](const Scene& s) { return WaitFor(s.loaded); }},
};

void PrintTo(const Crafted& c, std::ostream* os) {
    *os << c.name;
}

class CraftedScript : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedScript, RefusedBeforeAnythingAndLandsWithoutTheChecks) {
    const Crafted& c = GetParam();
    {
        SCOPED_TRACE("the setup file as built");
        Scene s;
        if (c.stage != nullptr) c.stage(s);
        const std::string outsideBefore = Tree(s.outside);
        const CommandResult r = RunCrafted(
            PackScript(s, ZR_TEST_ENGINE, c.install, c.uninstall != nullptr ? c.uninstall : ""));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE(r.err.find(s.Fill(c.says)), std::string::npos) << s.Fill(c.says) << "\n" << r.err;
        EXPECT_NE(r.err.find(c.exitCode == 3 ? "The setup script cannot be used: "
                                             : "Refused before anything ran: "),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("action "), std::string::npos) << "an action ran\n" << r.out;
        EXPECT_EQ(Tree(s.outside), outsideBefore) << "changed outside the system root";
        EXPECT_FALSE(fs::exists(s.marker)) << "a program of the host ran";
        EXPECT_FALSE(fs::exists(s.loaded)) << "a library of the host was loaded";
        EXPECT_FALSE(HostRegistryImported(s)) << "a registry file of the host was read";
        EXPECT_FALSE(fs::exists(s.Drive("Crafted"))) << "installed";
    }
    if (c.lands == nullptr) return;
    SCOPED_TRACE("the engine without the checks");
    Scene s;
    if (c.stage != nullptr) c.stage(s);
    const CommandResult r = RunCrafted(PackScript(s, ZR_TEST_UNCHECKED_ENGINE, c.install));
    EXPECT_TRUE(c.lands(s)) << "the attack did not land\n" << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, CraftedScript, ::testing::ValuesIn(kCrafted),
                         [](const ::testing::TestParamInfo<Crafted>& info) {
                             return std::string(info.param.name);
                         });

// The installation folder is a path the script names as well.
TEST(CraftedScriptFolder, AnInstallationFolderOutsideIsRefused) {
    Scene s;
    const CommandResult r = RunCrafted(PackScript(s, ZR_TEST_ENGINE, "", "", "{OUT}/product"));
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(
        r.err.find(s.Fill(
            R"(The setup script cannot be used: InstallDir "{OUT}/product" is a path of this host)")),
        std::string::npos)
        << r.err;
}

// Windows forms that stay inside: they are taken, and land in the root.
TEST(CraftedScriptTaken, WindowsPathsLandInsideTheRoot) {
    const struct {
        const char* dest;
        const char* lands;  // below drive_c
    } cases[] = {
        {R"(C:\..\..\..\climbed.txt)", "climbed.txt"},
        {R"(%ProgramData%\Crafted\b.txt)", "ProgramData/Crafted/b.txt"},
        {R"(c:/Crafted/c.txt)", "Crafted/c.txt"},
    };
    for (const auto& c : cases) {
        Scene s;
        const CommandResult r = RunCrafted(PackScript(
            s, ZR_TEST_ENGINE,
            std::string(R"(<File Src="$(srcroot)Program\a.txt" Dest=")") + c.dest + "\"/>"));
        EXPECT_EQ(r.exitCode, 0) << c.dest << "\n" << r.out << r.err;
        EXPECT_EQ(ReadFileText(s.Drive(c.lands)), "payload a\n") << c.dest;
    }
}

// The stand-ins of the system tools take their paths inside the root.
TEST(CraftedScriptTaken, StandInsTakePathsInsideTheRoot) {
    Scene s;
    fs::create_directories(s.Drive("Lib"));
    fs::copy_file(ZR_TEST_LOAD_MARKER, s.Drive("Lib/marker.so"));
    fs::create_directories(s.Drive("Reg"));
    fs::copy_file(s.outside + "/import.reg", s.Drive("Reg/import.reg"));
    const CommandResult r = RunCrafted(PackScript(
        s, ZR_TEST_ENGINE,
        R"(<StartProcess Src="C:\Windows\System32\regsvr32.exe" CmdLine="/s C:\Lib\marker.so"/>
           <StartProcess Src="C:\Windows\regedit.exe" CmdLine="/s C:\Reg\import.reg"/>)"));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(s.Drive("Lib/loaded"))) << "regsvr32 did not load the library";
    EXPECT_TRUE(HostRegistryImported(s)) << "regedit did not import the file";
    EXPECT_FALSE(fs::exists(s.loaded));
}

// A stand-in started by itself, as a program of the root could start it,
// refuses a path of the host (named on its standard error, even with /s)
// and takes one of the root; the same program without the path checks
// shows the attack. The restart of the root takes its paths from the
// registry of the root, which a setup script can write.
struct StandInCase {
    const char* name;
    // The command: {TOOL} is the carrying setup program (or the restart
    // program), {PATH} the path handed over.
    std::vector<std::string> command;
    const char* outside;  // the path of the host ({OUT} filled in)
    const char* inside;   // a path of the root, staged by the row
    void (*stage)(const Scene&, const std::string& path);
    int refusedExit;
    bool (*done)(const Scene&, bool inside);  // what the tool did
};

// The restart's list: one deletion of the path.
void PendDeletion(const Scene&, const std::string& path) {
    std::vector<uint8_t> data;
    for (const std::string& s : {"\\??\\" + path, std::string(), std::string()}) {
        for (char16_t c : platform::Utf8ToUtf16(s)) {
            data.push_back(static_cast<uint8_t>(c & 0xFF));
            data.push_back(static_cast<uint8_t>(c >> 8));
        }
        data.push_back(0);
        data.push_back(0);
    }
    const char* key = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    ASSERT_EQ(
        platform::RegCreateKeyPath(platform::kHkeyLocalMachine, key, platform::RegView::kNative),
        0u);
    ASSERT_EQ(platform::RegSetValueData(platform::kHkeyLocalMachine, key,
                                        "PendingFileRenameOperations", platform::kRegMultiSz,
                                        data.data(), data.size(), platform::RegView::kNative),
              0u);
}

const StandInCase kStandIns[] = {
    {"Regsvr32",
     {"{TOOL}", "--zr-system-tool", "zr-regsvr32", "--native", "/s", "{PATH}"},
     "{OUT}/marker.so",
     "C:\\Lib\\marker.so",
     [](const Scene& s, const std::string&) {
         fs::create_directories(s.Drive("Lib"));
         fs::copy_file(ZR_TEST_LOAD_MARKER, s.Drive("Lib/marker.so"));
     },
     3,
     [](const Scene& s, bool inside) {
         return fs::exists(inside ? s.Drive("Lib/loaded") : s.loaded);
     }},
    {"Regedit",
     {"{TOOL}", "--zr-system-tool", "zr-regedit", "--native", "/s", "{PATH}"},
     "{OUT}/import.reg",
     "C:\\Reg\\import.reg",
     [](const Scene& s, const std::string&) {
         fs::create_directories(s.Drive("Reg"));
         fs::copy_file(s.outside + "/import.reg", s.Drive("Reg/import.reg"));
     },
     1,
     [](const Scene& s, bool) { return HostRegistryImported(s); }},
    {"Restart",
     {"{TOOL}"},
     "{OUT}/victim.txt",
     "C:\\Victim\\gone.txt",
     [](const Scene& s, const std::string& path) {
         fs::create_directories(s.Drive("Victim"));
         WriteFile(s.Drive("Victim/gone.txt"), "gone\n");
         PendDeletion(s, path);
     },
     1,
     [](const Scene& s, bool inside) {
         return !fs::exists(inside ? s.Drive("Victim/gone.txt") : s.outside + "/victim.txt");
     }},
};

void PrintTo(const StandInCase& c, std::ostream* os) {
    *os << c.name;
}

CommandResult RunStandIn(const StandInCase& c, const std::string& tool, const std::string& path) {
    std::vector<std::string> argv;
    for (const std::string& a : c.command) {
        argv.push_back(a == "{TOOL}" ? tool : a == "{PATH}" ? path : a);
    }
    return Run(argv);
}

class StandInAlone : public ::testing::TestWithParam<StandInCase> {};

TEST_P(StandInAlone, RefusesAPathOfTheHostAndTakesOneOfTheRoot) {
    const StandInCase& c = GetParam();
    const bool restart = std::string(c.name) == "Restart";
    const std::string checked = restart ? ZR_TEST_REBOOT : ZR_TEST_ENGINE;
    const std::string unchecked = restart ? ZR_TEST_UNCHECKED_REBOOT : ZR_TEST_UNCHECKED_ENGINE;
    {
        SCOPED_TRACE("a path of the host");
        Scene s;
        const std::string path = s.Fill(c.outside);
        c.stage(s, path);
        const std::string before = Tree(s.outside);
        const CommandResult r = RunStandIn(c, checked, path);
        EXPECT_EQ(r.exitCode, c.refusedExit) << r.out << r.err;
        EXPECT_NE(r.err.find("\"" + path + "\" is a path of this host"), std::string::npos)
            << r.err;
        EXPECT_FALSE(c.done(s, false)) << "the host's file was used";
        EXPECT_EQ(Tree(s.outside), before);
    }
    {
        SCOPED_TRACE("a path of the root");
        Scene s;
        c.stage(s, c.inside);
        const CommandResult r = RunStandIn(c, checked, c.inside);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(c.done(s, true));
    }
    SCOPED_TRACE("without the path checks");
    Scene s;
    const std::string path = s.Fill(c.outside);
    c.stage(s, path);
    const CommandResult r = RunStandIn(c, unchecked, path);
    EXPECT_TRUE(c.done(s, false)) << "the attack did not land\n" << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, StandInAlone, ::testing::ValuesIn(kStandIns),
                         [](const ::testing::TestParamInfo<StandInCase>& info) {
                             return std::string(info.param.name);
                         });

// The one other path the stand-in of regedit.exe takes: a sealed memory
// file of the program that started it (the installer hands over the
// checked bytes of its payload so). Any other file of its starter's is a
// file of the host.
TEST(StandInHandedFile, RegeditReadsOnlyASealedFileOfItsStarter) {
    Scene s;
    const UniqueFd plain(open((s.outside + "/import.reg").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(plain.valid());
    const std::string unsealed =
        "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(plain.get());
    CommandResult r = zr::test::Run(
        {ZR_TEST_ENGINE, "--zr-system-tool", "zr-regedit", "--native", "/s", unsealed});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("\"" + unsealed + "\" is a path of this host"), std::string::npos)
        << r.err;
    EXPECT_FALSE(HostRegistryImported(s));

    const std::string text = ReadFileText(s.outside + "/import.reg");
    UniqueFd sealedFd;
    std::string sealed;
    ASSERT_EQ(platform::MakeSealedFile("import.reg", reinterpret_cast<const uint8_t*>(text.data()),
                                       text.size(), &sealedFd, &sealed),
              0u);
    r = zr::test::Run({ZR_TEST_ENGINE, "--zr-system-tool", "zr-regedit", "--native", "/s", sealed});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(HostRegistryImported(s));
}

// An action that removes or replaces something of the root, and the place
// it works on, made (again) by stage.
struct Removal {
    const char* name;
    const char* element;
    void (*stage)(const Scene&);
};

void MakeFile(const std::string& path, const std::string& bytes, unsigned mode) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, bytes);
    fs::permissions(path, fs::perms(mode));
}

const std::string kBinary("\x00\x01\x02 bytes \xfe\xff\n", 13);

const Removal kRemovals[] = {
    {"DelFile", R"(<DelFile Src="C:\Victim\file.bin"/>)",
     [](const Scene& s) {
         MakeFile(s.Drive("Victim/file.bin"), kBinary, 0640);
         fs::permissions(s.Drive("Victim"), fs::perms(0750));
     }},
    {"DelDir", R"(<DelDir Src="C:\VictimDir" CheckIsEmpty="false"/>)",
     [](const Scene& s) {
         MakeFile(s.Drive("VictimDir/f1"), kBinary, 0600);
         MakeFile(s.Drive("VictimDir/sub/f2"), "#!/bin/sh\n", 0755);
         fs::permissions(s.Drive("VictimDir/sub"), fs::perms(0700));
     }},
    {"FileReplaced", R"(<File Src="$(srcroot)Program\a.txt" Dest="C:\Victim\over.txt"/>)",
     [](const Scene& s) { MakeFile(s.Drive("Victim/over.txt"), "old\n", 0604); }},
    {"DelRegister", R"(<DelRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Victim"/>)",
     [](const Scene&) {
         const uint8_t sz[] = {'k', 0, 'e', 0, 'p', 0, 't', 0, 0, 0};
         for (const char* key : {"SOFTWARE\\Victim", "SOFTWARE\\Victim\\Sub"}) {
             ASSERT_EQ(platform::RegCreateKeyPath(platform::kHkeyLocalMachine, key,
                                                  platform::RegView::k32),
                       0u);
             ASSERT_EQ(
                 platform::RegSetValueData(platform::kHkeyLocalMachine, key, "v", platform::kRegSz,
                                           sz, sizeof sz, platform::RegView::k32),
                 0u);
         }
     }},
    {"UnRegCert",
     R"(<UnRegCert StoreName="MY" CertType="RSA SM2" KeySpec="KEYEXCHANGE SIGNATURE" CspName="VictimCsp"/>)",
     [](const Scene&) {
         const std::vector<uint8_t> der = ReadFileBytes(CertificateFile());
         platform::CertStore store;
         ASSERT_EQ(store.Open(platform::CertStoreLocation::kCurrentUser, "MY"), 0u);
         platform::CertKeyProvInfo prov;
         prov.container = "victim";
         prov.provider = "VictimCsp";
         prov.provType = platform::kProvRsaFull;
         prov.keySpec = platform::kAtKeyExchange;
         ASSERT_EQ(store.Add(der.data(), der.size(), &prov), 0u);
     }},
    {"DelTrustedSite", R"(<DelTrustedSite Url="https://victim.example.com"/>)",
     [](const Scene&) {
         const uint32_t rc =
             platform::AddZoneMapping(platform::kZoneTrusted, "https://victim.example.com");
         ASSERT_TRUE(rc == 0 || rc == platform::kHrFileExists) << rc;
     }},
    {"TaskDeleted", R"(<SetAppTaskScheduler Name="Victim" Type="Delete"/>)",
     [](const Scene&) {
         platform::ScheduledTask task;
         task.applicationName = "C:\\Victim\\v.exe";
         task.comment = "kept";
         ASSERT_EQ(platform::TaskSave("Victim", task), 0u);
     }},
};

void PrintTo(const Removal& r, std::ostream* os) {
    *os << r.name;
}

// A later action that fails: its source is not in the payload.
constexpr char kFailing[] = R"(<File Src="$(srcroot)Program\missing.txt" Dest="C:\fail\x.txt"/>)";

// The machine as the engine leaves it after a run that does nothing: the
// standard folders that any run makes are there before the victims.
void MakeMachine(const Scene& s) {
    const CommandResult r = RunCrafted(PackScript(s, ZR_TEST_ENGINE, ""));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

class RemovedThenFailed : public ::testing::TestWithParam<Removal> {};

TEST_P(RemovedThenFailed, WhatWasRemovedIsBackByteForByte) {
    const Removal& c = GetParam();
    Scene s;
    MakeMachine(s);
    c.stage(s);
    if (HasFatalFailure()) return;
    // The action alone removes what it works on.
    std::string before = Tree(s.root);
    CommandResult r = RunCrafted(PackScript(s, ZR_TEST_ENGINE, c.element));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(Tree(s.root), before) << "the action removed nothing";
    // With a failure after it, the run is undone: every file of the root is
    // back with its bytes and mode.
    c.stage(s);
    before = Tree(s.root);
    r = RunCrafted(PackScript(s, ZR_TEST_ENGINE, std::string(c.element) + kFailing));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("action 1/2 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-> 0x00000000\naction 2/2 File"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("The changes were undone."), std::string::npos) << r.err;
    EXPECT_EQ(Tree(s.root), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, RemovedThenFailed, ::testing::ValuesIn(kRemovals),
                         [](const ::testing::TestParamInfo<Removal>& info) {
                             return std::string(info.param.name);
                         });

// A change that a rollback cannot put back (a program of the run left a
// file in a folder the run made, so the folder cannot go): the run is not
// said to be undone; the setup file names what is still there and ends with
// its own exit code.
TEST(UndoneOnlyWhenTrue, WhatCouldNotBePutBackIsNamed) {
    Scene s;
    MakeMachine(s);
    MakeFile(s.Drive("tools/stray.exe"), "#!/bin/sh\ntouch \"$1\"\n", 0755);
    const CommandResult r =
        RunCrafted(PackScript(s, ZR_TEST_ENGINE,
                              R"(<File Src="$(srcroot)Program\a.txt" Dest="C:\New\a.txt"/>
        <StartProcess Src="C:\tools\stray.exe" CmdLine="{ROOT}/drive_c/New/stray"/>)" +
                                  std::string(kFailing)));
    EXPECT_EQ(r.exitCode, 9) << r.out << r.err;
    EXPECT_NE(r.err.find("Undoing the run failed; these changes are still there:\n  " +
                         s.Drive("New") + " (Directory not empty)"),
              std::string::npos)
        << r.err;
    // The program is named too: what it did itself was not undone either.
    EXPECT_NE(r.err.find("\nThe installer cannot undo what the programs it started changed "
                         "themselves:\n  C:\\tools\\stray.exe " +
                         s.Drive("New/stray")),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("The changes were undone."), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(s.Drive("New/a.txt"))) << "what could be undone was not";
}

// A run that started a program and then failed: what the installer did is
// undone, what the program did is not, and every setup program (headless,
// both dialog builds) names the program as one whose own changes it cannot
// undo. A stand-in whose changes go into the run's journal (regedit.exe)
// is no such program: that run is undone whole, and says so.
TEST(UndoneOnlyWhenTrue, TheProgramsOfAnUndoneRunAreNamed) {
    const struct {
        const char* name;
        const char* engine;
    } programs[] = {{"headless", ZR_TEST_ENGINE},
                    {"dialog", ZR_TEST_DIALOG_ENGINE},
                    {"dialog2", ZR_TEST_DIALOG2_ENGINE}};
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        Scene s;
        MakeFile(s.Drive("tools/mark.exe"), "#!/bin/sh\necho marked > \"$1\"\n", 0755);
        const CommandResult r =
            RunCrafted(PackScript(s, p.engine,
                                  R"(<File Src="$(srcroot)Program\a.txt" Dest="C:\Crafted\a.txt"/>
                                     <StartProcess Src="C:\tools\mark.exe" CmdLine="{OUT}/mark"/>)" +
                                      std::string(kFailing)));
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(ReadFileText(s.outside + "/mark"), "marked\n") << "the program did not run";
        EXPECT_NE(r.err.find("The installer's own changes were undone; it cannot undo what the "
                             "programs it started changed themselves:\n  C:\\tools\\mark.exe " +
                             s.outside + "/mark"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("The changes were undone."), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(s.Drive("Crafted"))) << "the installer's own change stayed";
    }
    // The stand-in of regedit.exe changes only what the run keeps.
    Scene s;
    fs::create_directories(s.Drive("Reg"));
    fs::copy_file(s.outside + "/import.reg", s.Drive("Reg/import.reg"));
    const CommandResult r = RunCrafted(PackScript(
        s, ZR_TEST_ENGINE,
        R"(<RunRegFile Src="C:\Reg\import.reg"/><RunRegFile Src="C:\Reg\import.reg" os="os64"/>)" +
            std::string(kFailing)));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("The changes were undone."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("programs it started"), std::string::npos) << r.err;
    EXPECT_FALSE(HostRegistryImported(s)) << "the import was not undone";
}

}  // namespace
}  // namespace zr::test
