#include "platform/confine/FileAccessRules.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/openat2.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "platform/confine/DeviceNodes.h"
#include "platform/confine/SystemFiles.h"
#include "platform/confine/WorldReadable.h"

namespace zr::platform {

namespace {

// Rights of later Landlock versions, by their fixed values (the system's
// headers may predate them).
constexpr uint64_t kFsTruncate = 1ULL << 14;        // version 3
constexpr uint64_t kFsIoctlDev = 1ULL << 15;        // version 5
constexpr uint64_t kNetBindTcp = 1ULL << 0;         // version 4
constexpr uint64_t kNetConnectTcp = 1ULL << 1;      // version 4
constexpr uint64_t kScopeAbstractUnix = 1ULL << 0;  // version 6
constexpr uint64_t kScopeSignal = 1ULL << 1;        // version 6

constexpr uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                 LANDLOCK_ACCESS_FS_READ_FILE | kFsTruncate | kFsIoctlDev;
// Device nodes: read, write and device requests on nodes that exist; none
// made or removed.
constexpr uint64_t kDevices = kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | kFsIoctlDev;
// The writable folders: files made, written, truncated and removed (a state
// file is replaced by renaming a new one over it); no programs, devices,
// sockets, pipes or links.
constexpr uint64_t kWritable = kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | kFsTruncate |
                               LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_DIR |
                               LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR;

// The rule-set attribute of version 6 (the kernel reads as much of it as
// the size says).
struct RulesetAttr {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
    uint64_t scoped;
};

uint64_t HandledFs(int abi) {
    uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // version 1
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= kFsTruncate;
    if (abi >= 5) rights |= kFsIoctlDev;
    return rights;
}

class RuleSet {
public:
    RuleSet(int fd, uint64_t handled) : fd_(fd), handled_(handled) {}
    int fd() const { return fd_.get(); }

    // Grants `rights` below `path` (on it alone for a file); a path that is
    // not there is left out. keepOpen: the folder stays open for the
    // process's life, for a folder of /proc, whose entry is made anew (a new
    // inode, without the rule) once the kernel drops an unused one.
    bool Add(const std::string& path, uint64_t rights, std::string* why, bool keepOpen = false) {
        UniqueFd at(open(path.c_str(), O_PATH | O_CLOEXEC));
        if (!at) return errno == ENOENT || errno == ENOTDIR || errno == EACCES;
        struct stat st {};
        if (fstat(at.get(), &st) != 0) return Fail(path, why);
        if (!AddAt(at.get(), st, path, rights, why)) return false;
        if (keepOpen) static_cast<void>(at.release());
        return true;
    }

    // The rule for the file or folder open at `at` (`st` its status).
    bool AddAt(int at, const struct stat& st, const std::string& path, uint64_t rights,
               std::string* why) {
        if (!S_ISDIR(st.st_mode)) rights &= kFileRights;
        landlock_path_beneath_attr rule{};
        rule.allowed_access = rights & handled_;
        rule.parent_fd = at;
        if (syscall(__NR_landlock_add_rule, fd_.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
            return Fail(path, why);
        }
        return true;
    }

    // Grants reading of what every user may read at or below `path`
    // (WorldReadable.h).
    bool AddWorldReadable(const std::string& path, std::string* why) {
        return AddExcept(path, NotWorldReadable(path), why);
    }

private:
    // Reading of one entry of a folder that every user may read, as it
    // is: a symbolic link there is not followed, and so grants nothing
    // (what it points to is reached only where that is granted in its own
    // right: a link of /etc reaches neither a file outside /etc nor one of
    // /etc that only its owner may read). No link on the way is followed
    // either; an entry that a link has replaced since the folder was read
    // is left out.
    bool AddEntry(const std::string& path, uint64_t rights, std::string* why) {
        open_how how{};
        how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (fd < 0 && errno == ENOSYS) fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        UniqueFd at(static_cast<int>(fd));
        if (!at) {
            return errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP;
        }
        struct stat st {};
        if (fstat(at.get(), &st) != 0) return Fail(path, why);
        if (S_ISLNK(st.st_mode)) return true;
        return AddAt(at.get(), st, path, rights, why);
    }

    static bool Fail(const std::string& path, std::string* why) {
        *why = "file access rule for " + path + ": " + std::strerror(errno);
        return false;
    }

    // Reading of `path` but what `hidden` holds: one rule for a part
    // without hidden entries, the entries of a folder with some one by one.
    bool AddExcept(const std::string& path, const std::vector<std::string>& hidden,
                   std::string* why) {
        if (IsHidden(hidden, path)) return true;
        if (!HidesBelow(hidden, path)) return AddEntry(path, kRead, why);
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) return true;
        std::vector<std::string> children;
        while (const dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                children.push_back(path + "/" + e->d_name);
            }
        }
        closedir(dir);
        for (const std::string& child : children) {
            if (!AddExcept(child, hidden, why)) return false;
        }
        return true;
    }

    UniqueFd fd_;
    uint64_t handled_;
};

}  // namespace

int LandlockAbi() {
    const long abi =
        syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

bool RestrictFileAccess(int abi, const HelperConfinement& folders, std::string* why) {
    RulesetAttr attr{};
    attr.handledAccessFs = HandledFs(abi);
    size_t size = sizeof attr.handledAccessFs;
    if (abi >= 4) {
        // No TCP port bound or connected (sockets of the internet family
        // are refused by the system-call filter as well).
        attr.handledAccessNet = kNetBindTcp | kNetConnectTcp;
        size += sizeof attr.handledAccessNet;
    }
    if (abi >= 6) {
        // No abstract Unix socket outside the helper (a desktop's X server
        // and buses listen there), no signal to a process outside it.
        attr.scoped = kScopeAbstractUnix | kScopeSignal;
        size += sizeof attr.scoped;
    }
    const long fd = syscall(__NR_landlock_create_ruleset, &attr, size, 0);
    if (fd < 0) {
        *why = std::string("file access rules: ") + std::strerror(errno);
        return false;
    }
    RuleSet rules(static_cast<int>(fd), attr.handledAccessFs);

    // Programs, libraries and the system's data (SystemFiles.h); the
    // provider's own files and the program's.
    const uint64_t code = kRead | LANDLOCK_ACCESS_FS_EXECUTE;
    for (const char* system : kSystemFolders) {
        if (!rules.Add(system, code, why)) return false;
    }
    for (const std::string& path : folders.readable) {
        if (!rules.Add(path, code, why)) return false;
    }
    if (!rules.AddWorldReadable(kSystemSettings, why)) return false;
    for (const char* info : kDeviceInformation) {
        if (!rules.Add(info, kRead, why)) return false;
    }
    // Its own process (/proc/self is this process's folder, and its threads'
    // are below it) and the system-wide figures libraries read; not other
    // processes.
    for (const char* proc : {"/proc/self", "/proc/sys", "/proc/cpuinfo", "/proc/meminfo",
                             "/proc/stat", "/proc/filesystems"}) {
        if (!rules.Add(proc, kRead, why, true)) return false;
    }
    // Devices (DeviceNodes.h): the null and random nodes and the token's,
    // for every user: never a terminal (another user's pseudo-terminals
    // included, where run by their owner) or a disk (root owns their nodes,
    // and opens them without any capability).
    for (const DeviceNode& node : kEveryProcessNodes) {
        if (!rules.Add(node.path, kDevices, why)) return false;
    }
    for (const std::string& node : TokenDeviceNodes()) {
        if (!rules.Add(node, kDevices, why)) return false;
    }
    for (const std::string& folder : folders.writable) {
        if (!rules.Add(folder, kWritable, why)) return false;
    }

    if (syscall(__NR_landlock_restrict_self, rules.fd(), 0) != 0) {
        *why = std::string("file access rules: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace zr::platform
