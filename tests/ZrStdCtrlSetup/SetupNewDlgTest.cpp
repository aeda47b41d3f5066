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
#include "ZrOs.h"
#include "ZrStdCtrlSetup/Windows/Project/ZrSetupNewDlg.h"

namespace zr::setup {
namespace {

using namespace std::chrono_literals;

// One scripted step for FakeEngine::RunActions. The name is reported in the progress record, and
// result is what the step's finished callback carries. The cases below show that a nonzero result
// fails the run, except for certain names the dialog tolerates.
struct FakeAction {
    const char16_t* name;
    uint32_t result;
};

// Public fields are set before the dialog is built, and the counters and recordings are checked
// after it. RunActions is expected to run on the dialog's worker thread while Cancel comes from
// the test thread, which is why cancelled is atomic. The blockAt handshake uses its own mutex and
// condition variable.
class FakeEngine : public ZrSetupEnginePort {
public:
    // Picks install, uninstall or repair. Repair expects the uninstall caption and welcome text.
    int mode = kModeInstall;
    int silent = 0;
    // Reported by CheckInstalledVersion. Only an install run asks the user about it.
    int installedState = kNotInstalled;
    int instanceOk = 1;
    int packageOk = 1;
    // Returned by PackageExitCode. The tests pair packageOk = 0 with kExitBadPackage or
    // kExitFailed and expect the dialog to exit with that same code.
    int packageCode = kExitBadPackage;
    int allowDowngrade = 0;
    int language = ZR_LANG_ENGLISH;
    // Returned by FailureText. HandleSetupResources sets it for a broken package, and RunActions
    // sets it when a finished callback stops the run on a nonzero result.
    std::string failure;
    // The string table behind GetString. Tests erase keys to model a script that lacks a text. The
    // keys stay exactly as spelled, since the "no Finish caption" case erases "IDS_BTN_FININSH"
    // and expects the start to fail.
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
                                             {"IDS_TIP_CANCELLING", "Stopping"},
                                             {"ProductName", "P"},
                                             {"IDS_INSTALL_OK", "Installed"},
                                             {"IDS_INSTALL_FAILED", "Install failed"},
                                             {"IDS_UNINSTALL_OK", "Removed"},
                                             {"IDS_UNINSTALL_FAILED", "Removal failed"}};
    // Run in order by RunActions. The empty default gives a run with no callbacks at all.
    std::vector<FakeAction> actions;
    // When set, the action of this index blocks until Release().
    int blockAt = -1;
    // Names of the actions that got past their work. An action is appended before its finished
    // callback, so an action the dialog rejects, or one it is cancelled during, still counts here.
    std::vector<std::u16string> ran;
    // Call counts for RunActions, RunFinishActions and Clear.
    int runs = 0, finishRuns = 0, clears = 0;
    // Thread of the last RunFinishActions call. The install test checks it is not the view's
    // thread.
    std::thread::id finishThread;
    // Atomic because Cancel comes from the test thread while RunActions loops on another thread.
    std::atomic<int> cancelled{0};
    bool undoFailed = false;            // a failed run's undo left something behind
    std::vector<std::string> programs;  // the programs the run started

    // Records the path so the build test can compare it per build. packageOk = 0 also fills in the
    // failure text the dialog shows.
    int HandleSetupResources(const char16_t* path) override {
        scriptPath = path;
        if (!packageOk) failure = "The setup script: damaged";
        return packageOk;
    }
    int PackageExitCode() const override { return packageCode; }
    int SetInstance() override { return instanceOk; }
    int Mode() const override { return mode; }
    int Silent() const override { return silent; }
    int AllowDowngrade() const override { return allowDowngrade; }
    int Language() const override { return language; }
    // Always succeeds and writes the configured state, so the version question depends on
    // installedState alone.
    int CheckInstalledVersion(int* state) override {
        *state = installedState;
        return 1;
    }
    // A missing key returns false and leaves out untouched. That is how a script without a given
    // text is modelled.
    bool GetString(const char* key, std::string* out) override {
        auto it = texts.find(key);
        if (it == texts.end()) return false;
        *out = it->second;
        return true;
    }
    // Each action reports twice: a start callback with done = i, finished = 0 and result = 0, then
    // a finished callback with done = i + 1 and the action's result. With four actions, done runs
    // 0,1,1,2,2,3,3,4 of 4, which the dialog turns into 0,25,25,50,50,75,75,100. Either callback
    // returning anything but kProgressContinue ends the run with 0.
    int RunActions(ZrProgressCallback fn, CZrData* userData) override {
        ++runs;
        CZrActionProgress p;
        p.total = static_cast<uint32_t>(actions.size());
        for (size_t i = 0; i < actions.size(); ++i) {
            // Cancel is seen only here, before an action starts. A cancel that arrives while an
            // action is blocked lets that action finish, and nothing after it runs.
            if (cancelled.load()) return 0;
            p.actionName = CZrString(actions[i].name, kCpUtf8);
            p.done = static_cast<uint32_t>(i);
            p.finished = 0;
            p.result = 0;
            // The dialog can refuse an action before it runs. That action is then not added to
            // ran.
            if (fn(&p, userData) != kProgressContinue) return 0;
            // Blocks inside the chosen action. It sets entered so WaitEntered returns, then waits
            // until Release sets released. This lets a test cancel or close while an action is in
            // mid-work.
            if (static_cast<int>(i) == blockAt) {
                std::unique_lock<std::mutex> l(m);
                entered = true;
                cv.notify_all();
                cv.wait(l, [&] { return released; });
            }
            // Recorded before the finished callback. A failing action like {u"File", 3} therefore
            // leaves ran.size() at 1.
            ran.push_back(actions[i].name);
            p.done = static_cast<uint32_t>(i + 1);
            p.finished = 1;
            p.result = actions[i].result;
            // Stopping after a nonzero result names the action, for example "File failed". The
            // expected result text shows this under the failure line.
            if (fn(&p, userData) != kProgressContinue) {
                if (p.result != 0) failure = std::string(p.actionName.Encoded()) + " failed";
                return 0;
            }
        }
        return 1;
    }
    // Records which thread runs the finish list, so the test can see it is not the view's thread.
    int RunFinishActions() override {
        ++finishRuns;
        finishThread = std::this_thread::get_id();
        return 1;
    }
    // Returns the running count, so each call reports nonzero. Tests expect exactly one Clear per
    // silent run.
    int Clear() override { return ++clears; }
    // Only raises the flag. The loop acts on it at the start of the next action.
    void Cancel() override { cancelled.store(1); }
    std::string FailureText() override { return failure; }
    std::string SetupDir() override { return "/tmp/pkg"; }
    bool UndoFailed() const override { return undoFailed; }
    std::vector<std::string> StartedPrograms() const override { return programs; }

    // Returns once the worker is inside the blockAt action. Waits on entered under m, so a notify
    // sent before the wait is not lost.
    void WaitEntered() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return entered; });
    }
    // Sets released under the lock before notifying. This way the blocked worker cannot miss the
    // wake-up.
    void Release() {
        std::lock_guard<std::mutex> l(m);
        released = true;
        cv.notify_all();
    }

    // Last path given to HandleSetupResources.
    std::u16string scriptPath;
    // m and cv guard entered and released only.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
};

// Records every call; Post queues work that Pump runs on the test thread,
// as the window's loop would.
class RecordingView : public ZrSetupView {
public:
    // The last caption and status the dialog set.
    std::string caption, status;
    std::map<ZrButton, std::string> text;
    // operator[] inserts false for a button the dialog never touched. Tests that must treat an
    // untouched button as enabled check count first.
    std::map<ZrButton, bool> shown, enabled;
    std::vector<int> progress;
    bool progressShown = false;
    // -1 until Close is called. After that it holds the exit status passed to Close.
    int closed = -1;
    // The reply every AskYesNo gives.
    bool answer = true;
    int questions = 0, errors = 0;
    // buttonsAsked is "yes/no" from the last question's labels. lastError is "text [ok]" from the
    // last ShowError.
    std::string buttonsAsked, lastError;
    // Starts at Cancel, so the tests can see the dialog move focus to Install or Finish.
    ZrButton focused = ZrButton::Cancel;
    // The thread that constructs the view. That is the test thread, which also runs Pump.
    std::thread::id uiThread = std::this_thread::get_id();
    // Set by any view call made on another thread. Tests expect it to stay false, so the worker
    // must reach the view only through Post.
    bool touchedOffThread = false;

    // Called first by every recording method, but not by Post.
    void Touch() {
        if (std::this_thread::get_id() != uiThread) touchedOffThread = true;
    }
    // The comma operator runs Touch and then the assignment as one statement.
    void SetCaption(const std::string& t) override { Touch(), caption = t; }
    void SetStatus(const std::string& t) override { Touch(), status = t; }
    void SetButtonText(ZrButton b, const std::string& t) override { Touch(), text[b] = t; }
    void ShowButton(ZrButton b, bool s) override { Touch(), shown[b] = s; }
    void EnableButton(ZrButton b, bool e) override { Touch(), enabled[b] = e; }
    void ShowProgress() override { Touch(), progressShown = true; }
    void HideProgress() override { Touch(), progressShown = false; }
    void SetProgress(int p) override { Touch(), progress.push_back(p); }
    void FocusButton(ZrButton b) override { Touch(), focused = b; }
    // The first two arguments are ignored. Only the button labels are recorded.
    bool AskYesNo(const std::string&, const std::string&, const std::string& yes,
                  const std::string& no) override {
        Touch();
        ++questions;
        buttonsAsked = yes + "/" + no;
        return answer;
    }
    void ShowError(const std::string&, const std::string& t, const std::string& ok) override {
        Touch();
        ++errors;
        lastError = t + " [" + ok + "]";
    }
    void Close(int s) override { Touch(), closed = s; }
    // Only locks and queues, without Touch, so any thread may post. The work runs later on the
    // pumping thread.
    void Post(std::function<void()> fn) override {
        std::lock_guard<std::mutex> l(m);
        queue.push_back(std::move(fn));
    }
    // Runs posted work until pred holds (or the time passes).
    template <class Pred>
    bool Pump(Pred pred, std::chrono::milliseconds limit = 2s) {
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
    // Guards queue only. The recorded fields are touched on the pumping thread alone.
    std::mutex m;
    std::deque<std::function<void()>> queue;
};

// Four succeeding actions, so each completed action adds 25 percent.
std::vector<FakeAction> FourActions() {
    return {{u"File", 0}, {u"AddRegister", 0}, {u"CreateShortcut", 0}, {u"StartProcess", 0}};
}

// Checks, per mode, the texts and button layout after OnInitDialog and that the dialog stays open.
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
        // With kSameVersion, an install asks one question. The default answer true lets it go on.
        e.installedState = kSameVersion;
        RecordingView v;
        // The same checks run for uninstall and repair, where no question is asked.
        CZrSetupNewDlg logic(e, v, FirstBuild());
        ASSERT_TRUE(logic.OnInitDialog()) << c.mode;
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

// Read through TestStop by the dialog, possibly off the test thread, while the test sets it. Each
// case resets it so later cases start clear.
std::atomic<bool> g_stop{false};
// Passed to the dialog as its stop check.
bool TestStop() {
    return g_stop.load();
}

// Every way the start ends the dialog, with its exit code and what the
// user is shown.
TEST(SetupDialog, StartEndsTheDialog) {
    // missing names a text key to erase. instanceOk = 0 means another installer holds the
    // instance. packageOk = 0 makes the package fail with packageCode. stop raises g_stop during
    // OnInitDialog only.
    struct Case {
        const char* what;
        int state;
        bool answer;
        const char* missing;
        int instanceOk;
        int packageOk, packageCode;
        bool stop;
        int status;  // -1: the dialog stays
        const char* error;
    } cases[] = {
        {"same version, No", kSameVersion, false, nullptr, 1, 1, 0, false, kExitCancelled, ""},
        {"newer, Yes", kNewerInstalled, true, nullptr, 1, 1, 0, false, -1, ""},
        {"newer, No", kNewerInstalled, false, nullptr, 1, 1, 0, false, kExitCancelled, ""},
        {"older, no question", kOlderInstalled, false, nullptr, 1, 1, 0, false, -1, ""},
        {"equal warning missing", kSameVersion, true, "IDS_INSTAL_EQUAL_WARNING", 1, 1, 0, false,
         kExitBadPackage, ""},
        {"no Finish caption", kNotInstalled, true, "IDS_BTN_FININSH", 1, 1, 0, false,
         kExitBadPackage, ""},
        {"another installer runs", kNotInstalled, true, nullptr, 0, 1, 0, false,
         kExitOtherInstaller, "Running [OK]"},
        {"broken script", kNotInstalled, true, nullptr, 1, 0, kExitBadPackage, false,
         kExitBadPackage, "The setup script: damaged [OK]"},
        {"package folder not made", kNotInstalled, true, nullptr, 1, 0, kExitFailed, false,
         kExitFailed, "The setup script: damaged [OK]"},
        {"stop signal while extracting", kNotInstalled, true, nullptr, 1, 1, 0, true,
         kExitCancelled, ""},
    };
    // OnInitDialog returns true exactly when the dialog stays, which is the cases with status -1.
    for (const Case& c : cases) {
        FakeEngine e;
        e.installedState = c.state;
        e.instanceOk = c.instanceOk;
        e.packageOk = c.packageOk;
        e.packageCode = c.packageCode;
        if (c.missing != nullptr) e.texts.erase(c.missing);
        RecordingView v;
        v.answer = c.answer;
        // Raised only around OnInitDialog, so the stop check sees it during the start alone.
        g_stop = c.stop;
        CZrSetupNewDlg logic(e, v, FirstBuild(), &TestStop);
        EXPECT_EQ(logic.OnInitDialog(), c.status == -1) << c.what;
        g_stop = false;
        EXPECT_EQ(v.closed, c.status) << c.what;
        EXPECT_EQ(v.lastError, c.error) << c.what;
        // No start path runs any action, whether it stays or closes.
        EXPECT_EQ(e.runs, 0) << c.what;
        // Enter on the first page presses Install.
        if (c.status == -1) {
            EXPECT_EQ(v.focused, ZrButton::Install) << c.what;
        }
    }
}

// The question's buttons follow the script's language, as a system message
// box's do; so do the texts of a message without a script.
TEST(SetupDialog, QuestionButtonsFollowTheLanguage) {
    // The expected labels depend on the language alone, not on any script text.
    struct Case {
        int language;
        const char* buttons;
        const char* ok;
    } cases[] = {{ZR_LANG_CHINESE_SIMPLIFIED, "是/否", "确定"},
                 {ZR_LANG_CHINESE_OTHER, "是/否", "確定"},
                 {ZR_LANG_ENGLISH, "Yes/No", "OK"},
                 {ZR_LANG_GERMAN, "Yes/No", "OK"}};
    for (const Case& c : cases) {
        FakeEngine e;
        e.language = c.language;
        // kNewerInstalled forces a question. Answering No ends the dialog, so OnInitDialog returns
        // false after the labels are recorded.
        e.installedState = kNewerInstalled;
        RecordingView v;
        v.answer = false;
        CZrSetupNewDlg logic(e, v, FirstBuild());
        EXPECT_FALSE(logic.OnInitDialog());
        EXPECT_EQ(v.buttonsAsked, c.buttons) << c.language;
        // SystemTexts is checked directly, apart from the dialog.
        EXPECT_STREQ(SystemTexts(c.language).ok, c.ok) << c.language;
    }
}

// A windowed install from start to Finish. The run and the finish list happen off the test thread,
// while every view call happens on it.
TEST(SetupDialog, InstallRunsOnTheWorkerAndFinishesOffTheWindowThread) {
    FakeEngine e;
    e.actions = FourActions();
    RecordingView v;
    CZrSetupNewDlg logic(e, v, FirstBuild());
    ASSERT_TRUE(logic.OnInitDialog());
    // Drops any progress values from the start, so the sequence covers only the run.
    v.progress.clear();
    logic.OnBtnInstall();
    logic.OnBtnInstall();  // a second click while running starts nothing
    // The status and Install button change before any pumping, so OnBtnInstall updates the view on
    // the calling thread.
    EXPECT_EQ(v.status, "Installing");
    EXPECT_FALSE(v.enabled[ZrButton::Install]);
    // The result is delivered through posted work, so it appears only while Pump runs the queue.
    ASSERT_TRUE(v.Pump([&] { return v.shown[ZrButton::Finish]; }));
    EXPECT_EQ(e.runs, 1);
    EXPECT_EQ(v.status, "Installed");
    EXPECT_FALSE(v.shown[ZrButton::Install]);
    EXPECT_FALSE(v.shown[ZrButton::Cancel]);
    EXPECT_TRUE(v.progressShown);
    // 100 only once the last action has run.
    EXPECT_EQ(v.progress, (std::vector<int>{0, 25, 25, 50, 50, 75, 75, 100}));
    EXPECT_FALSE(v.touchedOffThread);
    // The install run alone never starts the finish list.
    EXPECT_EQ(e.finishRuns, 0);
    EXPECT_EQ(v.focused, ZrButton::Finish);  // Enter presses Finish

    // Finish runs the finish list and clears the package before closing with 0.
    logic.OnBtnFinish();
    ASSERT_TRUE(v.Pump([&] { return v.closed != -1; }));
    EXPECT_EQ(v.closed, 0);
    EXPECT_EQ(e.finishRuns, 1);
    EXPECT_EQ(e.clears, 1);
    // The finish list ran on a thread other than the view's, yet the view was still called only on
    // the test thread.
    EXPECT_NE(e.finishThread, v.uiThread);
    EXPECT_FALSE(v.touchedOffThread);
}

// For each case, ran is how many actions got past their work and status is the result text.
// Tolerated actions fail with nonzero results yet the run goes on. Any other failure stops at that
// action and reports it.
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
        // A failure names the action and why under the result text, and
        // says that the run was undone.
        {kModeUninstall,
         {{u"DelRegister", 5}, {u"DelFile", 0}},
         1,
         "Removal failed\nDelRegister failed\nThe changes were undone."},
        {kModeInstall,
         {{u"File", 3}, {u"AddRegister", 0}},
         1,
         "Install failed\nFile failed\nThe changes were undone."},
        {kModeInstall,
         {{u"CreateShortcut", 0}, {u"RegCertFile", 0x80070005u}, {u"File", 0}},
         2,
         "Install failed\nRegCertFile failed\nThe changes were undone."},
        {kModeInstall,
         {{u"NoSuchAction", CZrActionProgress::kNoAction}, {u"File", 0}},
         1,
         "Install failed\nNoSuchAction failed\nThe changes were undone."},
        // Names count letter case exactly.
        {kModeInstall,
         {{u"killprocess", 5}, {u"File", 0}},
         1,
         "Install failed\nkillprocess failed\nThe changes were undone."},
    };
    for (const Case& c : cases) {
        FakeEngine e;
        e.mode = c.mode;
        e.actions = c.actions;
        RecordingView v;
        CZrSetupNewDlg logic(e, v, FirstBuild());
        ASSERT_TRUE(logic.OnInitDialog());
        logic.OnBtnInstall();
        // Finish is shown on both success and failure, so this waits for the run to end either
        // way.
        ASSERT_TRUE(v.Pump([&] { return v.shown[ZrButton::Finish]; }));
        EXPECT_EQ(e.ran.size(), c.ran) << c.status;
        EXPECT_EQ(v.status, c.status);
        // Both failure texts contain "ail" ("Install failed", "Removal failed") and neither
        // success text does. For example, "Installed" gives ok = true.
        const bool ok = std::string(c.status).find("ail") == std::string::npos;
        // A failed run leaves no partly filled bar behind.
        EXPECT_EQ(v.progressShown, ok) << c.status;
        logic.OnBtnFinish();
        ASSERT_TRUE(v.Pump([&] { return v.closed != -1; }));
        // Finish closes with 0 after success and 1 after failure.
        EXPECT_EQ(v.closed, ok ? 0 : 1);
        // An uninstaller keeps its own file unless the product is gone.
    }
}

// how 0, 1 and 2 are Cancel, the close box and a stop signal before any run. All three close as
// cancelled without running anything, even in the second build.
TEST(SetupDialog, CancelCloseOrStopWhileIdleEndsAsCancelled) {
    for (int how = 0; how < 3; ++how) {
        FakeEngine e;
        RecordingView v;
        CZrSetupNewDlg logic(e, v, SecondBuild());
        ASSERT_TRUE(logic.OnInitDialog());
        if (how == 0) logic.OnBtnCancel();
        if (how == 1) logic.OnClose();
        if (how == 2) logic.OnStopRequest();
        EXPECT_EQ(v.closed, kExitCancelled) << how;
        EXPECT_EQ(e.runs, 0) << how;
    }
}

// Cancel, the close box and a stop signal during a run: the window says at
// once that the cancel was heard, the running action completes, nothing
// after it runs, no finish list, and the program ends as cancelled. The
// second build refuses the window's ways, not a signal.
TEST(SetupDialog, StopDuringARunWaitsForTheCurrentAction) {
    // kSignalFlagOnly raises g_stop without calling OnStopRequest. Only the dialog's own stop
    // check can see it, so the status still reads "Installing".
    enum How { kCancel, kCloseBox, kSignalSeen, kSignalFlagOnly };
    struct Case {
        const char* what;
        bool secondBuild;
        How how;
        bool scriptHasText;
        size_t ran;
        int finishRuns;
        int status;
        const char* statusText;
    } cases[] = {
        {"Cancel", false, kCancel, true, 1, 0, kExitCancelled, "Stopping"},
        {"Cancel, older script", false, kCancel, false, 1, 0, kExitCancelled, "Cancelling..."},
        {"close box", false, kCloseBox, true, 1, 0, kExitCancelled, "Stopping"},
        {"close box, second build", true, kCloseBox, true, 4, 1, kExitDone, "Installing"},
        {"signal, second build", true, kSignalSeen, true, 1, 0, kExitCancelled, "Stopping"},
        {"signal not yet seen by the window", false, kSignalFlagOnly, true, 1, 0, kExitCancelled,
         "Installing"},
    };
    for (const Case& c : cases) {
        FakeEngine e;
        e.actions = FourActions();
        // The first action blocks, so every stop arrives while an action is running.
        e.blockAt = 0;
        // Without that text the cases expect "Cancelling..." as the status.
        if (!c.scriptHasText) e.texts.erase("IDS_TIP_CANCELLING");
        RecordingView v;
        CZrSetupNewDlg logic(e, v, c.secondBuild ? SecondBuild() : FirstBuild(), &TestStop);
        ASSERT_TRUE(logic.OnInitDialog());
        logic.OnBtnInstall();
        // The worker is inside action 0 before the stop is sent.
        e.WaitEntered();
        switch (c.how) {
            case kCancel:
                logic.OnBtnCancel();
                break;
            case kCloseBox:
                logic.OnClose();
                break;
            case kSignalSeen:
                logic.OnStopRequest();
                break;
            case kSignalFlagOnly:
                g_stop = true;
                break;
        }
        // Drains posted work for 100 ms with a predicate that never holds. The dialog must still
        // be open because action 0 has not returned.
        v.Pump([] { return false; }, 100ms);
        EXPECT_EQ(v.closed, -1) << c.what << ": closed in mid-action";
        EXPECT_EQ(v.status, c.statusText) << c.what;
        // A heard cancel disables Cancel at once. The flag-only case is skipped because the window
        // was never told.
        if (c.status == kExitCancelled && c.how != kSignalFlagOnly) {
            EXPECT_FALSE(v.enabled[ZrButton::Cancel]) << c.what;
        }
        e.Release();
        // The second build ignores the close box during a run. All four actions run, and Finish
        // then runs the finish list once and exits with kExitDone.
        if (c.secondBuild && c.how == kCloseBox) {
            ASSERT_TRUE(v.Pump([&] { return v.shown[ZrButton::Finish]; })) << c.what;
            EXPECT_TRUE(v.enabled[ZrButton::Finish]);
            logic.OnBtnFinish();
        }
        // After Release, the current action ends and the dialog closes with its status.
        ASSERT_TRUE(v.Pump([&] { return v.closed != -1; })) << c.what;
        g_stop = false;
        EXPECT_EQ(v.closed, c.status) << c.what;
        EXPECT_EQ(e.ran.size(), c.ran) << c.what;
        EXPECT_EQ(e.finishRuns, c.finishRuns) << c.what;
    }
}

// For each build, checks the script path, the logo path under SetupDir, and whether Cancel and
// Finish stay enabled during a run. Also checks the close box after the run.
TEST(SetupDialog, BuildsDifferInButtonsPayloadAndLogo) {
    for (bool second : {false, true}) {
        FakeEngine e;
        e.actions = FourActions();
        e.blockAt = 0;
        RecordingView v;
        CZrSetupNewDlg logic(e, v, second ? SecondBuild() : FirstBuild());
        ASSERT_TRUE(logic.OnInitDialog());
        // The script path is relative and starts with a backslash. The logo path is joined to
        // "/tmp/pkg" with forward slashes.
        EXPECT_EQ(e.scriptPath,
                  second ? u"\\PackageFiles\\SetupScript.xml" : u"\\CtrlFiles\\SetupScript.xml");
        EXPECT_EQ(
            logic.LogoPath(),
            second
                ? "/tmp/pkg/PackageFiles/ProgramFiles(x86)/PrynoxTools/Quorvanta/Res/Logo_Long.bmp"
                : "/tmp/pkg/CtrlFiles/ProgramFiles(x86)/ZrKwoTools/QuorvantaPlugin/Res/"
                  "Logo_Long.bmp");
        logic.OnBtnInstall();
        EXPECT_EQ(v.status, "Installing");
        // An absent entry counts as enabled. The first build leaves both buttons enabled during
        // the run, and the second build disables them.
        EXPECT_EQ(v.enabled.count(ZrButton::Cancel) ? v.enabled[ZrButton::Cancel] : true, !second);
        EXPECT_EQ(v.enabled.count(ZrButton::Finish) ? v.enabled[ZrButton::Finish] : true, !second);
        e.Release();
        ASSERT_TRUE(v.Pump([&] { return v.shown[ZrButton::Finish]; }));
        // After the run, Finish is enabled in both builds.
        EXPECT_TRUE(!v.enabled.count(ZrButton::Finish) || v.enabled[ZrButton::Finish]);
        // After the run the close box ends the dialog without the finish
        // list, with the run's result.
        logic.OnClose();
        // The close box after a run ends with the run's result and skips the finish list.
        EXPECT_EQ(v.closed, kExitDone);
        EXPECT_EQ(e.finishRuns, 0);
    }
}

// RunSilent returns the exit code and reports errors through ShowError. A run that ends, even a
// failed one, runs the finish list once. A start that fails or is stopped runs nothing.
TEST(SetupDialog, SilentRunsEverythingAndAnswersWithItsStatus) {
    struct Case {
        const char* what;
        std::vector<FakeAction> actions;
        int instanceOk, packageOk, packageCode;
        int installed, allowDowngrade;
        bool stop;
        int status;
        int runs, finishRuns;
        // Same "text [ok]" format as lastError.
        const char* error;  // on standard error
    } cases[] = {
        {"done", FourActions(), 1, 1, 0, kNotInstalled, 0, false, kExitDone, 1, 1, ""},
        {"failed",
         {{u"File", 3}},
         1,
         1,
         0,
         kNotInstalled,
         0,
         false,
         kExitFailed,
         1,
         1,
         "Install failed\nFile failed\nThe changes were undone. [OK]"},
        {"another installer", FourActions(), 0, 1, 0, kNotInstalled, 0, false, kExitOtherInstaller,
         0, 0, "Running [OK]"},
        {"broken script", FourActions(), 1, 0, kExitBadPackage, kNotInstalled, 0, false,
         kExitBadPackage, 0, 0, "The setup script: damaged [OK]"},
        {"package folder not made", FourActions(), 1, 0, kExitFailed, kNotInstalled, 0, false,
         kExitFailed, 0, 0, "The setup script: damaged [OK]"},
        {"downgrade", FourActions(), 1, 1, 0, kNewerInstalled, 0, false, kExitNewerInstalled, 0, 0,
         "A newer version of P is installed; it is replaced only with /ALLOWDOWNGRADE. [OK]"},
        {"downgrade allowed", FourActions(), 1, 1, 0, kNewerInstalled, 1, false, kExitDone, 1, 1,
         ""},
        {"same version: repaired", FourActions(), 1, 1, 0, kSameVersion, 0, false, kExitDone, 1, 1,
         ""},
        {"stop signal", FourActions(), 1, 1, 0, kNotInstalled, 0, true, kExitCancelled, 0, 0, ""},
    };
    for (const Case& c : cases) {
        FakeEngine e;
        e.silent = 1;
        e.actions = c.actions;
        e.instanceOk = c.instanceOk;
        e.packageOk = c.packageOk;
        e.packageCode = c.packageCode;
        e.installedState = c.installed;
        e.allowDowngrade = c.allowDowngrade;
        RecordingView v;
        // Raised for the whole RunSilent call, so a stop means no run at all.
        g_stop = c.stop;
        CZrSetupNewDlg logic(e, v, FirstBuild(), &TestStop);
        EXPECT_EQ(logic.RunSilent(), c.status) << c.what;
        g_stop = false;
        EXPECT_EQ(e.runs, c.runs) << c.what;
        EXPECT_EQ(e.finishRuns, c.finishRuns) << c.what;
        EXPECT_EQ(v.lastError, c.error) << c.what;
        EXPECT_EQ(e.clears, 1) << c.what;  // the package folder goes on every path
    }
}

// A failed run whose undo left something behind is never said to be
// undone, and the program ends with the code of its own, silent or not.
TEST(SetupDialog, AnUndoThatFailedIsNeverCalledDone) {
    {
        // Silent mode with an undo that failed exits with kExitNotUndone. Its message leaves out
        // "The changes were undone."
        FakeEngine e;
        e.silent = 1;
        e.actions = {{u"File", 3}};
        e.undoFailed = true;
        RecordingView v;
        CZrSetupNewDlg logic(e, v, FirstBuild(), &TestStop);
        EXPECT_EQ(logic.RunSilent(), kExitNotUndone);
        EXPECT_EQ(v.lastError, "Install failed\nFile failed [OK]");
    }
    // The same failure in the window: the status lacks the undone sentence, and Finish closes with
    // kExitNotUndone.
    FakeEngine e;
    e.actions = {{u"File", 3}};
    e.undoFailed = true;
    RecordingView v;
    CZrSetupNewDlg logic(e, v, FirstBuild());
    ASSERT_TRUE(logic.OnInitDialog());
    logic.OnBtnInstall();
    ASSERT_TRUE(v.Pump([&] { return v.shown[ZrButton::Finish]; }));
    EXPECT_EQ(v.status, "Install failed\nFile failed");
    logic.OnBtnFinish();
    ASSERT_TRUE(v.Pump([&] { return v.closed != -1; }));
    EXPECT_EQ(v.closed, kExitNotUndone);
}

// A failed run that started programs says that the installer's own
// changes were undone and names the programs, whose own changes it cannot
// undo, in the script's language; after an undo that failed it names them
// under what is still there. "The changes were undone." alone only when no
// program ran. In the window and silent alike.
TEST(SetupDialog, AnUndoneRunNamesTheProgramsItStarted) {
    // Each started program is listed on its own line after a newline and two spaces, as named
    // shows.
    const std::vector<std::string> two = {"C:\\P\\cfg.exe /install", "C:\\P\\mark.exe"};
    const std::string named = "\n  C:\\P\\cfg.exe /install\n  C:\\P\\mark.exe";
    // The failure line and the failing action always come first, whatever follows.
    const std::string failed = "Install failed\nFile failed\n";
    struct Case {
        int language;
        std::vector<std::string> programs;
        bool undoFailed;
        std::string says;
    } cases[] = {
        {ZR_LANG_ENGLISH, two, false,
         failed +
             "The installer's own changes were undone; it cannot undo what the programs it "
             "started changed themselves:" +
             named},
        {ZR_LANG_ENGLISH, two, true,
         failed +
             "The installer cannot undo what the programs it started changed themselves:" + named},
        {ZR_LANG_ENGLISH, {}, false, failed + "The changes were undone."},
        {ZR_LANG_CHINESE_SIMPLIFIED, two, false,
         failed + "安装程序自己所做的更改已撤销；它无法撤销它启动的以下程序自己所做的更改：" +
             named},
        {ZR_LANG_CHINESE_SIMPLIFIED, {}, false, failed + "所做的更改已撤销。"},
        {ZR_LANG_CHINESE_OTHER, two, true,
         failed + "安裝程式無法復原它啟動的以下程式自己所做的變更：" + named},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // Each case runs silent and windowed with the same expected text.
        for (const bool silent : {false, true}) {
            FakeEngine e;
            e.silent = silent ? 1 : 0;
            e.language = c.language;
            e.actions = {{u"File", 3}};
            e.undoFailed = c.undoFailed;
            e.programs = c.programs;
            RecordingView v;
            CZrSetupNewDlg logic(e, v, FirstBuild(), &TestStop);
            // An undo that failed has its own exit code. Any other failure exits with kExitFailed.
            const int exitCode = c.undoFailed ? kExitNotUndone : kExitFailed;
            if (silent) {
                EXPECT_EQ(logic.RunSilent(), exitCode);
                // The silent message is the same text with the language's OK label appended.
                EXPECT_EQ(v.lastError, c.says + " [" + SystemTexts(c.language).ok + "]");
                // The windowed steps below apply only when not silent.
                continue;
            }
            ASSERT_TRUE(logic.OnInitDialog());
            logic.OnBtnInstall();
            ASSERT_TRUE(v.Pump([&] { return v.shown[ZrButton::Finish]; }));
            EXPECT_EQ(v.status, c.says);
            logic.OnBtnFinish();
            ASSERT_TRUE(v.Pump([&] { return v.closed != -1; }));
            EXPECT_EQ(v.closed, exitCode);
        }
    }
}

// Expected as integer floor of done * 100 / total. For example, 2/3 gives 66 and 99/100 gives 99,
// so 100 comes only when done equals total. A zero total gives 0 rather than a division.
TEST(SetupDialog, ProgressNeverReaches100Early) {
    struct Case {
        uint32_t done, total;
        int percent;
    } cases[] = {{0, 4, 0},   {3, 4, 75}, {4, 4, 100}, {0, 1, 0},
                 {1, 1, 100}, {2, 3, 66}, {0, 0, 0},   {99, 100, 99}};
    for (const Case& c : cases) {
        EXPECT_EQ(CZrSetupNewDlg::ProgressPercent(c.done, c.total), c.percent)
            << c.done << "/" << c.total;
    }
}

}  // namespace
}  // namespace zr::setup
