// The installer dialog's logic driven by a fake engine and a recording view.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Modules/ZrSetupAPI/source/ZrSetupExec.h"
#include "ZrStdCtrlSetup/Windows/Project/ZrSetupDlgLogic.h"

namespace zr::setup {
namespace {

using namespace std::chrono_literals;

// One action the fake engine reports: its name, and the result code given with the report that it
// finished.
struct FakeAction {
    const char16_t* name;
    uint32_t result;
};

// Stands in for the setup engine. Each public field either sets what a call answers or counts the
// calls, and tests set the fields before InitDialog or OnInstall. RunActions runs on the worker
// thread and talks back only through the progress callback. blockAt, WaitEntered and Release let a
// test stop the worker inside one action and act while it waits.
class FakeEngine : public ZrSetupEnginePort {
public:
    // Answers of Mode, Silent, CheckInstalledVersion and SetInstance; the defaults are a normal
    // install, nothing installed, no other instance.
    int mode = kModeInstall;
    int silent = 0;
    int installedState = kNotInstalled;
    int instanceOk = 1;
    // The strings GetString finds, under the keys the logic asks for, spelled as they are asked. A
    // test erases a key to make that lookup fail.
    std::map<std::string, std::string> texts{{"IDS_MAIN_UI_INSTALL_TITLE", "Install P"},
                                             {"IDS_MAIN_UI_UNINSTALL_TITLE", "Uninstall P"},
                                             {"IDS_WELCOME_INSTALL", "Welcome"},
                                             {"IDS_WELCOME_UNINSTALL", "Bye"},
                                             {"IDS_BTN_INSTALL", "Install"},
                                             {"IDS_BTN_UNINSTALL", "Uninstall"},
                                             {"IDS_BTN_CANCEL", "Cancel"},
                                             {"IDS_BTN_FININSH", "Finish"},
                                             {"IDS_INSTANCE_EXISTED", "Running"},
                                             {"IDS_INSTAL_EQUAL_WARNING", "Repair?"},
                                             {"IDS_INSTAL_HIGHER_WARNING", "Newer?"},
                                             {"IDS_TIP_INSTALLING_PRODUCT", "Installing"},
                                             {"IDS_TIP_UNINSTALLING_PRODUCT", "Removing"},
                                             {"IDS_INSTALL_OK", "Installed"},
                                             {"IDS_INSTALL_FAILED", "Install failed"},
                                             {"IDS_UNINSTALL_OK", "Removed"},
                                             {"IDS_UNINSTALL_FAILED", "Removal failed"}};
    // Run in this order by RunActions; an empty list finishes at once.
    std::vector<FakeAction> actions;
    // When set, the action of this index blocks until Release().
    int blockAt = -1;
    // Names of the actions that got past the block point. An action that was waiting when Cancel
    // came still counts, since the cancel check comes only before an action starts.
    std::vector<std::u16string> ran;
    int runs = 0, finishRuns = 0, clears = 0;
    // Thread that called RunFinishActions, compared with the view's uiThread.
    std::thread::id finishThread;
    // Atomic because Cancel comes from the test thread while the worker reads it.
    std::atomic<int> cancelled{0};

    int HandleSetupResources(const char16_t* path) override {
        scriptPath = path;
        return 1;
    }
    int SetInstance() override { return instanceOk; }
    int Mode() const override { return mode; }
    int Silent() const override { return silent; }
    int CheckInstalledVersion(int* state) override {
        *state = installedState;
        return 1;
    }
    bool GetString(const char* key, std::string* out) override {
        auto it = texts.find(key);
        if (it == texts.end()) return false;
        *out = it->second;
        return true;
    }
    // Reports each action twice: before it (done=i, finished=0) and after it (done=i+1,
    // finished=1, result). With four actions the callback sees done 0,1,1,2,2,3,3,4 of total 4.
    int RunActions(ZrProgressCallback fn, CZrData* userData) override {
        ++runs;
        CZrActionProgress p;
        p.total = static_cast<uint32_t>(actions.size());
        for (size_t i = 0; i < actions.size(); ++i) {
            // Checked only before an action starts, so an action already running always completes.
            if (cancelled.load()) return 0;
            p.actionName = CZrString(actions[i].name, kCpUtf8);
            p.done = static_cast<uint32_t>(i);
            p.finished = 0;
            p.result = 0;
            // Any answer but kProgressContinue stops the run before this action is recorded.
            if (fn(&p, userData) != kProgressContinue) return 0;
            // Waits after the "starting" report and before the action counts as run; entered wakes
            // WaitEntered on the test thread.
            if (static_cast<int>(i) == blockAt) {
                std::unique_lock<std::mutex> l(m);
                entered = true;
                cv.notify_all();
                cv.wait(l, [&] { return released; });
            }
            ran.push_back(actions[i].name);
            p.done = static_cast<uint32_t>(i + 1);
            p.finished = 1;
            p.result = actions[i].result;
            // An answer to the finished report can still stop the actions that follow.
            if (fn(&p, userData) != kProgressContinue) return 0;
        }
        return 1;
    }
    int RunFinishActions() override {
        ++finishRuns;
        finishThread = std::this_thread::get_id();
        return 1;
    }
    // Returns the running count, so every call answers non-zero.
    int Clear() override { return ++clears; }
    void Cancel() override { cancelled.store(1); }
    std::string SetupDir() override { return "/tmp/pkg"; }

    // Blocks the test thread until the worker is inside action blockAt. The worker stays there
    // until Release is called.
    void WaitEntered() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> l(m);
        released = true;
        cv.notify_all();
    }

    // The path the logic gave HandleSetupResources; it tells which build's payload folder is used.
    std::u16string scriptPath;
    std::mutex m;
    std::condition_variable cv;
    // Both are guarded by m and only ever go from false to true.
    bool entered = false, released = false;
};

// Records every call; Post queues work that Pump runs on the test thread,
// as the window's loop would.
class RecordingView : public ZrSetupView {
public:
    // The last value each view call set; a button missing from a map was never touched.
    std::string caption, status;
    std::map<ZrButton, std::string> text;
    std::map<ZrButton, bool> shown, enabled;
    // Every value passed to SetProgress, in order, so repeats and the final 100 can be checked.
    std::vector<int> progress;
    bool progressShown = false;
    // -1 until Close is called, then the status it was given.
    int closed = -1;
    // What AskYesNo returns; true by default, so questions keep the dialog going.
    bool answer = true;
    int questions = 0, errors = 0;
    // Taken when the view is built on the test thread, which plays the window thread.
    std::thread::id uiThread = std::this_thread::get_id();
    // Set by any view call made on another thread; posted work run by Pump stays on uiThread.
    bool touchedOffThread = false;

    void Touch() {
        if (std::this_thread::get_id() != uiThread) touchedOffThread = true;
    }
    void SetCaption(const std::string& t) override { Touch(), caption = t; }
    void SetStatus(const std::string& t) override { Touch(), status = t; }
    void SetButtonText(ZrButton b, const std::string& t) override { Touch(), text[b] = t; }
    void ShowButton(ZrButton b, bool s) override { Touch(), shown[b] = s; }
    void EnableButton(ZrButton b, bool e) override { Touch(), enabled[b] = e; }
    void ShowProgress() override { Touch(), progressShown = true; }
    void SetProgress(int p) override { Touch(), progress.push_back(p); }
    bool AskYesNo(const std::string&, const std::string&) override {
        Touch();
        ++questions;
        return answer;
    }
    void ShowError(const std::string&, const std::string&) override { Touch(), ++errors; }
    void Close(int s) override { Touch(), closed = s; }
    // Only queues the function; the worker may call it, so the queue is locked.
    void Post(std::function<void()> fn) override {
        std::lock_guard<std::mutex> l(m);
        queue.push_back(std::move(fn));
    }
    // Runs posted work until pred holds (or the time passes).
    template <class Pred>
    bool Pump(Pred pred, std::chrono::milliseconds limit = 2s) {
        // Swaps the queue out under the lock and runs it unlocked, so posted work may post again
        // and the worker can keep posting meanwhile. pred is asked once more at the deadline.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::deque<std::function<void()>> q;
            {
                std::lock_guard<std::mutex> l(m);
                q.swap(queue);
            }
            for (auto& fn : q) fn();
            if (pred()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return pred();
    }

private:
    std::mutex m;
    std::deque<std::function<void()>> queue;
};

// All four succeed; with four actions each one moves the bar 25 percent.
std::vector<FakeAction> FourActions() {
    return {{u"File", 0}, {u"AddRegister", 0}, {u"CreateShortcut", 0}, {u"StartProcess", 0}};
}

// kSameVersion makes an install ask its one question; answer stays true, so the dialog stays open.
// Repair shows the uninstall texts and buttons.
TEST(SetupDialog, StartTextsAndButtonsPerMode) {
    struct Case {
        int mode;
        const char* caption;
        const char* status;
        bool install;
    } cases[] = {{kModeInstall, "Install P", "Welcome", true},
                 {kModeUninstall, "Uninstall P", "Bye", false},
                 {kModeRepair, "Uninstall P", "Bye", false}};
    for (const Case& c : cases) {
        FakeEngine e;
        e.mode = c.mode;
        e.installedState = kSameVersion;
        RecordingView v;
        CZrSetupDlgLogic logic(e, v, FirstBuild());
        ASSERT_TRUE(logic.InitDialog()) << c.mode;
        EXPECT_EQ(v.caption, c.caption);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.shown[ZrButton::Install], c.install);
        EXPECT_EQ(v.shown[ZrButton::Uninstall], !c.install);
        EXPECT_TRUE(v.shown[ZrButton::Cancel]);
        EXPECT_FALSE(v.shown[ZrButton::Finish]);
        EXPECT_EQ(v.text[ZrButton::Finish], "Finish");
        // Only an install asks about the installed version.
        EXPECT_EQ(v.questions, c.install ? 1 : 0);
        EXPECT_EQ(v.closed, -1);
    }
}

// closed is 1 whenever InitDialog returns false, and no case reaches RunActions.
TEST(SetupDialog, StartEndsTheDialog) {
    struct Case {
        const char* what;
        int state;
        bool answer;
        const char* missing;
        int instanceOk;
        bool stays;
        int errors;
    } cases[] = {
        {"same version, No", kSameVersion, false, nullptr, 1, false, 0},
        {"newer, Yes", kNewerInstalled, true, nullptr, 1, true, 0},
        {"older, no question", kOlderInstalled, false, nullptr, 1, true, 0},
        {"equal warning missing", kSameVersion, true, "IDS_INSTAL_EQUAL_WARNING", 1, false, 0},
        {"no Finish caption", kNotInstalled, true, "IDS_BTN_FININSH", 1, false, 0},
        {"another installer runs", kNotInstalled, true, nullptr, 0, false, 1},
    };
    // "older, no question" stays even with answer false, because no question is asked. A missing
    // text or a failed SetInstance ends the dialog; only the instance case shows an error.
    for (const Case& c : cases) {
        FakeEngine e;
        e.installedState = c.state;
        e.instanceOk = c.instanceOk;
        if (c.missing != nullptr) e.texts.erase(c.missing);
        RecordingView v;
        v.answer = c.answer;
        CZrSetupDlgLogic logic(e, v, FirstBuild());
        EXPECT_EQ(logic.InitDialog(), c.stays) << c.what;
        EXPECT_EQ(v.closed, c.stays ? -1 : 1) << c.what;
        EXPECT_EQ(v.errors, c.errors) << c.what;
        EXPECT_EQ(e.runs, 0) << c.what;
    }
}

// The run starts on a worker; every view change must come back through Post, which
// touchedOffThread checks.
TEST(SetupDialog, InstallRunsOnTheWorkerAndFinishesOffTheWindowThread) {
    FakeEngine e;
    e.actions = FourActions();
    RecordingView v;
    CZrSetupDlgLogic logic(e, v, FirstBuild());
    ASSERT_TRUE(logic.InitDialog());
    v.progress.clear();
    logic.OnInstall();
    logic.OnInstall();  // a second click while running starts nothing
    EXPECT_EQ(v.status, "Installing");
    EXPECT_FALSE(v.enabled[ZrButton::Install]);
    ASSERT_TRUE(v.Pump([&] { return v.shown[ZrButton::Finish]; }));
    EXPECT_EQ(e.runs, 1);
    EXPECT_EQ(v.status, "Installed");
    EXPECT_FALSE(v.shown[ZrButton::Install]);
    EXPECT_FALSE(v.shown[ZrButton::Cancel]);
    EXPECT_TRUE(v.progressShown);
    // 100 only once the last action has run.
    EXPECT_EQ(v.progress, (std::vector<int>{0, 25, 25, 50, 50, 75, 75, 100}));
    EXPECT_FALSE(v.touchedOffThread);
    EXPECT_EQ(e.finishRuns, 0);

    // Finish runs the finish list off the window thread, then Clear, then closes with 0.
    logic.OnFinish();
    ASSERT_TRUE(v.Pump([&] { return v.closed != -1; }));
    EXPECT_EQ(v.closed, 0);
    EXPECT_EQ(e.finishRuns, 1);
    EXPECT_EQ(e.clears, 1);
    EXPECT_NE(e.finishThread, v.uiThread);
    EXPECT_FALSE(v.touchedOffThread);
}

// Some failing actions are tolerated per mode and code: in an uninstall DelRegister may fail with
// 2 but not with 5. An unknown action (kNoAction), or a name whose case differs, stops the run.
TEST(SetupDialog, FailedActionsAndTheToleratedOnes) {
    struct Case {
        int mode;
        std::vector<FakeAction> actions;
        size_t ran;
        const char* status;
    } cases[] = {
        {kModeInstall, {{u"KillProcess", 5}, {u"File", 0}}, 2, "Installed"},
        {kModeInstall,
         {{u"AddTrustedSite", 5}, {u"SetAppTaskScheduler", 1}, {u"File", 0}},
         3,
         "Installed"},
        {kModeUninstall,
         {{u"DelTrustedSite", 5}, {u"DelRegister", 2}, {u"DelFile", 0}},
         3,
         "Removed"},
        {kModeUninstall, {{u"DelRegister", 5}, {u"DelFile", 0}}, 1, "Removal failed"},
        {kModeInstall, {{u"File", 3}, {u"AddRegister", 0}}, 1, "Install failed"},
        {kModeInstall,
         {{u"NoSuchAction", CZrActionProgress::kNoAction}, {u"File", 0}},
         1,
         "Install failed"},
        // Names count letter case exactly.
        {kModeInstall, {{u"killprocess", 5}, {u"File", 0}}, 1, "Install failed"},
    };
    for (const Case& c : cases) {
        FakeEngine e;
        e.mode = c.mode;
        e.actions = c.actions;
        RecordingView v;
        CZrSetupDlgLogic logic(e, v, FirstBuild());
        ASSERT_TRUE(logic.InitDialog());
        logic.OnInstall();
        ASSERT_TRUE(v.Pump([&] { return v.shown[ZrButton::Finish]; }));
        EXPECT_EQ(e.ran.size(), c.ran) << c.status;
        EXPECT_EQ(v.status, c.status);
        logic.OnFinish();
        ASSERT_TRUE(v.Pump([&] { return v.closed != -1; }));
        // Statuses that contain "ail" are the failures and close with 1; the rest close with 0.
        EXPECT_EQ(v.closed, std::string(c.status).find("ail") == std::string::npos ? 0 : 1);
    }
}

// Idle Cancel closes with 1 and runs nothing.
TEST(SetupDialog, CancelWhileIdleCloses) {
    FakeEngine e;
    RecordingView v;
    CZrSetupDlgLogic logic(e, v, FirstBuild());
    ASSERT_TRUE(logic.InitDialog());
    logic.OnCancel();
    EXPECT_EQ(v.closed, 1);
    EXPECT_EQ(e.runs, 0);
}

// Cancel and the close box during a run: the running action completes,
// nothing after it runs, no finish list; the second build refuses the close.
TEST(SetupDialog, StopDuringARunWaitsForTheCurrentAction) {
    struct Case {
        const char* what;
        bool secondBuild;
        bool viaClose;
        size_t ran;
        int finishRuns;
    } cases[] = {{"Cancel", false, false, 1, 0},
                 {"close box", false, true, 1, 0},
                 {"close box, second build", true, true, 4, 1}};
    for (const Case& c : cases) {
        FakeEngine e;
        e.actions = FourActions();
        // The worker waits inside the first action, so each stop arrives in mid-run.
        e.blockAt = 0;
        RecordingView v;
        CZrSetupDlgLogic logic(e, v, c.secondBuild ? SecondBuild() : FirstBuild());
        ASSERT_TRUE(logic.InitDialog());
        logic.OnInstall();
        e.WaitEntered();
        if (c.viaClose) {
            logic.OnClose();
        } else {
            logic.OnCancel();
        }
        // Only runs posted work for 100 ms; the dialog must still be open while the action waits.
        v.Pump([] { return false; }, 100ms);
        EXPECT_EQ(v.closed, -1) << c.what << ": closed in mid-action";
        e.Release();
        // The second build ignores the close box, so all four actions run, Finish becomes enabled,
        // and OnFinish runs the finish list.
        if (c.secondBuild) {
            ASSERT_TRUE(v.Pump([&] { return v.shown[ZrButton::Finish]; })) << c.what;
            EXPECT_TRUE(v.enabled[ZrButton::Finish]);
            logic.OnFinish();
        }
        ASSERT_TRUE(v.Pump([&] { return v.closed != -1; })) << c.what;
        EXPECT_EQ(e.ran.size(), c.ran) << c.what;
        EXPECT_EQ(e.finishRuns, c.finishRuns) << c.what;
    }
}

// Both builds block in the first action so the buttons can be read while it runs. The logo path is
// SetupDir joined with the build's payload folder.
TEST(SetupDialog, BuildsDifferInButtonsPayloadAndLogo) {
    for (bool second : {false, true}) {
        FakeEngine e;
        e.actions = FourActions();
        e.blockAt = 0;
        RecordingView v;
        CZrSetupDlgLogic logic(e, v, second ? SecondBuild() : FirstBuild());
        ASSERT_TRUE(logic.InitDialog());
        EXPECT_EQ(e.scriptPath,
                  second ? u"\\PackageFiles\\SetupScript.xml" : u"\\CtrlFiles\\SetupScript.xml");
        EXPECT_EQ(
            logic.LogoPath(),
            second
                ? "/tmp/pkg/PackageFiles/ProgramFiles(x86)/PrynoxTools/Quorvanta/Res/Logo_Long.bmp"
                : "/tmp/pkg/CtrlFiles/ProgramFiles(x86)/ZrKwoTools/QuorvantaPlugin/Res/"
                  "Logo_Long.bmp");
        logic.OnInstall();
        EXPECT_EQ(v.status, "Installing");
        // A button never passed to EnableButton counts as enabled; only the second build disables
        // Cancel and Finish during the run.
        EXPECT_EQ(v.enabled.count(ZrButton::Cancel) ? v.enabled[ZrButton::Cancel] : true, !second);
        EXPECT_EQ(v.enabled.count(ZrButton::Finish) ? v.enabled[ZrButton::Finish] : true, !second);
        e.Release();
        ASSERT_TRUE(v.Pump([&] { return v.shown[ZrButton::Finish]; }));
        EXPECT_TRUE(!v.enabled.count(ZrButton::Finish) || v.enabled[ZrButton::Finish]);
        // After the run the close box ends the dialog without the finish list.
        logic.OnClose();
        EXPECT_EQ(v.closed, 1);
        EXPECT_EQ(e.finishRuns, 0);
    }
}

// Status 0 on success, 1 on failure. The finish list runs only when SetInstance succeeds, and
// Clear runs in every case.
TEST(SetupDialog, SilentRunsEverythingAndAnswersWithItsStatus) {
    struct Case {
        std::vector<FakeAction> actions;
        int instanceOk;
        int status;
    } cases[] = {{FourActions(), 1, 0}, {{{u"File", 3}}, 1, 1}, {FourActions(), 0, 1}};
    for (const Case& c : cases) {
        FakeEngine e;
        e.silent = 1;
        e.actions = c.actions;
        e.instanceOk = c.instanceOk;
        RecordingView v;
        CZrSetupDlgLogic logic(e, v, FirstBuild());
        EXPECT_EQ(logic.RunSilent(), c.status);
        EXPECT_EQ(e.finishRuns, c.instanceOk);
        EXPECT_EQ(e.clears, 1);
    }
}

// Percent is done*100/total truncated: 2/3 gives 66, 99/100 stays 99, and a total of 0 gives 0.
TEST(SetupDialog, ProgressNeverReaches100Early) {
    struct Case {
        uint32_t done, total;
        int percent;
    } cases[] = {{0, 4, 0},   {3, 4, 75}, {4, 4, 100}, {0, 1, 0},
                 {1, 1, 100}, {2, 3, 66}, {0, 0, 0},   {99, 100, 99}};
    for (const Case& c : cases) {
        EXPECT_EQ(CZrSetupDlgLogic::ProgressPercent(c.done, c.total), c.percent)
            << c.done << "/" << c.total;
    }
}

}  // namespace
}  // namespace zr::setup
