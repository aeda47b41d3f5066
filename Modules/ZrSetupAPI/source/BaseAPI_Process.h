// Process services of the setup engine's base layer: ending the running
// instances of a program before its files are replaced or removed.
// Programs are ended only inside the system root: a bare name never
// reaches a program of the same name elsewhere on the machine.
#pragma once

#include <cstdint>

namespace zr::setup {

// Ends every program whose executable is `path` (a full path, compared
// without regard to case) or, for a bare file name, every program of that
// name. 0 when every match has ended (or none ran); otherwise the Windows
// error of the last match that could not be ended (258 when it still ran
// after the wait). ZR_ERR_INVALID_PARAM for a null or empty path.
uint32_t ZrKillProcessByPath(const char16_t* path);

// Ends one process. 0 when it has ended, 1 when it could not be opened
// (no such process, or none inside the system root) or still runs.
uint32_t ZrKillProcessById(uint32_t pid);

// The privilege adjustment a Windows process needs to end other users'
// programs. The stand-in has no privileges to adjust: 1 (granted).
int ZrEnablePrivilege(const char16_t* name, int enable);

// The process's first top-level window. The stand-in shows no windows, so
// there is never one to ask to close: null.
void* ZrGetProcessTopWindow(uint32_t pid);

// ANSI entry points: convert and forward (extras/, ZrSetupAPIExtras: only
// the tests link them).
uint32_t ZrKillProcessByPathA(const char* path);
uint32_t ZrRunProgramA(const char* path, const char* arguments, int hidden, uint32_t waitMs);

}  // namespace zr::setup
