// Files whose content is known beforehand: a sealed memory file holding
// given bytes, so that a reader that takes a path (a program the installer
// starts, an image decoder) reads exactly those bytes and nothing another
// user could reach; and a file opened only when it holds what is expected,
// so that what runs from it is what was checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/UniqueFd.h"

namespace zr::platform {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256Of(const uint8_t* data, size_t size);

// A memory file with the bytes, sealed against any change. *path names it
// for this process and for the programs it starts while it holds *fd
// ("/proc/<pid>/fd/<n>"). 0, or the Windows error.
uint32_t MakeSealedFile(std::string_view name, const uint8_t* data, size_t size, UniqueFd* fd,
                        std::string* path);

// For a program started by one that holds a sealed memory file: opens the
// file that the path names for reading when it is one of the starter's
// (MakeSealedFile's "/proc/<starter>/fd/<n>", sealed against any change):
// bytes handed over by the starter, no file of the host. False for any
// other path.
bool OpenStartersSealedFile(const std::string& path, UniqueFd* fd);

// Opens the file at the host path for reading, never through a link, and
// hands the descriptor out only when the file's bytes have the expected
// digest. 0; 5 when they differ; or the Windows error.
uint32_t OpenMatching(const std::string& hostPath, const Sha256Digest& expected, UniqueFd* fd);

}  // namespace zr::platform
