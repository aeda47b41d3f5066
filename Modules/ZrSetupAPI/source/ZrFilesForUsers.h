// Files and folders made for every user of the machine, and a program
// resource saved to a file. On Windows these give new files a DACL that
// lets Authenticated Users do anything with them; here a new file is
// readable by every user and writable only by the user who installs
// (0644), a new folder likewise (0755): other users may use what the
// installer leaves, never change it.
#pragma once

#include <cstdint>

#include "base/UniqueFd.h"

namespace zr::setup {

// The stand-in of a security descriptor: the permission bits that a file
// and a folder made with it get.
struct ZrSecurityDescriptor {
    uint32_t fileMode = 0;
    uint32_t folderMode = 0;
};

// The stand-in of SECURITY_ATTRIBUTES. Handles are never inherited by the
// programs the installer starts, so the flag is kept and has no effect.
struct ZrSecurityAttributes {
    const ZrSecurityDescriptor* descriptor = nullptr;  // null: this user only
    bool inheritHandle = false;
};

// CreateFileW's access rights and dispositions that the helpers take.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kCreateNew = 1, kCreateAlways = 2, kOpenExisting = 3, kOpenAlways = 4,
                          kTruncateExisting = 5;
inline constexpr uint32_t kFileAttributeNormal = 0x80u;

// Fills the descriptor for all users (files 0644, folders 0755); true.
bool ZrSdForAuthenticatedUsers(ZrSecurityDescriptor* descriptor);

// What CreateFileW gives: the open file, or the Windows error.
struct ZrFileHandle {
    UniqueFd fd;
    uint32_t error = 0;
};

// CreateFileW (path, access, share mode, security attributes, disposition,
// flags and attributes, template file): without attributes a file it makes
// is for all users (ZrSdForAuthenticatedUsers); with a descriptor it gets
// that descriptor's file mode; with attributes but no descriptor, this
// user's alone (0600). An existing file keeps its permissions. Share mode,
// flags and template are taken and not used.
ZrFileHandle ZrCreateFileForUsers(const char16_t* path, uint32_t desiredAccess, uint32_t shareMode,
                                  const ZrSecurityAttributes* attributes,
                                  uint32_t creationDisposition, uint32_t flagsAndAttributes,
                                  int templateFile);

// CreateDirectoryW by the same rule: 0, 183 when the name exists, 3 without
// a parent, or another Windows error.
uint32_t ZrCreateDirectoryForUsers(const char16_t* path, const ZrSecurityAttributes* attributes);

// The running program's resource (type 256, the given id) written to a new
// file for all users, replacing one of that name through a temporary file
// beside it: 1, or 0 when the resource is missing or empty or the file
// cannot be written.
int ZrResourceSaveToFile(uint32_t id, const char16_t* path);

}  // namespace zr::setup
