/*
 * Carries out Windows file calls on the host file system. Each public function first maps its
 * Windows path through WinHostPath, and most then classify the entry with lstat (KindOf) and check
 * whether it is in use (FileBusyState) before making the POSIX call. Removals, moves, folder
 * creation and temporary names call JournalBeforeChange first, and a refusal from it becomes
 * access denied. Copies and content writes replace the target whole through ReplaceFile. Failures
 * are reported as Windows error codes, either chosen directly or converted from errno by
 * SysErrorFromErrno.
 */
#include "platform/winfile/WinFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/UniqueFd.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/journal/ChangeJournal.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/sysroot/TrustedFolders.h"
#include "platform/winfile/FileLocks.h"

namespace zr::platform {
namespace {

// lstat does not follow links, so a link reports kLink whatever it points to. Any lstat failure,
// permission included, reads as kMissing.
WinEntryKind KindOf(const std::string& host) {
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) return WinEntryKind::kMissing;
    if (S_ISLNK(st.st_mode)) return WinEntryKind::kLink;
    return S_ISDIR(st.st_mode) ? WinEntryKind::kDirectory : WinEntryKind::kFile;
}

// A host path with every link resolved; as given when it does not exist.
std::string Resolved(const std::string& host) {
    // realpath fails for a path that does not exist; the input then comes back unchanged.
    char* real = realpath(host.c_str(), nullptr);
    if (real == nullptr) return host;
    std::string out = real;
    std::free(real);
    return out;
}

uint32_t BusyError(FileBusy busy) {
    switch (busy) {
        case FileBusy::kFree:
            return kErrSuccess;
        // A file mapped as a running image gives access denied, and one held open by another user
        // gives a sharing violation.
        case FileBusy::kImage:
            return kErrAccessDenied;
        case FileBusy::kHeld:
            return kErrSharingViolation;
    }
    // Reached only for a value outside the listed cases.
    return kErrSuccess;
}

// A missing file (2), or a missing folder on the way to it (3).
uint32_t MissingError(const std::string& host) {
    // For "/r/a/b.txt", if "/r/a" is a folder the result is kErrFileNotFound, otherwise
    // kErrPathNotFound. A path with no slash, or only a leading one, counts as a missing file.
    const size_t slash = host.rfind('/');
    if (slash == std::string::npos || slash == 0) return kErrFileNotFound;
    struct stat st {};
    return stat(host.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kErrFileNotFound
                                                                                : kErrPathNotFound;
}

// The new content replaces the old file whole, never half written.
uint32_t WriteContent(const std::string& to, std::string_view data, uint32_t mode) {
    // ReplaceFile calls the lambda with a descriptor and writes all of data at offset 0. A failed
    // stage with ENOENT means the folder is missing, and a stage that failed with errno 0 is
    // reported as EIO.
    const ReplaceResult r =
        ReplaceFile(to, [&data](int fd) { return WriteAllAt(fd, data.data(), data.size(), 0); });
    if (r.stage != ReplaceResult::kDone) {
        return r.err == ENOENT ? kErrPathNotFound : SysErrorFromErrno(r.err != 0 ? r.err : EIO);
    }
    // CopyFile gives the copy the source's attributes; the content is already
    // in place, so a copy that cannot take the mode is still a copy.
    (void)chmod(to.c_str(), static_cast<mode_t>(mode));
    return kErrSuccess;
}

}  // namespace

uint32_t WinHostPath(std::string_view path, std::string* host) {
    if (path.empty()) return kErrInvalidName;
    // A path refused on its way (TrustedFolders.h) is denied, naming why.
    if (!MapRootPath(path, host) || host->empty()) {
        // A non-empty LastPathRefusal marks a trust refusal (access denied); otherwise the path is
        // simply unusable (invalid name).
        return LastPathRefusal().empty() ? kErrInvalidName : kErrAccessDenied;
    }
    while (host->size() > 1 && host->back() == '/') host->pop_back();
    return kErrSuccess;
}

uint32_t WinEntryKindOf(std::string_view path, WinEntryKind* kind) {
    std::string host;
    if (const uint32_t rc = WinHostPath(path, &host); rc != 0) return rc;
    *kind = KindOf(host);
    return kErrSuccess;
}

uint32_t WinListDirectory(std::string_view path, std::vector<WinDirEntry>* entries) {
    entries->clear();
    std::string host;
    if (const uint32_t rc = WinHostPath(path, &host); rc != 0) return rc;
    UniqueFd fd(open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Because of O_NOFOLLOW, a link at the path fails with ELOOP and is reported like a file, as
    // kErrDirectory.
    if (!fd) return errno == ENOTDIR || errno == ELOOP ? kErrDirectory : SysErrorFromErrno(errno);
    DIR* dir = fdopendir(fd.get());
    if (dir == nullptr) return SysErrorFromErrno(errno);
    // If fdopendir fails, fd still owns the descriptor and closes it.
    fd.release();  // closedir closes it
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Each entry is classified with its own lstat; an entry removed meanwhile shows as
        // kMissing.
        entries->push_back({name, KindOf(host + "/" + name)});
    }
    closedir(dir);
    // Names are sorted by byte order, so the result does not depend on readdir's order.
    std::sort(entries->begin(), entries->end(),
              [](const WinDirEntry& a, const WinDirEntry& b) { return a.name < b.name; });
    return kErrSuccess;
}

uint32_t WinCreateDirectory(std::string_view path) {
    std::string host;
    if (const uint32_t rc = WinHostPath(path, &host); rc != 0) return rc;
    if (!JournalBeforeChange(host)) return kErrAccessDenied;
    // The umask may take bits from 0755.
    if (mkdir(host.c_str(), 0755) == 0) return kErrSuccess;
    if (errno == EEXIST) return kErrAlreadyExists;
    return errno == ENOENT ? kErrPathNotFound : SysErrorFromErrno(errno);
}

uint32_t WinRemoveDirectory(std::string_view path) {
    std::string host;
    if (const uint32_t rc = WinHostPath(path, &host); rc != 0) return rc;
    switch (KindOf(host)) {
        case WinEntryKind::kMissing:
            return MissingError(host);
        case WinEntryKind::kFile:
            return kErrDirectory;
        case WinEntryKind::kLink:
            // A junction or folder link goes by itself; its target stays.
            if (!JournalBeforeChange(host)) return kErrAccessDenied;
            return unlink(host.c_str()) == 0 ? kErrSuccess : SysErrorFromErrno(errno);
        case WinEntryKind::kDirectory:
            break;
    }
    if (!JournalBeforeChange(host)) return kErrAccessDenied;
    if (rmdir(host.c_str()) == 0) return kErrSuccess;
    // POSIX allows either errno for a folder that is not empty.
    return errno == ENOTEMPTY || errno == EEXIST ? kErrDirNotEmpty : SysErrorFromErrno(errno);
}

uint32_t WinDeleteFile(std::string_view path) {
    std::string host;
    if (const uint32_t rc = WinHostPath(path, &host); rc != 0) return rc;
    switch (KindOf(host)) {
        case WinEntryKind::kMissing:
            return MissingError(host);
        case WinEntryKind::kDirectory:
            // A folder cannot be deleted as a file.
            return kErrAccessDenied;
        case WinEntryKind::kLink:
            // A link is removed itself, with no busy check on its target.
            break;
        case WinEntryKind::kFile:
            if (const uint32_t rc = BusyError(FileBusyState(host)); rc != 0) return rc;
            break;
    }
    if (!JournalBeforeChange(host)) return kErrAccessDenied;
    return unlink(host.c_str()) == 0 ? kErrSuccess : SysErrorFromErrno(errno);
}

uint32_t WinMoveFile(std::string_view from, std::string_view to, bool replaceExisting) {
    std::string src;
    std::string dest;
    if (const uint32_t rc = WinHostPath(from, &src); rc != 0) return rc;
    if (const uint32_t rc = WinHostPath(to, &dest); rc != 0) return rc;
    if (KindOf(src) == WinEntryKind::kMissing) return MissingError(src);
    // Only kHeld blocks the source; a mapped image may still be moved. The target, however, must
    // be kFree.
    if (FileBusyState(src) == FileBusy::kHeld) return kErrSharingViolation;
    const WinEntryKind target = KindOf(dest);
    if (target != WinEntryKind::kMissing) {
        if (!replaceExisting) return kErrAlreadyExists;
        if (target == WinEntryKind::kDirectory) return kErrAccessDenied;
        if (FileBusyState(dest) != FileBusy::kFree) return kErrAccessDenied;
    }
    // Both names are journaled before rename, which replaces an existing file in one step.
    if (!JournalBeforeChange(src) || !JournalBeforeChange(dest)) return kErrAccessDenied;
    if (rename(src.c_str(), dest.c_str()) == 0) return kErrSuccess;
    return errno == ENOENT ? kErrPathNotFound : SysErrorFromErrno(errno);
}

uint32_t WinCopyFile(std::string_view src, std::string_view dest, bool failIfExists) {
    std::string from;
    std::string to;
    if (const uint32_t rc = WinHostPath(src, &from); rc != 0) return rc;
    if (const uint32_t rc = WinHostPath(dest, &to); rc != 0) return rc;
    const WinEntryKind kind = KindOf(from);
    if (kind == WinEntryKind::kMissing) return MissingError(from);
    if (kind == WinEntryKind::kDirectory) return kErrAccessDenied;
    if (FileBusyState(from) == FileBusy::kHeld) return kErrSharingViolation;
    const WinEntryKind target = KindOf(to);
    if (target != WinEntryKind::kMissing) {
        if (failIfExists) return kErrFileExists;
        if (target == WinEntryKind::kDirectory) return kErrAccessDenied;
        // A busy target gives a sharing violation here, where WinMoveFile gives access denied.
        if (FileBusyState(to) != FileBusy::kFree) return kErrSharingViolation;
    }
    // open follows a link at the source, so its target's content is what gets copied.
    const UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return SysErrorFromErrno(errno);
    struct stat st {};
    std::string data;
    int readErr = 0;
    if (fstat(in.get(), &st) != 0) return SysErrorFromErrno(errno);
    if (!ReadWholeFd(in.get(), &data, &readErr, SIZE_MAX)) return SysErrorFromErrno(readErr);
    // The source is read whole into memory with no size limit, and only its permission bits are
    // carried to the copy.
    return WriteContent(to, data, st.st_mode & 07777);
}

uint32_t WinWriteFileContent(std::string_view dest, std::string_view data, uint32_t mode,
                             bool failIfExists) {
    std::string to;
    if (const uint32_t rc = WinHostPath(dest, &to); rc != 0) return rc;
    const WinEntryKind target = KindOf(to);
    if (target != WinEntryKind::kMissing) {
        if (failIfExists) return kErrFileExists;
        if (target == WinEntryKind::kDirectory) return kErrAccessDenied;
        if (FileBusyState(to) != FileBusy::kFree) return kErrSharingViolation;
    }
    return WriteContent(to, data, mode);
}

bool WinIsDriveOrRoot(std::string_view path) {
    std::string host;
    // A path that does not map counts as a root, as does everything when there is no system root.
    if (WinHostPath(path, &host) != 0) return true;
    const std::string real = Resolved(host);
    const std::string root = SystemRoot().empty() ? std::string() : Resolved(SystemRoot());
    if (real == "/" || root.empty()) return true;
    // The root itself or a folder above it.
    if (root.compare(0, real.size(), real) == 0 &&
        (root.size() == real.size() || root[real.size()] == '/')) {
        return true;
    }
    // <root>/drive_x
    const std::string drive = root + "/drive_";
    // With root "/srv/r", "/srv/r/drive_c" (14 characters, one past the 13 of "/srv/r/drive_") is
    // a drive; "/srv/r/drive_cd" is not.
    return real.size() == drive.size() + 1 && real.compare(0, drive.size(), drive) == 0;
}

uint32_t WinGetTempFileName(std::string_view dir, std::string_view prefix, std::string* out) {
    std::string host;
    if (const uint32_t rc = WinHostPath(dir, &host); rc != 0) return rc;
    const std::string base(dir);
    const bool sep = !base.empty() && (base.back() == '\\' || base.back() == '/');
    // GetTempFileName uses at most three characters of the prefix.
    const std::string pre(prefix.substr(0, 3));
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t r[2] = {};
        if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return kErrGenFailure;
        char name[32];
        // Two random bytes form a 16-bit number written as uppercase hex without padding; bytes
        // 0x01,0x2A with prefix "abc" give "abc12A.tmp".
        std::snprintf(name, sizeof name, "%s%X.tmp", pre.c_str(), r[0] << 8 | r[1]);
        if (!JournalBeforeChange(host + "/" + name)) return kErrAccessDenied;
        const UniqueFd fd(
            open((host + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd) {
            *out = base + (sep ? "" : "\\") + name;
            return kErrSuccess;
        }
        if (errno != EEXIST) return errno == ENOENT ? kErrPathNotFound : SysErrorFromErrno(errno);
    }
    // Reached after 100 names that all existed.
    return kErrFileExists;
}

}  // namespace zr::platform
