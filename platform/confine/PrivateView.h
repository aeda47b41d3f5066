// The outer layer of a confined helper (ProcessConfinement.h): a world of
// its own, made as bubblewrap makes Flatpak's. The helper runs in new user,
// mount, PID, network, IPC, UTS and cgroup namespaces, on a root that is an
// empty, read-only tmpfs holding only:
//   - the system's programs and libraries (SystemFiles.h), read-only;
//   - /etc as every user reads it (WorldReadable.h), read-only;
//   - the helper's readable files and folders, read-only, and its writable
//     folders, read-write, each at its own path;
//   - /dev with the null and random nodes and the token's (DeviceNodes.h),
//     and an empty /dev/shm of its own;
//   - the device information of /sys and udev, read-only;
//   - a /proc of its own PID namespace (the helper and what it starts);
//   - the one Unix socket it may reach, where it has one.
// No home, no /tmp, no /run/user, no terminal, no other socket: what is not
// named does not exist there. Its network has nothing but a loopback that
// is down, so no socket of the machine's (abstract Unix ones included) is
// reached; nor is any process outside it, which it cannot even name. Its
// user namespace maps its own user id alone (so files keep their owners),
// and may not have another made inside it.
//
// The helper is the first process of its PID namespace: when it ends, the
// kernel ends every process in it. The process that made it stays outside,
// waits for it and ends with it; and it ends with that process.
#pragma once

#include <string>
#include <vector>

#include "platform/confine/ProcessConfinement.h"

namespace zr::platform {

// The view's own /dev/shm (named shared memory and semaphores), empty at
// its start, seen by no other process: a helper in its view may write
// there (HelperConfinement::writable); outside it, /dev/shm is the
// machine's, holding every one of its user's.
inline constexpr char kPrivateSharedMemory[] = "/dev/shm";

// Whether this kernel lets the process make the view (unprivileged user
// namespaces may be switched off: Debian's kernel.unprivileged_userns_clone,
// Ubuntu's AppArmor restriction); false with the step it refused in *why.
bool PrivateViewAvailable(std::string* why);

enum class PrivateViewResult {
    Entered,      // in the new process, in the view
    Unavailable,  // the kernel refuses the namespaces: nothing was done
    Failed,       // the view could not be made (*why says why)
};

// Makes the view for `confinement` and goes on in it as a new process (as
// fork does), which returns Entered. The calling process never returns
// then: it closes its descriptors but the standard ones, waits for the new
// one and ends with its exit code (128 + the signal that ended it). The new
// process keeps the program as it was loaded (it does not start anew
// inside the view: a program started inside its own user namespace could
// be attached to by every process of its user, as the namespace's owner,
// not dumpable or not). Needs a process of one thread.
PrivateViewResult EnterPrivateView(const HelperConfinement& confinement, std::string* why);

}  // namespace zr::platform
