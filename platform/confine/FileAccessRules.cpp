#include "platform/confine/FileAccessRules.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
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

namespace zr::platform {

namespace {

// Rights of later Landlock versions, by their fixed values (the system's
// headers may predate them).
constexpr uint64_t kFsTruncate = 1ULL << 14;   // version 3
constexpr uint64_t kFsIoctlDev = 1ULL << 15;   // version 5
constexpr uint64_t kNetBindTcp = 1ULL << 0;    // version 4
constexpr uint64_t kNetConnectTcp = 1ULL << 1; // version 4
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
        if (!S_ISDIR(st.st_mode)) rights &= kFileRights;
        landlock_path_beneath_attr rule{};
        rule.allowed_access = rights & handled_;
        rule.parent_fd = at.get();
        if (syscall(__NR_landlock_add_rule, fd_.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
            return Fail(path, why);
        }
        if (keepOpen) static_cast<void>(at.release());
        return true;
    }

    // Grants reading of what every user may read below `path`: a secret of
    // the system that only its owner reads (/etc/shadow, private keys) stays
    // out even for a helper run by root, which without capabilities still
    // reads root's own files.
    bool AddWorldReadable(const std::string& path, std::string* why) {
        bool whole = false;
        if (!CollectWorldReadable(path, 0, &whole, why)) return false;
        return !whole || Add(path, kRead, why);
    }

private:
    static bool Fail(const std::string& path, std::string* why) {
        *why = "file access rule for " + path + ": " + std::strerror(errno);
        return false;
    }

    // *whole: everything below `path` may be read by all (the caller grants
    // it with one rule); otherwise the parts that may are granted here.
    bool CollectWorldReadable(const std::string& path, int depth, bool* whole, std::string* why) {
        *whole = false;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) return true;
        // A link reaches only what is granted where it points.
        if (S_ISLNK(st.st_mode)) {
            *whole = true;
            return true;
        }
        if ((st.st_mode & S_IROTH) == 0) return true;
        if (!S_ISDIR(st.st_mode)) {
            *whole = true;
            return true;
        }
        if ((st.st_mode & S_IXOTH) == 0 || depth > 16) return true;
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) return true;
        std::vector<std::string> wholeChildren;
        bool all = true;
        bool ok = true;
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            bool childWhole = false;
            if (!CollectWorldReadable(child, depth + 1, &childWhole, why)) {
                ok = false;
                break;
            }
            if (childWhole) {
                wholeChildren.push_back(child);
            } else {
                all = false;
            }
        }
        closedir(dir);
        if (!ok) return false;
        if (all) {
            *whole = true;
            return true;
        }
        for (const std::string& child : wholeChildren) {
            if (!Add(child, kRead, why)) return false;
        }
        return true;
    }

    UniqueFd fd_;
    uint64_t handled_;
};

}  // namespace

int LandlockAbi() {
    const long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0,
                             LANDLOCK_CREATE_RULESET_VERSION);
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

    // Programs, libraries and the system's data; the provider's own folders.
    const uint64_t code = kRead | LANDLOCK_ACCESS_FS_EXECUTE;
    for (const char* system : {"/usr", "/lib", "/lib64", "/lib32", "/libx32", "/bin", "/sbin",
                               "/opt"}) {
        if (!rules.Add(system, code, why)) return false;
    }
    for (const std::string& folder : folders.readable) {
        if (!rules.Add(folder, code, why)) return false;
    }
    // Settings of the system (the loader's cache, OpenSSL's, time zones,
    // PC/SC and udev rules): what every user may read.
    if (!rules.AddWorldReadable("/etc", why)) return false;
    // Device lists (libusb, hidapi, libudev): /sys and udev's database.
    for (const char* info : {"/sys", "/run/udev"}) {
        if (!rules.Add(info, kRead, why)) return false;
    }
    // Its own process (/proc/self is this process's folder, and its threads'
    // are below it) and the system-wide figures libraries read; not other
    // processes.
    for (const char* proc : {"/proc/self", "/proc/sys", "/proc/cpuinfo", "/proc/meminfo",
                             "/proc/stat", "/proc/filesystems"}) {
        if (!rules.Add(proc, kRead, why, true)) return false;
    }
    // Devices. Run by root, which owns the disks' block nodes and may open
    // them without any capability: only the USB and hidraw nodes and the
    // harmless ones, as they are now. Run by another user: all of /dev, so
    // a key plugged in later is reached too; its own rights decide.
    if (geteuid() == 0) {
        for (const char* node : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random",
                                 "/dev/urandom", "/dev/bus/usb", "/dev/usb"}) {
            if (!rules.Add(node, kDevices, why)) return false;
        }
        if (DIR* dev = opendir("/dev")) {
            bool ok = true;
            while (const dirent* e = readdir(dev)) {
                if (std::strncmp(e->d_name, "hidraw", 6) == 0) {
                    ok = ok && rules.Add(std::string("/dev/") + e->d_name, kDevices, why);
                }
            }
            closedir(dev);
            if (!ok) return false;
        }
    } else if (!rules.Add("/dev", kDevices, why)) {
        return false;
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
