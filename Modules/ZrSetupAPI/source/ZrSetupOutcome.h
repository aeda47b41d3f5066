// How a setup run ends, the same for the headless installer and both dialog
// builds: the exit codes, which failed actions a run forgives, and the text
// that names a failure.
#pragma once

#include <cstdint>
#include <string>

namespace zr::setup {

enum ZrSetupExitCode {
    kExitDone = 0,
    kExitFailed = 1,          // an action failed; what the run changed was undone
    kExitUsage = 2,           // a command line it does not take (the usage is printed),
                              // or an uninstaller copy that could not start
    kExitBadPackage = 3,      // the payload or its setup script cannot be used
    kExitOtherInstaller = 4,  // another installer of the product runs
    kExitCancelled = 5,       // Cancel, a signal, or No to a question; undone as on failure
    kExitNewerInstalled =
        6,             // silent: a newer version is installed (/ALLOWDOWNGRADE installs it anyway)
    kExitDamaged = 7,  // the payload does not match its digest; nothing was extracted
    kExitNoDisplay = 8,  // a dialog build without a display to show its window on
};

// Whether a run goes on after the action of that element name failed with
// that result: trusted sites, ending programs and scheduled tasks may fail,
// and a registry deletion may find nothing to delete (2); every other
// failure stops the run.
bool ZrActionFailureTolerated(const char16_t* actionName, uint32_t result);

// "<description>: <reason> (0x<code>)" for a failed action.
std::string ZrActionFailureText(const std::string& description, uint32_t result);

// The reason a result code names, in words ("Access is denied.").
std::string ZrResultText(uint32_t result);

}  // namespace zr::setup
