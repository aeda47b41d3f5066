// Confinement of a helper process that runs code the program does not
// control (a device provider library). Before that code is loaded the
// helper, for the rest of its life:
//   - holds no capability (effective, permitted, inheritable, ambient; the
//     bounding set too where the process may lower it, as root may), and
//     gains none: no new privileges, and it cannot start programs;
//   - cannot be attached to or have its memory opened by other processes
//     of its user (not dumpable);
//   - may make only the system calls on the allow list of
//     SystemCallFilter.cpp; any other call is answered "no such call"
//     (ENOSYS), a few with "not permitted" (EPERM), never by ending it;
//   - holds at most the memory it is given;
//   - where the kernel has Landlock, may read only system files, its own
//     library folders and devices, and write only in the folders it is
//     given and to existing device nodes (FileAccessRules.cpp).
// A layer the kernel lacks is left out (ProbeConfinement says which, for
// the program to say so once); a layer the kernel has and refuses is a
// failure.
#pragma once

#include <string>
#include <vector>

namespace zr::platform {

// Makes this process not dumpable: no process of its user can attach to
// it or open its memory, and it leaves no core file. Reset by exec, so a
// program calls it first thing, also in the helpers it runs as itself.
bool MakeProcessUndumpable();

// What the kernel offers of the confinement layers.
struct ConfinementSupport {
    bool systemCallFilter = false;
    int landlockAbi = 0;  // 0: no Landlock
};
ConfinementSupport ProbeConfinement();

// One line for each layer the kernel lacks (for the program's start-up
// messages); empty when all are there.
std::vector<std::string> MissingConfinementLayers(const ConfinementSupport& support);

// What a confined helper reaches beyond the system's own files, and its
// memory.
struct HelperConfinement {
    std::vector<std::string> readable;  // read, libraries loaded from
    std::vector<std::string> writable;  // read, write, files made and removed
    // The most memory it may hold (RLIMIT_DATA: heap and private mappings);
    // 0 for no limit. Not applied in sanitizer builds, whose run-time maps
    // terabytes of shadow memory that the limit would count.
    uint64_t memoryLimitBytes = 0;
};

// False, with the reason in *why, when the process could not be confined.
bool ConfineHelperProcess(const HelperConfinement& confinement, std::string* why);

}  // namespace zr::platform
