#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionKillProcess.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionStartProcess.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_Process.h"
#include "ZrError.h"
#include "platform/process/RootProcesses.h"
#include "platform/syserror/SysError.h"
#include "platform/text/TextCodec.h"
#include "tests/Modules/ZrSetupAPI/ActionBuiltIn/ActionFixture.h"
#include "tests/support/PrivateNamespaces.h"

namespace {

using namespace zr::setup;
using zr::test::RunAction;
namespace fs = std::filesystem;

class ProcessActions : public zr::test::ActionRoot {
protected:
    // A copy of the helper that nobody else may look into (not dumpable, as
    // the service), holding its record in the root once it is ready.
    std::unique_ptr<zr::platform::ChildProcess> StartUndumpable(const std::string& hostExe) {
        auto child = std::make_unique<zr::platform::ChildProcess>();
        const std::string ready = Root() + "/ready-" + fs::path(hostExe).filename().string() +
                                  std::to_string(++started_);
        std::string error;
        EXPECT_TRUE(child->Start({hostExe, "--undumpable", "1", "--ready", ready},
                                 zr::platform::SpawnOptions{}, &error))
            << error;
        for (int i = 0; i < 3000 && !fs::exists(ready); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(fs::exists(ready)) << hostExe << " did not get ready";
        return child;
    }
    std::vector<std::string> Records() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Root() + "/processes", ec)) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

private:
    int started_ = 0;
};

// For its scope, this thread has no right to trace other processes: what
// an ordinary user's installer has (root's thread gives the right up; an
// ordinary user has none to give).
class NoTracingRights {
public:
    NoTracingRights() {
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~(1u << CAP_SYS_PTRACE);
        dropped_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~NoTracingRights() {
        if (dropped_) syscall(SYS_capset, &header_, saved_);
    }
    bool ok() const { return dropped_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// Whether the kernel shows this thread the process's executable.
bool ExecutableShown(pid_t pid) {
    char buf[PATH_MAX];
    return readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf) > 0;
}

// Still running: not ended within a short wait (and left to the test).
bool Running(zr::platform::ChildProcess* p) {
    return !p->WaitExit(300);
}

bool Ended(zr::platform::ChildProcess* p) {
    return p->WaitExit(3000);
}

TEST_F(ProcessActions, KillingIsConfinedToTheSystemRoot) {
    PlaceSleeper("C:\\App1\\zrsleep.exe");
    PlaceSleeper("C:\\App2\\zrsleep.exe");
    zr::test::TempDir elsewhere;
    PlaceSleeper(elsewhere.Join("zrsleep.exe"));
    auto first = Start(Host("C:\\App1\\zrsleep.exe"));
    auto second = Start(Host("C:\\App2\\zrsleep.exe"));
    auto third = Start(elsewhere.Join("zrsleep.exe"));

    std::string description;
    EXPECT_EQ(RunAction<CZrActionKillProcess>("<KillProcess Name=\"c:\\app1\\ZRSLEEP.EXE\"/>",
                                              &description),
              ZR_OK);
    EXPECT_EQ(description, "End c:\\app1\\ZRSLEEP.EXE");
    EXPECT_TRUE(Ended(first.get())) << "a full path ends its own program";
    EXPECT_TRUE(Running(second.get())) << "and no other";

    EXPECT_EQ(RunAction<CZrActionKillProcess>("<KillProcess Name=\"ZrSleep.exe\"/>"), ZR_OK);
    EXPECT_TRUE(Ended(second.get())) << "a bare name ends every copy inside the root";
    EXPECT_TRUE(Running(third.get())) << "and nothing outside it";
    EXPECT_EQ(ZrKillProcessByPath(u"zrsleep.exe"), ZR_OK) << "nothing left to end";
    EXPECT_EQ(ZrKillProcessByPath(u""), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrKillProcessByPath(zr::platform::Utf8ToUtf16(elsewhere.Join("zrsleep.exe")).c_str()),
              ZR_OK);
    EXPECT_TRUE(Running(third.get())) << "a host path outside the root is not ended either";

    // By id: a program of the root ends, one outside it is never opened.
    auto fourth = Start(Host("C:\\App2\\zrsleep.exe"));
    EXPECT_EQ(RunAction<CZrActionKillProcess>(
                  "<KillProcess Pid=\"" + std::to_string(third->pid()) + "\"/>", &description),
              1u);
    EXPECT_EQ(description, "End " + std::to_string(third->pid()));
    EXPECT_TRUE(Running(third.get()));
    EXPECT_EQ(RunAction<CZrActionKillProcess>("<KillProcess Pid=\"" +
                                              std::to_string(fourth->pid()) + "\"/>"),
              ZR_OK);
    EXPECT_TRUE(Ended(fourth.get()));
    third->Kill();
}

// Ending asks first (SIGTERM, as a window is asked to close); only a
// program that does not end when asked is killed.
TEST_F(ProcessActions, EndingAsksFirstAndKillsOnlyWhatStaysDeaf) {
    PlaceSleeper("C:\\App1\\zrsleep.exe");
    PlaceSleeper("C:\\App2\\zrdeaf.exe");
    auto polite = Start(Host("C:\\App1\\zrsleep.exe"));
    zr::platform::ChildProcess deaf;
    const std::string ready = Root() + "/deaf-ready";
    std::string error;
    ASSERT_TRUE(deaf.Start({Host("C:\\App2\\zrdeaf.exe"), "--deaf", "1", "--ready", ready},
                           zr::platform::SpawnOptions{}, &error))
        << error;
    struct stat st {};
    for (int i = 0; i < 500 && stat(ready.c_str(), &st) != 0; ++i) usleep(10000);
    ASSERT_EQ(stat(ready.c_str(), &st), 0) << "the deaf helper is ready";
    int code = 0;
    EXPECT_EQ(RunAction<CZrActionKillProcess>("<KillProcess Name=\"zrsleep.exe\"/>"), ZR_OK);
    ASSERT_TRUE(polite->WaitExit(3000, &code));
    EXPECT_EQ(code, 128 + SIGTERM) << "asked to end, it ended";
    EXPECT_EQ(RunAction<CZrActionKillProcess>("<KillProcess Name=\"zrdeaf.exe\"/>"), ZR_OK);
    ASSERT_TRUE(deaf.WaitExit(3000, &code));
    EXPECT_EQ(code, 128 + SIGKILL) << "deaf to the request, it was killed";
}

TEST_F(ProcessActions, LoadingRefusesAnEmptyNameAndPidZero) {
    const struct {
        const char* element;
        uint32_t rc;
    } cases[] = {
        {"<KillProcess Name=\"\"/>", ZR_ERR_INVALID_PARAM},
        {"<KillProcess/>", ZR_ERR_XML_NO_ELEMENT},
        {"<KillProcess Pid=\"0\"/>", ZR_ERR_XML_NO_ELEMENT},
        {"<StartProcess CmdLine=\"x\"/>", ZR_ERR_XML_NO_ATTRIBUTE},
    };
    for (const auto& c : cases) {
        const bool start = std::string(c.element).find("Start") != std::string::npos;
        EXPECT_EQ(start ? RunAction<CZrActionStartProcess>(c.element)
                        : RunAction<CZrActionKillProcess>(c.element),
                  c.rc)
            << c.element;
    }
}

TEST_F(ProcessActions, StartProcessReportsHowTheProgramEnded) {
    // Lists its arguments in <program>.txt, sleeps the second and ends with
    // the first. The one left running is a copy of its own.
    const std::string args = Host("C:\\tools\\run.exe") + ".txt";
    for (const char* program : {"C:\\tools\\run.exe", "C:\\tools\\bg.exe"}) {
        Put(program,
            "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$0.txt\"\n"
            "sleep \"$2\"\nexit $1\n");
        chmod(Host(program).c_str(), 0755);
    }
    const struct {
        const char* name;
        const char* element;
        uint32_t rc;
        const char* description;
    } cases[] = {
        {"ends well", R"(<StartProcess Src="C:\tools\run.exe" CmdLine="0 0"/>)", ZR_OK,
         R"(Start C:\tools\run.exe CmdLine="0 0" Silent="true" Wait="true")"},
        {"ends with a failure", R"(<StartProcess Src="C:\tools\run.exe" CmdLine="3 0"/>)", 3,
         nullptr},
        {"not waited for",
         R"(<StartProcess Src="&quot;C:\tools\bg.exe&quot;" CmdLine="3 1" Wait="false" Silent="no"/>)",
         ZR_OK, R"(Start "C:\tools\bg.exe" CmdLine="3 1" Silent="false" Wait="false")"},
        {"no such program", R"(<StartProcess Src="C:\tools\none.exe"/>)", 2,
         R"(Start C:\tools\none.exe Silent="true" Wait="true")"},
    };
    for (const auto& c : cases) {
        std::string description;
        EXPECT_EQ(RunAction<CZrActionStartProcess>(c.element, &description), c.rc) << c.name;
        if (c.description != nullptr) {
            EXPECT_EQ(description, c.description) << c.name;
        }
    }

    // Raw command-line text keeps its meaning whatever the ANSI code page.
    zr::platform::SetAnsiCodePage(zr::platform::kCodePageGbk);
    EXPECT_EQ(RunAction<CZrActionStartProcess>(
                  "<StartProcess Src=\"C:\\tools\\run.exe\" CmdLine=\"0 0 &quot;\xe4\xb8\xad "
                  "\xe6\x96\x87&quot;\"/>"),
              ZR_OK);
    EXPECT_EQ(zr::test::ReadFileText(args), "[0]\n[0]\n[\xe4\xb8\xad \xe6\x96\x87]\n");
}

// A program that nobody may look into (not dumpable, as the service) is
// found and ended, without the right to trace it, by the record it keeps
// in the root; the kernel, not the record's file, says which process runs.
// A record that no process holds (its program was killed) names nobody,
// even when its name carries the id of a running program, and is removed.
TEST_F(ProcessActions, ProgramsNobodyMayLookIntoAreFoundByTheirRecord) {
    PlaceSleeper("C:\\App1\\zrsvc.exe");
    PlaceSleeper("C:\\App2\\zrsvc.exe");
    zr::test::TempDir elsewhere;
    PlaceSleeper(elsewhere.Join("zrsvc.exe"));
    auto svc = StartUndumpable(Host("C:\\App1\\zrsvc.exe"));
    auto killed = StartUndumpable(Host("C:\\App2\\zrsvc.exe"));
    // Outside the root: it keeps no record, and nothing may end it.
    auto bystander = StartUndumpable(elsewhere.Join("zrsvc.exe"));
    ASSERT_EQ(Records().size(), 2u) << "each program of the root keeps one record";
    killed->Kill();
    // Planted: a record nobody holds, naming a program of the root, whose
    // name carries the id of the running program outside the root.
    const std::string svcExe = zr::platform::ResolvedHostPath("C:\\App1\\zrsvc.exe");
    zr::test::WriteFile(Root() + "/processes/" + std::to_string(bystander->pid()) + ".00000000000000aa",
                        svcExe + "\n");

    {
        const NoTracingRights noTracing;
        ASSERT_TRUE(noTracing.ok());
        ASSERT_FALSE(ExecutableShown(svc->pid())) << "the kernel shows it: nothing is tested";
        const auto found = zr::platform::ProcessesInSystemRoot();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].pid, svc->pid());
        EXPECT_EQ(found[0].hostExe, svcExe);
        EXPECT_EQ(found[0].winExe, "C:\\App1\\zrsvc.exe");
        EXPECT_EQ(Records().size(), 1u) << "the records nobody holds are gone";
        EXPECT_EQ(zr::platform::RootProcessExecutable(svc->pid()), svcExe);
        EXPECT_EQ(zr::platform::RootProcessExecutable(bystander->pid()), "");
        EXPECT_EQ(zr::platform::EndRootProcess(svc->pid(), svcExe + "x", 1000, 1000),
                  zr::platform::kErrInvalidParameter)
            << "another program's path ends nothing";
        EXPECT_EQ(RunAction<CZrActionKillProcess>("<KillProcess Name=\"zrsvc.exe\"/>"), ZR_OK);
    }
    int code = 0;
    ASSERT_TRUE(svc->WaitExit(3000, &code));
    EXPECT_EQ(code, 128 + SIGTERM) << "asked to end, it ended";
    EXPECT_TRUE(Running(bystander.get()));
    EXPECT_TRUE(zr::platform::ProcessesInSystemRoot().empty());
    EXPECT_FALSE(fs::exists(Root() + "/processes")) << "the records go with their programs";
    bystander->Kill();
}

// A program of the root that cannot be ended is a failure, never taken for
// ended. Here the restart and the service's own removal step run in a PID
// namespace of their own: the program holding its record runs outside it,
// where they cannot reach it.
TEST_F(ProcessActions, AProgramThatCannotBeEndedIsAFailure) {
    std::vector<std::string> outOfReach;
    std::string why;
    if (!zr::test::OutOfReachCommand(&outOfReach, &why)) ZR_SKIP_UNLESS_CI(why);
    // The service's removal step ends the service beside it.
    PlaceSleeper("C:\\Svc\\TarvelCertSrv.exe");
    for (const char* file : {"TarvelCertSrvCfg", "libZrCommon.so", "libTovalink.so"}) {
        const std::string to = Host(std::string("C:\\Svc\\") + file + (file[0] == 'T' ? ".exe" : ""));
        fs::copy_file(std::string(ZR_TEST_TOOL_DIR) + "/" + file, to);
        chmod(to.c_str(), 0755);
    }
    auto svc = StartUndumpable(Host("C:\\Svc\\TarvelCertSrv.exe"));
    const struct {
        const char* name;
        std::vector<std::string> argv;
        const char* said;
    } cases[] = {
        {"restart",
         {std::string(ZR_TEST_TOOL_DIR) + "/zr-sysroot-reboot"},
         "zr-sysroot-reboot: could not end C:\\Svc\\TarvelCertSrv.exe (process 0): it runs in a "
         "PID namespace that this process cannot see into"},
        {"the service's removal step",
         {Host("C:\\Svc\\TarvelCertSrvCfg.exe"), "/uninstall"},
         "TarvelCertSrvCfg: TarvelCertSrv still runs as process 0 and could not be ended: it runs "
         "in a PID namespace that this process cannot see into"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = outOfReach;
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const zr::test::CommandResult r = zr::test::Run(argv);
        EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
        EXPECT_TRUE(Running(svc.get())) << c.name;
    }
    EXPECT_TRUE(Exists("C:\\Svc\\TarvelCertSrvCfg.exe")) << "the removal step removed nothing";
    // From where it can be reached, it ends.
    EXPECT_EQ(zr::test::Run({Host("C:\\Svc\\TarvelCertSrvCfg.exe"), "/uninstall"}).exitCode, 0);
    EXPECT_TRUE(Ended(svc.get()));
}

}  // namespace
