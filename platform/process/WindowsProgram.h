// Programs named the Windows way: a program path in Windows form (mapped
// into the system root) with a command line split by the C runtime's rules.
// The system tools that the installer starts (regsvr32.exe, regedit.exe)
// have stand-ins of our own: programs in the tool folder, or the running
// program itself when it carries them (a setup file copied anywhere has no
// tool folder beside it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/UniqueFd.h"
#include "platform/process/ChildProcess.h"

namespace zr::platform {

// Splits a command line as the C runtime does: blanks separate arguments,
// double quotes group, backslashes escape a quote only before one.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Where the stand-ins of the system tools are: ZR_TOOL_DIR, else the
// running executable's folder.
std::string ToolDirectory();

// For programs that carry the stand-ins themselves, called first in main.
// Started as a stand-in (by ResolveWindowsProgram of a program that called
// this) it runs the tool and returns true with the tool's exit code;
// otherwise it makes the running program the one that stand-ins start as
// (unless ZR_TOOL_DIR names a tool folder) and returns false.
bool RunSystemToolOrCarryThem(int argc, char** argv, int* exitCode);

// The argument vector that runs the program `winPath` names (its first
// entries; the caller appends the arguments). The path is one of the
// system root (MapRootPath): a program of the host is never run. A system
// tool with a stand-in runs the stand-in, told whether it stands for the
// native (Windows folder, System32) or the 32-bit (SysWOW64) copy. 0, or
// the Windows error: 2 the program does not exist, 123 the path is
// refused, 193 the file cannot be run.
uint32_t ResolveWindowsProgram(std::string_view winPath, std::vector<std::string>* argv);

// The arguments that the program `winPath` names would read as paths:
// a stand-in's file (regsvr32.exe's library, regedit.exe's .reg file);
// none for any other program, whose arguments are its own business. The
// stand-ins hold them to the path rule themselves; a starter that checks
// them first refuses before anything runs.
std::vector<std::string> StandInPathArguments(std::string_view winPath,
                                              const std::vector<std::string>& args);

// Starts the program with the arguments; `detached` for one that outlives
// its starter (SpawnOptions::detached); execFd >= 0 runs it from that open
// file (SpawnOptions::execFd), stderrFd >= 0 is its standard error. 0 or a
// Windows error.
uint32_t StartWindowsProgram(std::string_view winPath, const std::vector<std::string>& args,
                             ChildProcess* child, bool detached = false, int execFd = -1,
                             int stderrFd = -1);

// The programs StartWindowsProgram started while a change journal was
// open here (a run of the installer), since the last call, oldest first,
// each as its Windows path and arguments; the call forgets them. Undoing
// the run cannot know what they did themselves. A stand-in whose every
// change goes into the run's journal (regedit.exe, waited for) is not
// among them.
std::vector<std::string> TakeStartedPrograms();

// A program's standard error kept for its starter: a memory file that the
// program writes and the starter reads back once it has ended.
class OutputCapture {
public:
    // 0, or the Windows error.
    uint32_t Open();
    int fd() const { return fd_.get(); }
    // What was written, at most the last kMaxCapturedOutput bytes; with
    // echo it is also written to this process's standard error.
    std::string Read(bool echo) const;
    static constexpr size_t kMaxCapturedOutput = 64 * 1024;

private:
    UniqueFd fd_;
};

// Waits at most timeoutMs (-1: no limit) for the child. True with its
// exit code when it ended; otherwise the child is left running (it is
// reaped in the background when it ends) and false is returned.
bool WaitOrLeaveRunning(ChildProcess* child, int timeoutMs, int* exitCode);

}  // namespace zr::platform
