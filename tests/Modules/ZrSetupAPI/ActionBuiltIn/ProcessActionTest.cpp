#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionKillProcess.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionStartProcess.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_Process.h"
#include "ZrError.h"
#include "platform/text/TextCodec.h"
#include "tests/Modules/ZrSetupAPI/ActionBuiltIn/ActionFixture.h"

namespace {

using namespace zr::setup;
using zr::test::RunAction;

class ProcessActions : public zr::test::ActionRoot {};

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

}  // namespace
