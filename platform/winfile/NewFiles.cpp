#include "platform/winfile/NewFiles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/fileio/ReplaceFile.h"
#include "platform/journal/ChangeJournal.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/TrustedFolders.h"
#include "platform/winfile/WinFile.h"

namespace zr::platform {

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

namespace {

// The names of a relative path; separators at its start are no names.
std::vector<std::string> SplitRelative(std::string_view relative) {
    std::vector<std::string> names;
    size_t i = 0;
    while (i < relative.size() && (relative[i] == '\\' || relative[i] == '/')) ++i;
    while (i < relative.size()) {
        const size_t j = relative.find_first_of("\\/", i);
        const size_t end = j == std::string_view::npos ? relative.size() : j;
        names.emplace_back(relative.substr(i, end - i));
        i = end + 1;
    }
    return names;
}

bool SafeNames(const std::vector<std::string>& names) {
    if (names.empty()) return false;
    for (const std::string& n : names) {
        if (n.empty() || n == "." || n == "..") return false;
    }
    return true;
}

// Opens a path below dirFd without leaving it and without following a
// link: one call where the kernel has openat2, else a step per name.
int OpenBeneath(int dirFd, const std::vector<std::string>& names, int flags, mode_t mode) {
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : "/") + n;
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, dirFd, joined.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    UniqueFd dir(openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; dir && i + 1 < names.size(); ++i) {
        dir.reset(
            openat(dir.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!dir) return -1;
    return openat(dir.get(), names.back().c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

}  // namespace

uint32_t WinPrivateFolder::Create(std::string_view parent, std::string_view name) {
    fd_.reset();
    std::string host;
    if (const uint32_t rc = WinHostPath(parent, &host); rc != 0) return rc;
    if (const uint32_t rc = CheckTrustedFolder(host); rc != 0) return rc;
    if (name.empty() || name.find_first_of("\\/") != std::string_view::npos || name == "." ||
        name == "..") {
        return kErrInvalidName;
    }
    // The parent as it passed the check: a link there is not followed.
    const int noLink = PathTrustChecksOn() ? O_NOFOLLOW : 0;
    UniqueFd dir(::open(host.c_str(), O_PATH | O_DIRECTORY | noLink | O_CLOEXEC));
    if (!dir) return SysErrorFromErrno(errno);
    const std::string n(name);
    // mkdirat fails on any existing name, a link included; the umask can
    // only take bits away from 0700.
    if (!JournalBeforeChange(host + "/" + n)) return kErrAccessDenied;
    if (mkdirat(dir.get(), n.c_str(), 0700) != 0) {
        return errno == EEXIST ? kErrAlreadyExists : SysErrorFromErrno(errno);
    }
    fd_.reset(openat(dir.get(), n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd_ ? kErrSuccess : SysErrorFromErrno(errno);
}

uint32_t WinPrivateFolder::OpenFolders(const std::vector<std::string>& names, UniqueFd* out) {
    UniqueFd dir(openat(fd_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; dir && i < names.size(); ++i) {
        if (mkdirat(dir.get(), names[i].c_str(), 0700) != 0 && errno != EEXIST) {
            return SysErrorFromErrno(errno);
        }
        dir.reset(OpenBeneath(dir.get(), {names[i]}, O_PATH | O_DIRECTORY, 0));
    }
    if (!dir) return SysErrorFromErrno(errno);
    *out = std::move(dir);
    return kErrSuccess;
}

uint32_t WinPrivateFolder::MakeFolders(std::string_view relative) {
    if (!fd_) return kErrInvalidHandle;
    std::vector<std::string> names = SplitRelative(relative);
    while (!names.empty() && names.back().empty()) names.pop_back();  // "a\b\"
    if (!SafeNames(names)) return kErrInvalidName;
    UniqueFd dir;
    return OpenFolders(names, &dir);
}

uint32_t WinPrivateFolder::WriteFile(std::string_view relative, const uint8_t* data, size_t size,
                                     bool executable) {
    if (!fd_) return kErrInvalidHandle;
    std::vector<std::string> names = SplitRelative(relative);
    if (!SafeNames(names)) return kErrInvalidName;
    const std::string file = names.back();
    names.pop_back();
    UniqueFd dir;
    if (const uint32_t rc = OpenFolders(names, &dir); rc != 0) return rc;
    const mode_t mode = executable ? 0755 : 0644;
    UniqueFd fd(OpenBeneath(dir.get(), {file}, O_WRONLY | O_CREAT | O_TRUNC, mode));
    if (!fd) return SysErrorFromErrno(errno);
    int err = fchmod(fd.get(), mode) == 0 ? 0 : errno;
    if (err == 0 && !WriteAllAt(fd.get(), data, size, 0)) err = errno;
    if (!fd.Close() && err == 0) err = errno;
    return err == 0 ? kErrSuccess : SysErrorFromErrno(err);
}

}  // namespace zr::platform
