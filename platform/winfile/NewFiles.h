// Files and folders made new: a folder that only this user may enter, made
// by this call and no other (an existing folder, or anything else under the
// name, is never taken over); a file written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zr::platform {

// Creates the folder at a Windows path with mode 0700. 0, 183 when the name
// exists already, 3 without a parent, 123 for a refused path, or another
// Windows error.
uint32_t WinCreatePrivateDirectory(std::string_view path);

// Writes data as the whole content of the file at a Windows path, replacing
// one that is there (never through a symbolic link). Programs carry no
// mode bits on Windows, so executable makes it runnable (0755, else 0644).
// 0, or the Windows error.
uint32_t WinWriteWholeFile(std::string_view path, const uint8_t* data, size_t size,
                           bool executable);

}  // namespace zr::platform
