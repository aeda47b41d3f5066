/*
 * Tests the SetAppTaskScheduler action and ZrSetAppTaskScheduler on task files stored as
 * <root>/tasks/<name>.job. The clock is fixed through SetNowForTesting, so the begin date and
 * LastRun written to the file are known in advance. SetUp writes a shell script at the host path
 * of kTool that records its arguments in "<script>.args" and then sleeps, so a started task stays
 * running while its status is checked. TearDown releases the fixed clock before the base fixture
 * tears down.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionTaskScheduler.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_TaskScheduler.h"
#include "ZrError.h"
#include "platform/clock/Clock.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/taskscheduler/TaskScheduler.h"
#include "tests/Modules/ZrSetupAPI/actions2/ActionsFixture.h"

namespace zr::test {
namespace {

using namespace zr::setup;
namespace fs = std::filesystem;

// A Windows path; Host maps it to the shell script that SetUp writes.
const std::string kTool = "C:\\Program Files\\Vendor\\certtool.exe";
const std::string kTask = "Vendor Cert Tool";

// Builds a one-element script with an empty text table and returns Do's result.
uint32_t RunAction(const std::string& attrs) {
    Script s("<SetAppTaskScheduler " + attrs + "/>", "");
    return CZrActionTaskScheduler(s.Action()).Do(nullptr);
}

class TaskScheduler : public FreshRoot {
protected:
    void SetUp() override {
        // Runs first, so the system root exists before the script is written into it.
        FreshRoot::SetUp();
        platform::SetNowForTesting(1772755170);  // 2026-03-05 23:59:30 UTC
        // The task's program writes its arguments beside itself and stays.
        const std::string host = Host(kTool);
        fs::create_directories(fs::path(host).parent_path());
        WriteFile(host,
                  std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexec sleep 60\n"));
        // Makes the script executable; without this the task's start could not exec it.
        chmod(host.c_str(), 0755);
    }
    void TearDown() override {
        // Restores the real clock so later tests do not see the fixed time.
        platform::SetNowForTesting(std::nullopt);
        FreshRoot::TearDown();
    }
    std::string Job(const std::string& name) const {
        return platform::SystemRoot() + "/tasks/" + name + ".job";
    }
    // A failing status query is reported by the EXPECT, and 0 is returned in that case.
    uint32_t Status() const {
        uint32_t status = 0;
        EXPECT_EQ(platform::TaskGetStatus(kTask, &status), 0u);
        return status;
    }
};

TEST_F(TaskScheduler, CreateRunEndDelete) {
    const std::string create = "Name=\"" + kTask + "\" Type=\"Create\" AppPath=\"" + kTool +
                               "\" Param=\"-t &quot;a b&quot;\" Description=\"Certificates\"";
    ASSERT_EQ(RunAction(create + " Interval=\"5\""), ZR_OK);
    // The second Create replaces the first, so the file below shows MinutesInterval=1 and not 5.
    ASSERT_EQ(RunAction(create + " Interval=\"1\""), ZR_OK) << "created again over the first";
    // Compares the whole file, so any change in field order, spelling or blank lines fails here.
    // &quot; in Param appears as plain quotes in Parameters.
    EXPECT_EQ(ReadFileText(Job(kTask)),
              "[Task]\nApplicationName=" + kTool +
                  "\nParameters=-t \"a b\"\nWorkingDirectory=\n"
                  "Comment=Certificates\nAccount=" +
                  platform::WindowsUserName() +
                  "\nFlags=0x00002000\n\n"
                  "[Trigger]\nType=1\nDaysInterval=1\nBeginDate=2026-03-05\nStartTime=00:01\n"
                  "MinutesDuration=1440\nMinutesInterval=1\nFlags=0\n\n"
                  "[Status]\nProcessId=0\nProcessStart=0\nLastRun=\n");
    EXPECT_EQ(Status(), platform::kSchedTaskHasNotRun);

    ASSERT_EQ(RunAction("Name=\"" + kTask + "\" Type=\"Run\""), ZR_OK);
    const std::string args = Host(kTool) + ".args";
    // Polls up to 500 times at 10 ms, about five seconds, because Run returns before the started
    // script has written its file. "-t \"a b\"" must arrive as two arguments, "-t" and "a b",
    // which printf writes one per line.
    for (int i = 0; i < 500 && !(fs::exists(args) && ReadFileText(args) == "-t\na b\n"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadFileText(args), "-t\na b\n") << "the argument vector of the parameters";
    EXPECT_EQ(Status(), platform::kSchedTaskRunning);
    // LastRun records the fixed clock time at which Run started the task.
    EXPECT_NE(ReadFileText(Job(kTask)).find("LastRun=2026-03-05 23:59:30\n"), std::string::npos);

    // End stops the sleeping script and sets the status back to ready. Ending again, or deleting a
    // task that is gone, still returns ZR_OK.
    EXPECT_EQ(RunAction("Name=\"" + kTask + "\" Type=\"End\""), ZR_OK);
    EXPECT_EQ(Status(), platform::kSchedTaskReady);
    EXPECT_EQ(RunAction("Name=\"" + kTask + "\" Type=\"End\""), ZR_OK) << "not running is fine";

    EXPECT_EQ(RunAction("Name=\"" + kTask + "\" Type=\"Delete\""), ZR_OK);
    EXPECT_FALSE(fs::exists(Job(kTask)));
    EXPECT_EQ(RunAction("Name=\"" + kTask + "\" Type=\"Delete\""), ZR_OK) << "no task is fine";
    // Run and End on a deleted task return 0x80070002 instead.
    EXPECT_EQ(RunAction("Name=\"" + kTask + "\" Type=\"Run\""), 0x80070002u);
    EXPECT_EQ(RunAction("Name=\"" + kTask + "\" Type=\"End\""), 0x80070002u);
}

TEST_F(TaskScheduler, RefusedAndFailed) {
    // Creates "Keep" directly through the API, so the refused delete below has a real target whose
    // file must survive.
    ASSERT_EQ(ZrSetAppTaskScheduler(u"Keep", u"C:\\a.exe", u"", 5, kTaskCreate, u""), 0u);
    const std::string app = " AppPath=\"C:\\a.exe\" Interval=\"5\"";
    // Type words compare with case, so "delete" and "create" are refused. A name holding '\' or
    // '/' is refused with 0x8007007B. Intervals of 0 and of a full day (1440) are both refused
    // with 0x80070057, and only Create needs AppPath and Interval.
    const struct {
        const char* name;
        std::string attrs;
        uint32_t rc;
    } cases[] = {
        {"mistyped delete", "Name=\"Keep\" Type=\"delete\"" + app, ZR_ERR_INVALID_PARAM},
        {"lower-case create", "Name=\"New\" Type=\"create\"" + app, ZR_ERR_INVALID_PARAM},
        {"unknown type", "Name=\"New\" Type=\"Start\"" + app, ZR_ERR_INVALID_PARAM},
        {"backslash in the name", "Name=\"..\\New\" Type=\"Create\"" + app, 0x8007007Bu},
        {"slash in the name", "Name=\"../../New\" Type=\"Create\"" + app, 0x8007007Bu},
        {"slash in a name to delete", "Name=\"../tasks/Keep\" Type=\"Delete\"", 0x8007007Bu},
        {"Create without Interval", "Name=\"New\" Type=\"Create\" AppPath=\"C:\\a.exe\"",
         ZR_ERR_XML_NO_ATTRIBUTE},
        {"Create without AppPath", "Name=\"New\" Type=\"Create\" Interval=\"5\"",
         ZR_ERR_XML_NO_ATTRIBUTE},
        {"empty Param", "Name=\"New\" Type=\"Create\" Param=\"\"" + app, ZR_ERR_INVALID_PARAM},
        {"interval 0", "Name=\"New\" Type=\"Create\" AppPath=\"C:\\a.exe\" Interval=\"0\"",
         0x80070057u},
        {"interval of a whole day",
         "Name=\"New\" Type=\"Create\" AppPath=\"C:\\a.exe\" Interval=\"1440\"", 0x80070057u},
        {"Delete needs neither AppPath nor Interval", "Name=\"Gone\" Type=\"Delete\"", ZR_OK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunAction(c.attrs), c.rc) << c.name;
    }
    EXPECT_TRUE(fs::exists(Job("Keep")));
    size_t files = 0;
    // Counts .job files anywhere under the root, so a file written by any refused case would raise
    // the count.
    for (const auto& e : fs::recursive_directory_iterator(platform::SystemRoot())) {
        files += e.path().extension() == ".job" ? 1 : 0;
    }
    EXPECT_EQ(files, 1u) << "nothing else was created";

    // A task that cannot be saved is not created.
    fs::remove_all(platform::SystemRoot() + "/tasks");
    // Puts a plain file where the tasks folder goes, so saving fails. Only the upper half of the
    // result is compared.
    WriteFile(platform::SystemRoot() + "/tasks", std::string("not a folder"));
    EXPECT_EQ(RunAction("Name=\"New\" Type=\"Create\"" + app) & 0xFFFF0000u, 0x80070000u);
}

// A task starts only a program of the system root: one that names a program
// of the host is refused when it is made, and one whose file names it (made
// by anything else) is not started (CreateRunEndDelete starts a program of
// the root).
TEST_F(TaskScheduler, NeverStartsAProgramOfTheHost) {
    // The marker lies outside the system root, so creating it would show that a program of the
    // host ran.
    const TempDir outside;
    const std::string marker = outside.Join("started");
    // An AppPath that is a host path is refused with 123 at creation, and no job file is written.
    EXPECT_EQ(RunAction("Name=\"Host\" Type=\"Create\" AppPath=\"/usr/bin/touch\" Param=\"" +
                        marker + "\" Interval=\"5\""),
              123u);
    EXPECT_FALSE(fs::exists(Job("Host")));
    platform::ScheduledTask task;
    task.applicationName = "/usr/bin/touch";
    task.parameters = marker;
    // TaskSave writes the job directly, bypassing the action's check, so the test can exercise the
    // refusal at Run.
    ASSERT_EQ(platform::TaskSave("Host", task), 0u);
    // Refused before anything is started.
    EXPECT_EQ(RunAction("Name=\"Host\" Type=\"Run\""), 0x8007007Bu);
    EXPECT_FALSE(fs::exists(marker)) << "a program of the host ran";
}

TEST_F(TaskScheduler, Description) {
    // Two elements in one script; Action(i) selects the i-th. For Create, $[type] adds the AppPath
    // and Param in brackets; for Delete it is the bare type word.
    Script s(
        "<SetAppTaskScheduler Name=\"T\" Type=\"Create\" AppPath=\"C:\\t.exe\" Param=\"-x\" "
        "Interval=\"3\"/><SetAppTaskScheduler Name=\"T\" Type=\"Delete\"/>",
        "<SetAppTaskScheduler><en_us>Task $[name]: $[type]</en_us></SetAppTaskScheduler>");
    const char* expected[] = {"Task T: Create[C:\\t.exe -x]", "Task T: Delete"};
    for (int i = 0; i < 2; ++i) {
        CZrString text;
        EXPECT_EQ(CZrActionTaskScheduler(s.Action(i)).GetDescription(s.Texts(), nullptr, &text),
                  ZR_OK);
        EXPECT_EQ(Utf8(text), expected[i]);
    }
}

}  // namespace
}  // namespace zr::test
