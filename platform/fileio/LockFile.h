// A lock on a file of its own (flock), held for the life of the object.
// The lock file is created if missing and never removed: removing it would
// let a second holder lock a new file of the same name while the first
// still holds the old one. The lock goes with the descriptor, so a holder
// that crashes releases it. One owner: movable, not copyable.
#pragma once

#include <string>

#include "base/UniqueFd.h"

namespace zr::platform {

class LockFile {
public:
    enum class Kind { kShared, kExclusive };
    enum class Wait { kBlock, kTry };

    LockFile() = default;
    LockFile(LockFile&&) noexcept = default;
    LockFile& operator=(LockFile&&) noexcept = default;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Opens (creating with mode 0600, never through a symbolic link) and
    // locks `path`; a blocking wait resumes after a signal. A lock not taken
    // leaves held() false with errno's value in *err (EWOULDBLOCK when kTry
    // finds another holder).
    static LockFile Take(const std::string& path, Kind kind, Wait wait, int* err = nullptr);

    bool held() const { return fd_.valid(); }
    // The lock file's descriptor, for holders that keep data in it.
    int fd() const { return fd_.get(); }
    // Releases the lock now.
    void Release() { fd_.reset(); }

private:
    explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace zr::platform
