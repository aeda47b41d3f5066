// Scheduled tasks of the machine the system root stands for: one text file
// per task, <root>/tasks/<name>.job, holding what the task runs, its
// trigger and its last run:
//   [Task]      ApplicationName, Parameters, WorkingDirectory, Comment,
//               Account, Flags
//   [Trigger]   Type, DaysInterval, BeginDate (YYYY-MM-DD, UTC),
//               StartTime (hh:mm), MinutesDuration, MinutesInterval, Flags
//   [Status]    ProcessId, ProcessStart (the process's start in clock
//               ticks since boot, so a recycled id is never taken for it),
//               LastRun (UTC, from platform/clock)
// Run starts the program (an argument vector from the parameters, as the C
// runtime splits a command line); End kills the process of the last run
// while it is still that process. Results are 0 or HRESULTs as the task
// scheduler reports them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/syserror/SysError.h"

namespace zr::platform {

inline constexpr uint32_t kTaskFlagRunOnlyIfLoggedOn = 0x2000;
inline constexpr uint16_t kTaskTriggerDaily = 1;

// Status codes (successes) and failures.
inline constexpr uint32_t kSchedTaskReady = 0x00041300u;
inline constexpr uint32_t kSchedTaskRunning = 0x00041301u;
inline constexpr uint32_t kSchedTaskHasNotRun = 0x00041303u;
inline constexpr uint32_t kSchedErrTaskNotRunning = 0x8004130Bu;

struct TaskTrigger {
    uint16_t type = kTaskTriggerDaily;
    uint16_t daysInterval = 1;
    int beginYear = 0, beginMonth = 0, beginDay = 0;
    int startHour = 0, startMinute = 0;
    uint32_t minutesDuration = 0;
    uint32_t minutesInterval = 0;
    uint32_t flags = 0;
};

struct ScheduledTask {
    std::string applicationName;  // Windows path
    std::string parameters;
    std::string workingDirectory;
    std::string comment;
    std::string account;
    uint32_t flags = 0;
    bool hasTrigger = false;
    TaskTrigger trigger;
};

// A task name names one file in the task folder: not empty, no path
// separators, no character Windows forbids in a file name, not "." or "..".
bool ValidTaskName(std::string_view name);
// A trigger the scheduler accepts: a real begin date and start time, a
// repetition shorter than the time it repeats in.
bool ValidTaskTrigger(const TaskTrigger& trigger);

// The host path of the task's file.
std::string TaskFilePath(std::string_view name);

// Writes the task (replacing one of the same name whole). kHrInvalidName
// for a bad name, kHrInvalidArg for a text with a line break or a bad
// trigger, else the HRESULT of the failed write.
uint32_t TaskSave(std::string_view name, const ScheduledTask& task);
// kHrFileNotFound when there is no such task.
uint32_t TaskLoad(std::string_view name, ScheduledTask* task);
uint32_t TaskDelete(std::string_view name);

// Starts the task's program now: only a program of the system root, named
// by a Windows path (MapWindowsPath of SysRoot.h). The HRESULT of a program
// that is refused or cannot be started.
uint32_t TaskRun(std::string_view name);
// kSchedTaskRunning while the process of the last run lives, else
// kSchedTaskReady (kSchedTaskHasNotRun before any run).
uint32_t TaskGetStatus(std::string_view name, uint32_t* status);
// What a log-on does to the tasks. The stand-in scheduler keeps no clock of
// its own: each task whose trigger is repeating at this moment (a daily
// trigger with a repetition interval, from its begin date, inside the
// duration of its day) and whose last run has ended is started at once,
// where the real scheduler starts it at the trigger's next repetition. The
// first failure, or 0.
uint32_t TaskRunAtLogOn();
// Whether the trigger repeats at the given moment (seconds since 1970, UTC).
bool TaskTriggerRepeatsAt(const TaskTrigger& trigger, int64_t unixSeconds);

// Kills the process of the last run and waits for it to end;
// kSchedErrTaskNotRunning when it is not running.
uint32_t TaskTerminate(std::string_view name);

}  // namespace zr::platform
