// The action factory, the engine's command line, package folder and
// instance guard, and the action-list runs with their progress reports,
// under a fresh system root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <openssl/rand.h>
#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "Modules/ZrSetupAPI/source/ZrActionFactory.h"
#include "Modules/ZrSetupAPI/source/ZrSetupExec.h"

#include "ZrError.h"
#include "ZrLib.h"
#include "core/ZrRandom.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {
namespace fs = std::filesystem;
using namespace zr::setup;

// Fixture that gives each test its own system root: SetUp points ZR_SYSROOT at a fresh temporary
// folder and only then starts the library, so each Windows path the engine maps lands under that
// folder.
class Engine : public ::testing::Test {
protected:
    // The library stays started across the engines of a test, so its log
    // channel is opened once.
    void SetUp() override {
        setenv("ZR_SYSROOT", root_.path().c_str(), 1);
        ZrCommonLibInit();
    }
    void TearDown() override {
        ZrCommonLibRelease();
        // An empty source removes any random source a test installed, so later tests draw real
        // random bytes again.
        zr::testing::SetRandomSource({});
        // Points the variable back at the shared test root, because root_ is deleted along with
        // the fixture.
        setenv("ZR_SYSROOT", TestRoot().c_str(), 1);
    }
    // Turns a Windows path from the engine into the host path under the current root. A failed
    // mapping fails the test and yields an empty string.
    std::string Host(const CZrString& winPath) {
        std::string host;
        EXPECT_TRUE(platform::MapRootPath(platform::Utf16ToUtf8(winPath.Wide()), &host));
        return host;
    }
    TempDir root_;
};

// One element of an action list, parsed.
std::unique_ptr<CZrXmlConfigItem> Element(CZrXmlConfigScript* script, const std::string& xml) {
    // Wraps the fragment in a Config holding one Action named "L", so FindNode can find it. The
    // caller's unique_ptr owns the node that is returned.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Config><Action name=\"L\">" + xml +
        "</Action></Config>";
    EXPECT_EQ(script->LoadMemory(text.c_str(), static_cast<uint32_t>(text.size())), ZR_OK);
    EXPECT_EQ(script->Update(), ZR_OK);
    return std::unique_ptr<CZrXmlConfigItem>(script->FindNode("Action", "L"));
}

// Creator that never builds an action. It is only used to fill registration slots.
CZrAction* MakeNothing(CZrXmlConfigItem*) {
    return nullptr;
}

TEST_F(Engine, FactoryFindsActionsByExactName) {
    // Element name -> class, in the order of registration.
    const struct {
        const char* element;
        const char* className;
    } builtIns[] = {
        {"KillProcess", "CZrActionKillProcess"},
        {"StartProcess", "CZrActionStartProcess"},
        {"File", "CZrActionFile"},
        {"DelFile", "CZrActionDeleteFile"},
        {"DelDir", "CZrActionDeleteDir"},
        {"CreateShortcut", "CZrActionCreateShortcut"},
        {"AddRegister", "CZrActionAddRegister"},
        {"RunRegFile", "CZrActionRunRegFile"},
        {"DelRegister", "CZrActionDelRegister"},
        {"AddTrustedSite", "CZrActionAddTrustedSite"},
        {"DelTrustedSite", "CZrActionDelTrustedSite"},
        {"RegCertFile", "CZrActionRegCertFile"},
        {"UnRegCert", "CZrActionUnRegCert"},
        {"SetAppTaskScheduler", "CZrActionTaskScheduler"},
    };
    CZrXmlConfigScript script;
    CZrActionFactory factory;
    // A fresh factory holds exactly the built-ins listed above, 14 entries.
    EXPECT_EQ(factory.Count(), std::size(builtIns));
    for (const auto& b : builtIns) {
        auto list = Element(&script, std::string("<") + b.element + "/>");
        // First() is the single child element that was placed inside the action list.
        std::unique_ptr<CZrAction> action(factory.CreateAction(list->First()));
        ASSERT_NE(action, nullptr) << b.element;
        const CZrAction& made = *action;
        // typeid names can be mangled, so the test only checks that the class name appears
        // somewhere in the name.
        EXPECT_NE(std::string(typeid(made).name()).find(b.className), std::string::npos)
            << b.element << " made " << typeid(made).name();
    }
    // Letter case counts.
    auto list = Element(&script, "<deldir/>");
    EXPECT_EQ(factory.CreateAction(list->First()), nullptr);
    // A long name is kept to 64 characters; the full name is not found.
    const std::string longName(70, 'A');
    // Registering the 70-character name still returns 1. The full-length element that follows is
    // not matched.
    EXPECT_EQ(factory.AddZrAction(longName.c_str(), &MakeNothing), 1);
    list = Element(&script, "<" + longName + "/>");
    EXPECT_EQ(factory.CreateAction(list->First()), nullptr);
    // Refusals and a full table.
    EXPECT_EQ(factory.AddZrAction(nullptr, &MakeNothing), 0);
    EXPECT_EQ(factory.AddZrAction("", &MakeNothing), 0);
    EXPECT_EQ(factory.AddZrAction("X", nullptr), 0);
    // Fills the remaining slots up to kMaxActions. A repeated name such as "Filler" is accepted
    // each time.
    while (factory.Count() < CZrActionFactory::kMaxActions) {
        ASSERT_EQ(factory.AddZrAction("Filler", &MakeNothing), 1);
    }
    EXPECT_EQ(factory.AddZrAction("OneTooMany", &MakeNothing), 0);
    // The first registration of a name wins.
    list = Element(&script, "<DelDir Src=\"C:\\x\"/>");
    // Built-in lookups still resolve once the table is full, and the Src attribute does not stop
    // creation.
    std::unique_ptr<CZrAction> action(factory.CreateAction(list->First()));
    EXPECT_NE(action, nullptr);
}

TEST_F(Engine, CommandLineSwitches) {
    // Mode -1 means no mode switch took effect. The rows show that switches match in any letter
    // case, with either a / or a - prefix, and that the first mode switch decides the mode:
    // "/UNINSTALL /REPAIR" stays uninstall, and "/REPAIR /UNINSTALL_COPY" stays repair without the
    // copy flag. A refused mode or an unknown switch still reports the parsed mode alongside the
    // error.
    const struct {
        std::vector<std::string> args;
        int mode;
        int silent;
        int copy;
        const char* refused;  // a part of the reason, or empty when taken
    } cases[] = {
        {{"setup"}, -1, 0, 0, ""},
        {{"setup", "/s"}, -1, 1, 0, ""},
        {{"setup", "/UNINSTALL", "/REPAIR"}, kModeUninstall, 0, 0, ""},
        {{"setup", "/uninstall_copy", "/silent"}, kModeUninstall, 1, 1, ""},
        {{"setup", "/AllowDowngrade", "-s"}, -1, 1, 0, ""},
        // No action list belongs to these modes.
        {{"setup", "-S", "/REPAIR"}, kModeRepair, 1, 0, "/REPAIR is not supported"},
        {{"setup", "/REPAIR", "/UNINSTALL_COPY"}, kModeRepair, 0, 0, "/REPAIR is not supported"},
        {{"setup", "/upgrade"}, kModeUpgrade, 0, 0, "/UPGRADE is not supported"},
        // Anything else is no switch of ours: never a full install.
        {{"setup", "--help"}, -1, 0, 0, "unknown switch '--help'"},
        {{"setup", "/upgrade", "/S/"}, kModeUpgrade, 0, 0, "unknown switch '/S/'"},
        {{"setup", "UNINSTALL", "/SILENTLY"}, -1, 0, 0, "unknown switch 'UNINSTALL'"},
    };
    for (const auto& c : cases) {
        // ParseCmdLine is static and skips args[0], the program name.
        const ZrCmdLine r = CZrSetupExec::ParseCmdLine(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(r.mode, c.mode) << line;
        EXPECT_EQ(r.silent, c.silent) << line;
        EXPECT_EQ(r.uninstallCopy, c.copy) << line;
        // An empty refused text means the line must parse with no error at all.
        if (*c.refused == 0) {
            EXPECT_EQ(r.error, "") << line;
        } else {
            EXPECT_NE(r.error.find(c.refused), std::string::npos) << line << ": " << r.error;
        }
    }
    EXPECT_EQ(CZrSetupExec::ParseCmdLine({"setup", "/ALLOWDOWNGRADE"}).allowDowngrade, 1);
}

TEST_F(Engine, PackageFolderIsNewPrivateAndOwn) {
    // The first name drawn is taken already (planted, or another
    // installer's): it is left alone and the next name is used.
    std::deque<uint8_t> draws = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22};
    // The returned temporary path ends in a separator, because names are appended to it directly.
    const std::string temp = platform::TempPath();
    std::string planted;
    // Plants the folder that the four 0x11 draws name, so the engine must find it taken and draw
    // again.
    ASSERT_TRUE(platform::MapRootPath(temp + "VexmiraV2Package_11111111", &planted));
    fs::create_directories(planted);
    WriteFile(planted + "/SetupScript.xml", "planted");

    CZrSetupExec a;
    // Queued bytes answer any request they can fill: the first 4-byte draw takes 0x11 x4 and the
    // second takes 0x22 x4. A request larger than what is left falls through to OpenSSL's
    // RAND_bytes.
    zr::testing::SetRandomSource([&draws](uint8_t* buf, size_t len) {
        if (draws.size() < len) return RAND_bytes(buf, static_cast<int>(len)) == 1;
        for (size_t i = 0; i < len; ++i) {
            buf[i] = draws.front();
            draws.pop_front();
        }
        return true;
    });
    // The test program carries no payload: the folder is made, the rest fails.
    EXPECT_EQ(a.HandleSetupResources(kPayloadResourceId, kScriptPath, 0), 0);
    CZrString dirA;
    a.GetSetupDir(&dirA);
    // The name comes from the second draw and ends in a backslash.
    EXPECT_EQ(std::string(dirA.Encoded()), temp + "VexmiraV2Package_22222222\\");
    struct stat st {};
    ASSERT_EQ(stat(Host(dirA).c_str(), &st), 0);
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadFileText(planted + "/SetupScript.xml"), "planted");

    // Back to real random bytes, so engine b draws a different name from a.
    zr::testing::SetRandomSource({});
    CZrSetupExec b;
    EXPECT_EQ(b.HandleSetupResources(kPayloadResourceId, kScriptPath, 0), 0);
    CZrString dirB;
    b.GetSetupDir(&dirB);
    EXPECT_NE(std::string(dirA.Encoded()), std::string(dirB.Encoded()));
    const std::string hostA = Host(dirA), hostB = Host(dirB);
    // Clear removes only the folder of its own engine, as the next three checks confirm.
    b.Clear();
    EXPECT_FALSE(fs::exists(hostB));
    EXPECT_TRUE(fs::exists(hostA)) << "one installer's clean-up leaves the other's folder";
    EXPECT_TRUE(fs::exists(planted));
    a.Clear();
    EXPECT_FALSE(fs::exists(hostA));
}

TEST_F(Engine, OneInstanceAtATime) {
    CZrSetupExec a, b;
    // SetInstance returns 1 when it takes the guard and 0 when another engine in this process
    // already holds that name. A different name is guarded separately.
    EXPECT_EQ(a.SetInstance("{PRODUCT/1}"), 1);
    EXPECT_EQ(b.SetInstance("{PRODUCT/1}"), 0);
    EXPECT_EQ(b.SetInstance("{PRODUCT/2}"), 1);
    // Clear releases the guard, so a later engine can take the same name.
    a.Clear();
    CZrSetupExec c;
    EXPECT_EQ(c.SetInstance("{PRODUCT/1}"), 1) << "the guard goes with its holder";
}

// A probe action: Do returns its Result attribute and is recorded.
std::vector<std::string> g_done;
class CProbe : public CZrAction {
public:
    // A probe built from one list element. It reads Result and Id, records its Id when performed,
    // and returns Result.
    explicit CProbe(CZrXmlConfigItem* c) : CZrAction(c, Redirection::kLeave) {}

protected:
    const char* ElementName() const override { return "Probe"; }
    const char* ClassName() const override { return "CProbe"; }
    uint32_t ReadAttributes() override {
        // A missing Result reads as 0, so a probe without one succeeds.
        result_ = static_cast<uint32_t>(ReadInt("Result", 0));
        return ReadOptional("Id", &id_);
    }
    // Fills $[id] in the description template that the script gives under ActionDescString, so "do
    // $[id]" becomes "do a".
    void Describe(CZrString* text) override { text->Replace(u"$[id]", id_.Wide()); }
    uint32_t Perform(CZrSetupInfo*) override {
        // The recorded order lets each case check which probes actually ran, and how many times.
        g_done.push_back(id_.Encoded());
        return result_;
    }

private:
    uint32_t result_ = 0;
    CZrString id_;
};
CZrAction* MakeProbe(CZrXmlConfigItem* c) {
    return new CProbe(c);
}

// State shared with the free function Callback through g_seen, because the callback's data
// argument is passed as nullptr.
struct Seen {
    std::vector<std::string> calls;  // "id:finished:result"
    std::deque<int> answers;         // what the callback answers, in turn
    CZrSetupExec* cancelAfterFirst = nullptr;
};
Seen* g_seen = nullptr;
// Records each report as description, finished flag, result and done/total. With cancelAfterFirst
// set, it cancels the engine on each finished report. In the cases below, an answer of 1 stops the
// run and an answer of 2 repeats the action just reported.
int Callback(CZrActionProgress* p, CZrData*) {
    g_seen->calls.push_back(std::string(p->description.Encoded()) + ":" +
                            std::to_string(p->finished) + ":" + std::to_string(p->result) + ":" +
                            std::to_string(p->done) + "/" + std::to_string(p->total));
    if (g_seen->cancelAfterFirst != nullptr && p->finished) g_seen->cancelAfterFirst->Cancel();
    // An exhausted answer queue means keep going.
    if (g_seen->answers.empty()) return kProgressContinue;
    const int a = g_seen->answers.front();
    g_seen->answers.pop_front();
    return a;
}

// Traces from the table: with a callback, a's result 5 is reported and the run still returns 1.
// "Nope" has no class, so it is reported finished with result 4294967295, done stays at 1 of 3, b
// never runs, and the run returns 0. The total counts every element, the unknown one included.
TEST_F(Engine, RunsReportRepeatStopAndKeepFailures) {
    const struct {
        const char* name;
        std::string list;
        std::vector<std::string> args;
        bool withCallback;
        std::deque<int> answers;
        bool cancelAfterFirst;
        int expect;
        std::vector<std::string> done;
        std::vector<std::string> calls;
        int finish;
    } cases[] = {
        {"empty list", "", {"setup"}, true, {}, false, 1, {}, {}, 1},
        {"failure forgiven by the callback",
         "<Probe Id=\"a\" Result=\"5\"/><Probe Id=\"b\"/>",
         {"setup"},
         true,
         {},
         false,
         1,
         {"a", "b"},
         {"do a:0:0:0/2", "do a:1:5:1/2", "do b:0:0:1/2", "do b:1:0:2/2"},
         1},
        {"repeat once",
         "<Probe Id=\"a\"/>",
         {"setup"},
         true,
         {0, 2},
         false,
         1,
         {"a", "a"},
         {"do a:0:0:0/1", "do a:1:0:1/1", "do a:0:0:0/1", "do a:1:0:1/1"},
         1},
        {"stop before Do",
         "<Probe Id=\"a\"/>",
         {"setup"},
         true,
         {1},
         false,
         0,
         {},
         {"do a:0:0:0/1"},
         1},
        {"stop after Do",
         "<Probe Id=\"a\"/><Probe Id=\"b\"/>",
         {"setup"},
         true,
         {0, 1},
         false,
         0,
         {"a"},
         {"do a:0:0:0/2", "do a:1:0:1/2"},
         1},
        {"unknown element",
         "<Probe Id=\"a\"/><Nope/><Probe Id=\"b\"/>",
         {"setup"},
         true,
         {},
         false,
         0,
         {"a"},
         {"do a:0:0:0/3", "do a:1:0:1/3", "do a:1:4294967295:1/3"},
         1},
        // Without a callback a failure is not hidden by a later success.
        {"no callback, failure then success",
         "<Probe Id=\"a\" Result=\"5\"/><Probe Id=\"b\"/>",
         {"setup"},
         false,
         {},
         false,
         0,
         {"a", "b"},
         {},
         1},
        {"no callback, all succeed",
         "<Probe Id=\"a\"/><Probe Id=\"b\"/>",
         {"setup"},
         false,
         {},
         false,
         1,
         {"a", "b"},
         {},
         1},
        // A cancelled run is a cancellation, not a success.
        {"cancelled between actions",
         "<Probe Id=\"a\"/><Probe Id=\"b\"/>",
         {"setup"},
         true,
         {},
         true,
         0,
         {"a"},
         {"do a:0:0:0/2", "do a:1:0:1/2"},
         0},
    };
    for (const auto& c : cases) {
        // Main list "Insall" holds the case's elements. The finish list puts a classless Nope
        // before probe f.
        const std::string text =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><Config>"
            "<ActionDescString><Probe><en_us>do $[id]</en_us><zh_cn>do $[id]</zh_cn></Probe>"
            "</ActionDescString><Action name=\"Insall\">" +
            c.list +
            "</Action><Action name=\"Install Finish\"><Nope/><Probe Id=\"f\"/></Action></Config>";
        CZrSetupExec engine;
        engine.SetArguments(c.args);
        int exitNow = 0;
        // The command line must be handled, and accepted with 1, before actions can run.
        ASSERT_EQ(engine.HandleCmdLine(&exitNow), 1) << c.name;
        ASSERT_EQ(engine.Script().LoadMemory(text.c_str(), static_cast<uint32_t>(text.size())),
                  ZR_OK);
        ASSERT_EQ(engine.Script().Update(), ZR_OK);
        CZrString name(u"Probe", kCpUtf8);
        // Probe is registered after the script is loaded, and before any run, so that RunActions
        // can build it.
        ASSERT_EQ(engine.AddAction(&name, &MakeProbe), 1);
        Seen seen;
        seen.answers = c.answers;
        seen.cancelAfterFirst = c.cancelAfterFirst ? &engine : nullptr;
        g_seen = &seen;
        g_done.clear();
        // A null callback runs the list with no reports, so calls stays empty.
        EXPECT_EQ(engine.RunActions(c.withCallback ? &Callback : nullptr, nullptr), c.expect)
            << c.name;
        EXPECT_EQ(g_done, c.done) << c.name;
        EXPECT_EQ(seen.calls, c.calls) << c.name;
        // The finish list skips an element without a class.
        g_done.clear();
        // finish is 1 in every row: even after a failed, stopped or cancelled main run, the finish
        // list skips Nope and performs f.
        EXPECT_EQ(engine.RunFinishActions(), c.finish) << c.name;
        if (c.finish) {
            EXPECT_EQ(g_done, std::vector<std::string>{"f"}) << c.name;
        }
        g_seen = nullptr;
    }
}

}  // namespace
}  // namespace zr::test
