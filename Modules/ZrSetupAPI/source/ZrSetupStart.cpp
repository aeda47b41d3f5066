#include "Modules/ZrSetupAPI/source/ZrSetupStart.h"

#include "Modules/ZrSetupAPI/source/ZrSetupFile.h"
#include "Modules/ZrSetupAPI/source/ZrSetupOutcome.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/sysroot/TrustedFolders.h"

namespace zr::setup {

int ZrPrepareSetupRun(std::string* note, std::string* failure) {
    if (!ZrLoadOwnSetupFile(failure)) return kExitBadPackage;
    std::string root;
    bool usedDefault = false;
    if (platform::SettleSystemRoot(&root, &usedDefault, failure) != 0) return kExitFailed;
    *note = "System root: " + root +
            (usedDefault ? " (the default; set ZR_SYSROOT to choose another)" : " (ZR_SYSROOT)") +
            "; C:\\ is " + root + "/drive_c";
    // The temporary folder takes the package folder, whose files the run
    // starts: it must be one that nobody else can swap.
    std::string host;
    if (platform::MakeTrustedFolder(platform::TempFolderName(), &host, failure) != 0) {
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace zr::setup
