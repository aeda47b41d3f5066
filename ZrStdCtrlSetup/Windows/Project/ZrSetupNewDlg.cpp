#include "ZrStdCtrlSetup/Windows/Project/ZrSetupNewDlg.h"

#include <cstdio>
#include <string>

#include "Modules/ZrSetupAPI/source/ZrSetupExec.h"
#include "ZrOs.h"

namespace zr::setup {

namespace {

// Tag of the dialog pointer in the run's user data.
constexpr uint16_t kTagDialog = 20;

bool IsUninstallMode(int mode) {
    return mode != kModeInstall;
}

}  // namespace

const ZrSetupFlavour& FirstBuild() {
    static const ZrSetupFlavour f{
        kScriptPath, "CtrlFiles/ProgramFiles(x86)/ZrKwoTools/QuorvantaPlugin/Res/Logo_Long.bmp",
        false};
    return f;
}

const ZrSystemTexts& SystemTexts(int language) {
    static const ZrSystemTexts kSimplified{
        "是", "否", "确定", "安装程序", "正在取消……",
    };
    static const ZrSystemTexts kTraditional{
        "是", "否", "確定", "安裝程式", "正在取消……",
    };
    static const ZrSystemTexts kEnglish{
        "Yes", "No", "OK", "Setup", "Cancelling...",
    };
    // The same choice as the script's texts: zh_cn, zh_tw, else en_us.
    if (language == static_cast<int>(ZR_LANG_CHINESE_SIMPLIFIED)) return kSimplified;
    if (language == static_cast<int>(ZR_LANG_CHINESE_OTHER)) return kTraditional;
    return kEnglish;
}

const ZrSetupFlavour& SecondBuild() {
    static const ZrSetupFlavour f{
        kScriptPathSecondBuild,
        "PackageFiles/ProgramFiles(x86)/PrynoxTools/Quorvanta/Res/Logo_Long.bmp", true};
    return f;
}

CZrSetupNewDlg::CZrSetupNewDlg(ZrSetupEnginePort& engine, ZrSetupView& view,
                               const ZrSetupFlavour& flavour, bool (*stopRequested)())
    : engine_(engine), view_(view), flavour_(flavour), stopRequested_(stopRequested) {}

CZrSetupNewDlg::~CZrSetupNewDlg() {
    JoinWorker();
}

void CZrSetupNewDlg::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

std::string CZrSetupNewDlg::Text(const char* key, bool* found) {
    std::string s;
    const bool ok = engine_.GetString(key, &s);
    if (found != nullptr) *found = ok;
    return ok ? s : std::string();
}

std::string CZrSetupNewDlg::LogoPath() {
    return engine_.PackageFilePath(flavour_.logoPath);
}

int CZrSetupNewDlg::PackageFailure() {
    std::string reason = engine_.FailureText();
    if (reason.empty()) reason = "The installer's payload cannot be used.";
    view_.ShowError(System().setupCaption, reason, System().ok);
    return engine_.PackageExitCode() == kExitFailed ? kExitFailed : kExitBadPackage;
}

bool CZrSetupNewDlg::OnInitDialog() {
    cancel_.store(0);
    runState_.store(kIdle);
    if (!engine_.HandleSetupResources(flavour_.scriptPath)) {
        // A window with the reason rather than none at all.
        view_.Close(PackageFailure());
        return false;
    }
    if (Stopping()) {
        view_.Close(kExitCancelled);
        return false;
    }
    if (!engine_.SetInstance()) {
        bool hasCaption = false, hasText = false;
        const std::string caption = Text("IDS_MAIN_UI_INSTALL_TITLE", &hasCaption);
        const std::string text = Text("IDS_INSTANCE_EXISTED", &hasText);
        if (hasCaption && hasText) view_.ShowError(caption, text, System().ok);
        view_.Close(kExitOtherInstaller);
        return false;
    }
    const int mode = engine_.Mode();
    if (mode == kModeInstall) {
        int state = kNotInstalled;
        engine_.CheckInstalledVersion(&state);
        const char* warning = state == kSameVersion      ? "IDS_INSTAL_EQUAL_WARNING"
                              : state == kNewerInstalled ? "IDS_INSTAL_HIGHER_WARNING"
                                                         : nullptr;
        if (warning != nullptr) {
            bool hasCaption = false, hasText = false;
            const std::string caption = Text("IDS_MAIN_UI_INSTALL_TITLE", &hasCaption);
            const std::string text = Text(warning, &hasText);
            // A script without the question cannot ask it.
            if (!hasCaption || !hasText) {
                view_.Close(kExitBadPackage);
                return false;
            }
            if (!view_.AskYesNo(caption, text, System().yes, System().no) || Stopping()) {
                view_.Close(kExitCancelled);
                return false;
            }
        }
    }
    const bool uninstall = IsUninstallMode(mode);
    view_.SetCaption(Text(uninstall ? "IDS_MAIN_UI_UNINSTALL_TITLE" : "IDS_MAIN_UI_INSTALL_TITLE"));
    view_.SetStatus(Text(uninstall ? "IDS_WELCOME_UNINSTALL" : "IDS_WELCOME_INSTALL"));
    view_.SetButtonText(ZrButton::Install, Text("IDS_BTN_INSTALL"));
    view_.SetButtonText(ZrButton::Cancel, Text("IDS_BTN_CANCEL"));
    view_.SetButtonText(ZrButton::Uninstall, Text("IDS_BTN_UNINSTALL"));
    bool hasFinish = false;
    view_.SetButtonText(ZrButton::Finish, Text("IDS_BTN_FININSH", &hasFinish));
    view_.ShowButton(ZrButton::Install, !uninstall);
    view_.ShowButton(ZrButton::Uninstall, uninstall);
    view_.ShowButton(ZrButton::Cancel, true);
    view_.ShowButton(ZrButton::Finish, false);
    view_.SetProgress(0);
    if (!hasFinish) {
        view_.Close(kExitBadPackage);
        return false;
    }
    view_.FocusButton(uninstall ? ZrButton::Uninstall : ZrButton::Install);
    return true;
}

int CZrSetupNewDlg::RunSilent() {
    struct ClearAtEnd {
        ZrSetupEnginePort& engine;
        ~ClearAtEnd() { engine.Clear(); }
    } clear{engine_};
    if (!engine_.HandleSetupResources(flavour_.scriptPath)) return PackageFailure();
    if (Stopping()) return kExitCancelled;
    const bool uninstall = IsUninstallMode(engine_.Mode());
    const std::string caption =
        Text(uninstall ? "IDS_MAIN_UI_UNINSTALL_TITLE" : "IDS_MAIN_UI_INSTALL_TITLE");
    if (!engine_.SetInstance()) {
        view_.ShowError(caption, Text("IDS_INSTANCE_EXISTED"), System().ok);
        return kExitOtherInstaller;
    }
    // Nobody is there to answer the question the dialog asks: a silent
    // run never replaces a newer version unless told to.
    if (engine_.Mode() == kModeInstall && !engine_.AllowDowngrade()) {
        int state = kNotInstalled;
        engine_.CheckInstalledVersion(&state);
        if (state == kNewerInstalled) {
            std::string product = Text("ProductName");
            if (product.empty()) product = "the product";
            view_.ShowError(caption,
                            "A newer version of " + product +
                                " is installed; it is replaced only with /ALLOWDOWNGRADE.",
                            System().ok);
            return kExitNewerInstalled;
        }
    }
    runState_.store(kRunning);
    CZrData data(CZrSetupExec::kDataCapacity);
    CZrSetupNewDlg* self = this;
    data.Set(kTagDialog, &self, sizeof self);
    const int ok = engine_.RunActions(&OnActionProgress, &data);
    RunEnded(ok);
    runState_.store(kFinished);
    if (ok != 1 && (cancel_.load() != 0 || Stopping())) {
        // Nobody sees a window: what could not be undone goes to the view.
        if (engine_.UndoFailed()) {
            const std::string programs =
                ZrUndoneText(engine_.StartedPrograms(), true, engine_.Language());
            view_.ShowError(caption,
                            engine_.FailureText() + (programs.empty() ? "" : "\n" + programs),
                            System().ok);
        }
        return CancelledExitCode();
    }
    if (ok != 1) view_.ShowError(caption, ResultText(uninstall, false), System().ok);
    // A stop that came after the last action leaves the finish list out.
    if (!Stopping()) engine_.RunFinishActions();
    return RunExitCode();
}

std::string CZrSetupNewDlg::ResultText(bool uninstall, bool ok) {
    const char* key = uninstall ? (ok ? "IDS_UNINSTALL_OK" : "IDS_UNINSTALL_FAILED")
                                : (ok ? "IDS_INSTALL_OK" : "IDS_INSTALL_FAILED");
    std::string text = Text(key);
    if (!ok) {
        // The failed action and why, under the script's own words, and what
        // was undone: the installer's own changes (unless undoing failed,
        // which why says), not what the programs it started did.
        const std::string why = engine_.FailureText();
        if (!why.empty()) text += (text.empty() ? "" : "\n") + why;
        const std::string undone =
            ZrUndoneText(engine_.StartedPrograms(), engine_.UndoFailed(), engine_.Language());
        if (!undone.empty()) text += (text.empty() ? "" : "\n") + undone;
    }
    return text;
}

void CZrSetupNewDlg::OnBtnInstall() {
    if (runState_.load() != kIdle) return;
    runState_.store(kRunning);
    const bool uninstall = IsUninstallMode(engine_.Mode());
    view_.EnableButton(uninstall ? ZrButton::Uninstall : ZrButton::Install, false);
    if (flavour_.lockedWhileRunning) {
        view_.EnableButton(ZrButton::Cancel, false);
        view_.EnableButton(ZrButton::Finish, false);
    } else {
        view_.EnableButton(ZrButton::Cancel, true);
    }
    view_.SetStatus(
        Text(uninstall ? "IDS_TIP_UNINSTALLING_PRODUCT" : "IDS_TIP_INSTALLING_PRODUCT"));
    JoinWorker();
    worker_ = std::thread([this] { SetupWorkerThread(); });
}

void CZrSetupNewDlg::SetupWorkerThread() {
    CZrData data(CZrSetupExec::kDataCapacity);
    CZrSetupNewDlg* self = this;
    data.Set(kTagDialog, &self, sizeof self);
    const int result = engine_.RunActions(&OnActionProgress, &data);
    RunEnded(result);
    if (cancel_.load() != 0 && (result != 1 || Stopping())) {
        // A cancelled run (Cancel, the close box, a stop signal) ends the
        // dialog once the engine has undone it, without the finish list.
        // A run that completed before the cancel took effect is complete.
        runState_.store(kFinished);
        const int status = result == 1 ? kExitDone : CancelledExitCode();
        view_.Post([this, status] { view_.Close(status); });
        return;
    }
    const bool uninstall = IsUninstallMode(engine_.Mode());
    std::string text = ResultText(uninstall, result == 1);
    const bool locked = flavour_.lockedWhileRunning;
    runState_.store(kFinished);
    view_.Post([this, uninstall, locked, text] {
        // A stop asked for while the run was ending.
        if (stopping_.load() != 0) {
            view_.Close(RunExitCode());
            return;
        }
        view_.ShowButton(uninstall ? ZrButton::Uninstall : ZrButton::Install, false);
        view_.ShowButton(ZrButton::Cancel, false);
        view_.ShowButton(ZrButton::Finish, true);
        if (locked) view_.EnableButton(ZrButton::Finish, true);
        if (runOk_.load() != 1) view_.HideProgress();
        view_.SetStatus(text);
        view_.FocusButton(ZrButton::Finish);
    });
}

void CZrSetupNewDlg::RunEnded(int result) {
    runOk_.store(result == 1 ? 1 : 0);
}

int CZrSetupNewDlg::OnActionProgress(CZrActionProgress* p, CZrData* userData) {
    CZrSetupNewDlg* self = nullptr;
    uint32_t len = sizeof self;
    if (userData == nullptr || userData->Get(kTagDialog, &self, &len) != 0 || len != sizeof self ||
        self == nullptr) {
        std::fprintf(stderr, "%s: Ptr is NULL\n", p->actionName.Encoded());
        return kProgressStop;
    }
    if (self->cancel_.load() != 0 || self->Stopping()) {
        self->cancel_.store(1);
        return kProgressStop;
    }
    const int percent = ProgressPercent(p->done, p->total);
    self->view_.Post([self, percent] {
        self->view_.ShowProgress();
        self->view_.SetProgress(percent);
    });
    if (p->finished == 0 || p->result == 0) return kProgressContinue;
    return ZrActionFailureTolerated(p->actionName.Wide(), p->result) ? kProgressContinue
                                                                     : kProgressStop;
}

int CZrSetupNewDlg::ProgressPercent(uint32_t done, uint32_t total) {
    if (total == 0) return 0;
    if (done >= total) return 100;
    return static_cast<int>(static_cast<uint64_t>(done) * 100u / total);
}

void CZrSetupNewDlg::CancelRun() {
    engine_.Cancel();
    cancel_.store(1);
    if (cancelShown_) return;
    cancelShown_ = true;
    // The running action is finished (and the run undone) before the
    // dialog ends; until then the window says that the cancel was heard.
    bool found = false;
    const std::string text = Text("IDS_TIP_CANCELLING", &found);
    view_.SetStatus(found ? text : System().cancelling);
    view_.EnableButton(ZrButton::Cancel, false);
}

bool CZrSetupNewDlg::CloseUnlessRunning() {
    switch (runState_.load()) {
        case kIdle:
            engine_.Cancel();
            cancel_.store(1);
            view_.Close(kExitCancelled);
            return true;
        case kFinished:
            view_.Close(RunExitCode());
            return true;
        default:
            return false;
    }
}

void CZrSetupNewDlg::OnBtnCancel() {
    if (CloseUnlessRunning()) return;
    // The second build cannot be stopped from the window, and a finish run
    // is never cut short.
    if (flavour_.lockedWhileRunning || finishing_.load() != 0) return;
    CancelRun();
}

void CZrSetupNewDlg::OnClose() {
    // The close box does what Cancel does; after the run it ends the
    // dialog without the finish list.
    OnBtnCancel();
}

void CZrSetupNewDlg::OnStopRequest() {
    stopping_.store(1);
    if (CloseUnlessRunning()) return;
    // The finish run ends the dialog itself; a run is cancelled in both
    // builds, since the process is going away either way.
    if (finishing_.load() == 0) CancelRun();
}

void CZrSetupNewDlg::Abandon() {
    stopping_.store(1);
    engine_.Cancel();
    cancel_.store(1);
    JoinWorker();
}

void CZrSetupNewDlg::OnBtnFinish() {
    if (runState_.load() != kFinished || finishing_.exchange(1) != 0) return;
    runState_.store(kRunning);
    view_.EnableButton(ZrButton::Finish, false);
    JoinWorker();
    // The finish list may start programs and wait for them; it runs off
    // the window's thread so the window keeps painting.
    worker_ = std::thread([this] {
        engine_.RunFinishActions();
        engine_.Clear();
        runState_.store(kFinished);
        const int status = RunExitCode();
        view_.Post([this, status] { view_.Close(status); });
    });
}

}  // namespace zr::setup
