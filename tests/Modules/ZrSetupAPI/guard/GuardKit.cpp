/*
 * Sets up, once per process, a kit folder that the other user may pass through, and packs
 * installers there from the build's payload. It runs a setup program under the current system
 * root, optionally pausing it after extraction or at its gate. It then inspects the result through
 * folder listings and by ending leftover programs. Kit() and PackedInstaller() fill function-local
 * statics on their first call, and PackedInstaller reads the kit's paths and evil program.
 * RunSetup talks to the running installer only through files: its stdout, the release file, and
 * the gate's started and go files.
 */
#include "tests/Modules/ZrSetupAPI/guard/GuardKit.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "platform/sysroot/SysRoot.h"
#include "tests/ZrCommon/os/OsTest.h"

namespace zr::test {
namespace {
namespace fs = std::filesystem;

// Splits ZR_TEST_PAYLOAD_FILES at each '|': "a|b" gives {"a","b"}, and an empty string gives no
// entries.
std::vector<std::string> PayloadFiles() {
    std::vector<std::string> files;
    std::istringstream payload(ZR_TEST_PAYLOAD_FILES);
    for (std::string f; std::getline(payload, f, '|');) files.push_back(f);
    return files;
}

bool Check(const CommandResult& r, const std::string& what, std::string* error) {
    if (r.exitCode == 0) return true;
    // Only the first failure's message is kept, so the report names the step that broke first;
    // error must be non-null.
    if (error->empty()) *error = what + ": " + r.out + r.err;
    return false;
}

// The setup file of a stage folder (make-installer.sh's layout) and engine.
bool Pack(const std::string& stage, const std::string& engine, const std::string& out,
          std::string* error) {
    std::error_code ec;
    // A failed copy is not reported here; only the pack tool's exit code decides the result.
    fs::copy_file(engine, out, fs::copy_options::overwrite_existing, ec);
    return Check(Run({ZR_TEST_PACK, "build", stage, out}), "packing " + out, error);
}

// A stage folder whose script has the gate right after the File action:
// the installed programs are on disk, none has run yet.
bool GatedStage(const std::string& from, const std::string& to, const std::string& gate,
                std::string* error) {
    // cp -a keeps modes and ownership, so the gated stage differs from the plain one only in its
    // script.
    if (!Check(Run({"cp", "-a", from, to}), "copying " + from, error)) return false;
    const std::string script = to + "/CtrlFiles/SetupScript.xml";
    std::string text = ReadFileText(script);
    // Only the first RunRegFile gets the gate before it; a script without one fails the whole
    // packing.
    const size_t at = text.find("<RunRegFile ");
    if (at == std::string::npos) {
        *error = "no RunRegFile in " + script;
        return false;
    }
    // Wait makes the installer block on the gate, whose argument is the kit's gate folder.
    text.insert(at, "<StartProcess Src=\"C:\\gate\\gate.exe\" CmdLine=\"" + gate +
                        "\" Silent=\"true\" Wait=\"true\"/>\n    ");
    WriteFile(script, text);
    return true;
}

void FillKit(SetupKit* k) {
    std::error_code ec;
    // 0711 lets the other user reach named paths in the kit without listing it; apart from the
    // copies, errors collected in ec are not reported.
    fs::permissions(k->dir.path(), fs::perms(0711), ec);
    k->shared = k->Path("shared");
    fs::create_directory(k->shared, ec);
    fs::permissions(k->shared, fs::perms(01777), ec);
    k->gate = k->Path("gate");
    fs::create_directory(k->gate, ec);
    k->marker = k->shared + "/ran-as";
    for (const char* f : {ZR_TEST_INSTALLER, ZR_TEST_DIALOG_INSTALLER}) {
        fs::copy_file(f, k->Path(fs::path(f).filename()), ec);
        // error_code overloads clear ec on success, so each failure is seen; a later failure
        // overwrites an earlier message.
        if (ec) k->error = std::string("copying ") + f + ": " + ec.message();
    }
    // What another user puts where TarvelCertSrvCfg.exe should be: a program
    // that says who ran it.
    k->evilProgram = k->shared + "/evil-cfg";
    // The script writes the uid that ran it and exits 1, so "0" in the marker means root ran the
    // replacement.
    WriteFile(k->evilProgram, "#!/bin/sh\nid -u > '" + k->marker + "'\nexit 1\n");
    fs::permissions(k->evilProgram, fs::perms(0755), ec);
    k->evilPackage = k->shared + "/evil-package";
}

// The installers packed here: the build's payload (make-installer.sh, as
// the build packs it) behind the checked engine and behind the one without
// the checks, each also with the gate; and the other user's package folder.
void PackInstallers(const SetupKit& k, std::string* error) {
    const std::string stage = k.Path("stage");
    std::vector<std::string> argv = {
        "/bin/sh", ZR_TEST_MAKE_INSTALLER, ZR_TEST_PACK,           ZR_TEST_ENGINE,
        stage,     k.Path("checked.exe"),  ZR_TEST_PRODUCT_VERSION};
    const std::vector<std::string> files = PayloadFiles();
    argv.insert(argv.end(), files.begin(), files.end());
    // The steps run in order and stop at the first failure; the evil package is copied from the
    // plain stage last.
    if (!Check(Run(argv), "packing", error) ||
        !Pack(stage, ZR_TEST_UNCHECKED_ENGINE, k.Path("unchecked.exe"), error) ||
        !GatedStage(stage, stage + "-gated", k.gate, error) ||
        !Pack(stage + "-gated", ZR_TEST_ENGINE, k.Path("checked-gated.exe"), error) ||
        !Pack(stage + "-gated", ZR_TEST_UNCHECKED_ENGINE, k.Path("unchecked-gated.exe"), error) ||
        !Check(Run({"cp", "-a", stage, k.evilPackage}), "copying the stage", error)) {
        return;
    }
    std::error_code ec;
    // Only the evil package's TarvelCertSrvCfg.exe is replaced; chmod a+rX then lets the other
    // user read and copy the whole folder.
    fs::copy_file(k.evilProgram, k.evilPackage + "/Program/TarvelCertSrvCfg.exe",
                  fs::copy_options::overwrite_existing, ec);
    Check(Run({"chmod", "-R", "a+rX", k.evilPackage}), "opening the evil package", error);
}

}  // namespace

const SetupKit& Kit() {
    static SetupKit kit;
    // The comma expression runs FillKit exactly once, on the first call; filled exists only to
    // trigger that.
    static const bool filled = (FillKit(&kit), true);
    (void)filled;
    return kit;
}

std::string PackedInstaller(const std::string& name) {
    static std::string error;
    // Packing also happens once, but every call repeats the EXPECT, so each test asking for an
    // installer reports a failed packing.
    static const bool packed = (PackInstallers(Kit(), &error), true);
    (void)packed;
    EXPECT_EQ(error, "");
    return Kit().Path(name + ".exe");
}

std::string& NamespaceError() {
    static std::string why;
    return why;
}

std::string& OtherUserError() {
    static std::string why;
    return why;
}

int AsOtherUser(const std::function<int()>& step) {
    return RunInChild([&step] {
        // Groups are dropped and the gid set before the uid, since an unprivileged uid could no
        // longer change them; geteuid catches a switch that claimed success.
        if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 || geteuid() != kOtherUser) {
            return 90;
        }
        return step();
    });
}

std::string Tree(const std::string& dir) {
    std::string out;
    std::error_code ec;
    // Unreadable folders are skipped and errors end the walk instead of throwing.
    for (auto it = fs::recursive_directory_iterator(
             dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::end(it); it.increment(ec)) {
        const fs::path p = it->path();
        const std::string rel = fs::relative(p, dir).string();
        // Lock and kernel-object paths are left out so runtime files do not make before and after
        // listings differ.
        if (rel.find("kobjects") != std::string::npos || rel.find("locks") != std::string::npos ||
            (rel.size() > 5 && rel.compare(rel.size() - 5, 5, ".lock") == 0)) {
            continue;
        }
        struct stat st {};
        // lstat describes a link itself, so it is listed with its own owner and target rather than
        // followed.
        if (lstat(p.c_str(), &st) != 0) continue;
        out += rel + " uid=" + std::to_string(st.st_uid) +
               " mode=" + std::to_string(st.st_mode & 07777);
        if (S_ISLNK(st.st_mode)) {
            out += " -> " + fs::read_symlink(p, ec).string();
        } else if (S_ISREG(st.st_mode)) {
            // The content hash makes a changed file change its line even when owner and mode stay
            // the same.
            out += " " + std::to_string(std::hash<std::string>()(ReadFileText(p.string())));
        }
        out += "\n";
    }
    return out;
}

void EndProgramsUnder(const std::string& dir) {
    std::vector<pid_t> ended;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string exe = fs::read_symlink(e.path() / "exe", ec).string();
        // Unreadable exe links set ec and are skipped; the trailing "/" keeps /a/bc from matching
        // /a/b.
        if (!ec && exe.rfind(dir + "/", 0) == 0) {
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            kill(pid, SIGKILL);
            ended.push_back(pid);
        }
    }
    for (const pid_t pid : ended) {
        // Waits up to 400 × 25 ms = 10 s per process for its exe link to vanish.
        for (int i = 0; i < 400 && fs::exists("/proc/" + std::to_string(pid) + "/exe", ec); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
}

std::string HostOf(const std::string& winPath) {
    // winPath needs at least two characters: "C:\\x\\y\\" gives <root>/drive_c/x/y, with the
    // letter lowered, "C:" dropped, backslashes made slashes and trailing slashes removed.
    std::string host = platform::SystemRoot() + "/drive_" +
                       static_cast<char>(std::tolower(static_cast<unsigned char>(winPath[0])));
    for (char c : winPath.substr(2)) host += c == '\\' ? '/' : c;
    while (host.back() == '/') host.pop_back();
    return host;
}

std::string RootGate() {
    std::string host;
    EXPECT_TRUE(platform::MapRootPath("C:\\gate\\gate.exe", &host));
    return host;
}

void PlaceGate(const std::string& host) {
    fs::create_directories(fs::path(host).parent_path());
    WriteFile(host,
              "#!/bin/sh\ntouch \"$1/started\"\nwhile [ ! -e \"$1/go\" ]; do sleep 0.05; done\n");
    fs::permissions(host, fs::perms(0755));
}

SetupRun RunSetup(const std::string& installer, bool gated,
                  const std::function<void(const std::string&)>& pause) {
    const SetupKit& k = Kit();
    TempDir io;
    const std::string release = io.Join("release");
    std::vector<std::string> argv = {installer, "/S"};
    // Only an ungated run with a pause asks the engine to wait for the release file.
    if (pause && !gated) argv.insert(argv.end(), {"--wait-for", release});
    platform::SpawnOptions o;
    o.stdoutPath = io.Join("out");
    o.stderrPath = io.Join("err");
    std::error_code ec;
    // Leftover started or go files would let the gate pass at once.
    fs::remove(k.gate + "/started", ec);
    fs::remove(k.gate + "/go", ec);
    platform::ChildProcess p;
    std::string error;
    SetupRun r;
    EXPECT_TRUE(p.Start(argv, o, &error)) << error;
    bool ended = false;
    // Polls every 50 ms up to 6000 times, about five minutes, only when a pause is given; the
    // pause runs at most once before the run is released.
    for (int i = 0; pause && i < 6000 && !ended; ++i) {
        if ((ended = p.WaitExit(50, &r.exitCode))) break;
        if (gated && fs::exists(k.gate + "/started")) {
            pause("");
            WriteFile(k.gate + "/go", "");
            break;
        }
        const std::string out = ReadFileText(o.stdoutPath);
        const size_t at = out.find("setup-dir: ");
        // In "setup-dir: C:\\T\\P\n" the path is the text between the 11-character prefix and the
        // newline, here "C:\\T\\P", which HostOf maps.
        const size_t end = at == std::string::npos ? at : out.find('\n', at);
        if (!gated && end != std::string::npos) {
            pause(HostOf(out.substr(at + 11, end - at - 11)));
            WriteFile(release, "");
            break;
        }
    }
    if (!ended) {
        // Waits up to ten minutes; exitCode stays -1 if the run never ends.
        EXPECT_TRUE(p.WaitExit(600000, &r.exitCode)) << installer << " did not end";
    }
    r.out = ReadFileText(o.stdoutPath);
    r.err = ReadFileText(o.stderrPath);
    return r;
}

}  // namespace zr::test
