// Which files running programs keep busy. Windows refuses to delete or
// overwrite a file that a program holds: the executable of a running
// program and every module it has loaded may still be renamed, but not
// deleted or written; a file opened without sharing may not even be
// renamed. The stand-in's lock table is the kernel's own, so an entry ends
// with the program that made it:
//   - images: the executables of the programs running from the system root
//     and the files they have mapped (/proc/<pid>/exe and maps), matched by
//     device and inode, so a renamed image stays busy under its new name;
//   - held files: files on which a program holds an exclusive flock
//     (HoldFileOpen), standing for a file opened without sharing.
#pragma once

#include <string>

namespace zr::platform {

enum class FileBusy {
    kFree,
    kImage,  // running or loaded: may be renamed, not deleted or written
    kHeld,   // opened without sharing: not renamed, deleted or written
};

// The state of a host file (kFree for anything that is not a regular file).
FileBusy FileBusyState(const std::string& hostPath);

// Opens a host file and holds it without sharing for as long as the
// returned descriptor stays open (closing it, or the program's end,
// releases it). -1 when it cannot be opened or is held already.
int HoldFileOpen(const std::string& hostPath);

}  // namespace zr::platform
