// CZrSetupExec: the installer's engine, one per process. It reads the
// command line and picks the run mode, turns the installed uninstaller into
// a temporary copy that removes itself, extracts the payload into a fresh
// private package folder, loads and resolves the setup script, guards
// against a second installer of the same product, compares the installed
// version with the payload's, runs the action lists and cleans up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/ZrActionFactory.h"
#include "Modules/ZrSetupAPI/source/ZrActionProgress.h"
#include "Modules/ZrSetupBase/source/ZrConfigScript.h"
#include "Modules/ZrSetupBase/source/ZrData.h"
#include "Modules/ZrSetupBase/source/ZrSetupInfo.h"
#include "Modules/ZrSetupBase/source/ZrString.h"

namespace zr::platform {
class InstanceLock;
class WinPrivateFolder;
}  // namespace zr::platform

namespace zr::setup {

enum ZrSetupMode {
    kModeInstall = 0,
    kModeRepair = 1,
    kModeUpgrade = 2,
    kModeUninstallLauncher = 3,
    kModeUninstall = 4,
};

// CheckInstalledVersion's answers.
enum ZrInstalledState {
    kNotInstalled = 0,
    kSameVersion = 1,
    kOlderInstalled = 2,
    kNewerInstalled = 3,
};

inline constexpr char16_t kScriptPath[] = u"\\CtrlFiles\\SetupScript.xml";
inline constexpr char16_t kScriptPathSecondBuild[] = u"\\PackageFiles\\SetupScript.xml";

// What the switches of a command line choose.
struct ZrCmdLine {
    int mode = -1;  // -1: no mode switch
    int silent = 0;
    int uninstallCopy = 0;
    int allowDowngrade = 0;
    std::string error;  // why the command line is refused; empty when it is taken
};

class CZrSetupExec {
public:
    // Every argument after the program name, compared whole and ignoring
    // case; the first mode switch wins, the silent switch counts anywhere.
    // An argument that is no switch of the installer's, and a run mode the
    // installer has no action list for (/REPAIR, /UPGRADE), are refused.
    static ZrCmdLine ParseCmdLine(const std::vector<std::string>& args);

    static constexpr uint32_t kDataCapacity = 2048;
    // Fresh names tried for the package folder before giving up; with 32
    // random bits a clash means someone plants folders.
    static constexpr int kFolderAttempts = 16;

    CZrSetupExec();
    virtual ~CZrSetupExec();
    CZrSetupExec(const CZrSetupExec&) = delete;
    CZrSetupExec& operator=(const CZrSetupExec&) = delete;

    // Picks the run mode from the command line (the process's own unless
    // SetArguments gave one). *exitNow = 1: the uninstall launcher started
    // its copy, and the program ends. 0 for a refused command line (why in
    // CmdLineError) or an uninstaller copy that could not start.
    int HandleCmdLine(int* exitNow);
    const std::string& CmdLineError() const { return cmdLineError_; }
    int PackageExitCode() const { return packageExitCode_; }
    int AllowDowngrade() const { return allowDowngrade_; }
    int RunUninstallationInstance();
    // Extracts the payload resource of the checked setup file (ZrSetupFile.h)
    // into a new package folder (every item, or only the script with
    // extractMode 1) and loads the script from the payload. On failure
    // FailureText says why and PackageExitCode how the program ends (a
    // package folder that cannot be made, or a payload or script that
    // cannot be used).
    int HandleSetupResources(uint32_t resourceId, const char16_t* scriptPath, int extractMode);
    int HandleSetupResources(uint32_t resourceId, const char* scriptPath, int extractMode);
    // The single-instance guard, named name or, when null or empty, by the
    // script's ProductCode. 0 when another installer holds it.
    int SetInstance(const char* name);
    int CheckInstalledVersion(int* state);
    // The main action list of the mode, reporting to fn (may be null).
    int RunActions(ZrProgressCallback fn, CZrData* userData);
    int RunFinishActions();
    // Stops a run before its next action; callable from any thread.
    void Cancel() { cancel_.store(1); }
    int Clear();
    int IsAdmin();

    int GetString(CZrString* name, CZrString* out);
    int GetSetupDir(CZrString* out);
    int GetBool(CZrString* name, int* value);
    int GetInt(CZrString* name, int* value);
    int AddAction(CZrString* name, ZrActionCreator creator);
    int SetLanguage(int language);
    void SetSelfDeleteAllowed(int allowed) { selfDeleteAllowed_ = allowed; }

    // The arguments HandleCmdLine reads in place of the process's own
    // (program name first).
    void SetArguments(std::vector<std::string> args) { args_ = std::move(args); }

    // What a completed run did, in one line: "Installed <product> <version>
    // in <folder>" ("Removed ... from ..." for an uninstall), the folder as
    // the host has it.
    std::string DoneText() const;
    // What stopped the last step (package, or run): the failed action and
    // why, in words; empty when nothing failed.
    const std::string& FailureText() const { return failure_; }
    // The last run was not kept and could not be undone whole (FailureText
    // names each change that is still there).
    bool UndoFailed() const { return undoFailed_; }
    // The programs the last run started (platform::TakeStartedPrograms): if
    // the run was undone, what they did themselves was not.
    const std::vector<std::string>& StartedPrograms() const { return startedPrograms_; }
    int Mode() const { return cmdMode_; }
    int Silent() const { return silent_; }
    int IsUninstallCopy() const { return uninstallCopy_; }
    const CZrSetupInfo& Info() const { return info_; }
    CZrXmlConfigScript& Script() { return script_; }

private:
    uint32_t MakePackageFolder();
    // Every path that the action lists name, held to the rule of the
    // script's paths (CZrAction::CheckPaths) before anything acts: the
    // form of each when the script is loaded, the way to each before a
    // run. An element without an action class or whose attributes do not
    // read is left to the run, which reports it. 0, or the first refusal's
    // code with failure_ naming the list, the element, the attribute and
    // the path.
    uint32_t CheckScriptPaths(const std::vector<const char*>& lists, bool walk);
    // The journal of a run's changes, in the package folder; closing keeps
    // the run or rolls it back. Opening fails (failure_ says why) when
    // nothing could keep what the run would change.
    uint32_t OpenJournal();
    void CloseJournal(bool keep);
    uint32_t LoadScript(const std::u16string& scriptPath);
    int SelfDelete();

    CZrData data_{kDataCapacity};
    CZrXmlConfigScript script_;
    CZrActionFactory* factory_ = nullptr;
    CZrSetupInfo info_;
    std::unique_ptr<platform::InstanceLock> instanceLock_;
    std::unique_ptr<platform::WinPrivateFolder> packageFolder_;
    int language_ = 1;
    std::atomic<int> cancel_{0};
    int selfDeleteAllowed_ = 1;
    int uninstallCopy_ = 0;
    int cmdMode_ = -1;
    CZrString instanceUuid_;
    int silent_ = 0;
    std::vector<std::string> args_;
    bool ownsSetupDir_ = false;
    std::string failure_;
    bool uninstalled_ = false;  // an uninstall run succeeded
    bool undoFailed_ = false;
    std::vector<std::string> startedPrograms_;
    std::string cmdLineError_;
    int allowDowngrade_ = 0;
    int packageExitCode_ = 0;
};

}  // namespace zr::setup
