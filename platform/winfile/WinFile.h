// Files and folders the Windows way, for the setup engine's file services:
// paths in Windows form (mapped into the system root by MapRootPath; any
// other form is refused), results as Windows error numbers, and files that
// running programs keep busy (FileLocks.h) refused as Windows refuses them.
// Symbolic links are never followed at the last component: a link is
// deleted, listed and moved as itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/syserror/SysError.h"

namespace zr::platform {

// The host path of a Windows path; 123 when the path is refused.
uint32_t WinHostPath(std::string_view path, std::string* host);

enum class WinEntryKind { kMissing, kFile, kDirectory, kLink };

// What the path names, without following a link at its end. 0 (kMissing
// included), or 123 for a refused path.
uint32_t WinEntryKindOf(std::string_view path, WinEntryKind* kind);

struct WinDirEntry {
    std::string name;
    WinEntryKind kind = WinEntryKind::kFile;
};
// The entries of a folder, "." and ".." left out, sorted by name.
uint32_t WinListDirectory(std::string_view path, std::vector<WinDirEntry>* entries);

uint32_t WinCreateDirectory(std::string_view path);  // 183 when it exists, 3 without parent
uint32_t WinRemoveDirectory(std::string_view path);  // 145 when not empty; a link goes itself
uint32_t WinDeleteFile(std::string_view path);       // 5 for a folder or a busy image, 32 held
// Renames (replaceExisting: over an existing file). 183 when the target
// exists, 32 when the source is held, 5 when a busy target is in the way.
uint32_t WinMoveFile(std::string_view from, std::string_view to, bool replaceExisting);
// Copies the content and the permission bits (failIfExists: 80 when dest
// exists). 32 when either file is busy (a running image may be read).
uint32_t WinCopyFile(std::string_view src, std::string_view dest, bool failIfExists);
// Writes data as the content of dest with the permission bits mode, as
// WinCopyFile writes a copy (failIfExists: 80 when dest exists; 32 when
// dest is busy).
uint32_t WinWriteFileContent(std::string_view dest, std::string_view data, uint32_t mode,
                             bool failIfExists);
// True when the path names a drive's root folder ("C:\"), the system root,
// a folder that holds it, or the host's root: folders no tree deletion may
// take. Refused paths count as such.
bool WinIsDriveOrRoot(std::string_view path);

// Creates an empty file "<prefix><hex>.tmp" in dir and returns its path in
// the form dir was given in.
uint32_t WinGetTempFileName(std::string_view dir, std::string_view prefix, std::string* out);

}  // namespace zr::platform
