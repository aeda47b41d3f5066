// zr-setup-headless: the installer's engine without its dialog, the setup
// program of TarvelCertSrvSetup.exe. It is the program a payload is attached
// to (zr-pack build <folder> <copy of this program>); named *uninstall.exe it
// is the uninstaller. It takes the installer's switches (ZrSetupUsage:
// /S, /ALLOWDOWNGRADE, /UNINSTALL, --help; /UNINSTALL_COPY between the
// uninstaller and its copy); besides them, for tests:
//   --wait-for <host path>  after extracting the payload, wait until that
//                           file exists (tests start installers together)
// Without /S it asks on the terminal where the dialog asks (the installed
// version is the same or newer) and before it removes anything; with /S it
// asks nothing, installs over the same or an older version, and refuses a
// newer one unless /ALLOWDOWNGRADE. It prints the system root it uses,
// "setup-dir: <folder>", "installed-state: <n>", one line per finished
// action and where the product went; a failure, and what caused it, goes
// to standard error. Exit codes: ZrSetupUsage.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "Modules/ZrSetupAPI/source/ZrSetupExec.h"
#include "Modules/ZrSetupAPI/source/ZrSetupOutcome.h"
#include "Modules/ZrSetupAPI/source/ZrSetupStart.h"
#include "ZrOs.h"
#include "platform/process/OwnImage.h"
#include "platform/process/StopSignal.h"
#include "platform/process/WindowsProgram.h"
#include "platform/sysroot/SysRoot.h"

namespace {

using namespace zr::setup;

// Each finished action is reported; a failure that the run does not
// forgive stops it (and the engine undoes what the run changed), and so
// does a stop signal.
int Report(CZrActionProgress* p, CZrData*) {
    if (zr::platform::StopRequested()) return kProgressStop;
    if (p->finished == 1 || p->result == CZrActionProgress::kNoAction) {
        std::printf("action %u/%u %s: %s -> 0x%08X\n", p->done, p->total, p->actionName.Encoded(),
                    p->description.Encoded(), p->result);
        std::fflush(stdout);
        if (!ZrActionFailureTolerated(p->actionName.Wide(), p->result)) return kProgressStop;
    }
    return kProgressContinue;
}
// Takes this program's own switch out of the arguments the engine reads.
std::vector<std::string> EngineArguments(int argc, char** argv, std::string* waitFor) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && i + 1 < argc && std::string(argv[i]) == "--wait-for") {
            *waitFor = argv[++i];
        } else {
            args.push_back(argv[i]);
        }
    }
    return args;
}

// A question on the terminal; anything but yes, the end of the input
// included, is no.
bool AskYes(const std::string& question) {
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) answer.clear();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

std::string ScriptText(CZrSetupExec& engine, const char* key, const char* fallback) {
    CZrString name(key, kCpUtf8, kCpUtf8);
    CZrString out;
    return engine.GetString(&name, &out) && !out.IsEmpty() ? out.Encoded() : fallback;
}

int Fail(int code, const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return code;
}

// No to a question ends the program before the run has changed anything.
constexpr char kDeclinedText[] = "Setup cancelled; nothing was changed.";

// The run after the package is ready: the guard, the questions, the
// action lists. *declined tells that No to a question ended it.
int Run(CZrSetupExec& engine, const std::string& waitFor, bool* declined) {
    CZrString dir;
    engine.GetSetupDir(&dir);
    std::printf("setup-dir: %s\n", dir.Encoded());
    std::fflush(stdout);
    while (!waitFor.empty() && !std::filesystem::exists(waitFor)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!engine.SetInstance(nullptr)) {
        return Fail(kExitOtherInstaller, ScriptText(engine, "IDS_INSTANCE_EXISTED",
                                                    "The installer is running already."));
    }
    const bool silent = engine.Silent() != 0;
    if (engine.Mode() == kModeInstall) {
        int state = kNotInstalled;
        if (!engine.CheckInstalledVersion(&state)) {
            return Fail(kExitFailed, "The installed version cannot be read.");
        }
        std::printf("installed-state: %d\n", state);
        std::fflush(stdout);
        if (state == kNewerInstalled && silent && !engine.AllowDowngrade()) {
            return Fail(kExitNewerInstalled,
                        "A newer version is installed; /ALLOWDOWNGRADE installs this one anyway.");
        }
        const char* question = state == kNewerInstalled ? "IDS_INSTAL_HIGHER_WARNING"
                               : state == kSameVersion  ? "IDS_INSTAL_EQUAL_WARNING"
                                                        : nullptr;
        if (question != nullptr && !silent && !AskYes(ScriptText(engine, question, question))) {
            *declined = true;
            return kExitCancelled;
        }
    } else if (engine.Mode() == kModeUninstall && !silent &&
               !AskYes(ScriptText(engine, "IDS_WELCOME_UNINSTALL", "The product will be removed.") +
                       " Go on?")) {
        *declined = true;
        return kExitCancelled;
    }
    if (zr::platform::StopRequested()) return kExitCancelled;
    const int ok = engine.RunActions(&Report, nullptr);
    // Undone, unless undoing failed: then the failure names what is left.
    // Either way the programs the run started are named: what they did
    // themselves is not undone.
    const std::string undone =
        ZrUndoneText(engine.StartedPrograms(), engine.UndoFailed(), ZR_LANG_ENGLISH);
    if (!ok && engine.UndoFailed()) {
        return Fail(kExitNotUndone,
                    (zr::platform::StopRequested() ? std::string("Setup cancelled.\n") : "") +
                        engine.FailureText() + (undone.empty() ? "" : "\n" + undone));
    }
    if (zr::platform::StopRequested()) return kExitCancelled;
    if (!ok) return Fail(kExitFailed, engine.FailureText() + "\n" + undone);
    engine.RunFinishActions();
    std::printf("%s\n", engine.DoneText().c_str());
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    // A setup file carries the stand-ins of the system tools it starts.
    if (int code = 0; zr::platform::RunSystemToolOrCarryThem(argc, argv, &code)) return code;
    // From the first moment a signal can arrive, a stop ends the run as
    // cancelled; nothing is written before it is heard.
    zr::platform::InstallStopSignals();
    const std::string program = std::filesystem::path(argv[0]).filename().string();
    if (ZrWantsHelp(argc, argv)) {
        std::fputs(ZrSetupUsage(program, false).c_str(), stdout);
        return kExitDone;
    }
    if (zr::platform::StopRequested()) return Fail(kExitCancelled, kCancelledText);
    std::string note, failure;
    int rc = ZrPrepareSetupRun(&note, &failure);
    if (rc != kExitDone) return Fail(rc, failure);
    std::printf("%s\n", note.c_str());
    std::fflush(stdout);
    std::string waitFor;
    bool declined = false;
    const std::vector<std::string> args = EngineArguments(argc, argv, &waitFor);
    {
        CZrSetupExec engine;
        engine.SetArguments(args);
        int exitNow = 0;
        if (zr::platform::StopRequested()) {
            rc = kExitCancelled;
        } else if (!engine.HandleCmdLine(&exitNow)) {
            if (!engine.CmdLineError().empty()) {
                std::fprintf(stderr, "%s\n%s", engine.CmdLineError().c_str(),
                             ZrSetupUsage(program, false).c_str());
            } else {
                std::fprintf(stderr, "The uninstaller could not start its copy.\n");
            }
            rc = kExitUsage;
        } else if (exitNow) {
            rc = kExitDone;
        } else if (!engine.HandleSetupResources(kPayloadResourceId, kScriptPath, 0)) {
            rc = zr::platform::StopRequested()
                     ? kExitCancelled
                     : Fail(engine.PackageExitCode(), engine.FailureText());
        } else {
            rc = Run(engine, waitFor, &declined);
        }
        if (rc == kExitCancelled) {
            const std::string text = declined ? std::string(kDeclinedText)
                                              : ZrCancelledText(engine.StartedPrograms(),
                                                                ZR_LANG_ENGLISH);
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        engine.Clear();
    }
    return rc;
}
