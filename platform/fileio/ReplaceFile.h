// Rewriting a file whole without ever leaving it half written: the new
// content goes to a temporary file in the same folder, which is flushed to
// disk and then renamed over the old one; the folder is flushed after the
// rename. A crash or a failed write leaves the old file as it was.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zr::platform {

struct ReplaceResult {
    enum Stage {
        kDone,
        kOpen,    // the temporary file cannot be made (or the target is a folder)
        kWrite,   // `fill` failed, or the data cannot be flushed
        kRename,  // the new file cannot take the old one's place
    } stage = kDone;
    int err = 0;  // errno of the failed step (0 when `fill` failed by itself)
};

enum class TempName {
    kUnique,  // a name of its own for each write
    // <target>.tmp, for callers that write under a lock of their own: a
    // writer killed mid-write leaves it behind, and the next write takes it.
    kFixed,
};

// The mode of a file that ReplaceFile makes, less the umask: whatever the
// umask, no other user may write what the system keeps there (hives,
// certificate stores, tasks, links).
inline constexpr unsigned kNewFileMode = 0644;

// Makes the temporary file and calls fill(fd) to write the new content;
// fill returns false when it could not. A symbolic link is followed, so its
// target is what gets replaced. The file gets `mode` before the first byte
// is written; without one (-1) an existing file keeps its mode and a new one
// gets kNewFileMode less the umask. The mode is changed only where the new file was
// not made with it (a confined process may not change one). A target that is
// not a regular file (a device, a pipe) is written in place.
ReplaceResult ReplaceFile(const std::string& path, const std::function<bool(int fd)>& fill,
                          TempName tempName = TempName::kUnique, int mode = -1);

// Replaces the file with `data` and gives it `mode` (0600 for a file that
// holds a secret: the mode is set before the first byte is written).
ReplaceResult ReplaceFileContents(const std::string& path, std::string_view data, unsigned mode);

// Writes all of `len` bytes at `offset`; false (errno set) when fewer went.
bool WriteAllAt(int fd, const void* data, size_t len, uint64_t offset);

}  // namespace zr::platform
