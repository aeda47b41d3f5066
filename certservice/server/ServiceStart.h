// The installed service's start and stop by its installation step.
// The last step of the installation (TarvelCertSrvCfg /start) starts the
// installed service and waits, a bounded time, until the service answers
// GetVersion over TLS with a certificate that the CA in the machine's ROOT
// store (the one the installation put there) vouches for, for 127.0.0.1,
// and has said in its log that it listens (so that the answer is not an
// earlier service's, one that could not be ended). A service that ends
// first (port 12000 taken, credentials it cannot use), or that does not
// answer in time (it is then ended), fails the step, and with it the
// installation, which is undone; the reason given is the service's own,
// from its log (ServiceLog.h).
#pragma once

#include <string>

namespace zr {

inline constexpr int kServiceAnswerSeconds = 60;
// A service asked to end and still running after this long is killed.
inline constexpr int kServiceStopMs = 5000;

// The service is the program beside this one whose name lacks "Cfg"
// (TarvelCertSrv.exe beside TarvelCertSrvCfg.exe); folder is the service's
// (ServiceFolder.h). True once it has answered; false with *error saying
// why: what the service logged since it started, then the reason in one
// last line.
bool StartServiceAndCheck(const std::string& folder, int seconds, std::string* error);

// The first step of the service's removal (TarvelCertSrvCfg /uninstall):
// the service must not outlive its files. Every process that still runs
// the service program beside this one (the installer's KillProcess, whose
// failure a run forgives, may have left one) is asked to end and killed
// after kServiceStopMs. True when none runs any more; false with *error
// naming each one that could not be ended, and why.
bool StopService(std::string* error);

}  // namespace zr
