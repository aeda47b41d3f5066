// Test harness for the service: TLS credentials made with the openssl
// command, a settings file, the real TarvelCertSrv binary started in a
// temporary folder, and a small TLS client that can split a request into
// chosen TLS records (curl rejects the service's header line).
#pragma once

#include <string>
#include <vector>

#include "certservice/server/ServiceFolder.h"
#include "platform/process/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace zr::test {

struct TlsExchange {
    bool reached = false;    // the TCP connection was made (the service took it)
    bool connected = false;  // TCP and TLS handshake done
    bool answered = false;   // at least one byte came back
    std::string answer;      // everything until the server closed
};

// Sends each element of `records` with one TLS write (one record each);
// halfClose sends the TLS close alert afterwards (the client then keeps
// reading). Waits at most timeoutMs for the end of the answer.
TlsExchange TlsSend(const std::vector<std::string>& records, bool halfClose = false,
                    int timeoutMs = 10000, const std::string& caFile = "");

// Sends the request and closes the connection at once, without reading.
bool TlsSendAndClose(const std::string& request);

// A plain TCP connection to the service (no TLS), or -1.
int ConnectLoopback();

// The process a running service started for its device worker (its one
// child process: where the kernel gives it namespaces of its own, the one
// that keeps them and waits for the worker), or -1.
pid_t WorkerOf(pid_t service);
// The device worker itself: the child of that process where it has one.
pid_t DeviceWorkerOf(pid_t service);
// Kills a process and waits (at most 5 s) until it has ended.
bool KillAndAwait(pid_t pid);

// An HTTP request with the given body and extra header lines ("Name: value").
std::string HttpPost(const std::string& body, const std::vector<std::string>& headers = {});

// The answer that the service sends for a status line and body, with the
// Access-Control-Allow-Origin value (empty: the line is missing).
std::string ExpectedAnswer(const std::string& statusLine, const std::string& body,
                           const std::string& allowOrigin = "*");

// A folder with server.pem, ca.pem (made by openssl) and TarvelCertSrv.conf.
class ServiceFolder {
public:
    ServiceFolder();
    const std::string& path() const { return dir_.path(); }
    std::string Join(const std::string& name) const { return dir_.Join(name); }
    // Writes the settings file; `moreLines` ("Key = value\n" each) go last.
    void WriteSettings(const std::string& allowedOrigins, int timeLimitMs,
                       bool withCredentials = true, const std::string& moreLines = "");
    std::string caFile() const { return dir_.Join("tlsca.pem"); }

private:
    TempDir dir_;
};

std::string ServerBinary();

// zr-softtoken create: one device "ZR0000000000001" with the key
// application, the settings' authentication key and administrator PIN, user
// PIN "12345678", then `containerArgs` (containers, keys, CA).
CommandResult CreateToken(const std::string& statePath,
                          const std::vector<std::string>& containerArgs);

// The service running in a folder; stopped (SIGTERM) when destroyed.
class RunningService {
public:
    // extraEnv: "NAME=value" entries (provider folder, token state);
    // through: a command that starts the service (unshare, or setpriv as
    // another user, and its options), or empty; anotherUser: it runs the
    // service as another user, who runs a copy of it.
    RunningService(const ServiceFolder& folder, const std::vector<std::string>& extraEnv,
                   const std::vector<std::string>& through = {}, bool anotherUser = false);
    ~RunningService();
    bool ready() const { return ready_; }
    // Stops it with SIGTERM; its exit code (or -1 if it did not end).
    int Stop();
    pid_t pid() const { return process_.pid(); }
    std::string Stdout() const;
    std::string Stderr() const;

private:
    const ServiceFolder& folder_;
    TempDir copies_;
    platform::ChildProcess process_;
    bool ready_ = false;
};

}  // namespace zr::test
