/*
 * Confines a helper process in a fixed order: ConfineHelperProcess makes its writable folders,
 * makes it undumpable, empties its capabilities, caps its data memory and sets no-new-privileges,
 * then applies the Landlock file rules and finally the seccomp filter, each layer only when its
 * bit is set in `layers` and the kernel offers it. ProbeConfinement gathers what the kernel
 * offers, and MissingConfinementLayers turns that into start-up messages. A failing step stops the
 * sequence with its reason in *why, and earlier steps stay in force.
 */
#include "platform/confine/ProcessConfinement.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/SanitizedBuild.h"
#include "platform/confine/FileAccessRules.h"
#include "platform/confine/PrivateView.h"
#include "platform/confine/SystemCallFilter.h"

namespace zr::platform {

namespace {

// Reads errno as it stands at the call, so call it right after the failing call.
std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Uses the version-3 header, which takes two data words: capability n is bit n%32 of word n/32, so
// CAP_SETPCAP (8) is bit 8 of word 0. A failed capget counts as not holding it.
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
        // Walks upward until PR_CAPBSET_READ fails past the kernel's last capability, so every
        // capability the running kernel knows is dropped, not only those the headers name.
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
    // Zeroed data clears the effective, permitted and inheritable sets at once; with permitted
    // empty, nothing can be raised again.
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
    // privateViewRefused is filled only when the view is refused.
    s.privateView = PrivateViewAvailable(&s.privateViewRefused);
    s.systemCallFilter = SystemCallFilterAvailable();
    s.landlockAbi = LandlockAbi();
    return s;
}

std::vector<std::string> MissingConfinementLayers(const ConfinementSupport& support,
                                                  bool unixSocket) {
    std::vector<std::string> missing;
    // Unix sockets by path: the filter makes none where no PC/SC daemon is
    // to be reached; abstract ones: Landlock's scope (version 6) stops them
    // as well.
    const bool pathSockets = unixSocket || !support.systemCallFilter;
    // Example: no filter, no socket wanted and Landlock ABI 5 give pathSockets true and
    // abstractSockets true, so the message adds "and every abstract one". With a filter and no
    // socket, both are false and no socket text is added.
    const bool abstractSockets = pathSockets && support.landlockAbi < 6;
    if (!support.privateView) {
        std::string line =
            "the kernel gives the device worker no namespaces of its own (" +
            support.privateViewRefused +
            "; unprivileged user namespaces are switched off or restricted, as by "
            "kernel.unprivileged_userns_clone=0 or Ubuntu's AppArmor): "
            "it sees the machine's files, processes and network as its user does, within its "
            "other layers";
        if (pathSockets) {
            line +=
                std::string("; it can connect to every Unix socket its user may reach by path") +
                (abstractSockets ? " and every abstract one" : "") +
                " (the user's session bus, ssh-agent, X server)";
        }
        missing.push_back(line);
    }
    if (support.landlockAbi == 0) {
        missing.push_back(
            std::string("this kernel has no Landlock (or it is switched off): the device worker's "
                        "files are limited only by ") +
            (support.privateView ? "its private view"
                                 : "its user's rights: it reads and writes whatever its user may"));
    }
    if (!support.systemCallFilter) {
        std::string line =
            "this kernel has no seccomp filters: the device worker runs without its system-call "
            "allow list: it may start programs, make any socket its other layers leave it, and "
            "change the mode, owner and times of files it may write";
        // Signals are also held in by the PID namespace or by Landlock's scope from version 6, so
        // this is added only when both are lacking.
        if (!support.privateView && support.landlockAbi < 6) {
            line += ", and send signals to its user's other processes";
        }
        missing.push_back(line);
    }
    return missing;
}

bool PrepareHelperFolders(const HelperConfinement& confinement, std::string* why) {
    // Set before the folders are made, so new folders get mode 0700. Folders that already exist
    // are left as they are, and create_directories reports no error for them.
    umask(077);
    for (const std::string& folder : confinement.writable) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            *why = "cannot make " + folder + ": " + ec.message();
            return false;
        }
    }
    return true;
}

bool ConfineHelperProcess(const HelperConfinement& confinement, std::string* why) {
    if (!PrepareHelperFolders(confinement, why)) return false;
    if (!MakeProcessUndumpable()) {
        *why = Errno("not dumpable");
        return false;
    }
    if (!DropCapabilities(why)) return false;
    if (confinement.memoryLimitBytes != 0 && !kSanitizedBuild) {
        // Soft and hard limits are equal, and capabilities are already dropped, so the helper
        // cannot raise the limit again.
        const rlimit limit{confinement.memoryLimitBytes, confinement.memoryLimitBytes};
        if (setrlimit(RLIMIT_DATA, &limit) != 0) {
            *why = Errno("memory limit");
            return false;
        }
    }
    // Loading a seccomp filter or Landlock rules without privileges requires no-new-privileges to
    // be set first.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *why = Errno("no new privileges");
        return false;
    }
    // Only the filter and Landlock fields are read here; the view was made before this process was
    // confined.
    const ConfinementSupport support{false, {}, SystemCallFilterAvailable(), LandlockAbi()};
    // With Landlock ABI 0 this layer is skipped without error.
    if ((confinement.layers & kFileRulesLayer) != 0 && support.landlockAbi > 0 &&
        !RestrictFileAccess(support.landlockAbi, confinement, why)) {
        return false;
    }
    // Last: the filter refuses the calls that set up the layers before it.
    return (confinement.layers & kCallFilterLayer) == 0 || !support.systemCallFilter ||
           LoadSystemCallFilter(!confinement.unixSocket.empty(), why);
}

}  // namespace zr::platform
