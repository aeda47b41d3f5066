// GetVersion requests to TarvelCertSrv, each over a new TLS connection,
// against `openssl s_server -www` (one status page per new connection) with
// the same certificate and key, in the same run: 10,000 one after another,
// then 10,000 from 8 clients at once. The ratio is the service's rate over
// s_server's; the goals are 0.9 one after another and 1.0 with 8 clients.
// The service's resident memory is reported before and after the run.
//
// Run (Release build): build/bench/service/service_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/ChildProcess.h"

namespace {

constexpr uint16_t kServicePort = 12000;
constexpr uint16_t kPeerPort = 12001;
constexpr int kRequests = 10000;
constexpr int kClients = 8;

std::string g_dir;

bool Sh(const std::vector<std::string>& argv) {
    zr::platform::ChildProcess p;
    zr::platform::SpawnOptions o;
    o.workingDir = g_dir;
    o.stdoutPath = "/dev/null";
    o.stderrPath = "/dev/null";
    std::string error;
    std::vector<std::string> args = argv;
    args[0] = "/usr/bin/" + args[0];
    int code = -1;
    return p.Start(args, o, &error) && p.WaitExit(60000, &code) && code == 0;
}

std::string Read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void Write(const std::string& name, const std::string& text) {
    std::ofstream(g_dir + "/" + name) << text;
}

// Resident memory of a process in KiB (VmRSS), or -1.
double ResidentKiB(pid_t pid) {
    const std::string status = Read("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stod(status.substr(at + 6));
}

int Connect(uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool WaitForPort(uint16_t port) {
    for (int i = 0; i < 200; ++i) {
        const int s = Connect(port);
        if (s >= 0) {
            close(s);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// One connection: handshake, send, read to the end of the connection; true
// when the answer holds `expected`.
bool Exchange(SSL_CTX* ctx, uint16_t port, const std::string& request, const char* expected) {
    const int s = Connect(port);
    if (s < 0) return false;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, s);
    bool ok = SSL_connect(ssl) == 1 &&
              SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0;
    std::string answer;
    char buf[16384];
    while (ok) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    ok = ok && answer.find(expected) != std::string::npos;
    SSL_free(ssl);
    close(s);
    return ok;
}

struct Servers {
    zr::platform::ChildProcess service;
    zr::platform::ChildProcess peer;
    SSL_CTX* ctx = nullptr;
    bool ok = false;

    Servers() {
        char templ[] = "/tmp/service_bench.XXXXXX";
        g_dir = mkdtemp(templ);
        ok = Sh({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", "server.key", "-out", "server.crt", "-days", "2", "-subj",
                 "/CN=127.0.0.1"});
        if (!ok) return;
        Write("server.pem", Read(g_dir + "/server.crt") + Read(g_dir + "/server.key"));
        Write("ca.pem", Read(g_dir + "/server.crt"));
        Write("TarvelCertSrv.conf", "DeviceAuthKey = 5092716038459162\nAdminPin = 30517942\n");
        // The provider: the software token beside the service (a token state
        // of your own through BENCH_SOFTTOKEN_STATE).
        std::vector<std::string> env = {"ZR_SOFTTOKEN_STATE=" + g_dir + "/token.json",
                                        "TARVEL_CERTSRV_DIR=" + g_dir};
        if (const char* state = std::getenv("BENCH_SOFTTOKEN_STATE")) {
            env[0] = std::string("ZR_SOFTTOKEN_STATE=") + state;
        }
        zr::platform::SpawnOptions o;
        o.workingDir = g_dir;
        o.stdoutPath = "/dev/null";
        o.extraEnv = env;
        std::string error;
        ok = service.Start({TARVELCERTSRV_PATH}, o, &error) && WaitForPort(kServicePort);
        if (!ok) return;
        zr::platform::SpawnOptions e;
        e.workingDir = g_dir;
        e.stdoutPath = "/dev/null";
        e.stderrPath = "/dev/null";
        ok = peer.Start({"/usr/bin/openssl", "s_server", "-accept", std::to_string(kPeerPort),
                         "-cert", "server.crt", "-key", "server.key", "-www", "-quiet"},
                        e, &error) &&
             WaitForPort(kPeerPort);
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    }
    ~Servers() {
        service.Signal(SIGTERM);
        service.WaitExit(5000);
        SSL_CTX_free(ctx);
        std::filesystem::remove_all(g_dir);
    }
};

Servers& Shared() {
    static Servers servers;
    return servers;
}

bool ServiceRequest(SSL_CTX* ctx) {
    static const std::string body = R"({"function":"GetVersion"})";
    static const std::string request =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    return Exchange(ctx, kServicePort, request, "\"1.0.1.8\"\n}\n");
}

bool PeerRequest(SSL_CTX* ctx) {
    return Exchange(ctx, kPeerPort, "GET / HTTP/1.0\r\n\r\n", "</HTML>");
}

// Seconds for `total` requests spread over `clients` threads; -1 on a failure.
double Run(bool (*request)(SSL_CTX*), SSL_CTX* ctx, int clients, int total) {
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int i = c; i < total && !failed; i += clients) {
                if (!request(ctx)) failed = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return failed ? -1 : s;
}

// Both peers in turn, in rounds of a tenth of the requests, so that a
// change of machine load during the run weighs on both alike.
void Compare(benchmark::State& state, int clients) {
    Servers& s = Shared();
    if (!s.ok) {
        state.SkipWithError("servers did not start");
        return;
    }
    const double rssBefore = ResidentKiB(s.service.pid());
    double service = 0, peer = 0;
    for (auto _ : state) {
        for (int round = 0; round < 10; ++round) {
            const double a = Run(ServiceRequest, s.ctx, clients, kRequests / 10);
            const double b = Run(PeerRequest, s.ctx, clients, kRequests / 10);
            if (a < 0 || b < 0) {
                state.SkipWithError("request failed");
                return;
            }
            service += a;
            peer += b;
        }
    }
    const double n = static_cast<double>(kRequests) * static_cast<double>(state.iterations());
    state.counters["service_req/s"] = n / service;
    state.counters["s_server_req/s"] = n / peer;
    state.counters["ratio"] = peer / service;
    state.counters["service_rss_kib_before"] = rssBefore;
    state.counters["service_rss_kib_after"] = ResidentKiB(s.service.pid());
}

void BM_Sequential(benchmark::State& state) {
    Compare(state, 1);
}
void BM_EightClients(benchmark::State& state) {
    Compare(state, kClients);
}

BENCHMARK(BM_Sequential)->Name("GetVersion_10000_sequential")->Iterations(1)->UseRealTime();
BENCHMARK(BM_EightClients)->Name("GetVersion_10000_8_clients")->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
