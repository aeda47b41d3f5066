// The installer dialog without its window: what each button, the close box
// and the worker do, talking to the window through ZrSetupView and to the
// setup engine through ZrSetupEnginePort. The worker thread never touches
// the view; it reports through Post, which the view runs on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "Modules/ZrSetupAPI/source/ZrActionProgress.h"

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
    virtual void SetProgress(int percent) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
    virtual void ShowError(const std::string& caption, const std::string& text) = 0;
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
    virtual int SetInstance() = 0;
    virtual int Mode() const = 0;
    virtual int Silent() const = 0;
    virtual int CheckInstalledVersion(int* state) = 0;
    // The script's text of key; false when the key is missing.
    virtual bool GetString(const char* key, std::string* out) = 0;
    virtual int RunActions(ZrProgressCallback fn, CZrData* userData) = 0;
    virtual int RunFinishActions() = 0;
    virtual int Clear() = 0;
    virtual void Cancel() = 0;
    virtual std::string SetupDir() = 0;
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

class CZrSetupDlgLogic {
public:
    enum RunState { kIdle = 0, kRunning = 1, kFinished = 2 };

    CZrSetupDlgLogic(ZrSetupEnginePort& engine, ZrSetupView& view, const ZrSetupFlavour& flavour);
    ~CZrSetupDlgLogic();  // waits for the worker
    CZrSetupDlgLogic(const CZrSetupDlgLogic&) = delete;
    CZrSetupDlgLogic& operator=(const CZrSetupDlgLogic&) = delete;

    // Sets the texts and buttons; false when the dialog was told to end.
    bool InitDialog();
    // Silent run without any window: actions, finish list, clean-up.
    // Returns the exit status (0 done, 1 failed or cancelled).
    int RunSilent();

    void OnInstall();  // Install or Uninstall
    void OnCancel();
    void OnFinish();
    // The close box. Idle: the dialog ends. Running: the first build
    // cancels and ends after the current action, the second refuses.
    void OnClose();

    int State() const { return runState_.load(); }
    std::string LogoPath();

    // What the run does after a failed action: 0 go on, 1 stop.
    static int FailurePolicy(const CZrActionProgress& p);
    // The bar's position after done of total actions; 100 only when all ran.
    static int ProgressPercent(uint32_t done, uint32_t total);

private:
    static int OnActionProgress(CZrActionProgress* p, CZrData* userData);
    std::string Text(const char* key, bool* found = nullptr);
    void Worker();
    void JoinWorker();

    ZrSetupEnginePort& engine_;
    ZrSetupView& view_;
    const ZrSetupFlavour& flavour_;
    std::atomic<int> cancel_{0};
    std::atomic<int> runState_{kIdle};
    std::atomic<int> finishing_{0};
    std::atomic<int> runOk_{0};
    std::thread worker_;
};

}  // namespace zr::setup
