// The single-instance guard of a program: an exclusive lock on a file under
// the system root, named after the guard's name. Taking it is one atomic
// step (no "open, else create" window), and it goes with its holder, even
// one that crashed. The holder removes the file when it lets the guard go
// (and the folder with its last file), so a program's guard leaves nothing
// behind; a taker that locked a file removed meanwhile takes a new one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fileio/LockFile.h"

namespace zr::platform {

class InstanceLock {
public:
    // 0 with *out holding the lock; 183 when another holder has it; another
    // Windows error when the lock file cannot be made.
    static uint32_t Acquire(std::string_view name, std::unique_ptr<InstanceLock>* out);
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // The lock file's host path for a name (<root>/locks/<escaped>.lock).
    static std::string LockPath(std::string_view name);

private:
    InstanceLock(LockFile lock, std::string path) : lock_(std::move(lock)), path_(std::move(path)) {}
    LockFile lock_;
    std::string path_;
};

}  // namespace zr::platform
