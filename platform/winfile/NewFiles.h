// Files and folders made new: a folder that only this user may enter, made
// by this call and no other (an existing folder, or anything else under the
// name, is never taken over); a file written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/UniqueFd.h"

namespace zr::platform {

// Writes data as the whole content of the file at a Windows path, replacing
// one that is there (never through a symbolic link). Programs carry no
// mode bits on Windows, so executable makes it runnable (0755, else 0644).
// 0, or the Windows error.
uint32_t WinWriteWholeFile(std::string_view path, const uint8_t* data, size_t size,
                           bool executable);

// How WinCreateFile treats an existing or missing file (CreateFileW's
// creation dispositions).
enum class WinDisposition : uint32_t {
    kCreateNew = 1,         // a new file; 80 when the name exists
    kCreateAlways = 2,      // a new file, or the existing one emptied
    kOpenExisting = 3,      // the existing file; 2 when missing
    kOpenAlways = 4,        // the existing file, or a new one
    kTruncateExisting = 5,  // the existing file emptied; 2 when missing
};

// Opens or creates the file at a Windows path for reading and/or writing.
// A file this call creates gets exactly `mode`; an existing one keeps its
// own, as Windows keeps an existing file's security. Never through a
// symbolic link; the descriptor is closed on exec. 0, or the Windows error.
uint32_t WinCreateFile(std::string_view path, bool read, bool write, WinDisposition disposition,
                       uint32_t mode, UniqueFd* fd);

// A folder made new by this process and private to its user (0700), kept
// open: what is written into it goes through its descriptor, beneath it
// and through no link (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS
// where the kernel has it, else one O_NOFOLLOW step per name), so that
// renaming the folder, or putting another under its name, cannot redirect
// a write.
class WinPrivateFolder {
public:
    // Makes the folder `name` in the folder at the Windows path parent,
    // which must pass CheckTrustedFolder (TrustedFolders.h). 0; 183 when
    // the name exists; 5 with the refusal noted; or the Windows error.
    uint32_t Create(std::string_view parent, std::string_view name);
    // Writes a file at a path below the folder ('\' or '/' between names,
    // none of them empty, "." or ".."), making the folders on its way;
    // executable as for WinWriteWholeFile. 0, or the Windows error.
    uint32_t WriteFile(std::string_view relative, const uint8_t* data, size_t size,
                       bool executable);
    // Makes the folders of a relative path. 0, or the Windows error.
    uint32_t MakeFolders(std::string_view relative);
    bool open() const { return fd_.valid(); }

private:
    uint32_t OpenFolders(const std::vector<std::string>& names, UniqueFd* out);
    UniqueFd fd_;
};

// Creates the folder at a Windows path with exactly `mode`. 0, 183 when the
// name exists, 3 without a parent, 123 for a refused path, or another
// Windows error.
uint32_t WinCreateDirectoryWithMode(std::string_view path, uint32_t mode);

}  // namespace zr::platform
