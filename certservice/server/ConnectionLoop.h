// The service: start-up (settings, TLS credentials, the listening socket)
// and the connection loop, which serves one connection at a time through
// its steps: read, open the device and dispatch (in the device worker),
// answer.
#pragma once

namespace zr {

// Runs until SIGINT or SIGTERM; 0 after a clean stop, 1 when the start-up
// fails (with the reason on standard error).
int RunServer();

}  // namespace zr
