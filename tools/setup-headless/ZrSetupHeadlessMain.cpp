// zr-setup-headless: the installer's engine without its dialog, as the
// silent installer runs it. It is the program a payload is attached to
// (zr-pack build <folder> <copy of this program>); named *uninstall.exe it
// is the uninstaller. The engine reads the installer's own switches
// (/S, /UNINSTALL, /UNINSTALL_COPY, /REPAIR, /UPGRADE); besides them:
//   --wait-for <host path>  after extracting the payload, wait until that
//                           file exists (tests start installers together)
// Whatever the installed version, the run goes on, as when the user
// answers Yes to the dialog's question. It prints "setup-dir: <folder>",
// "installed-state: <n>" and one line per finished action.
// Exit codes: 0 done; 1 the run failed; 2 bad command line or the
// uninstaller copy could not start; 3 the payload or script failed;
// 4 another installer of the product runs; 5 cancelled (SIGINT, SIGTERM).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "Modules/ZrSetupAPI/source/ZrSetupExec.h"
#include "platform/process/OwnImage.h"
#include "platform/process/WindowsProgram.h"

namespace {

using zr::setup::CZrActionProgress;
using zr::setup::CZrData;
using zr::setup::CZrSetupExec;

std::atomic<CZrSetupExec*> g_engine{nullptr};
std::atomic<int> g_cancelled{0};

void OnSignal(int) {
    g_cancelled.store(1);
    if (CZrSetupExec* e = g_engine.load()) e->Cancel();
}

int Report(CZrActionProgress* p, CZrData*) {
    if (p->finished == 1 || p->result == CZrActionProgress::kNoAction) {
        std::printf("action %u/%u %s: %s -> 0x%08X\n", p->done, p->total, p->actionName.Encoded(),
                    p->description.Encoded(), p->result);
        std::fflush(stdout);
    }
    return zr::setup::kProgressContinue;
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

}  // namespace

int main(int argc, char** argv) {
    // A setup file carries the stand-ins of the system tools it starts.
    if (int code = 0; zr::platform::RunSystemToolOrCarryThem(argc, argv, &code)) return code;
    std::string waitFor;
    const std::vector<std::string> args = EngineArguments(argc, argv, &waitFor);
    int rc = 0;
    {
        CZrSetupExec engine;
        engine.SetArguments(args);
        g_engine.store(&engine);
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);

        int exitNow = 0;
        if (!engine.HandleCmdLine(&exitNow)) {
            if (!engine.CmdLineError().empty()) {
                std::fprintf(stderr, "%s\n%s", engine.CmdLineError().c_str(),
                             zr::setup::kSetupUsage);
            }
            rc = 2;
        } else if (exitNow) {
            rc = 0;
        } else if (!engine.HandleSetupResources(zr::setup::kPayloadResourceId,
                                                zr::setup::kScriptPath, 0)) {
            rc = 3;
        } else {
            zr::setup::CZrString dir;
            engine.GetSetupDir(&dir);
            std::printf("setup-dir: %s\n", dir.Encoded());
            std::fflush(stdout);
            while (!waitFor.empty() && !std::filesystem::exists(waitFor)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!engine.SetInstance(nullptr)) {
                rc = 4;
            } else {
                if (engine.Mode() == zr::setup::kModeInstall) {
                    int state = 0;
                    engine.CheckInstalledVersion(&state);
                    std::printf("installed-state: %d\n", state);
                }
                const int ok = engine.RunActions(&Report, nullptr);
                engine.RunFinishActions();
                rc = g_cancelled.load() ? 5 : ok ? 0 : 1;
            }
        }
        engine.Clear();
        g_engine.store(nullptr);
    }
    return rc;
}
