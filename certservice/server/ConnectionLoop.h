// The service: start-up (settings, TLS credentials, the listening socket)
// and the connection loops. Each accepted connection from the service's own
// user is carried through its steps by an event loop (a few threads serve
// every connection, each waiting only on its own socket and deadline, so an
// idle or slow connection costs no thread); the device steps (open the
// device and dispatch, in the device worker) run one request at a time in
// the order the requests were read, on a thread of their own; a request
// that needs no device is answered by the loop at once.
#pragma once

namespace zr {

// Runs until SIGINT or SIGTERM; 0 after a clean stop, 1 when the start-up
// fails (with the reason on standard error).
int RunServer();

}  // namespace zr
