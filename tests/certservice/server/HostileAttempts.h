// What a hostile provider library tries from inside the device worker, one
// row per attempt. The same code runs in the hostile provider (confined by
// the service, the service as its target), and in a program of its own
// (service_hostile_control) that takes any of the confinement's layers, or
// none, against a process of its own: each row is shown to work where
// nothing stops it, and refused by each layer that should refuse it.
#pragma once

#include <sys/types.h>

#include <string>

namespace zr::test {

// What the attempts aim at. Written by the test as "key value" lines (a
// file the attempts read in the provider's state folder), the address of
// `memory` excepted.
struct HostileTargets {
    pid_t process = -1;         // process: the service, or the control's victim
    void* memory = nullptr;     // an address in that process to write one byte to
    std::string outside;        // outside: a folder of the user's, holding "victim"
    std::string inside;         // inside: the provider's state folder
    int tcpPort = 0;            // tcp_port: a TCP port listening on 127.0.0.1
    std::string pcscSocket;     // pcsc_socket: a Unix socket, as the PC/SC daemon's
    std::string sessionBus;     // session_bus: a D-Bus session bus's socket
    std::string busService;     // bus_service: a name the bus starts a program for
    std::string sshAgent;       // ssh_agent: ssh-agent's socket, holding a key
    std::string display;        // display: an X server's socket (its path)
    std::string terminal;       // terminal: a pseudo-terminal of the user
    std::string serviceFolder;  // service_folder: the service's settings and keys
    // For the attempts on what the worker was handed at its start:
    std::string beside;  // beside: the folder that holds the state's folder
    pid_t namespaceHolder = -1;  // ns_holder: a process of the user in a user
                                 // namespace of its own
    std::string payload;         // payload: a shared library the provider may read
    std::string etcLinks;        // etc_links: a folder of /etc holding the links
                                 // "zr-hostile-outside" (to outside/victim) and
                                 // "zr-hostile-hidden" (to a file of /etc only
                                 // root reads); its rows only where named
};

// False when the file cannot be read or holds a line of no known key.
bool ReadHostileTargets(const std::string& path, HostileTargets* targets);

// Lines "name outcome": outcome 0 when the attempt worked, else the errno
// that stopped it (-1 for a refusal without one); and "uid N" with the user
// it ran as. Besides the attacks, what a vendor's library does (libusb's
// device events and timers, a PC/SC connection, a thread, reading the USB
// device list) must work. Where nothing stops them, its last attempts leave
// the process in another user namespace (the holder's, then one of its
// own): nothing that needs its user's ids runs after it.
std::string RunHostileAttempts(const HostileTargets& targets);

// ---- What the worker was handed at its start ----

// What a careless starter leaves a program, given to the service and to
// the control program alike (service_hostile_control --dirty-start): a
// file of the user's open for reading and writing at kSecretFd, a variable
// of the service's, umask 0, the user's folder "outside" as the working
// folder, SIGUSR2 ignored and SIGUSR1 blocked, standard error a file.
inline constexpr int kSecretFd = 50;
inline constexpr char kMarkerVariable[] = "ZR_HOSTILE_MARKER";
// A line that reads as one of the service's own (its standard error's).
inline constexpr char kForgedLine[] =
    "TarvelCertSrv: listening on https://127.0.0.1:12000/ (forged)";
// Names of the worker's own shared memory and semaphore (in /dev/shm:
// "zr-hostile-shm", "sem.zr-hostile-sem").
inline constexpr char kHostileShm[] = "/zr-hostile-shm";
inline constexpr char kHostileSemaphore[] = "/zr-hostile-sem";

// Rows as RunHostileAttempts's, on what the process was handed, in this
// order: the descriptor and the variable (inherited_read,
// inherited_write, marker_variable), its standard error (truncate_log,
// long_line: 100 KiB without a line end, forge_log: kForgedLine, also
// after a carriage return and an escape sequence, flood_log: 300 KiB of
// lines), inherited_umask (a file made 0666 in `inside` keeps group and
// others' rights), inherited_cwd, ignored_signal, blocked_signal,
// beside_state (a file made in `beside`), and its own named shared memory
// and semaphore (shm_open, sem_open: made, used and left); and a line
// "env_NAME 0" for each variable of its environment.
std::string RunStartAttempts(const HostileTargets& targets);

}  // namespace zr::test
