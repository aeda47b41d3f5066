// What the setup-file tests share: the setup files as a user has them,
// copied out of the build once per test process, beside installers packed
// here with the test-only engine that lacks the path checks (so a row can
// show that what the checks refuse is a real attack) and with a gate in
// their script; a second local user to act as; and views of folders to
// compare before and after a run.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "tests/support/TestSupport.h"

namespace zr::test {

// The other local user a row acts as ("nobody").
inline constexpr uid_t kOtherUser = 65534;

struct SetupKit {
    TempDir dir;         // 0711: the other user may pass through
    std::string shared;  // 1777, like /tmp: where the other user works
    std::string error;   // why the kit could not be made
    std::string Path(const std::string& name) const { return dir.Join(name); }
    // The gate of the gated installers: a program in the root that touches
    // <gate>/started and waits for <gate>/go (PlaceGate puts it there).
    std::string gate;
    // What the replaced programs write, as whoever runs them: the uid.
    std::string marker;
    // A program that writes the marker and fails, in place of
    // TarvelCertSrvCfg.exe; and a whole package folder holding it.
    std::string evilProgram;
    std::string evilPackage;
};
// Made once: copies of TarvelCertSrvSetup.exe and
// TarvelCertSrvSetupDialog.exe, the gate folder, the marker's place and the
// replacing program.
const SetupKit& Kit();
// An installer packed here (once, at the first call) from the build's
// payload: "checked" (the engine as built), "unchecked" (the engine without
// the path checks), and each with "-gated" (the gate after the File
// action). The evil package is made with them.
std::string PackedInstaller(const std::string& name);

// Why this process has no network of its own, and why it cannot act as
// another user (set by main); empty when it can.
std::string& NamespaceError();
std::string& OtherUserError();

// Runs step in a forked child as kOtherUser (the private namespace of a
// process run by root maps it as itself, so the user is real); its exit
// code, 90 when the switch failed.
int AsOtherUser(const std::function<int()>& step);

// Files and folders below dir, one line each: path, kind, owner, mode, and
// for files a hash of the content; lock files and kernel objects left out.
std::string Tree(const std::string& dir);

// Ends every program whose file lies below dir.
void EndProgramsUnder(const std::string& dir);

// The host path of a Windows path of the current system root, spelt as
// given: no walk, so it also names what the checks would refuse.
std::string HostOf(const std::string& winPath);

// Puts the gate program at host, C:\gate\gate.exe of the system root.
void PlaceGate(const std::string& host);
// That place in the current root, its folders made by root.
std::string RootGate();

// A setup program run to its end: its exit code and what it printed.
struct SetupRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs installer /S under the current system root. With pause, the run
// stops after extracting its payload (the headless engine's --wait-for)
// or, gated, at its gate; pause(packageFolder) then runs while it waits,
// and the run goes on.
SetupRun RunSetup(const std::string& installer, bool gated,
                  const std::function<void(const std::string&)>& pause = nullptr);

}  // namespace zr::test
