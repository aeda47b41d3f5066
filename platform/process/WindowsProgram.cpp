#include "platform/process/WindowsProgram.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/AsciiCase.h"
#include "platform/dynlib/DynamicLibrary.h"
#include "platform/dynlib/Regsvr32Tool.h"
#include "platform/journal/ChangeJournal.h"
#include "platform/module/Module.h"
#include "platform/registry/RegeditTool.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {
namespace {

inline constexpr uint32_t kErrBadExeFormat = 193;

// System tools and the programs that stand in for them. A tool in the
// Windows folder or System32 is the native one; SysWOW64 holds the 32-bit
// copies (reached through redirection, or by name).
struct StandIn {
    const char* path;  // below drive C
    const char* tool;  // our program in the tool folder
    bool native;
};
constexpr StandIn kStandIns[] = {
    {"/Windows/System32/regsvr32.exe", "zr-regsvr32", true},
    {"/Windows/SysWOW64/regsvr32.exe", "zr-regsvr32", false},
    {"/Windows/regedit.exe", "zr-regedit", true},
    {"/Windows/SysWOW64/regedit.exe", "zr-regedit", false},
};

// The tools a carrying program runs, by the name of their program, and
// the arguments each reads as paths.
struct CarriedTool {
    const char* tool;
    int (*main)(int argc, char** argv);
    std::vector<std::string> (*pathArguments)(const std::vector<std::string>& args);
    // Every change it makes goes through the change journal of a run that
    // waits for it, so undoing the run undoes it (regedit's import does;
    // regsvr32 runs the component's own code).
    bool journaled;
};
constexpr CarriedTool kCarriedTools[] = {
    {"zr-regsvr32", Regsvr32Main, Regsvr32PathArguments, false},
    {"zr-regedit", RegeditMain, RegeditPathArguments, true},
};

// The argument that starts a carrying program as one of its tools.
constexpr char kToolArgument[] = "--zr-system-tool";

// The program that carries the stand-ins, once it has said so.
std::string g_carrier;

// The programs started while a run's journal is open (TakeStartedPrograms).
std::mutex g_startedLock;
std::vector<std::string> g_started;

// The stand-in that a Windows path names, by its names as the path rule
// reads them: every spelling of the place (%SystemRoot%, "..", another
// case) is the same stand-in.
const StandIn* StandInFor(std::string_view winPath) {
    char drive = 0;
    std::vector<std::string> names;
    if (!WindowsPathNames(winPath, &drive, &names) || drive != 'c') return nullptr;
    std::string joined;
    for (const std::string& n : names) joined += "/" + n;
    for (const auto& s : kStandIns) {
        if (EqualsNoCase(joined, s.path)) return &s;
    }
    return nullptr;
}

const CarriedTool& ToolOf(const StandIn& s) {
    for (const auto& t : kCarriedTools) {
        if (std::strcmp(t.tool, s.tool) == 0) return t;
    }
    return kCarriedTools[0];  // every stand-in has its tool
}

// A program as a person would type it: its path and arguments, those with
// a blank in quotes.
std::string CommandText(std::string_view winPath, const std::vector<std::string>& args) {
    std::string text(winPath);
    for (const std::string& a : args) {
        const bool quote = a.empty() || a.find_first_of(" \t") != std::string::npos;
        text += quote ? " \"" + a + "\"" : " " + a;
    }
    return text;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                size_t n = 0;
                while (i < line.size() && line[i] == '\\') ++n, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
            } else if (line[i] == '"') {
                // Inside quotes, a doubled quote is a literal one.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::string ToolDirectory() {
    const char* dir = std::getenv("ZR_TOOL_DIR");
    if (dir != nullptr && *dir != 0) return dir;
    return ExecutableDirectory();
}

bool RunSystemToolOrCarryThem(int argc, char** argv, int* exitCode) {
    if (argc >= 3 && std::strcmp(argv[1], kToolArgument) == 0) {
        for (const auto& t : kCarriedTools) {
            if (std::strcmp(argv[2], t.tool) == 0) {
                // The tool sees its own name first, then its arguments.
                *exitCode = t.main(argc - 2, argv + 2);
                return true;
            }
        }
        *exitCode = 1;
        return true;
    }
    // The stand-ins run from the very file that runs now (the one its setup
    // program checked), not from whatever its path leads to meanwhile.
    const char* dir = std::getenv("ZR_TOOL_DIR");
    if (dir == nullptr || *dir == 0) g_carrier = "/proc/self/exe";
    return false;
}

uint32_t ResolveWindowsProgram(std::string_view winPath, std::vector<std::string>* argv) {
    argv->clear();
    // A program of the system root by the one path rule: a program of the
    // host is never started.
    std::string host;
    if (!MapRootPath(winPath, &host)) return kErrInvalidName;
    if (const StandIn* s = StandInFor(winPath); s != nullptr) {
        if (!g_carrier.empty()) {
            argv->push_back(g_carrier);
            argv->push_back(kToolArgument);
            argv->push_back(s->tool);
        } else {
            argv->push_back(ToolDirectory() + "/" + s->tool);
        }
        argv->push_back(s->native ? "--native" : "--wow64");
        return 0;
    }
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) return kErrFileNotFound;
    if (!S_ISREG(st.st_mode) || access(host.c_str(), X_OK) != 0) return kErrBadExeFormat;
    argv->push_back(host);
    return 0;
}

std::vector<std::string> StandInPathArguments(std::string_view winPath,
                                              const std::vector<std::string>& args) {
    const StandIn* s = StandInFor(winPath);
    return s != nullptr ? ToolOf(*s).pathArguments(args) : std::vector<std::string>();
}

uint32_t StartWindowsProgram(std::string_view winPath, const std::vector<std::string>& args,
                             ChildProcess* child, bool detached, int execFd, int stderrFd) {
    std::vector<std::string> argv;
    if (const uint32_t rc = ResolveWindowsProgram(winPath, &argv); rc != 0) return rc;
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.detached = detached;
    options.execFd = execFd;
    options.stderrFd = stderrFd;
    std::string error;
    if (!child->Start(argv, options, &error)) return kErrFileNotFound;
    // A program left running belongs to the run: undoing the run ends it.
    if (detached) JournalStarted(child->pid());
    // What a program of the run does itself, undoing the run cannot know:
    // the run names it. Not a stand-in whose changes the journal keeps.
    const StandIn* s = StandInFor(winPath);
    if (JournalActive() && (s == nullptr || !ToolOf(*s).journaled || detached)) {
        const std::lock_guard<std::mutex> lock(g_startedLock);
        g_started.push_back(CommandText(winPath, args));
    }
    return 0;
}

std::vector<std::string> TakeStartedPrograms() {
    const std::lock_guard<std::mutex> lock(g_startedLock);
    std::vector<std::string> taken;
    taken.swap(g_started);
    return taken;
}

uint32_t OutputCapture::Open() {
    fd_.reset(memfd_create("stderr", MFD_CLOEXEC));
    return fd_ ? kErrSuccess : SysErrorFromErrno(errno);
}

std::string OutputCapture::Read(bool echo) const {
    struct stat st {};
    if (!fd_ || fstat(fd_.get(), &st) != 0 || st.st_size <= 0) return {};
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t from = size > kMaxCapturedOutput ? size - kMaxCapturedOutput : 0;
    std::string text(static_cast<size_t>(size - from), '\0');
    const ssize_t n = pread(fd_.get(), text.data(), text.size(), static_cast<off_t>(from));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (echo && !text.empty()) {
        (void)!write(2, text.data(), text.size());
    }
    return text;
}

bool WaitOrLeaveRunning(ChildProcess* child, int timeoutMs, int* exitCode) {
    if (child->WaitExit(timeoutMs, exitCode)) return true;
    // A Windows program outlives the wait; here someone must still reap it.
    auto running = std::make_shared<ChildProcess>(std::move(*child));
    std::thread([running] { running->WaitExit(-1); }).detach();
    return false;
}

}  // namespace zr::platform
