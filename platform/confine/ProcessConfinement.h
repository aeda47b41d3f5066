// Confinement of a helper process that runs code the program does not
// control (a device provider library): for the rest of the process's life it
// gains no privileges (no set-user-ID program lifts it) and a system-call
// filter refuses what such a helper never needs and an attacker would:
// starting programs or processes, network sockets (local ones stay, for
// smart-card daemons), signals to other processes, reading or writing other
// processes' memory, kernel modules, mounts and namespaces.
//
// Builds with sanitizers keep what their leak check needs at exit (tracing
// the process's own threads from a helper process of its own).
#pragma once

#include <string>

namespace zr::platform {

// False, with the reason in *why, when the process could not be confined.
bool ConfineHelperProcess(std::string* why);

}  // namespace zr::platform
