// The dialog's view of the real setup engine.
#pragma once

#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/ZrSetupExec.h"
#include "ZrStdCtrlSetup/Windows/Project/ZrSetupNewDlg.h"

namespace zr::setup {

// Passes each port call to a CZrSetupExec it neither owns nor copies, so that engine must outlive
// the adapter.
class CZrSetupEngineAdapter : public ZrSetupEnginePort {
public:
    explicit CZrSetupEngineAdapter(CZrSetupExec& engine) : engine_(engine) {}

    // Adds the payload's resource id and a 0 that the port's callers never see.
    int HandleSetupResources(const char16_t* scriptPath) override;
    int PackageExitCode() const override { return engine_.PackageExitCode(); }
    // Passes null as the engine's argument.
    int SetInstance() override { return engine_.SetInstance(nullptr); }
    int Mode() const override { return engine_.Mode(); }
    int Silent() const override { return engine_.Silent(); }
    int AllowDowngrade() const override { return engine_.AllowDowngrade(); }
    // Taken from the engine's loaded script, so it depends on HandleSetupResources having run.
    int Language() const override { return engine_.Script().GetLanguage(); }
    int CheckInstalledVersion(int* state) override { return engine_.CheckInstalledVersion(state); }
    bool GetString(const char* key, std::string* out) override;
    int RunActions(ZrProgressCallback fn, CZrData* userData) override {
        return engine_.RunActions(fn, userData);
    }
    int RunFinishActions() override { return engine_.RunFinishActions(); }
    int Clear() override { return engine_.Clear(); }
    void Cancel() override { engine_.Cancel(); }
    std::string FailureText() override { return engine_.FailureText(); }
    std::string SetupDir() override;
    std::string PackageFilePath(const std::string& relative) override;
    bool UndoFailed() const override { return engine_.UndoFailed(); }
    std::vector<std::string> StartedPrograms() const override { return engine_.StartedPrograms(); }

private:
    // A reference, set once in the constructor; every call goes to this one engine.
    CZrSetupExec& engine_;
};

}  // namespace zr::setup
