#include "platform/winfile/NewFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/journal/ChangeJournal.h"
#include "platform/syserror/SysError.h"
#include "platform/winfile/WinFile.h"

namespace zr::platform {

uint32_t WinCreatePrivateDirectory(std::string_view path) {
    std::string host;
    const uint32_t rc = WinHostPath(path, &host);
    if (rc != 0) return rc;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    // mkdir fails on any existing name, a link included; the umask can
    // only take bits away from 0700.
    if (!JournalBeforeChange(host)) return kErrAccessDenied;
    if (mkdir(host.c_str(), 0700) != 0) {
        return errno == EEXIST ? kErrAlreadyExists : SysErrorFromErrno(errno);
    }
    return kErrSuccess;
}

uint32_t WinWriteWholeFile(std::string_view path, const uint8_t* data, size_t size,
                           bool executable) {
    std::string host;
    if (const uint32_t rc = WinHostPath(path, &host); rc != 0) return rc;
    const mode_t mode = executable ? 0755 : 0644;
    // A file that is there goes first, so that a journal's saved copy of it
    // (a second name for its bytes) stays as it was.
    if (!JournalBeforeChange(host)) return kErrAccessDenied;
    if (unlink(host.c_str()) != 0 && errno != ENOENT) return SysErrorFromErrno(errno);
    UniqueFd fd(open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return SysErrorFromErrno(errno);
    int err = fchmod(fd.get(), mode) == 0 ? 0 : errno;  // O_TRUNC keeps an old file's mode
    // In pieces of 16 KiB, as the installer always wrote them.
    for (size_t done = 0; err == 0 && done < size;) {
        const size_t n = std::min<size_t>(0x4000, size - done);
        const ssize_t w = write(fd.get(), data + done, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            err = w < 0 ? errno : ENOSPC;
        else
            done += static_cast<size_t>(w);
    }
    if (!fd.Close() && err == 0) err = errno;
    return err == 0 ? kErrSuccess : SysErrorFromErrno(err);
}

uint32_t WinCreateFile(std::string_view path, bool read, bool write, WinDisposition disposition,
                       uint32_t mode, UniqueFd* fd) {
    if (fd == nullptr || (!read && !write)) return kErrInvalidParameter;
    std::string host;
    if (const uint32_t rc = WinHostPath(path, &host); rc != 0) return rc;
    const int access = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    const int base = access | O_NOFOLLOW | O_CLOEXEC;
    const bool truncate = disposition == WinDisposition::kCreateAlways ||
                          disposition == WinDisposition::kTruncateExisting;
    if (truncate && !write) return kErrInvalidParameter;
    const bool mayCreate = disposition == WinDisposition::kCreateNew ||
                           disposition == WinDisposition::kCreateAlways ||
                           disposition == WinDisposition::kOpenAlways;
    const bool mayOpen = disposition != WinDisposition::kCreateNew;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (mayCreate) {
            // A file of our own making, so its mode is ours to set.
            UniqueFd made(open(host.c_str(), base | O_CREAT | O_EXCL, 0600));
            if (made) {
                if (fchmod(made.get(), static_cast<mode_t>(mode & 07777)) != 0) {
                    const int err = errno;
                    // Undoing our own creation; the error reported is the first.
                    (void)unlink(host.c_str());
                    return SysErrorFromErrno(err);
                }
                *fd = std::move(made);
                return kErrSuccess;
            }
            if (errno != EEXIST) {
                return errno == ENOENT ? kErrPathNotFound : SysErrorFromErrno(errno);
            }
            if (!mayOpen) return kErrFileExists;
        }
        UniqueFd opened(open(host.c_str(), base | (truncate ? O_TRUNC : 0)));
        if (opened) {
            *fd = std::move(opened);
            return kErrSuccess;
        }
        // Gone between the two calls: try to make it again.
        if (errno == ENOENT && mayCreate) continue;
        return errno == ENOENT ? kErrFileNotFound : SysErrorFromErrno(errno);
    }
    return kErrAccessDenied;
}

uint32_t WinCreateDirectoryWithMode(std::string_view path, uint32_t mode) {
    std::string host;
    if (const uint32_t rc = WinHostPath(path, &host); rc != 0) return rc;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    if (mkdir(host.c_str(), 0700) != 0) {
        if (errno == EEXIST) return kErrAlreadyExists;
        return errno == ENOENT ? kErrPathNotFound : SysErrorFromErrno(errno);
    }
    // The umask took its bits from mkdir's mode; the folder made just now
    // gets exactly the one asked for.
    UniqueFd dir(open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || fchmod(dir.get(), static_cast<mode_t>(mode & 07777)) != 0) {
        const int err = errno;
        // Undoing our own creation; the error reported is the first.
        (void)rmdir(host.c_str());
        return SysErrorFromErrno(err);
    }
    return kErrSuccess;
}

}  // namespace zr::platform
