#include "platform/fileio/BoundedLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/UniqueFd.h"
#include "platform/fileio/ReplaceFile.h"

namespace zr::platform {
namespace {

UniqueFd OpenLocked(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd && flock(fd.get(), LOCK_EX) != 0) fd.reset();
    return fd;
}

}  // namespace

bool AppendBoundedLog(const std::string& path, std::string_view line, uint64_t limit) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        UniqueFd fd = OpenLocked(path);
        if (!fd) return false;
        struct stat held {
        }, named{};
        if (fstat(fd.get(), &held) != 0) return false;
        // Another writer moved it aside meanwhile: the name is a new file.
        if (lstat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino ||
            named.st_dev != held.st_dev) {
            continue;
        }
        const uint64_t size = static_cast<uint64_t>(held.st_size);
        if (size > 0 && size + line.size() > limit) {
            // Under the lock, so one writer moves it; the next one opens anew.
            if (std::rename(path.c_str(), (path + ".1").c_str()) != 0) return false;
            continue;
        }
        return WriteAllAt(fd.get(), line.data(), line.size(), size);
    }
    return false;
}

}  // namespace zr::platform
