/*
 * Runs the installer dialog apart from its window. InitDialog loads the script, refuses a second
 * instance, asks about same or newer installs, and sets the texts. OnInstall runs the engine's
 * actions on a worker thread, and OnActionProgress posts the bar and decides whether to go on. The
 * worker posts the result, then OnFinish runs the finish list on a second worker before closing.
 * runState_ goes from idle to running to finished, and is set back to running while the finish
 * list runs. cancel_ is set by Cancel or the close box and read by the callback and the worker.
 * RunSilent does the same steps on the caller's thread without a window.
 */
#include "ZrStdCtrlSetup/Windows/Project/ZrSetupDlgLogic.h"

#include <cstdio>
#include <cstring>

#include "Modules/ZrSetupAPI/source/ZrSetupExec.h"

namespace zr::setup {

namespace {

// Tag of the dialog pointer in the run's user data.
constexpr uint16_t kTagDialog = 20;

// Every mode other than kModeInstall is treated as uninstall.
bool IsUninstallMode(int mode) {
    return mode != kModeInstall;
}

}  // namespace

// Built on first call; this build leaves Cancel and the close box working during a run.
const ZrSetupFlavour& FirstBuild() {
    static const ZrSetupFlavour f{
        kScriptPath, "CtrlFiles/ProgramFiles(x86)/ZrKwoTools/QuorvantaPlugin/Res/Logo_Long.bmp",
        false};
    return f;
}

// Flagged locked, so a running install cannot be stopped from the window.
const ZrSetupFlavour& SecondBuild() {
    static const ZrSetupFlavour f{
        kScriptPathSecondBuild,
        "PackageFiles/ProgramFiles(x86)/PrynoxTools/Quorvanta/Res/Logo_Long.bmp", true};
    return f;
}

CZrSetupDlgLogic::CZrSetupDlgLogic(ZrSetupEnginePort& engine, ZrSetupView& view,
                                   const ZrSetupFlavour& flavour)
    : engine_(engine), view_(view), flavour_(flavour) {}

// The worker and its posted lambdas use this object, and a joinable std::thread destroyed unjoined
// calls std::terminate.
CZrSetupDlgLogic::~CZrSetupDlgLogic() {
    JoinWorker();
}

void CZrSetupDlgLogic::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

// found separates a missing key from a key whose text is empty; both return "".
std::string CZrSetupDlgLogic::Text(const char* key, bool* found) {
    std::string s;
    const bool ok = engine_.GetString(key, &s);
    if (found != nullptr) *found = ok;
    return ok ? s : std::string();
}

std::string CZrSetupDlgLogic::LogoPath() {
    std::string dir = engine_.SetupDir();
    // A separator is added only to a non-empty folder without one, so an empty folder yields the
    // bare relative path.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + flavour_.logoPath;
}

bool CZrSetupDlgLogic::InitDialog() {
    // Reset so a dialog shown again starts idle and uncancelled.
    cancel_.store(0);
    runState_.store(kIdle);
    if (!engine_.HandleSetupResources(flavour_.scriptPath)) {
        view_.Close(1);
        return false;
    }
    if (!engine_.SetInstance()) {
        bool hasCaption = false, hasText = false;
        const std::string caption = Text("IDS_MAIN_UI_INSTALL_TITLE", &hasCaption);
        const std::string text = Text("IDS_INSTANCE_EXISTED", &hasText);
        // The error shows only when both texts exist; the dialog ends either way.
        if (hasCaption && hasText) view_.ShowError(caption, text);
        view_.Close(1);
        return false;
    }
    const int mode = engine_.Mode();
    if (mode == kModeInstall) {
        int state = kNotInstalled;
        // state starts as not installed, so a check that writes nothing warns of nothing.
        engine_.CheckInstalledVersion(&state);
        const char* warning = state == kSameVersion      ? "IDS_INSTAL_EQUAL_WARNING"
                              : state == kNewerInstalled ? "IDS_INSTAL_HIGHER_WARNING"
                                                         : nullptr;
        if (warning != nullptr) {
            bool hasCaption = false, hasText = false;
            const std::string caption = Text("IDS_MAIN_UI_INSTALL_TITLE", &hasCaption);
            const std::string text = Text(warning, &hasText);
            // A missing caption or warning text counts as No.
            if (!hasCaption || !hasText || !view_.AskYesNo(caption, text)) {
                view_.Close(1);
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
    // Without a Finish text a run could not end, so the dialog ends after its texts are set.
    if (!hasFinish) {
        view_.Close(1);
        return false;
    }
    return true;
}

int CZrSetupDlgLogic::RunSilent() {
    // No window, so the second-instance message goes to stderr.
    if (!engine_.HandleSetupResources(flavour_.scriptPath)) return 1;
    if (!engine_.SetInstance()) {
        std::fprintf(stderr, "%s\n", Text("IDS_INSTANCE_EXISTED").c_str());
        engine_.Clear();
        return 1;
    }
    runState_.store(kRunning);
    CZrData data(CZrSetupExec::kDataCapacity);
    CZrSetupDlgLogic* self = this;
    // The dialog pointer's own bytes are stored; OnActionProgress copies them back under the same
    // tag.
    data.Set(kTagDialog, &self, sizeof self);
    const int ok = engine_.RunActions(&OnActionProgress, &data);
    // The finish list and clean-up run after a failed run too.
    engine_.RunFinishActions();
    engine_.Clear();
    runState_.store(kFinished);
    // 0 only when RunActions returned 1 and nothing cancelled the run.
    return ok == 1 && cancel_.load() == 0 ? 0 : 1;
}

void CZrSetupDlgLogic::OnInstall() {
    // Ignores a second click while a run or finish list is going.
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
    // Assigning to a still-joinable std::thread would call std::terminate.
    JoinWorker();
    worker_ = std::thread([this] { Worker(); });
}

void CZrSetupDlgLogic::Worker() {
    CZrData data(CZrSetupExec::kDataCapacity);
    CZrSetupDlgLogic* self = this;
    data.Set(kTagDialog, &self, sizeof self);
    const int result = engine_.RunActions(&OnActionProgress, &data);
    // Cancel closes with status 1 and skips the result texts.
    if (cancel_.load() != 0) {
        // A cancelled run (Cancel, or the close box) ends the dialog after
        // the action that was running, without the finish list.
        runState_.store(kFinished);
        view_.Post([this] { view_.Close(1); });
        return;
    }
    const bool uninstall = IsUninstallMode(engine_.Mode());
    const char* key = uninstall ? (result == 1 ? "IDS_UNINSTALL_OK" : "IDS_UNINSTALL_FAILED")
                                : (result == 1 ? "IDS_INSTALL_OK" : "IDS_INSTALL_FAILED");
    // The text is read here and passed into the lambda by value, so the view thread never calls
    // the engine.
    std::string text = Text(key);
    const bool locked = flavour_.lockedWhileRunning;
    // Set before the post, so a Finish click that follows already sees finished; runOk_ gives
    // OnFinish its exit status.
    runState_.store(kFinished);
    runOk_.store(result == 1 ? 1 : 0);
    view_.Post([this, uninstall, locked, text] {
        view_.ShowButton(uninstall ? ZrButton::Uninstall : ZrButton::Install, false);
        view_.ShowButton(ZrButton::Cancel, false);
        view_.ShowButton(ZrButton::Finish, true);
        if (locked) view_.EnableButton(ZrButton::Finish, true);
        view_.SetStatus(text);
    });
}

int CZrSetupDlgLogic::OnActionProgress(CZrActionProgress* p, CZrData* userData) {
    CZrSetupDlgLogic* self = nullptr;
    uint32_t len = sizeof self;
    // A missing, short or null pointer stops the run rather than calling through it.
    if (userData == nullptr || userData->Get(kTagDialog, &self, &len) != 0 || len != sizeof self ||
        self == nullptr) {
        std::fprintf(stderr, "%s: Ptr is NULL\n", p->actionName.Encoded());
        return kProgressStop;
    }
    // A cancel takes effect at the next progress report.
    if (self->cancel_.load() != 0) return kProgressStop;
    const int percent = ProgressPercent(p->done, p->total);
    self->view_.Post([self, percent] {
        self->view_.ShowProgress();
        self->view_.SetProgress(percent);
    });
    // result 0 is a successful action; only failures go to the policy.
    if (p->result == 0) return kProgressContinue;
    return FailurePolicy(*p);
}

int CZrSetupDlgLogic::FailurePolicy(const CZrActionProgress& p) {
    const char* name = p.actionName.Encoded();
    // A DelRegister failure is tolerated only with result 2; the four listed actions are tolerated
    // for any failure, and every other action stops the run.
    if (std::strcmp(name, "DelRegister") == 0)
        return p.result == 2 ? kProgressContinue : kProgressStop;
    for (const char* tolerated :
         {"AddTrustedSite", "DelTrustedSite", "KillProcess", "SetAppTaskScheduler"}) {
        if (std::strcmp(name, tolerated) == 0) return kProgressContinue;
    }
    return kProgressStop;
}

int CZrSetupDlgLogic::ProgressPercent(uint32_t done, uint32_t total) {
    if (total == 0) return 0;
    if (done >= total) return 100;
    // 3 of 7 gives 300 / 7 = 42. The 64-bit product keeps done * 100 from wrapping for large
    // counts.
    return static_cast<int>(static_cast<uint64_t>(done) * 100u / total);
}

void CZrSetupDlgLogic::OnCancel() {
    engine_.Cancel();
    cancel_.store(1);
    // While running, the worker closes the dialog after the current action; otherwise it closes
    // now.
    if (runState_.load() != kRunning) view_.Close(1);
}

void CZrSetupDlgLogic::OnClose() {
    if (runState_.load() == kRunning) {
        // The second build cannot be stopped from the window; the first
        // stops after the current action and the worker ends the dialog.
        // A finish run is never cut short either.
        if (flavour_.lockedWhileRunning || finishing_.load() != 0) return;
        engine_.Cancel();
        cancel_.store(1);
        return;
    }
    view_.Close(1);
}

void CZrSetupDlgLogic::OnFinish() {
    // exchange lets only the first click start a finish run.
    if (runState_.load() != kFinished || finishing_.exchange(1) != 0) return;
    // Marked running so the close box leaves the finish run alone.
    runState_.store(kRunning);
    view_.EnableButton(ZrButton::Finish, false);
    JoinWorker();
    // The finish list may start programs and wait for them; it runs off
    // the window's thread so the window keeps painting.
    worker_ = std::thread([this] {
        engine_.RunFinishActions();
        engine_.Clear();
        runState_.store(kFinished);
        // The dialog exits 0 only when the action run succeeded.
        const int status = runOk_.load() == 1 ? 0 : 1;
        view_.Post([this, status] { view_.Close(status); });
    });
}

}  // namespace zr::setup
