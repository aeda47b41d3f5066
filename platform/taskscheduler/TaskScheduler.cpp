/*
 * Keeps scheduled tasks as text files, "<name>.job" in the system root's tasks folder. Each file
 * holds the task, an optional trigger, and a status part with the last process's id, its start
 * time and the time of the last run. Saving, loading and deleting go through Write, Read and the
 * change journal. TaskRun checks the program's path, starts it detached and records which process
 * it started. TaskGetStatus and TaskTerminate trust a recorded pid only while /proc shows the same
 * start time, so a reused pid is never taken for the task's process.
 */
#include "platform/taskscheduler/TaskScheduler.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

#include "base/UniqueFd.h"
#include "platform/clock/Clock.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/journal/ChangeJournal.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/WindowsProgram.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {
namespace {

// How long TaskTerminate waits for the killed process to end; after that the record is written
// anyway.
constexpr int kTerminateWaitMs = 5000;

// pid and processStart name the last started process and are 0 when there is none or after a
// termination. lastRun is NowText of the last TaskRun, empty before the first.
struct JobFile {
    ScheduledTask task;
    int64_t pid = 0;
    uint64_t processStart = 0;
    std::string lastRun;
};

// CR, LF or NUL in a value would break the one-line "Key=value" layout that Parse reads back, so
// TaskSave refuses such values.
bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos || s.find('\0') != std::string::npos;
}

// Empty when no root is known or a folder on the way is refused; every path built on it is then
// empty too.
std::string TaskFolder() {
    return RootSubPath("tasks");
}

std::string Number(uint64_t v) {
    return std::to_string(v);
}

std::string TwoDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string Format(const JobFile& job) {
    const ScheduledTask& t = job.task;
    char flags[16];
    // Always eight hex digits (5 -> "0x00000005"), the exact ten-character form Parse demands.
    std::snprintf(flags, sizeof flags, "0x%08X", t.flags);
    std::string s = "[Task]\nApplicationName=" + t.applicationName +
                    "\nParameters=" + t.parameters + "\nWorkingDirectory=" + t.workingDirectory +
                    "\nComment=" + t.comment + "\nAccount=" + t.account + "\nFlags=" + flags + "\n";
    // The section appears only with a trigger; Parse infers hasTrigger from the presence of
    // Trigger.Type.
    if (t.hasTrigger) {
        const TaskTrigger& g = t.trigger;
        char date[32];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", g.beginYear, g.beginMonth, g.beginDay);
        s += "\n[Trigger]\nType=" + Number(g.type) + "\nDaysInterval=" + Number(g.daysInterval) +
             "\nBeginDate=" + date + "\nStartTime=" + TwoDigits(g.startHour) + ":" +
             TwoDigits(g.startMinute) + "\nMinutesDuration=" + Number(g.minutesDuration) +
             "\nMinutesInterval=" + Number(g.minutesInterval) + "\nFlags=" + Number(g.flags) + "\n";
    }
    s += "\n[Status]\nProcessId=" + std::to_string(job.pid) +
         "\nProcessStart=" + Number(job.processStart) + "\nLastRun=" + job.lastRun + "\n";
    return s;
}

// Only 1 to 20 decimal digits, with no sign or blanks, up to max. The test v > (max - d) / 10
// refuses before v * 10 + d could exceed max. With max 0x7FFFFFFF, "2147483647" passes and
// "2147483648" fails at its last digit.
bool ToUint(const std::string& text, uint64_t max, uint64_t* out) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || v > (max - static_cast<uint64_t>(c - '0')) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = v;
    return true;
}

// Blank lines are skipped and "[...]" sets the section. Any other line without "=" or outside a
// section refuses the whole file. A repeated key keeps its last value.
bool Parse(const std::string& text, JobFile* job) {
    std::map<std::string, std::string> values;  // "Section.Key"
    std::string section;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || section.empty()) return false;
        values[section + "." + line.substr(0, eq)] = line.substr(eq + 1);
    }
    ScheduledTask& t = job->task;
    // A missing Task key reads as empty, because operator[] inserts "", but Flags and the status
    // numbers must be present.
    t.applicationName = values["Task.ApplicationName"];
    t.parameters = values["Task.Parameters"];
    t.workingDirectory = values["Task.WorkingDirectory"];
    t.comment = values["Task.Comment"];
    t.account = values["Task.Account"];
    const std::string flags = values["Task.Flags"];
    // Exactly "0x" plus eight characters, all of which strtoul must use up (*endp at the end).
    if (flags.size() != 10 || flags.compare(0, 2, "0x") != 0) return false;
    char* endp = nullptr;
    t.flags = static_cast<uint32_t>(std::strtoul(flags.c_str() + 2, &endp, 16));
    if (*endp != 0) return false;
    t.hasTrigger = values.count("Trigger.Type") != 0;
    if (t.hasTrigger) {
        TaskTrigger& g = t.trigger;
        uint64_t v[6];
        const char* keys[] = {"Trigger.Type", "Trigger.DaysInterval", "Trigger.MinutesDuration",
                              "Trigger.MinutesInterval", "Trigger.Flags"};
        for (int i = 0; i < 5; ++i) {
            // With a trigger, all five numbers must be present and fit 32 bits; BeginDate and
            // StartTime must yield every part. Ranges are checked by ValidTaskTrigger, not here.
            if (!ToUint(values[keys[i]], 0xFFFFFFFFu, &v[i])) return false;
        }
        g.type = static_cast<uint16_t>(v[0]);
        g.daysInterval = static_cast<uint16_t>(v[1]);
        g.minutesDuration = static_cast<uint32_t>(v[2]);
        g.minutesInterval = static_cast<uint32_t>(v[3]);
        g.flags = static_cast<uint32_t>(v[4]);
        if (std::sscanf(values["Trigger.BeginDate"].c_str(), "%4d-%2d-%2d", &g.beginYear,
                        &g.beginMonth, &g.beginDay) != 3 ||
            std::sscanf(values["Trigger.StartTime"].c_str(), "%2d:%2d", &g.startHour,
                        &g.startMinute) != 2) {
            return false;
        }
    }
    uint64_t pid = 0;
    uint64_t start = 0;
    // Both status numbers are required, so a file without a Status part is refused.
    if (!ToUint(values["Status.ProcessId"], 0x7FFFFFFF, &pid) ||
        !ToUint(values["Status.ProcessStart"], UINT64_MAX, &start)) {
        return false;
    }
    job->pid = static_cast<int64_t>(pid);
    job->processStart = start;
    job->lastRun = values["Status.LastRun"];
    return true;
}

uint32_t Write(std::string_view name, const JobFile& job) {
    // The tasks folder is made through the journal before the file is replaced.
    if (const uint32_t rc = JournalCreateFolders(TaskFolder()); rc != 0)
        return HresultFromWin32(rc);
    const std::string text = Format(job);
    const ReplaceResult r = ReplaceFile(TaskFilePath(name), [&text](int fd) {
        return WriteAllAt(fd, text.data(), text.size(), 0);
    });
    // Only kDone counts as written; any other stage reports its errno, or kErrGenFailure when
    // none, as an HRESULT.
    if (r.stage == ReplaceResult::kDone) return 0;
    return HresultFromWin32(r.err != 0 ? SysErrorFromErrno(r.err) : kErrGenFailure);
}

uint32_t Read(std::string_view name, JobFile* job) {
    // The name is checked before the path is built, so it names one entry of the task folder.
    if (!ValidTaskName(name)) return kHrInvalidName;
    std::string text;
    int err = 0;
    if (!ReadWholeFile(TaskFilePath(name), &text, &err)) {
        return err == ENOENT ? kHrFileNotFound : HresultFromWin32(SysErrorFromErrno(err));
    }
    if (!Parse(text, job)) return HresultFromWin32(kErrGenFailure);
    return 0;
}

// The start of a process in clock ticks since boot, from /proc; 0 when the
// process is gone or only a zombie.
uint64_t ProcessStart(int64_t pid) {
    if (pid <= 0) return 0;
    std::string stat;
    int err = 0;
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", &stat, &err)) return 0;
    // The process name in parentheses may hold blanks and ')', so fields are counted from the last
    // ')'; paren + 2 skips ") ".
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return 0;
    // After the name: state (field 3) ... start time (field 22).
    std::vector<std::string> fields;
    size_t at = paren + 2;
    while (at < stat.size() && fields.size() < 20) {
        size_t end = stat.find(' ', at);
        if (end == std::string::npos) end = stat.size();
        fields.push_back(stat.substr(at, end - at));
        at = end + 1;
    }
    // fields[0] is the state, where Z (zombie) and X (dead) count as gone; fields[19] is the start
    // time.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return 0;
    uint64_t start = 0;
    return ToUint(fields[19], UINT64_MAX, &start) ? start : 0;
}

bool IsRunning(const JobFile& job) {
    // A pid taken over by another process shows another start time, so it does not count as the
    // task's.
    return job.pid > 0 && job.processStart != 0 && ProcessStart(job.pid) == job.processStart;
}

// UTC as "YYYY-MM-DD HH:MM:SS"; only whether it is empty matters to TaskGetStatus.
std::string NowText() {
    const time_t now = static_cast<time_t>(NowUnixSeconds());
    tm t{};
    gmtime_r(&now, &t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
    return buf;
}

}  // namespace

bool ValidTaskName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("\\/<>:\"|?*", c) != nullptr) {
            return false;
        }
    }
    return true;
}

bool ValidTaskTrigger(const TaskTrigger& g) {
    // The day is checked only against 31, not against its month.
    if (g.beginYear < 1601 || g.beginYear > 30827 || g.beginMonth < 1 || g.beginMonth > 12 ||
        g.beginDay < 1 || g.beginDay > 31 || g.startHour < 0 || g.startHour > 23 ||
        g.startMinute < 0 || g.startMinute > 59) {
        return false;
    }
    if (g.type == kTaskTriggerDaily && g.daysInterval == 0) return false;
    // The repeat interval must be 0 or shorter than the window: interval 15 with duration 60
    // passes, 60 with 60 fails.
    return g.minutesInterval == 0 || g.minutesInterval < g.minutesDuration;
}

std::string TaskFilePath(std::string_view name) {
    const std::string folder = TaskFolder();
    // Empty when the task folder is unknown.
    return folder.empty() ? folder : folder + "/" + std::string(name) + ".job";
}

uint32_t TaskSave(std::string_view name, const ScheduledTask& task) {
    if (!ValidTaskName(name)) return kHrInvalidName;
    for (const std::string* s : {&task.applicationName, &task.parameters, &task.workingDirectory,
                                 &task.comment, &task.account}) {
        if (HasLineBreak(*s)) return kHrInvalidArg;
    }
    if (task.hasTrigger && !ValidTaskTrigger(task.trigger)) return kHrInvalidArg;
    // A fresh JobFile, so saving clears the pid, start time and last run of any earlier run.
    if (!EnsureSystemRoot()) return HresultFromWin32(kErrPathNotFound);
    JobFile job;
    job.task = task;
    return Write(name, job);
}

uint32_t TaskLoad(std::string_view name, ScheduledTask* task) {
    JobFile job;
    const uint32_t rc = Read(name, &job);
    if (rc == 0) *task = job.task;
    return rc;
}

uint32_t TaskDelete(std::string_view name) {
    if (!ValidTaskName(name)) return kHrInvalidName;
    // The journal must accept the change first; otherwise the delete is refused as access denied.
    if (!JournalBeforeChange(TaskFilePath(name))) return HresultFromWin32(kErrAccessDenied);
    if (unlink(TaskFilePath(name).c_str()) == 0) return 0;
    // No task folder is no task either.
    return errno == ENOENT || errno == ENOTDIR ? kHrFileNotFound
                                               : HresultFromWin32(SysErrorFromErrno(errno));
}

uint32_t TaskRun(std::string_view name) {
    JobFile job;
    if (const uint32_t rc = Read(name, &job); rc != 0) return rc;
    // A task starts a program of the system root, never one of the host.
    std::string host, why;
    // The mapping only decides whether the path is allowed; the program is then started by its
    // Windows name.
    if (const uint32_t rc = MapWindowsPath(job.task.applicationName, &host, &why); rc != 0) {
        return HresultFromWin32(rc);
    }
    ChildProcess child;
    if (const uint32_t rc = StartWindowsProgram(job.task.applicationName,
                                                SplitCommandLine(job.task.parameters), &child,
                                                /*detached=*/true);
        rc != 0) {
        return HresultFromWin32(rc);
    }
    // Read before anyone can reap it: the record names this very process.
    job.pid = child.pid();
    // Taken right after the start, so the record names this process even if its pid is later
    // reused.
    job.processStart = ProcessStart(job.pid);
    job.lastRun = NowText();
    // The scheduler's program outlives this call.
    int exitCode = 0;
    WaitOrLeaveRunning(&child, 0, &exitCode);
    // The task is written back as it was read, with the new status; when the write fails, the
    // program still runs.
    return Write(name, job);
}

uint32_t TaskGetStatus(std::string_view name, uint32_t* status) {
    JobFile job;
    if (const uint32_t rc = Read(name, &job); rc != 0) return rc;
    // Running takes precedence; otherwise any recorded last run means ready.
    if (IsRunning(job)) {
        *status = kSchedTaskRunning;
    } else {
        *status = job.lastRun.empty() ? kSchedTaskHasNotRun : kSchedTaskReady;
    }
    return 0;
}

uint32_t TaskTerminate(std::string_view name) {
    JobFile job;
    if (const uint32_t rc = Read(name, &job); rc != 0) return rc;
    if (!IsRunning(job)) return kSchedErrTaskNotRunning;
    const UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(job.pid), 0)));
    if (!pidfd) return kSchedErrTaskNotRunning;
    // The descriptor pins the process: if it is still the one of the run,
    // the signal reaches it and no other.
    uint32_t rc = 0;
    // Checked again now that the descriptor exists: a process that took the pid before pidfd_open
    // has another start time and is left alone.
    if (ProcessStart(job.pid) != job.processStart) {
        rc = kSchedErrTaskNotRunning;
    } else if (syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) != 0) {
        rc = HresultFromWin32(SysErrorFromErrno(errno));
    } else {
        // The pidfd becomes readable when the process ends. The wait is retried on EINTR, and a
        // timeout is not an error.
        pollfd p{pidfd.get(), POLLIN, 0};
        while (poll(&p, 1, kTerminateWaitMs) < 0 && errno == EINTR) {
        }
    }
    if (rc != 0) return rc;
    // Clearing both makes IsRunning false, so TaskGetStatus reports ready again; lastRun is kept.
    job.pid = 0;
    job.processStart = 0;
    return Write(name, job);
}

bool TaskTriggerRepeatsAt(const TaskTrigger& g, int64_t unixSeconds) {
    if (g.type != kTaskTriggerDaily || g.daysInterval == 0 || g.minutesInterval == 0 ||
        !ValidTaskTrigger(g)) {
        return false;
    }
    // The trigger's times are the machine's local times.
    int64_t begin = 0;
    // A start time the local clock cannot turn into seconds, or a moment before the first start,
    // never matches.
    if (!LocalTimeToUnixSeconds(g.beginYear, g.beginMonth, g.beginDay, g.startHour, g.startMinute,
                                0, &begin) ||
        unixSeconds < begin) {
        return false;
    }
    const int64_t period = int64_t{86400} * g.daysInterval;
    // E.g. a begin of 08:00, daysInterval 1 and duration 120: at 09:30 intoPeriod is 5400 < 7200,
    // a match; at 10:30 it is 9000, no match. Only this window decides; the interval just has to
    // be nonzero.
    const int64_t intoPeriod = (unixSeconds - begin) % period;
    return intoPeriod < int64_t{60} * g.minutesDuration;
}

uint32_t TaskRunAtLogOn() {
    std::error_code ec;
    std::vector<std::string> names;
    // A missing or unreadable folder sets ec and yields no names, so the call returns 0.
    for (const auto& entry : std::filesystem::directory_iterator(TaskFolder(), ec)) {
        const std::string file = entry.path().filename().string();
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".job") == 0) {
            // Names are gathered before any task runs, so the runs' own writes to the folder do
            // not change this iteration.
            names.push_back(file.substr(0, file.size() - 4));
        }
    }
    uint32_t first = 0;
    const int64_t now = NowUnixSeconds();
    for (const std::string& name : names) {
        JobFile job;
        // Tasks that cannot be read, lack a trigger, are still running or are outside their window
        // are skipped.
        if (Read(name, &job) != 0 || !job.task.hasTrigger || IsRunning(job) ||
            !TaskTriggerRepeatsAt(job.task.trigger, now)) {
            continue;
        }
        const uint32_t rc = TaskRun(name);
        // Keeps the first failing result; every later task is still run.
        if (first == 0) first = rc;
    }
    return first;
}

}  // namespace zr::platform
