#include "platform/fileio/ReplaceFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return Fail(ReplaceResult::kOpen, errno);
    const bool ok = fill(fd);
    const int err = ok ? 0 : errno;
    close(fd);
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
                          TempName tempName) {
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
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    // A short name of our own, so that a long target name still leaves room.
    std::string temp;
    int fd = -1;
    if (tempName == TempName::kFixed) {
        temp = target + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return Fail(ReplaceResult::kOpen, errno);
    }
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + (slash == std::string::npos ? "/" : "") + ".zr" + std::to_string(getpid()) +
               "-" + std::to_string(g_counter++) + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return Fail(ReplaceResult::kOpen, errno);
    }
    if (fd < 0) return Fail(ReplaceResult::kOpen, EEXIST);
    if (exists) fchmod(fd, st.st_mode & 07777);
    ReplaceResult result;
    if (!fill(fd)) {
        result = Fail(ReplaceResult::kWrite, errno);
    } else if (fsync(fd) != 0) {
        result = Fail(ReplaceResult::kWrite, errno);
    }
    if (close(fd) != 0 && result.stage == ReplaceResult::kDone) {
        result = Fail(ReplaceResult::kWrite, errno);
    }
    if (result.stage == ReplaceResult::kDone && rename(temp.c_str(), target.c_str()) != 0) {
        result = Fail(ReplaceResult::kRename, errno);
    }
    if (result.stage != ReplaceResult::kDone) {
        unlink(temp.c_str());
        return result;
    }
    // Make the rename itself durable.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return result;
}

ReplaceResult ReplaceFileContents(const std::string& path, std::string_view data,
                                  unsigned mode) {
    return ReplaceFile(path, [&](int fd) {
        return fchmod(fd, static_cast<mode_t>(mode)) == 0 &&
               WriteAllAt(fd, data.data(), data.size(), 0);
    });
}

}  // namespace zr::platform
