// The dialog installer. Built twice: ZR_SETUP_SECOND_BUILD selects the
// second build's payload folder and its locked dialog. With /S (or its
// twins) it runs without any window and its exit status tells the result:
// 0 done, 1 failed or cancelled, 2 bad command line.
#include <cstdio>

#include "Modules/ZrSetupAPI/source/ZrSetupExec.h"
#include "ZrStdCtrlSetup/Windows/Project/ZrSetupDlgLogic.h"
#include "ZrStdCtrlSetup/Windows/Project/ZrSetupEngineAdapter.h"
#include "ZrStdCtrlSetup/Windows/Project/ZrSetupFlView.h"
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

// A silent run has no window: its progress goes nowhere.
class SilentView : public ZrSetupView {
public:
    void SetCaption(const std::string&) override {}
    void SetStatus(const std::string&) override {}
    void SetButtonText(ZrButton, const std::string&) override {}
    void ShowButton(ZrButton, bool) override {}
    void EnableButton(ZrButton, bool) override {}
    void ShowProgress() override {}
    void SetProgress(int) override {}
    bool AskYesNo(const std::string&, const std::string&) override { return true; }
    void ShowError(const std::string&, const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    void Close(int) override {}
    void Post(std::function<void()>) override {}
};

}  // namespace

int main(int argc, char** argv) {
    // A setup file carries the stand-ins of the system tools it starts.
    if (int code = 0; zr::platform::RunSystemToolOrCarryThem(argc, argv, &code)) return code;
    CZrSetupExec engine;
    int exitNow = 0;
    if (!engine.HandleCmdLine(&exitNow)) {
        std::fprintf(stderr, "HandleCmdLine Fail\n");
        return 2;
    }
    if (exitNow) return 0;  // the uninstaller's copy has taken over
    CZrSetupEngineAdapter port(engine);
    if (engine.Silent()) {
        SilentView view;
        CZrSetupDlgLogic logic(port, view, Flavour());
        return logic.RunSilent();
    }
    CZrSetupFlView view;
    int status = 1;
    {
        CZrSetupDlgLogic logic(port, view, Flavour());
        view.Attach(&logic);
        if (logic.InitDialog()) view.LoadLogo(logic.LogoPath());
        status = view.Run();
        view.Attach(nullptr);
    }  // the logic waits here for a worker that is still finishing
    engine.Clear();
    return status;
}
