// The dialog installer's program, CZrSetupNewApp: its start (InitInstance)
// runs the whole installer and gives the exit code. Built twice: ZR_SETUP_SECOND_BUILD selects the
// second build's payload folder and its locked dialog. With /S (or its
// twins) it runs without any window and says on standard output what it
// installed or removed. Its exit code is one of the table of ZrSetupUsage,
// as for the headless installer, and a failure is said on standard error
// as well as in the window. The package folder in Temp goes
// on every way out the program sees: a failure, Cancel, SIGINT, SIGTERM or
// SIGHUP (the run is cancelled and undone first), a display that cannot be
// opened (it is opened before anything is extracted) or is lost.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Modules/ZrSetupAPI/source/ZrSetupExec.h"
#include "Modules/ZrSetupAPI/source/ZrSetupOutcome.h"
#include "Modules/ZrSetupAPI/source/ZrSetupStart.h"
#include "ZrOs.h"
#include "ZrStdCtrlSetup/Windows/Project/SingletonZrSetupExec.h"
#include "ZrStdCtrlSetup/Windows/Project/ZrSetupEngineAdapter.h"
#include "ZrStdCtrlSetup/Windows/Project/ZrSetupFlView.h"
#include "ZrStdCtrlSetup/Windows/Project/ZrSetupNewDlg.h"
#include "platform/process/StopSignal.h"
#include "platform/process/WindowsProgram.h"

namespace {

using namespace zr::setup;

#ifdef ZR_SETUP_SECOND_BUILD
const ZrSetupFlavour& Flavour() {
    return SecondBuild();
}
#else
const ZrSetupFlavour& Flavour() {
    return FirstBuild();
}
#endif

// A silent run has no window: its progress goes nowhere, what went wrong
// goes to standard error.
class SilentView : public ZrSetupView {
public:
    void SetCaption(const std::string&) override {}
    void SetStatus(const std::string&) override {}
    void SetButtonText(ZrButton, const std::string&) override {}
    void ShowButton(ZrButton, bool) override {}
    void EnableButton(ZrButton, bool) override {}
    void ShowProgress() override {}
    void HideProgress() override {}
    void SetProgress(int) override {}
    void FocusButton(ZrButton) override {}
    bool AskYesNo(const std::string&, const std::string&, const std::string&,
                  const std::string&) override {
        return false;
    }
    void ShowError(const std::string&, const std::string& text, const std::string&) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    void Close(int) override {}
    void Post(std::function<void()>) override {}
};

bool StopRequested() {
    return zr::platform::StopRequested();
}

// What the window phase has to put away when the display goes (and the
// engine, SingletonZrSetupExec's).
CZrSetupFlView* g_view = nullptr;
CZrSetupNewDlg* g_logic = nullptr;

void DisplayLost(const char* why) {
    CZrSetupExec* engine = SingletonZrSetupExec::GetInstance();
    const bool uninstall = engine->Mode() == kModeUninstall;
    std::fprintf(stderr, "%s\n%s\n", why,
                 uninstall ? "The uninstaller's window needs a display (DISPLAY); /S removes the "
                             "product without one."
                           : "The installer's window needs a display (DISPLAY); /S installs "
                             "without one.");
    if (g_view != nullptr) g_view->Abandon();
    if (g_logic != nullptr) g_logic->Abandon();
    engine->Clear();
    std::exit(kExitNoDisplay);
}

int RunDialog(ZrSetupEnginePort& port) {
    CZrSetupFlView::OpenDisplay(&DisplayLost);
    CZrSetupFlView view;
    g_view = &view;
    view.WatchStop(zr::platform::StopFd());
    int status = kExitFailed;
    {
        CZrSetupNewDlg logic(port, view, Flavour(), &StopRequested);
        g_logic = &logic;
        view.Attach(&logic);
        if (logic.OnInitDialog()) view.LoadLogo(logic.LogoPath());
        status = view.Run();
        view.Attach(nullptr);
        // The logic waits here for a worker that is still finishing.
        view.Abandon();
        g_logic = nullptr;
    }
    g_view = nullptr;
    return status;
}

// What went wrong, on standard error too: a silent run has said it
// already (SilentView), a run in the window has shown it there.
void SayHowItEnded(int status, CZrSetupExec& engine) {
    if (status == kExitCancelled) {
        std::fprintf(stderr, "%s\n",
                     ZrCancelledText(engine.StartedPrograms(), ZR_LANG_ENGLISH).c_str());
        return;
    }
    if (status == kExitDone || status == kExitNoDisplay || engine.Silent()) return;
    std::string text = engine.FailureText();
    if (text.empty() && status == kExitOtherInstaller) {
        text = "Another installer of the product is running.";
    }
    if (text.empty()) text = "Setup failed (exit code " + std::to_string(status) + ").";
    // As the window says: the programs the undone run started.
    if ((status == kExitFailed || status == kExitNotUndone) && !engine.StartedPrograms().empty()) {
        text += "\n" +
                ZrUndoneText(engine.StartedPrograms(), status == kExitNotUndone, ZR_LANG_ENGLISH);
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

class CZrSetupNewApp {
public:
    int InitInstance(int argc, char** argv);
};

// The program, made before main and gone after it.
CZrSetupNewApp theApp;

int CZrSetupNewApp::InitInstance(int argc, char** argv) {
    // A setup file carries the stand-ins of the system tools it starts.
    if (int code = 0; zr::platform::RunSystemToolOrCarryThem(argc, argv, &code)) return code;
    // From the first moment a signal can arrive, a stop ends the run as
    // cancelled; nothing is written before it is heard.
    zr::platform::InstallStopSignals();
    const std::string program = std::filesystem::path(argv[0]).filename().string();
    if (ZrWantsHelp(argc, argv)) {
        std::fputs(ZrSetupUsage(program, true).c_str(), stdout);
        return kExitDone;
    }
    if (StopRequested()) {
        std::fprintf(stderr, "%s\n", kCancelledText);
        return kExitCancelled;
    }
    std::string note, failure;
    if (const int ready = ZrPrepareSetupRun(&note, &failure); ready != kExitDone) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return ready;
    }
    std::printf("%s\n", note.c_str());
    std::fflush(stdout);
    // The engine goes (its destructor cleans up again) on every way out.
    struct ReleaseEngine {
        ~ReleaseEngine() { SingletonZrSetupExec::Release(); }
    } releaseEngine;
    CZrSetupExec& engine = *SingletonZrSetupExec::GetInstance();
    int exitNow = 0;
    if (!engine.HandleCmdLine(&exitNow)) {
        if (!engine.CmdLineError().empty()) {
            std::fprintf(stderr, "%s\n%s", engine.CmdLineError().c_str(),
                         ZrSetupUsage(program, true).c_str());
        } else {
            std::fprintf(stderr, "The uninstaller could not start its copy.\n");
        }
        return kExitUsage;
    }
    if (exitNow) return kExitDone;  // the uninstaller's copy has taken over
    CZrSetupEngineAdapter port(engine);
    int status = kExitFailed;
    if (StopRequested()) {
        status = kExitCancelled;
    } else if (engine.Silent()) {
        SilentView view;
        CZrSetupNewDlg logic(port, view, Flavour(), &StopRequested);
        status = logic.RunSilent();
        // Without a window, what was done goes to standard output.
        if (status == kExitDone) std::printf("%s\n", engine.DoneText().c_str());
    } else {
        status = RunDialog(port);
    }
    SayHowItEnded(status, engine);
    engine.Clear();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    return theApp.InitInstance(argc, argv);
}
