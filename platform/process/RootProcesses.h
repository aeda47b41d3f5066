// The programs running from inside the system root, and ending them. A
// program counts as inside the root when its executable lies under one of
// the root's drive folders; nothing outside the root is ever listed, so
// nothing outside it can be ended through here.
//
// Two ways find them, neither needing the right to trace another process:
//   - /proc/<pid>/exe, which the kernel shows for the user's own programs
//     (and for every program to root);
//   - the record that a program of the root which other processes cannot
//     look into (one that made itself not dumpable: the kernel then shows
//     its executable, descriptors and memory only to a process that may
//     trace it) keeps of itself while it runs (KeepRootProcessRecord). The
//     record is a file <root>/processes/<pid>.<random> holding the program's
//     executable, under a write lock (fcntl) that its process takes and that
//     the kernel drops when the process ends. The lock, not the file, says
//     who runs: the kernel names the process that holds it, numbered as the
//     asker's PID namespace numbers it, so a record left behind by a killed
//     program names nobody and never ends the program that took its id
//     since; such a record is removed when the records are read.
// Processes of other users (whose executable and records cannot be read)
// are not listed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zr::platform {

struct RootProcess {
    // 0: a recorded program that runs where this process cannot reach it (in
    // a PID namespace it cannot see into); it cannot be ended from here.
    pid_t pid = 0;
    std::string hostExe;  // the executable as the kernel names it
    std::string winExe;   // the same in Windows form ("C:\App\x.exe")
};

std::vector<RootProcess> ProcessesInSystemRoot();

// For a program of the root that makes itself not dumpable: keeps its
// record (above) for the rest of the process's life. Nothing is kept for
// a program outside the root. The process must not open its record file
// again (a POSIX lock ends with any descriptor of its file the process
// closes), and programs it starts do not inherit it. True when kept or not
// needed; false with why.
bool KeepRootProcessRecord(std::string* why);

// The host path of a Windows path with every link resolved: the name by
// which the kernel knows a running program's executable. A path that does
// not exist comes back mapped but unresolved; a refused one empty.
std::string ResolvedHostPath(std::string_view winPath);

// The executable of a process inside the root, in host form, from
// /proc/<pid>/exe or from the record whose lock the process holds; empty
// when the process has ended or runs from elsewhere.
std::string RootProcessExecutable(pid_t pid);

// Ends the process when it still runs `hostExe` (empty: any program inside
// the root), through a pidfd so that a recycled id is never hit: first asks
// it to end (SIGTERM, as a window is asked to close) and gives it graceMs to
// do so, then kills it and waits up to waitMs for it to be gone. 0 when it
// has ended; 87 when there is no such process (or it runs another program);
// 5 when it cannot be signalled, or runs out of this process's reach (pid
// 0); 258 when it still runs after the wait; another Windows error when the
// wait itself fails.
uint32_t EndRootProcess(pid_t pid, const std::string& hostExe, int waitMs, int graceMs = 0);

// Why EndRootProcess could not end the process, in words, for a result
// other than 0 and 87.
std::string EndRootProcessFailure(pid_t pid, uint32_t result);

}  // namespace zr::platform
