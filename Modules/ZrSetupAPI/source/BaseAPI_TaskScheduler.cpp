/*
 * Creates, deletes, runs or ends a named scheduled task on a script's request.
 * ZrSetAppTaskScheduler checks the arguments, converts the text to UTF-8 and branches on code.
 * Create replaces any task of that name with a new daily, repeating trigger and saves it. Run and
 * End first load the task through Activate to confirm it exists, then start it, or read its status
 * and terminate it when it is running. The final result passes through ZrHrFailed, so only failure
 * codes reach the caller.
 */
#include "Modules/ZrSetupAPI/source/BaseAPI_TaskScheduler.h"

#include <ctime>
#include <memory>
#include <string>

#include "Modules/ZrSetupAPI/source/BaseAPI_Os.h"
#include "Modules/ZrSetupAPI/source/ZrHresult.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "platform/clock/Clock.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/taskscheduler/TaskScheduler.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {
namespace {

// Prefix of every log line in this file.
constexpr const char* kName = "ZrSetAppTaskScheduler()";

std::string Utf8(const char16_t* s) {
    return s != nullptr ? platform::Utf16ToUtf8(s) : std::string();
}

// Every `interval` minutes from 00:01 for 1440 minutes, every day from
// today (UTC).
platform::TaskTrigger DailyTrigger(int interval) {
    // The begin date is today's date in UTC, which near midnight can differ from the local date.
    const time_t now = static_cast<time_t>(platform::NowUnixSeconds());
    tm today{};
    gmtime_r(&now, &today);
    platform::TaskTrigger t;
    t.type = platform::kTaskTriggerDaily;
    t.daysInterval = 1;
    // tm_year counts years from 1900 and tm_mon counts months from 0, hence the adjustments.
    t.beginYear = today.tm_year + 1900;
    t.beginMonth = today.tm_mon + 1;
    t.beginDay = today.tm_mday;
    t.startHour = 0;
    t.startMinute = 1;
    // A window of 1440 minutes starting at 00:01 covers the whole day. With interval 30 the task
    // runs at 00:01, 00:31, 01:01 and so on.
    t.minutesDuration = 1440;
    // The cast is safe because the caller has already refused intervals that are not positive.
    t.minutesInterval = static_cast<uint32_t>(interval);
    t.flags = 0;
    return t;
}

uint32_t Create(const std::string& name, const std::string& app, const std::string& params,
                int interval, const std::string& comment) {
    // Deleting first turns creation into replacement. A missing task (kHrFileNotFound) is fine
    // here; any other delete error stops before anything is written.
    uint32_t rc = platform::TaskDelete(name);
    if (rc != 0 && rc != kHrFileNotFound) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s->Delete Fail!, Ret = %08x", kName, rc);
        return rc;
    }
    if (!platform::ValidTaskName(name)) {
        rc = kHrInvalidName;
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s->NewWorkItem Fail!, Ret = %08x", kName, rc);
        return rc;
    }
    platform::ScheduledTask task;
    // The task runs only while its account, the current Windows user, is logged on.
    task.flags |= platform::kTaskFlagRunOnlyIfLoggedOn;
    task.applicationName = app;
    task.parameters = params;
    task.account = platform::WindowsUserName();
    task.comment = comment;
    task.trigger = DailyTrigger(interval);
    task.hasTrigger = true;
    // The trigger is checked before saving, and a rejected trigger is reported as kHrInvalidArg.
    if (!platform::ValidTaskTrigger(task.trigger)) {
        rc = kHrInvalidArg;
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s->SetTrigger Fail!, Ret = %08x", kName, rc);
        return rc;
    }
    // The task exists only once it is saved: a failed save is the result.
    rc = platform::TaskSave(name, task);
    ZR_SETUP_LOG(ZR_LOG_TRACE, "%s->SaveCompleted!, Ret = %08x", kName, rc);
    return rc;
}

// Loads the task only to prove it exists and can be read; the loaded task is thrown away.
uint32_t Activate(const std::string& name) {
    platform::ScheduledTask task;
    const uint32_t rc = platform::TaskLoad(name, &task);
    if (rc != 0) ZR_SETUP_LOG(ZR_LOG_ERROR, "%s->Activate Fail!, Ret = %08x", kName, rc);
    return rc;
}

}  // namespace

uint32_t ZrSetAppTaskScheduler(const char16_t* taskName, const char16_t* appPath,
                               const char16_t* parameters, int intervalMinutes, int code,
                               const char16_t* comment) {
    const std::string name = Utf8(taskName);
    // Nothing to do is not success: a script that asks for a task and
    // gets none must hear of it.
    if (name.empty() || code < kTaskCreate || code > kTaskEnd) return kHrInvalidArg;
    if (code == kTaskCreate && (Utf8(appPath).empty() || intervalMinutes <= 0))
        return kHrInvalidArg;
    uint32_t rc = 0;
    switch (code) {
        case kTaskCreate:
            rc = Create(name, Utf8(appPath), Utf8(parameters), intervalMinutes, Utf8(comment));
            break;
        case kTaskDelete:
            rc = platform::TaskDelete(name);
            // A task that is already gone is logged but counts as deleted.
            if (rc == kHrFileNotFound) {
                ZR_SETUP_LOG(ZR_LOG_ERROR, "%s->Delete Fail!, Ret = %08x", kName, rc);
                rc = 0;
            }
            break;
        case kTaskRun:
            rc = Activate(name);
            if (rc == 0) {
                rc = platform::TaskRun(name);
                if (rc != 0) ZR_SETUP_LOG(ZR_LOG_ERROR, "%s->Run Fail!, Ret = %08x", kName, rc);
            }
            break;
        case kTaskEnd: {
            rc = Activate(name);
            // status stays 0 when the load or the status query fails, so terminate is only
            // attempted for a task reported as running.
            uint32_t status = 0;
            if (rc == 0) {
                rc = platform::TaskGetStatus(name, &status);
                if (rc != 0)
                    ZR_SETUP_LOG(ZR_LOG_ERROR, "%s->GetStatus Fail!, Ret = %08x", kName, rc);
            }
            if (rc == 0 && status == platform::kSchedTaskRunning)
                rc = platform::TaskTerminate(name);
            // It ended on its own in between: nothing left to end.
            if (rc == platform::kSchedErrTaskNotRunning) rc = 0;
            break;
        }
    }
    // A nonzero code that is not a failure HRESULT is returned as 0.
    return ZrHrFailed(rc) ? rc : 0;
}

}  // namespace zr::setup
