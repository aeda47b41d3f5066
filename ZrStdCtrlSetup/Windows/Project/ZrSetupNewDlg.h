// The installer dialog without its window: what each button, the close box,
// a stop signal and the worker do, talking to the window through ZrSetupView
// and to the setup engine through ZrSetupEnginePort. The worker thread never
// touches the view; it reports through Post, which the view runs on its own
// thread. Every way the program ends carries an exit code of the one table
// of ZrSetupOutcome.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Modules/ZrSetupAPI/source/ZrActionProgress.h"
#include "Modules/ZrSetupAPI/source/ZrSetupOutcome.h"

namespace zr::setup {

enum class ZrButton { Install, Uninstall, Cancel, Finish };

class ZrSetupView {
public:
    virtual ~ZrSetupView() = default;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetStatus(const std::string& text) = 0;
    virtual void SetButtonText(ZrButton b, const std::string& text) = 0;
    virtual void ShowButton(ZrButton b, bool shown) = 0;
    virtual void EnableButton(ZrButton b, bool enabled) = 0;
    virtual void ShowProgress() = 0;
    // A failed run leaves no partly filled bar behind.
    virtual void HideProgress() = 0;
    virtual void SetProgress(int percent) = 0;
    // Gives the keyboard focus to b (Enter presses the focused button).
    virtual void FocusButton(ZrButton b) = 0;
    // A question with the two buttons labelled yes and no; true for yes.
    // No is the default: it has the focus, so Enter answers No, and closing
    // the question answers No as well.
    virtual bool AskYesNo(const std::string& caption, const std::string& text,
                          const std::string& yes, const std::string& no) = 0;
    // A message with one button labelled ok; returns once it is dismissed.
    virtual void ShowError(const std::string& caption, const std::string& text,
                           const std::string& ok) = 0;
    // Ends the dialog; status is the program's exit status.
    virtual void Close(int status) = 0;
    // Runs fn on the view's thread (the only way other threads reach it).
    virtual void Post(std::function<void()> fn) = 0;
};

// What the dialog needs of the setup engine.
class ZrSetupEnginePort {
public:
    virtual ~ZrSetupEnginePort() = default;
    virtual int HandleSetupResources(const char16_t* scriptPath) = 0;
    // After a failed HandleSetupResources: kExitBadPackage, or kExitFailed
    // for a package folder that cannot be made or written.
    virtual int PackageExitCode() const = 0;
    virtual int SetInstance() = 0;
    virtual int Mode() const = 0;
    virtual int Silent() const = 0;
    virtual int AllowDowngrade() const = 0;
    // The language the script's texts are in (ZR_LANG_* of ZrOs.h).
    virtual int Language() const = 0;
    virtual int CheckInstalledVersion(int* state) = 0;
    // The script's text of key; false when the key is missing.
    virtual bool GetString(const char* key, std::string* out) = 0;
    virtual int RunActions(ZrProgressCallback fn, CZrData* userData) = 0;
    virtual int RunFinishActions() = 0;
    virtual int Clear() = 0;
    virtual void Cancel() = 0;
    // The failed action or package step and why, in words; empty when
    // nothing failed.
    virtual std::string FailureText() = 0;
    // The package folder as a host path.
    virtual std::string SetupDir() = 0;
    // A path through which the window reads a file of the package
    // (relative: below the package folder, '/' separated).
    virtual std::string PackageFilePath(const std::string& relative) {
        std::string dir = SetupDir();
        if (!dir.empty() && dir.back() != '/') dir += '/';
        return dir + relative;
    }
    // The last run was not kept and could not be undone whole.
    virtual bool UndoFailed() const { return false; }
    // The programs the last run started, whose own changes undoing the run
    // does not undo.
    virtual std::vector<std::string> StartedPrograms() const { return {}; }
};

// The two builds differ in payload folder, in the logo's place and in
// whether a run can be stopped from the window.
struct ZrSetupFlavour {
    const char16_t* scriptPath;
    const char* logoPath;  // below the package folder, '/' separated
    bool lockedWhileRunning;
};
const ZrSetupFlavour& FirstBuild();
const ZrSetupFlavour& SecondBuild();

// The texts the system gives a message box of its own, in the script's
// language: the buttons and the caption of a message without a script.
struct ZrSystemTexts {
    const char* yes;
    const char* no;
    const char* ok;
    const char* setupCaption;
    const char* cancelling;  // when the script has no IDS_TIP_CANCELLING
};
const ZrSystemTexts& SystemTexts(int language);

class CZrSetupNewDlg {
public:
    enum RunState { kIdle = 0, kRunning = 1, kFinished = 2 };

    // stopRequested tells whether the process was asked to stop (SIGINT,
    // SIGTERM, SIGHUP); it is read from any thread.
    CZrSetupNewDlg(ZrSetupEnginePort& engine, ZrSetupView& view, const ZrSetupFlavour& flavour,
                   bool (*stopRequested)() = nullptr);
    ~CZrSetupNewDlg();  // waits for the worker
    CZrSetupNewDlg(const CZrSetupNewDlg&) = delete;
    CZrSetupNewDlg& operator=(const CZrSetupNewDlg&) = delete;

    // Sets the texts and buttons; false when the dialog was told to end
    // (Close has its exit code).
    bool OnInitDialog();
    // Silent run without any window: actions, finish list, clean-up; what
    // went wrong goes to the view's ShowError. Returns the exit code.
    int RunSilent();

    void OnBtnInstall();  // Install or Uninstall
    // Cancel, and the close box. Idle: the dialog ends. Running: the first
    // build cancels and ends once the engine has stopped and undone the
    // run, the second refuses. After the run: the dialog ends without the
    // finish list.
    void OnBtnCancel();
    void OnClose();
    void OnBtnFinish();
    // The process was asked to stop: in both builds a run is cancelled as
    // Cancel does (what it did is undone) and the dialog then ends.
    void OnStopRequest();
    // The window is gone for good (the display was lost): the run is
    // cancelled and waited for; the caller then cleans up and ends.
    void Abandon();

    int State() const { return runState_.load(); }
    std::string LogoPath();

    // The bar's position after done of total actions; 100 only when all ran.
    static int ProgressPercent(uint32_t done, uint32_t total);

private:
    static int OnActionProgress(CZrActionProgress* p, CZrData* userData);
    std::string Text(const char* key, bool* found = nullptr);
    const ZrSystemTexts& System() const { return SystemTexts(engine_.Language()); }
    // Asked to stop by a signal (seen by the window's thread or not yet).
    bool Stopping() const {
        return stopping_.load() != 0 || (stopRequested_ != nullptr && stopRequested_());
    }
    // Shows why the package cannot be used; returns the exit code.
    int PackageFailure();
    // The result text of a run; a failure says which action failed and why,
    // and what was undone (ZrUndoneText).
    std::string ResultText(bool uninstall, bool ok);
    // Keeps the run's result (RunActions' answer).
    void RunEnded(int result);
    // Cancels the run and shows that the cancel was heard.
    void CancelRun();
    // Before or after the run: ends the dialog (cancelled, or with the run
    // result) and says so; false while a run goes on.
    bool CloseUnlessRunning();
    // The exit code of a dialog that ends after its run.
    int RunExitCode() const {
        return runOk_.load() == 1 ? kExitDone : engine_.UndoFailed() ? kExitNotUndone : kExitFailed;
    }
    // A run that a cancel or a stop ended: cancelled, unless undoing it failed.
    int CancelledExitCode() const { return engine_.UndoFailed() ? kExitNotUndone : kExitCancelled; }
    void SetupWorkerThread();
    void JoinWorker();

    ZrSetupEnginePort& engine_;
    ZrSetupView& view_;
    const ZrSetupFlavour& flavour_;
    bool (*stopRequested_)();
    std::atomic<int> cancel_{0};
    std::atomic<int> runState_{kIdle};
    std::atomic<int> finishing_{0};
    std::atomic<int> runOk_{0};
    std::atomic<int> stopping_{0};
    bool cancelShown_ = false;  // the window's thread only
    std::thread worker_;
};

}  // namespace zr::setup
