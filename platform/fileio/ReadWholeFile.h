// Reading a file whole into memory: the one reader every layer uses.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/UniqueFd.h"

namespace zr::platform {

inline constexpr size_t kMaxWholeFile = size_t{64} << 20;

// The file opened for reading, close-on-exec; an empty UniqueFd with errno
// set when it cannot be opened. For readers that tell a file they cannot open
// from one they cannot read.
UniqueFd OpenForReading(const std::string& path);

// The file's bytes in *out. False with errno's value in *err (ENOENT when
// there is no such file, EFBIG when it holds more than maxSize bytes).
bool ReadWholeFile(const std::string& path, std::string* out, int* err,
                   size_t maxSize = kMaxWholeFile);

// The same from an open descriptor, read from its current position to the end.
bool ReadWholeFd(int fd, std::string* out, int* err, size_t maxSize = kMaxWholeFile);

// The same, handing each chunk to `append` instead of one string, for readers
// of secrets that keep the bytes in a buffer that wipes itself; the reader's
// own chunk buffer is wiped before it returns.
bool ReadWholeFileChunks(const std::string& path,
                         const std::function<void(const char*, size_t)>& append, int* err,
                         size_t maxSize = kMaxWholeFile);

}  // namespace zr::platform
