/*
 * Opens or creates the lock file and takes a shared or exclusive flock on it, then hands the open
 * descriptor to the LockFile, which holds the lock while it keeps it.
 */
#include "platform/fileio/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace zr::platform {

LockFile LockFile::Take(const std::string& path, Kind kind, Wait wait, int* err) {
    int ignored = 0;
    if (err == nullptr) err = &ignored;
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        *err = errno;
        return {};
    }
    const int op = (kind == Kind::kExclusive ? LOCK_EX : LOCK_SH) |
                   (wait == Wait::kTry ? LOCK_NB : 0);
    // A signal interrupting the wait restarts it. Any other failure returns an empty LockFile,
    // including EWOULDBLOCK when LOCK_NB finds another holder.
    while (flock(fd.get(), op) != 0) {
        if (errno != EINTR) {
            *err = errno;
            return {};
        }
    }
    return LockFile(std::move(fd));
}

}  // namespace zr::platform
