// The single-instance guard of a program: an exclusive lock on a file under
// the system root, named after the guard's name. Taking it is one atomic
// step (no "open, else create" window), and it goes with its holder, even
// one that crashed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fileio/LockFile.h"

namespace zr::platform {

class InstanceLock {
public:
    // 0 with *out holding the lock; 183 when another holder has it; another
    // Windows error when the lock file cannot be made.
    static uint32_t Acquire(std::string_view name, std::unique_ptr<InstanceLock>* out);
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The lock file's host path for a name (<root>/locks/<escaped>.lock).
    static std::string LockPath(std::string_view name);

private:
    explicit InstanceLock(LockFile lock) : lock_(std::move(lock)) {}
    LockFile lock_;
};

}  // namespace zr::platform
