// Process helpers of the setup engine's base layer: the administrator test
// and the program starter.
#pragma once

#include <cstdint>
#include <string>

namespace zr::setup {

// 1 when the session has administrator rights, else 0.
int ZrIsAdmin();

// Exit code of a program that has not ended yet. An exit code, not an error
// number: the same value is the error "no more items" (platform/syserror).
inline constexpr uint32_t kStillActive = 259;
// waitMs that waits until the program ends.
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// How ZrRunProgram starts a program beyond the Windows arguments.
struct ZrRunOptions {
    // >= 0: the program runs from this open file (one that was checked),
    // not from what its path leads to.
    int execFd = -1;
    // Not null, with a wait: what the program wrote on its standard error
    // (also passed on to this program's own once it has ended).
    std::string* errorOutput = nullptr;
};

// Starts the program at path (Windows form) with the arguments (split by
// the C runtime's rules; null or empty for none). hidden asks for no
// window. With waitMs not 0 the call waits that long for the program.
// Only a program of the system root starts: a path that is no Windows path
// (platform::MapWindowsPath) is refused with 123, one through a link or a
// folder of another user with 5.
// Returns 0 when the program started, else the Windows error. *exitCode
// (when given) receives the program's exit code, or kStillActive when it
// did not end within the wait (or waitMs was 0); the program then goes on
// running.
uint32_t ZrRunProgram(const char16_t* path, const char16_t* arguments, int hidden, uint32_t waitMs,
                      uint32_t* exitCode = nullptr, const ZrRunOptions& options = {});

}  // namespace zr::setup
