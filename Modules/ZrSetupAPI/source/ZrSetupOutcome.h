// How a setup run ends, the same for the headless installer and both dialog
// builds: the exit codes, which failed actions a run forgives, and the text
// that names a failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::setup {

// What each code means is ZrSetupUsage's table. 7 meant a payload that did
// not match its digest; the digest now covers the whole setup file, and
// any damage is 3.
enum ZrSetupExitCode {
    kExitDone = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitBadPackage = 3,
    kExitOtherInstaller = 4,
    kExitCancelled = 5,
    kExitNewerInstalled = 6,
    kExitNoDisplay = 8,
    // A run that failed or was cancelled, and some of whose changes could
    // not be undone (the message names each).
    kExitNotUndone = 9,
};

// What a cancelled run says, whatever stopped it, when it started no
// program (ZrCancelledText).
inline constexpr char kCancelledText[] = "Setup cancelled; changes undone.";

// What a run that was not kept (it failed, or was cancelled) says of its
// changes, in the script's language (ZR_LANG_* of ZrOs.h; English for
// the others): "The changes were undone." only when it started no
// program. Otherwise the installer's own changes were undone, and the
// programs it started (programs: each with its command line; see
// platform::TakeStartedPrograms) are named as ones whose own changes it
// cannot undo. With undoFailed the failure already names what is still
// there, and only the programs are named (empty when there are none).
std::string ZrUndoneText(const std::vector<std::string>& programs, bool undoFailed, int language);
// What a cancelled run says: kCancelledText when it started no program,
// else that it was cancelled and ZrUndoneText.
std::string ZrCancelledText(const std::vector<std::string>& programs, int language);

// The usage of a setup program (`program` is its name; dialog for the two
// dialog builds): what it does, its switches, the environment it reads and
// its exit codes.
std::string ZrSetupUsage(const std::string& program, bool dialog);
// Whether an argument asks for the usage: --help, -h or /?.
bool ZrWantsHelp(int argc, char** argv);

// Whether a run goes on after the action of that element name failed with
// that result: trusted sites, ending programs and scheduled tasks may fail,
// and a registry deletion may find nothing to delete (2); every other
// failure stops the run.
bool ZrActionFailureTolerated(const char16_t* actionName, uint32_t result);

// "<description>: <why> (0x<code>)" for a failed action: why is the
// action's detail when it has one (CZrAction::FailureDetail), else the
// reason the code names (ZrResultText).
std::string ZrActionFailureText(const std::string& description, uint32_t result,
                                const std::string& detail = {});

// The reason a result code names, in words ("Access is denied.").
std::string ZrResultText(uint32_t result);

}  // namespace zr::setup
