// The scheduled-task service of the setup engine's base layer: create,
// delete, run or end a task that starts a program of the package every
// intervalMinutes minutes, around the clock, from the day it is created.
#pragma once

#include <cstdint>

namespace zr::setup {

// Operation codes.
inline constexpr int kTaskCreate = 0;
inline constexpr int kTaskDelete = 1;
inline constexpr int kTaskRun = 2;
inline constexpr int kTaskEnd = 3;

// 0 or a failure HRESULT. A missing task is no failure for Create and
// Delete, a task that is not running none for End. An empty name, an
// unknown code, and for Create an empty program or an interval that is not
// positive are refused (0x80070057); a name that cannot name a task file
// (path separators included) gives 0x8007007B.
uint32_t ZrSetAppTaskScheduler(const char16_t* taskName, const char16_t* appPath,
                               const char16_t* parameters, int intervalMinutes, int code,
                               const char16_t* comment);

// ANSI entry point: converts and forwards (extras/, ZrSetupAPIExtras: only
// the tests link it).
uint32_t ZrSetAppTaskSchedulerA(const char* taskName, const char* appPath, const char* parameters,
                                int intervalMinutes, int code, const char* comment);

}  // namespace zr::setup
