// The service: start-up (settings, TLS credentials, the listening socket)
// and the connection loop. Each accepted connection from the service's own
// user is read on a thread of its own within its deadline (read, validate);
// the device steps (open the device and dispatch, in the device worker) run
// one request at a time in the order the requests arrived; each connection
// then gets its answer on its own thread again.
#pragma once

namespace zr {

// Runs until SIGINT or SIGTERM; 0 after a clean stop, 1 when the start-up
// fails (with the reason on standard error).
int RunServer();

}  // namespace zr
