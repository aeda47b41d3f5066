// The last step of the service's installation (TarvelCertSrvCfg /start):
// it starts the installed service and waits, a bounded time, until the
// service answers GetVersion over TLS with a certificate that the CA in the
// machine's ROOT store (the one the installation put there) vouches for,
// for 127.0.0.1. A service that ends first (port 12000 taken, credentials
// it cannot use), or that does not answer in time (it is then ended),
// fails the step, and with it the installation, which is undone; the
// reason given is the service's own, from its log (ServiceLog.h).
#pragma once

#include <string>

namespace zr {

inline constexpr int kServiceAnswerSeconds = 60;

// The service is the program beside this one whose name lacks "Cfg"
// (TarvelCertSrv.exe beside TarvelCertSrvCfg.exe); folder is the service's
// (ServiceFolder.h). True once it has answered; false with *error saying
// why: what the service logged since it started, then the reason in one
// last line.
bool StartServiceAndCheck(const std::string& folder, int seconds, std::string* error);

}  // namespace zr
