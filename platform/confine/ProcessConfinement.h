// Confinement of a helper process that runs code the program does not
// control (a device provider library), in three layers, each of which holds
// alone, so that a fault in one is not hidden by another:
//   - its private view (PrivateView.h): namespaces of its own, whose files
//     are only those a device needs, read-only but for its state folder;
//     no other process, network, socket or terminal of the machine exists
//     there;
//   - file rules (Landlock, FileAccessRules.cpp), where the kernel has
//     them: it reads only system files, its own files and devices, and
//     writes only in the folders it is given and to its device nodes;
//   - the system-call allow list (seccomp, SystemCallFilter.cpp): any call
//     not on it is answered "no such call" (ENOSYS), a few with "not
//     permitted" (EPERM), never by ending it; no mode, owner, extended
//     attribute or time of any file changes, and no Unix socket is made
//     but where it may reach the PC/SC daemon.
// Besides, for the rest of its life, it holds no capability (effective,
// permitted, inheritable, ambient; the bounding set too where the process
// may lower it, as root may) and gains none: no new privileges, and it
// cannot start programs; it cannot be attached to or have its memory
// opened by other processes of its user (not dumpable); and it holds at
// most the memory it is given.
// A layer the kernel lacks is left out (ProbeConfinement says which, and
// MissingConfinementLayers what that leaves open, for the program to say
// so once); a layer the kernel has and refuses is a failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::platform {

// Makes this process not dumpable: no process of its user can attach to
// it or open its memory, and it leaves no core file. Reset by exec, so a
// program calls it first thing, also in the helpers it runs as itself.
bool MakeProcessUndumpable();

// The layers, as bits: a helper takes them all (tests take one at a time).
enum ConfinementLayer : unsigned {
    kPrivateViewLayer = 1,
    kFileRulesLayer = 2,
    kCallFilterLayer = 4,
    kEveryLayer = 7,
};

// What the kernel offers of the layers.
struct ConfinementSupport {
    bool privateView = false;
    std::string privateViewRefused;  // the step the kernel refused, without it
    bool systemCallFilter = false;
    int landlockAbi = 0;  // 0: no Landlock
};
ConfinementSupport ProbeConfinement();

// What a confined helper reaches beyond the system's own files, and its
// memory.
struct HelperConfinement {
    // Files and folders it reads and loads libraries from (read-only).
    std::vector<std::string> readable;
    // Folders it reads and writes, files made and removed.
    std::vector<std::string> writable;
    // The one Unix socket it may connect to (the PC/SC daemon's), or empty:
    // then it makes no Unix socket at all.
    std::string unixSocket;
    // The most memory it may hold (RLIMIT_DATA: heap and private mappings);
    // 0 for no limit. Not applied in sanitizer builds, whose run-time maps
    // terabytes of shadow memory that the limit would count.
    uint64_t memoryLimitBytes = 0;
    unsigned layers = kEveryLayer;
};

// Makes the helper's writable folders where they are missing, and what the
// helper makes from now on its user's alone (umask 077). EnterPrivateView
// and ConfineHelperProcess begin with it.
bool PrepareHelperFolders(const HelperConfinement& confinement, std::string* why);

// One line for each layer the kernel lacks, saying what that leaves open
// (for the program's start-up messages); empty when all are there.
std::vector<std::string> MissingConfinementLayers(const ConfinementSupport& support,
                                                  bool unixSocket);

// Confines this process with the file rules and the system-call filter of
// `confinement` (its private view is made before, by EnterPrivateView).
// False, with the reason in *why, when the process could not be confined.
bool ConfineHelperProcess(const HelperConfinement& confinement, std::string* why);

}  // namespace zr::platform
