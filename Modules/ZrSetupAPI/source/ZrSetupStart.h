// What a setup program does before its engine is made, so that nothing is
// written before the setup file and the folders the run writes to are
// known to be sound: the setup file checked against its digest
// (ZrSetupFile.h), then the system root and its temporary folder checked,
// and made where missing, through folders no other user can change
// (platform/sysroot/TrustedFolders.h).
#pragma once

#include <string>

namespace zr::setup {

// kExitDone with *note naming the system root in use (and how it was
// chosen, with the host folder that stands for C:\); otherwise the exit
// code (kExitBadPackage for a damaged setup file, kExitFailed for a
// refused or unusable folder) with *failure naming the file or folder and
// what is wrong.
int ZrPrepareSetupRun(std::string* note, std::string* failure);

}  // namespace zr::setup
