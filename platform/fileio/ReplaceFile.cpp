#include "platform/fileio/ReplaceFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/UniqueFd.h"
#include "platform/journal/ChangeJournal.h"

namespace zr::platform {
namespace {

std::atomic<uint32_t> g_counter{0};

ReplaceResult Fail(ReplaceResult::Stage stage, int err) {
    ReplaceResult r;
    r.stage = stage;
    r.err = err;
    return r;
}

ReplaceResult WriteInPlace(const std::string& path, const std::function<bool(int fd)>& fill) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) return Fail(ReplaceResult::kOpen, errno);
    const bool ok = fill(fd.get());
    const int err = ok ? 0 : errno;
    return ok ? ReplaceResult{} : Fail(ReplaceResult::kWrite, err);
}

}  // namespace

bool WriteAllAt(int fd, const void* data, size_t len, uint64_t offset) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        const ssize_t n = pwrite(fd, p, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

ReplaceResult ReplaceFile(const std::string& path, const std::function<bool(int fd)>& fill,
                          TempName tempName, int mode) {
    if (!JournalBeforeChange(path)) return Fail(ReplaceResult::kOpen, EIO);
    std::string target = path;
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) return Fail(ReplaceResult::kOpen, EISDIR);
        if (!S_ISREG(st.st_mode)) return WriteInPlace(path, fill);
        char* real = realpath(path.c_str(), nullptr);
        if (real != nullptr) {
            target = real;
            free(real);
        }
        // Through a link, the file that changes is the one it leads to.
        if (target != path && !JournalBeforeChange(target)) return Fail(ReplaceResult::kOpen, EIO);
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    // A short name of our own, so that a long target name still leaves room.
    std::string temp;
    UniqueFd fd;
    // The mode the file is to have, if it is to have one.
    const int want = mode >= 0 ? mode & 07777 : exists ? static_cast<int>(st.st_mode & 07777) : -1;
    const mode_t made = want >= 0 ? static_cast<mode_t>(want) : kNewFileMode;
    if (tempName == TempName::kFixed) {
        temp = target + ".tmp";
        fd.reset(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, made));
        if (!fd) return Fail(ReplaceResult::kOpen, errno);
    }
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = dir + (slash == std::string::npos ? "/" : "") + ".zr" + std::to_string(getpid()) +
               "-" + std::to_string(g_counter++) + ".tmp";
        fd.reset(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, made));
        if (!fd && errno != EEXIST) return Fail(ReplaceResult::kOpen, errno);
    }
    if (!fd) return Fail(ReplaceResult::kOpen, EEXIST);
    ReplaceResult result;
    // The new file has the mode wanted (the umask, or a temporary file left
    // by an earlier write, may have given it another); failing that, the
    // replacement fails rather than silently widening or narrowing access.
    struct stat now {};
    if (want >= 0 &&
        (fstat(fd.get(), &now) != 0 || ((now.st_mode & 07777) != static_cast<mode_t>(want) &&
                                        fchmod(fd.get(), static_cast<mode_t>(want)) != 0))) {
        result = Fail(ReplaceResult::kWrite, errno);
    } else if (!fill(fd.get())) {
        result = Fail(ReplaceResult::kWrite, errno);
    } else if (fsync(fd.get()) != 0) {
        result = Fail(ReplaceResult::kWrite, errno);
    }
    if (!fd.Close() && result.stage == ReplaceResult::kDone) {
        result = Fail(ReplaceResult::kWrite, errno);
    }
    if (result.stage == ReplaceResult::kDone && rename(temp.c_str(), target.c_str()) != 0) {
        result = Fail(ReplaceResult::kRename, errno);
    }
    if (result.stage != ReplaceResult::kDone) {
        (void)unlink(temp.c_str());  // our own temporary file; the first error is reported
        return result;
    }
    // Make the rename itself durable. The file is already in place under its
    // name, so a failure here (a file system that cannot sync a folder) does
    // not undo the replacement; it is not reported.
    const UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd) (void)fsync(dirFd.get());
    return result;
}

ReplaceResult ReplaceFileContents(const std::string& path, std::string_view data, unsigned mode) {
    return ReplaceFile(
        path, [&](int fd) { return WriteAllAt(fd, data.data(), data.size(), 0); },
        TempName::kUnique, static_cast<int>(mode & 07777));
}

}  // namespace zr::platform
