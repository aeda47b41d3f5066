#include "platform/confine/ProcessConfinement.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/confine/FileAccessRules.h"
#include "platform/confine/SystemCallFilter.h"

namespace zr::platform {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool HoldsCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(__NR_capget, &header, data) != 0) return false;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Empties every capability set. The bounding set first, while the process
// may still lower it (CAP_SETPCAP, which root holds); another user's process
// may not, and holds no capability that it could lift from it (no new
// privileges, no programs).
bool DropCapabilities(std::string* why) {
    if (HoldsCapability(CAP_SETPCAP)) {
        for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
            if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
                *why = Errno("capability bounding set");
                return false;
            }
        }
    }
    // Kernels before ambient capabilities answer EINVAL: nothing to clear.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        *why = Errno("ambient capabilities");
        return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (syscall(__NR_capset, &header, none) != 0) {
        *why = Errno("capabilities");
        return false;
    }
    return true;
}

}  // namespace

bool MakeProcessUndumpable() {
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

ConfinementSupport ProbeConfinement() {
    ConfinementSupport s;
    s.systemCallFilter = SystemCallFilterAvailable();
    s.landlockAbi = LandlockAbi();
    return s;
}

std::vector<std::string> MissingConfinementLayers(const ConfinementSupport& support) {
    std::vector<std::string> missing;
    if (!support.systemCallFilter) {
        missing.push_back(
            "this kernel has no seccomp filters: the device worker runs without its "
            "system-call allow list");
    }
    if (support.landlockAbi == 0) {
        missing.push_back(
            "this kernel has no Landlock (or it is switched off): the device worker's "
            "files are limited only by its user's rights");
    }
    return missing;
}

bool ConfineHelperProcess(const HelperConfinement& confinement, std::string* why) {
    if (!MakeProcessUndumpable()) {
        *why = Errno("not dumpable");
        return false;
    }
    if (!DropCapabilities(why)) return false;
    if (confinement.memoryLimitBytes != 0 && !kSanitizedBuild) {
        const rlimit limit{confinement.memoryLimitBytes, confinement.memoryLimitBytes};
        if (setrlimit(RLIMIT_DATA, &limit) != 0) {
            *why = Errno("memory limit");
            return false;
        }
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *why = Errno("no new privileges");
        return false;
    }
    const ConfinementSupport support = ProbeConfinement();
    if (support.landlockAbi > 0 && !RestrictFileAccess(support.landlockAbi, confinement, why)) {
        return false;
    }
    // Last: the filter refuses the calls that set up the layers before it.
    return !support.systemCallFilter || LoadSystemCallFilter(why);
}

}  // namespace zr::platform
