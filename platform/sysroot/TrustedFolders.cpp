/*
 * Walks host paths one folder at a time through descriptors and refuses any folder that a user
 * other than root or the running user owns, or that such a user may change. A link is followed on
 * the way to the root only when a trusted user made it. OpenTrustedRoot walks from "/" to the
 * system root with WalkFromTop. WalkBelow goes on from the root's descriptor, matching names
 * without regard to case. CheckTrustedFolder, SettleSystemRoot and MakeTrustedFolder build on
 * these two walks. The reason for a refusal is kept per thread, and OpenTrustedRoot clears it
 * first, so a reason read after a walk from the root belongs to that walk.
 */
#include "platform/sysroot/TrustedFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>

#include "base/AsciiCase.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {
namespace {

// Links followed on the way to the root before the walk gives up (the
// kernel's own limit).
constexpr int kMaxLinks = 40;

// The reason for this thread's last refusal, as "<path> <why>"; being thread_local, a walk on
// another thread never overwrites it.
thread_local std::string t_refusal;

// Returns kErrAccessDenied so callers can hand it straight back; an empty path means "/"
// (WalkFromTop writes the top as ""), giving e.g. "/ is not a folder".
uint32_t Refuse(const std::string& path, const std::string& why) {
    t_refusal = (path.empty() ? std::string("/") : path) + " " + why;
    return kErrAccessDenied;
}

// The id the kernel shows for an owner that the process's user namespace
// does not map ("nobody"), when it maps none to it itself: in a namespace
// that maps only the running user, root's own folders ("/", "/tmp") show
// so. An id the namespace maps is a real user, never taken for root.
struct UnmappedIds {
    // -1 when the overflow id cannot be read or the namespace maps it to a real user; no owner
    // then compares equal to it.
    long uid = -1;
    long gid = -1;
};

// Whether id falls in a range of a uid_map or gid_map file, whose lines read "inside outside
// count". The test id - inside < count stands for inside <= id < inside + count without the sum
// overflowing. E.g. the line "1000 1000 1" maps only 1000.
bool IdMapped(const char* mapFile, long id) {
    std::string map;
    int err = 0;
    // An unreadable map counts as mapping the id, so the overflow id is then never trusted.
    if (!ReadWholeFile(mapFile, &map, &err)) return true;
    size_t at = 0;
    while (at < map.size()) {
        const size_t end = std::min(map.find('\n', at), map.size());
        unsigned long inside = 0, outside = 0, count = 0;
        if (std::sscanf(map.substr(at, end - at).c_str(), "%lu %lu %lu", &inside, &outside,
                        &count) == 3 &&
            static_cast<unsigned long>(id) >= inside &&
            static_cast<unsigned long>(id) - inside < count) {
            return true;
        }
        // After the last line end is the text's size, so at passes it and the loop ends.
        at = end + 1;
    }
    return false;
}

// The number in a /proc/sys/kernel file, or -1 when the file cannot be read; strtol stops at the
// trailing newline.
long OverflowId(const char* file) {
    std::string text;
    int err = 0;
    return ReadWholeFile(file, &text, &err) ? std::strtol(text.c_str(), nullptr, 10) : -1;
}

// Computed once per process on first use; later changes to the namespace's maps are not seen.
const UnmappedIds& Unmapped() {
    static const UnmappedIds ids = [] {
        UnmappedIds u;
        const long uid = OverflowId("/proc/sys/kernel/overflowuid");
        const long gid = OverflowId("/proc/sys/kernel/overflowgid");
        // The overflow id is trusted only when no real user is mapped onto it; otherwise a folder
        // showing it would belong to that user.
        if (uid >= 0 && !IdMapped("/proc/self/uid_map", uid)) u.uid = uid;
        if (gid >= 0 && !IdMapped("/proc/self/gid_map", gid)) u.gid = gid;
        return u;
    }();
    return ids;
}

// Root, the effective user, or the unmapped overflow id under which root's own folders appear
// inside a user namespace.
bool TrustedOwner(uid_t uid) {
    return uid == 0 || uid == geteuid() || static_cast<long>(uid) == Unmapped().uid;
}

bool TrustedGroup(gid_t gid) {
    return gid == 0 || gid == getegid() || static_cast<long>(gid) == Unmapped().gid;
}

// A folder passes when a trusted user owns it and nobody else may change
// its entries (the sticky bit leaves others only their own).
uint32_t CheckFolder(const struct stat& st, const std::string& path) {
    if (!S_ISDIR(st.st_mode)) return Refuse(path, "is not a folder");
    if (!TrustedOwner(st.st_uid)) {
        return Refuse(path, "is owned by user " + std::to_string(st.st_uid) +
                                ", neither the running user nor root");
    }
    // Group write counts only for a group other than root's, the effective group or the overflow
    // group. E.g. mode 0775 with group 0 passes, 0775 with a stranger's group fails, and 1777 (as
    // on /tmp) passes through the sticky bit.
    const bool othersWrite =
        (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !TrustedGroup(st.st_gid));
    if (othersWrite && (st.st_mode & S_ISVTX) == 0) {
        char mode[8];
        // The permission, set-id and sticky bits as four octal digits, e.g. "0777".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return Refuse(
            path, std::string("may be written by other users (mode ") + mode + ", no sticky bit)");
    }
    return kErrSuccess;
}

// Opens name relative to at as an O_PATH descriptor that must be a folder, then stats that
// descriptor, so the stat belongs to exactly the folder opened. Without follow, a link as name is
// not followed. Failures come back as Windows codes.
uint32_t OpenFolder(int at, const char* name, bool follow, UniqueFd* out, struct stat* st) {
    out->reset(openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (!*out) return SysErrorFromErrno(errno);
    return fstat(out->get(), st) == 0 ? kErrSuccess : SysErrorFromErrno(errno);
}

// Splits at slashes and drops the empty names made by repeated, leading or trailing slashes:
// "/a//b/" gives {"a","b"}. "." and ".." are kept for the walk.
std::vector<std::string> PathNames(std::string_view path) {
    std::vector<std::string> comps;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t j = i;
        while (j < path.size() && path[j] != '/') ++j;
        if (j > i) comps.emplace_back(path.substr(i, j - i));
        i = j;
    }
    return comps;
}

// Walks an absolute host path from "/": links are followed when a trusted
// user made them (their folder has passed already), every folder must
// pass. With create the missing folders are made, the last one with
// lastMode. *canonical is the path without links.
uint32_t WalkFromTop(const std::string& path, bool create, mode_t lastMode, std::string* canonical,
                     UniqueFd* fd) {
    const bool checks = PathTrustChecksOn();
    // Names still to walk. A link's target names go in front, so the target is walked before what
    // followed the link.
    std::deque<std::string> todo;
    for (std::string& c : PathNames(path)) todo.push_back(std::move(c));
    std::string at;  // "" stands for "/"
    UniqueFd dir;
    struct stat st {};
    // The walk starts at "/" itself, which must pass the check like every other folder.
    if (const uint32_t rc = OpenFolder(AT_FDCWD, "/", true, &dir, &st); rc != 0) return rc;
    if (checks) {
        if (const uint32_t rc = CheckFolder(st, "/"); rc != 0) return rc;
    }
    int links = 0;
    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        if (name == ".") continue;
        // ".." opens the parent of the descriptor, not of the text. at drops its last name ("/a/b"
        // -> "/a", "/a" -> ""), and "" stays "" because rfind gives npos.
        if (name == "..") {
            UniqueFd up;
            if (const uint32_t rc = OpenFolder(dir.get(), "..", false, &up, &st); rc != 0)
                return rc;
            at = at.substr(0, at.rfind('/'));
            if (checks) {
                if (const uint32_t rc = CheckFolder(st, at); rc != 0) return rc;
            }
            dir = std::move(up);
            continue;
        }
        const std::string here = at + "/" + name;
        // Looks at the name itself without following it, so a link is seen as a link.
        if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return SysErrorFromErrno(errno);
            // Without create, a missing name ends the walk. With it, the last name is made with
            // lastMode and those above with 0755, both narrowed by the umask.
            if (!create) return kErrPathNotFound;
            // Made by us now; a name someone else made meanwhile is met
            // by the next round.
            if (mkdirat(dir.get(), name.c_str(), todo.empty() ? lastMode : 0755) != 0 &&
                errno != EEXIST) {
                return SysErrorFromErrno(errno);
            }
            // Put back so the next round stats, opens and checks the new folder like any existing
            // one.
            todo.push_front(name);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (checks && !TrustedOwner(st.st_uid)) {
                return Refuse(here, "is a symbolic link made by user " + std::to_string(st.st_uid) +
                                        ", neither the running user nor root");
            }
            // Counts the links of the whole walk, not per name, so a loop of links ends here.
            if (++links > kMaxLinks) return Refuse(here, "leads through too many links");
            std::vector<char> target(4096);
            const ssize_t n = readlinkat(dir.get(), name.c_str(), target.data(), target.size());
            // An empty read, or a target that fills the 4096-byte buffer and may be cut short, is
            // refused instead of used.
            if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
                return Refuse(here, "is a link that cannot be read");
            }
            const std::string to(target.data(), static_cast<size_t>(n));
            std::vector<std::string> more = PathNames(to);
            todo.insert(todo.begin(), more.begin(), more.end());
            if (to[0] == '/') {
                at.clear();
                if (const uint32_t rc = OpenFolder(AT_FDCWD, "/", true, &dir, &st); rc != 0) {
                    return rc;
                }
            }
            continue;
        }
        UniqueFd next;
        // Opened with O_NOFOLLOW and checked through its own descriptor, so the folder that passes
        // is the very one the walk continues from.
        struct stat opened {};
        if (const uint32_t rc = OpenFolder(dir.get(), name.c_str(), false, &next, &opened);
            rc != 0) {
            // ENOTDIR: the name is something other than a folder.
            return errno == ENOTDIR ? Refuse(here, "is not a folder") : rc;
        }
        if (checks) {
            if (const uint32_t rc = CheckFolder(opened, here); rc != 0) return rc;
        }
        dir = std::move(next);
        at = here;
    }
    *canonical = at.empty() ? "/" : at;
    *fd = std::move(dir);
    return kErrSuccess;
}

// The entry of the folder that equals name without regard to case: the
// exact spelling when it exists, else the first such entry in byte order.
// Empty when there is none.
std::string FindEntry(int dirFd, const std::string& name, bool anyCase) {
    // The exact spelling costs one lstat, and the folder is listed only when it is missing. E.g.
    // with "Foo" and "foo" present, asking for "FOO" gives "Foo", since 'F' sorts before 'f'.
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
    if (!anyCase) return {};
    // A fresh O_RDONLY descriptor, because an O_PATH one cannot be listed. fdopendir takes it
    // over, so it is closed by hand only when fdopendir fails.
    const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return {};
    }
    std::string best;
    while (dirent* e = readdir(d)) {
        const std::string_view entry = e->d_name;
        if (EqualsNoCase(entry, name) && (best.empty() || entry < best)) best = entry;
    }
    closedir(d);
    return best;
}

}  // namespace

__attribute__((weak)) bool PathTrustChecksOn() {
    return true;
}

std::string LastPathRefusal() {
    return t_refusal;
}

void ClearPathRefusal() {
    t_refusal.clear();
}

uint32_t OpenTrustedRoot(bool create, std::string* canonical, UniqueFd* fd) {
    // Every walk starts here: what it refuses is the one noted.
    ClearPathRefusal();
    std::string root = SystemRoot();
    if (root.empty()) return kErrPathNotFound;
    // A relative root is taken from the current folder, since the walk begins at "/":
    // ZR_SYSROOT=data in /home/u walks /home/u/data.
    if (root[0] != '/') {
        std::vector<char> cwd(4096);
        if (getcwd(cwd.data(), cwd.size()) == nullptr) return SysErrorFromErrno(errno);
        root = std::string(cwd.data()) + "/" + root;
    }
    return WalkFromTop(root, create, 0700, canonical, fd);
}

uint32_t WalkBelow(int dirFd, const std::string& dirPath, const std::vector<std::string>& names,
                   size_t firstAnyCase, std::string* out) {
    const bool checks = PathTrustChecksOn();
    // A fresh O_PATH descriptor of the caller's folder, so the walk can replace dir without
    // touching dirFd.
    UniqueFd dir(openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return SysErrorFromErrno(errno);
    std::string path = dirPath;
    size_t i = 0;
    for (; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        // Names before firstAnyCase must match exactly. E.g. names {"Windows","NEW","x"} from 0,
        // with only "windows" present, give <dirPath>/windows/NEW/x.
        const std::string entry = FindEntry(dir.get(), names[i], i >= firstAnyCase);
        // A name that cannot be found or stat'ed ends the matching; it and every later name are
        // appended as given.
        if (entry.empty()) break;
        struct stat st {};
        if (fstatat(dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
        const std::string here = path + "/" + entry;
        if (S_ISLNK(st.st_mode)) {
            path = here;
            // A link as the last name is returned as it is: neither opened nor checked.
            if (last) {
                *out = std::move(path);
                return kErrSuccess;
            }
            if (checks) return Refuse(here, "is a symbolic link");
            // Without the checks a link leads on as the system leads it.
            UniqueFd next(openat(dir.get(), entry.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            // A link that does not open as a folder has nothing below it; ++i skips its name,
            // which path already holds.
            if (!next) {
                ++i;
                break;
            }
            dir = std::move(next);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // A file: the names below it exist nowhere.
            path = here;
            // path already holds the file's name, so ++i keeps the loop below from appending it
            // again.
            ++i;
            break;
        }
        UniqueFd next;
        struct stat opened {};
        // A folder that cannot be opened ends the matching like a missing one; its name is
        // appended as given.
        if (OpenFolder(dir.get(), entry.c_str(), false, &next, &opened) != 0) break;
        if (checks) {
            if (const uint32_t rc = CheckFolder(opened, here); rc != 0) return rc;
        }
        dir = std::move(next);
        path = here;
    }
    for (; i < names.size(); ++i) path += "/" + names[i];
    *out = std::move(path);
    return kErrSuccess;
}

uint32_t CheckTrustedFolder(const std::string& hostPath) {
    std::string rootPath;
    UniqueFd rootFd;
    uint32_t rc = OpenTrustedRoot(false, &rootPath, &rootFd);
    if (rc != 0) return rc;
    std::string root = SystemRoot();
    std::string found;
    // The root must be a whole-name prefix: with root "/r", "/r" and "/r/a" match, "/rx" does not.
    if (hostPath.compare(0, root.size(), root) == 0 &&
        (hostPath.size() == root.size() || hostPath[root.size()] == '/')) {
        // SIZE_MAX: every name must match exactly, since a host path is already spelled as on
        // disk.
        rc = WalkBelow(rootFd.get(), root, PathNames(hostPath.substr(root.size())), SIZE_MAX,
                       &found);
    } else {
        UniqueFd fd;
        rc = WalkFromTop(hostPath, false, 0, &found, &fd);
        // The walk from "/" only vets the folders on the way; the path is then looked at by the
        // name given.
        found = hostPath;
    }
    if (rc != 0) return rc;
    struct stat st {};
    // The walks pass a missing last name, so lstat decides whether it exists.
    if (lstat(found.c_str(), &st) != 0) return kErrPathNotFound;
    if (S_ISLNK(st.st_mode) && PathTrustChecksOn()) return Refuse(found, "is a symbolic link");
    return S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) ? kErrSuccess
                                                      : Refuse(found, "is not a folder");
}

uint32_t SettleSystemRoot(std::string* canonical, bool* usedDefault, std::string* why) {
    const char* env = std::getenv("ZR_SYSROOT");
    *usedDefault = env == nullptr || *env == 0;
    const std::string root = SystemRoot();
    if (root.empty()) {
        *why = "No system root is known: ZR_SYSROOT is not set and there is no home folder.";
        return kErrPathNotFound;
    }
    UniqueFd fd;
    // Cleared so that a failure which sets no errno is reported as EIO rather than a stale error.
    errno = 0;
    const uint32_t rc = OpenTrustedRoot(true, canonical, &fd);
    if (rc != 0) {
        const std::string refusal = LastPathRefusal();
        *why = refusal.empty()
                   ? "The system root " + root +
                         " cannot be made or opened: " + std::strerror(errno != 0 ? errno : EIO)
                   : "Refused the system root " + root + ": " + refusal +
                         " (another user could change where the installation goes)";
        return rc;
    }
    // Set only when links were resolved (e.g. ZR_SYSROOT /home/u/link/root walking to /data/root).
    // SystemRoot then gives the canonical path in this process, and the programs it starts inherit
    // it.
    if (*canonical != root && setenv("ZR_SYSROOT", canonical->c_str(), 1) != 0) {
        *why = "Cannot name the system root " + *canonical + ": " + std::strerror(errno);
        return SysErrorFromErrno(errno);
    }
    return kErrSuccess;
}

uint32_t MakeTrustedFolder(const std::string& winPath, std::string* host, std::string* why) {
    const auto refused = [&](uint32_t rc) {
        *why = "Refused " + winPath + ": " + LastPathRefusal() +
               " (another user could change what is written there)";
        return rc;
    };
    errno = 0;
    // A noted refusal means a folder or link on the way; without one, errno from the mapping
    // decides the code, and kErrInvalidName stands when there is none.
    if (!MapRootPath(winPath, host)) {
        const int err = errno;
        if (!LastPathRefusal().empty()) return refused(kErrAccessDenied);
        *why = "The folder " + winPath + " cannot be made (C:\\ is " + SystemRoot() +
               "/drive_c): " + std::strerror(err != 0 ? err : EINVAL);
        return err != 0 ? SysErrorFromErrno(err) : kErrInvalidName;
    }
    while (host->size() > 1 && host->back() == '/') host->pop_back();
    // The missing folders, from the first missing one down.
    std::vector<std::string> missing;
    // Climbs towards "/" while lstat reports ENOENT, gathering missing folders; any other result
    // stops the climb. E.g. for .../drive_c/a/b/c with only .../drive_c/a present it gathers c,
    // then b.
    for (std::string at = *host; !at.empty() && at != "/";) {
        struct stat st {};
        if (lstat(at.c_str(), &st) == 0) break;
        if (errno != ENOENT) break;
        missing.push_back(at);
        at = at.substr(0, at.rfind('/'));
    }
    // Made from the top down (b before c), since mkdir needs an existing parent; EEXIST is fine
    // when someone made one meanwhile.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) {
            *why = "The folder " + winPath + " (" + *host + ") cannot be made: " + *it + ": " +
                   std::strerror(errno);
            return SysErrorFromErrno(errno);
        }
    }
    // The folders just made, and all above them, are trusted only after this walk passes them.
    if (const uint32_t rc = CheckTrustedFolder(*host); rc != 0) {
        if (!LastPathRefusal().empty()) return refused(rc);
        *why = "The folder " + winPath + " (" + *host + ") cannot be used";
        return rc;
    }
    return kErrSuccess;
}

}  // namespace zr::platform
