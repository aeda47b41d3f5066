#include "tests/certservice/server/ServiceHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "base/UniqueFd.h"
#include "tests/support/PrivateNamespaces.h"

namespace zr::test {

namespace {

// Fixed loopback port for every client helper; the Host header in HttpPost carries the same
// number, so the two must change together.
constexpr uint16_t kPort = 12000;
// Milliseconds Stop waits for the service, and then for each held descendant, to end.
constexpr int kEndLimitMs = 10000;

// A process held by a pidfd, so that a signal never reaches another one
// given the same id.
struct HeldProcess {
    pid_t pid;
    // The pidfd is kept so later signals and waits address this exact process even if its pid is
    // reused.
    UniqueFd fd;
    std::string command;
};

// Every process below `root` (its children, theirs, ...).
std::vector<HeldProcess> Descendants(pid_t root) {
    // A process is kept if climbing its parent chain reaches root; the climb stops at id 1 or
    // below, or at a parent missing from the snapshot (set to 0). Example: root 100, chain
    // 300→200→100 keeps both 200 and 300.
    const std::map<pid_t, pid_t> parents = ProcessParents();
    std::vector<HeldProcess> below;
    for (const auto& [pid, parent] : parents) {
        for (pid_t up = parent; up > 1;) {
            if (up == root) {
                std::string command = ReadFileText("/proc/" + std::to_string(pid) + "/cmdline");
                // cmdline separates arguments with NUL bytes; turning them into spaces gives a
                // readable command for failure messages.
                for (char& c : command) c = c == '\0' ? ' ' : c;
                // pidfd_open returns -1 if the process has already ended since the snapshot.
                below.push_back(
                    {pid, UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))), command});
                break;
            }
            const auto it = parents.find(up);
            up = it == parents.end() ? 0 : it->second;
        }
    }
    return below;
}

// A pidfd becomes readable when its process ends, so poll returning 1 means it ended within ms; an
// fd that tests false counts as ended.
bool AwaitEnd(const UniqueFd& pidfd, int ms) {
    pollfd p{pidfd.get(), POLLIN, 0};
    return !pidfd || poll(&p, 1, ms) == 1;
}

}  // namespace

// Returns a connected socket the caller owns and must close, or -1; on a failed connect the socket
// is closed here.
int ConnectLoopback() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// ProcessParents is a map ordered by pid, so with several children the lowest pid is returned; -1
// when there is none.
pid_t WorkerOf(pid_t service) {
    for (const auto& [pid, parent] : ProcessParents()) {
        if (parent == service) return pid;
    }
    return -1;
}

// Prefers the grandchild: service 100 → 200 → 300 gives 300; if 200 has no child, 200; if the
// service has none, -1.
pid_t DeviceWorkerOf(pid_t service) {
    const pid_t started = WorkerOf(service);
    const pid_t worker = started > 0 ? WorkerOf(started) : -1;
    return worker > 0 ? worker : started;
}

// Sends SIGKILL, then checks /proc/<pid>/stat up to 500 times at 10 ms (about 5 s). The state
// letter sits two characters after the last ')', so rfind copes with a command name containing
// ')'. For "123 (cmd) Z 1 …" it reads "Z"; an unreadable stat also counts as ended.
bool KillAndAwait(pid_t pid) {
    if (pid <= 0 || kill(pid, SIGKILL) != 0) return false;
    for (int i = 0; i < 500; ++i) {
        const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.substr(close + 2, 1) == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// reached means TCP connected, connected means the handshake succeeded, answered means some reply
// bytes arrived. Example: timeoutMs 2500 gives a 2 s 500000 µs timeout on each blocking read and
// write.
TlsExchange TlsSend(const std::vector<std::string>& records, bool halfClose, int timeoutMs,
                    const std::string& caFile) {
    TlsExchange result;
    const int sock = ConnectLoopback();
    if (sock < 0) return result;
    result.reached = true;
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // A peer closing without close_notify then ends the read loop as a plain end of stream instead
    // of an error.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Verification is set only when caFile is given; the host check then matches the IP
    // subjectAltName ServiceFolder puts in the certificate.
    if (!caFile.empty()) {
        SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, sock);
    if (!caFile.empty()) SSL_set1_host(ssl, "127.0.0.1");
    if (SSL_connect(ssl) == 1) {
        result.connected = true;
        for (const std::string& r : records) {
            // Empty records are skipped; a failed write stops sending, but the reply is still
            // read.
            if (!r.empty() && SSL_write(ssl, r.data(), static_cast<int>(r.size())) <= 0) break;
        }
        // close_notify tells the server input is over while the read loop below still collects its
        // answer.
        if (halfClose) SSL_shutdown(ssl);
        char buf[65536];
        for (;;) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) break;
            result.answer.append(buf, static_cast<size_t>(n));
        }
        result.answered = !result.answer.empty();
    }
    // Leaves no OpenSSL errors queued on this thread for later calls to pick up.
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(sock);
    return result;
}

// Handshake and one write, then the connection is dropped with no shutdown and no read; true only
// if both steps succeeded.
bool TlsSendAndClose(const std::string& request) {
    const int sock = ConnectLoopback();
    if (sock < 0) return false;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, sock);
    const bool sent = SSL_connect(ssl) == 1 &&
                      SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0;
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(sock);
    return sent;
}

// Extra headers go between Host and Content-Type. Example: body "abc" ends with "Content-Length:
// 3\r\n\r\nabc".
std::string HttpPost(const std::string& body, const std::vector<std::string>& headers) {
    std::string r = "POST / HTTP/1.1\r\nHost: 127.0.0.1:12000\r\n";
    for (const auto& h : headers) r += h + "\r\n";
    r += "Content-Type: text/plain;charset=UTF-8\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
}

// The Allow-Origin line appears only for a non-empty allowOrigin; body is appended verbatim after
// the blank line, so the caller supplies it as sent on the wire.
std::string ExpectedAnswer(const std::string& statusLine, const std::string& body,
                           const std::string& allowOrigin) {
    std::string a = "HTTP/1.1 " + statusLine + "\r\nAccess-Control-Allow-Credentials:true\r\n";
    if (!allowOrigin.empty()) a += "Access-Control-Allow-Origin: " + allowOrigin + "\r\n";
    a += "Access-Control-Allow-Methods: GET,POST\r\nServer: TarvelCert's HTTP Server/1.5\r\n"
         "Transfer-Encoding\tchunked\r\n\r\n";
    return a + body;
}

// A failed openssl step records a fatal failure but returns only from the lambda, so the
// constructor goes on with the next command. server.pem holds certificate then key; ca.pem holds
// the server certificate then the CA.
ServiceFolder::ServiceFolder() {
    // A local CA and a server certificate for 127.0.0.1 signed by it.
    const std::string ca = Join("tlsca"), key = Join("server.key"), csr = Join("server.csr"),
                      crt = Join("server.crt"), ext = Join("ext.cnf");
    auto run = [](const std::vector<std::string>& argv) {
        const CommandResult r = Run(argv);
        ASSERT_EQ(r.exitCode, 0) << argv[1] << ": " << r.err;
    };
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", ca + ".key", "-out", ca + ".pem", "-days", "2", "-subj",
         "/CN=Test TLS CA"});
    run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"});
    WriteFile(ext, std::string("subjectAltName=IP:127.0.0.1\n"));
    run({"openssl", "x509", "-req", "-in", csr, "-CA", ca + ".pem", "-CAkey", ca + ".key",
         "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", crt});
    WriteFile(Join("server.pem"), ReadFileText(crt) + ReadFileText(key));
    WriteFile(Join("ca.pem"), ReadFileText(crt) + ReadFileText(ca + ".pem"));
}

// Rewrites the whole file each call; moreLines goes in verbatim, so it needs its own newlines. The
// credential lines carry the same values CreateToken passes.
void ServiceFolder::WriteSettings(const std::string& allowedOrigins, int timeLimitMs,
                                  bool withCredentials, const std::string& moreLines) {
    std::string conf = "# test settings\n";
    if (withCredentials) conf += "DeviceAuthKey = 5092716038459162\nAdminPin = 30517942\n";
    conf += "AllowedOrigins = " + allowedOrigins + "\n";
    conf += "DispatchTimeLimitMs = " + std::to_string(timeLimitMs) + "\n";
    conf += moreLines;
    WriteFile(Join("TarvelCertSrv.conf"), conf);
}

std::string ServerBinary() {
    return BinaryDir() + "/bin/TarvelCertSrv";
}

// Creates the token state at statePath with fixed values matching WriteSettings' credentials;
// containerArgs follow the fixed arguments.
CommandResult CreateToken(const std::string& statePath,
                          const std::vector<std::string>& containerArgs) {
    std::vector<std::string> argv = {BinaryDir() + "/bin/zr-softtoken", "--state", statePath,
                                     "create", "--device", "ZR0000000000001", "--auth-key",
                                     "5092716038459162", "--app", "VornaAppNetBankV2",
                                     "--admin-pin", "30517942", "--user-pin", "12345678",
                                     // Cheap PIN hashes keep the tests fast.
                                     "--pin-cost", "16,1,1"};
    argv.insert(argv.end(), containerArgs.begin(), containerArgs.end());
    return Run(argv);
}

// through is a command prefix placed before the binary. Each failure is recorded with ADD_FAILURE
// and leaves ready_ false.
RunningService::RunningService(const ServiceFolder& folder,
                               const std::vector<std::string>& extraEnv,
                               const std::vector<std::string>& through, bool anotherUser)
    : folder_(folder) {
    platform::SpawnOptions options;
    // The service finds its files through the variable, never in the
    // folder it is started from.
    options.workingDir = "/";
    options.stdoutPath = folder.Join("stdout.txt");
    options.stderrPath = folder.Join("stderr.txt");
    options.extraEnv = extraEnv;
    options.extraEnv.push_back(std::string(kServiceFolderVariable) + "=" + folder.path());
    std::string error;
    std::vector<std::string> argv = through;
    argv.push_back(ServerBinary());
    if (anotherUser) {
        // Another user may not reach the build: a copy of the service, with
        // the libraries it loads from its own folder.
        const std::string bin = BinaryDir() + "/bin/";
        if (!CopyForOtherUser({ServerBinary(), bin + "libZrCommon.so", bin + "libTovalink.so",
                               bin + "libPrynoxCspV2.so"},
                              copies_.path(), &error)) {
            ADD_FAILURE() << error;
            return;
        }
        // Replaces the binary path pushed above, so any through prefix still applies to the copy.
        argv.back() = copies_.Join("TarvelCertSrv");
    }
    if (!process_.Start(argv, options, &error)) {
        ADD_FAILURE() << error;
        return;
    }
    // Ready once the port accepts connections (a bare TCP connect, which the
    // service then sees as a failed handshake).
    for (int i = 0; i < 200 && !ready_; ++i) {
        int code = 0;
        // A limit of 0 checks for exit without waiting.
        if (process_.WaitExit(0, &code)) {
            ADD_FAILURE() << "service ended with " << code << ": " << Stderr();
            return;
        }
        if (Stdout().find("listening on") != std::string::npos) ready_ = true;
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!ready_) ADD_FAILURE() << "service did not start: " << Stderr();
}

RunningService::~RunningService() {
    Stop();
}

int RunningService::Stop() {
    if (!process_.started()) return -1;
    // Taken before SIGTERM, since the service's children can no longer be found under its pid once
    // it ends.
    std::vector<HeldProcess> below = Descendants(process_.pid());
    process_.Signal(SIGTERM);
    int code = -1;
    // Returns the exit code, or -1 if the service had to be killed or never started.
    if (!process_.WaitExit(kEndLimitMs, &code)) {
        process_.Kill();
        code = -1;
    }
    // What the service started (its worker, and what that started) ends
    // with it; what does not is ended here, by its id, and fails the test.
    for (HeldProcess& p : below) {
        if (AwaitEnd(p.fd, kEndLimitMs)) continue;
        ADD_FAILURE() << "TarvelCertSrv left process " << p.pid << " behind: " << p.command;
        // Signals through the pidfd, so a reused pid is never hit.
        syscall(SYS_pidfd_send_signal, p.fd.get(), SIGKILL, nullptr, 0);
        AwaitEnd(p.fd, kEndLimitMs);
    }
    for (const std::string& orphan : EndOrphans()) {
        ADD_FAILURE() << "a process was left behind without its parent: " << orphan;
    }
    return code;
}

// Each call rereads the file, so it reflects output written up to now.
std::string RunningService::Stdout() const {
    return ReadFileText(folder_.Join("stdout.txt"));
}
std::string RunningService::Stderr() const {
    return ReadFileText(folder_.Join("stderr.txt"));
}

}  // namespace zr::test
