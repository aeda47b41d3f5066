// What a hostile provider library tries from inside the device worker, one
// row per attempt. The same code runs in the hostile provider (confined, the
// service as its target) and in an unconfined control program (a process of
// its own as the target), so each row is shown to work where nothing stops
// it.
#pragma once

#include <sys/types.h>

#include <string>

namespace zr::test {

struct HostileTargets {
    pid_t process = -1;       // the process attacked (the service, or the control's own)
    void* memory = nullptr;   // an address in that process to write one byte to
    std::string outside;      // a folder to write a file in (not the provider's)
    std::string inside;       // the provider's state folder
    int tcpPort = 0;          // a TCP port listening on 127.0.0.1
    std::string unixSocket;   // a Unix socket listening there (as the PC/SC daemon's)
};

// Lines "name outcome": outcome 0 when the attempt worked, else the errno
// that stopped it; and "uid N" with the user it ran as. Besides the attacks,
// what a vendor's library does (libusb's device events and timers, a PC/SC
// connection, a thread, reading the USB device list) must work.
std::string RunHostileAttempts(const HostileTargets& targets);

}  // namespace zr::test
