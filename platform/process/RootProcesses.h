// The programs running from inside the system root, and ending them. A
// program counts as inside the root when its executable lies under one of
// the root's drive folders; nothing outside the root is ever listed, so
// nothing outside it can be ended through here. Processes of other users
// (whose executable cannot be read) are not listed either.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zr::platform {

struct RootProcess {
    pid_t pid = 0;
    std::string hostExe;  // the executable as the kernel names it
    std::string winExe;   // the same in Windows form ("C:\App\x.exe")
};

std::vector<RootProcess> ProcessesInSystemRoot();

// The host path of a Windows path with every link resolved: the name by
// which the kernel knows a running program's executable. A path that does
// not exist comes back mapped but unresolved; a refused one empty.
std::string ResolvedHostPath(std::string_view winPath);

// The executable of a process inside the root, in host form; empty when the
// process has ended or runs from elsewhere.
std::string RootProcessExecutable(pid_t pid);

// Ends the process when it still runs `hostExe` (empty: any program inside
// the root), through a pidfd so that a recycled id is never hit: first asks
// it to end (SIGTERM, as a window is asked to close) and gives it graceMs to
// do so, then kills it and waits up to waitMs for it to be gone. 0 when it
// has ended; 87 when there is no such process (or it runs another program);
// 5 when it cannot be signalled; 258 when it still runs after the wait;
// another Windows error when the wait itself fails.
uint32_t EndRootProcess(pid_t pid, const std::string& hostExe, int waitMs, int graceMs = 0);

}  // namespace zr::platform
