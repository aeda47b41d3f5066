// Reading a file whole into memory.
#pragma once

#include <cstddef>
#include <string>

namespace zr::platform {

inline constexpr size_t kMaxWholeFile = size_t{64} << 20;

// The file's bytes in *out. False with errno's value in *err (ENOENT when
// there is no such file, EFBIG when it holds more than maxSize bytes).
bool ReadWholeFile(const std::string& path, std::string* out, int* err,
                   size_t maxSize = kMaxWholeFile);

}  // namespace zr::platform
