// The system root: one folder that stands for the Windows machine. Every
// Windows path the system's code uses ("C:\...") lives under it, so nothing
// touches the real system. Paths here are UTF-8 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zr::platform {

// ZR_SYSROOT, else $XDG_DATA_HOME/zr-sysroot, else
// ~/.local/share/zr-sysroot. Empty when no home folder is known.
std::string SystemRoot();

// Makes the root folder (mode 0700) and any missing parent; false when it
// cannot be made or no root is known.
bool EnsureSystemRoot();

// The host path of a file or folder of the root's own (below the drives:
// "registry/HKEY_LOCAL_MACHINE.reg", "certstores/..."), its existing names
// walked as a drive's are (TrustedFolders.h) and the missing ones taken as
// given. Empty when no root is known or a folder on the way is refused.
std::string RootSubPath(std::string_view relative);

// The host path of a Windows path, by the one rule of every path the
// system's code hands to the files of the host (CheckWindowsPath): a path
// of the host ("/etc/x"), "\\?\", "\\.\", a network path, a path
// without a drive, a variable the machine does not have or a name Windows
// forbids is refused, never passed through. The rest is mapped:
//   "X:\a\b" (either separator) -> <root>/drive_x/a/b. Each component that
//     exists is matched without regard to case (ASCII letters); trailing
//     dots and blanks of a component are dropped as Windows does; ".."
//     never climbs above the drive. C:\Windows\System32 is redirected while
//     the thread's redirection is on (see SetFsRedirection).
//   "%NAME%..." with one of the machine's variables (WindowsVariable):
//     the variable's value takes its place first.
// On its way below the root the path meets no link and no folder that
// another user controls (TrustedFolders.h); the place itself may be a
// link, which the caller then handles as itself (MapWindowsPath refuses
// it). The folder of drive C (the system drive) is created when missing;
// other drives exist only when someone made their folder.
// False when the path is refused or no root is known; *out is then empty
// and *why (may be null) says why: the rule's reason, or the folder or
// link refused on the way (also LastPathRefusal). A build without the path
// checks (PathTrustChecksOn) takes a path of the host as it is, with its
// backslashes turned into slashes.
bool MapRootPath(std::string_view path, std::string* out, std::string* why = nullptr);

// The one rule for a path that a setup script or its payload names, and
// for a program that the installer starts: it is a Windows path, and so
// it stays inside the system root. Taken: a drive path ("X:\a\b"; "X:"
// alone is the drive), also one that a leading %NAME% of the machine's
// variables expands to. Refused, *why saying what the path is: a path of
// the host ("/etc/x"), the "\\?\" and "\\.\" forms, a network (UNC) path,
// a path without a drive ("\a", "a\b", "C:a"), a variable the machine does
// not have, a name Windows forbids. The text alone decides. 0, or 123
// (kErrInvalidName). A build without the path checks (PathTrustChecksOn)
// takes every path.
uint32_t CheckWindowsPath(std::string_view path, std::string* why);

// The drive (a lower-case letter) and the names below it that a drive
// path stands for, as MapRootPath reads them: the leading variable
// expanded, "." and ".." resolved within the drive, trailing dots and
// blanks dropped, C:\Windows\System32 redirected as this thread's
// redirection says. The text alone decides: nothing is looked up, and the
// names keep the case given. False for any other path.
bool WindowsPathNames(std::string_view path, char* drive, std::vector<std::string>* names);

// MapRootPath, and the place itself is no link either. *host
// receives the host path. 0; 123 for a path of another form; 5
// (kErrAccessDenied) for a link or a refused folder; *why says which and
// why.
uint32_t MapWindowsPath(std::string_view path, std::string* host, std::string* why);

// The reverse of MapRootPath for a host path inside the root's drives
// (<root>/drive_x/a -> "X:\a"); other paths come back unchanged.
std::string UnmapPath(std::string_view hostPath);

// File-system redirection of a 32-bit process on 64-bit Windows, per
// thread, on by default: C:\Windows\System32 stands for
// C:\Windows\SysWOW64 (but for the folders Windows shares between both
// views) and C:\Windows\Sysnative for the real System32. Only a 64-bit
// system (NativeArchitecture) redirects. Returns the previous state.
bool SetFsRedirection(bool on);
bool FsRedirection();

// The name of the user the session belongs to (the host user's login name).
std::string WindowsUserName();

// The user's temporary folder in Windows form, ending in a backslash; its
// host folder is created when missing. Empty when it cannot be made.
std::string TempPath();
// The same without making anything.
std::string TempFolderName();

}  // namespace zr::platform
