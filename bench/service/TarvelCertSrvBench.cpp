// GetVersion requests per second, each over a new TLS connection, against
// the same handshake with one small echo to `openssl s_server` on the same
// machine with the same certificate and key. The service's ratio is the
// first rate over the second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process/ChildProcess.h"

namespace {

constexpr uint16_t kServicePort = 12000;
constexpr uint16_t kEchoPort = 12001;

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

std::string Read(const std::string& name) {
    std::ifstream f(g_dir + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void Write(const std::string& name, const std::string& text) {
    std::ofstream(g_dir + "/" + name) << text;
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

// One connection: handshake, send, read until `done` says the answer is whole.
template <typename Done>
bool Exchange(SSL_CTX* ctx, uint16_t port, const std::string& request, Done done) {
    const int s = Connect(port);
    if (s < 0) return false;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, s);
    bool ok = SSL_connect(ssl) == 1 &&
              SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0;
    std::string answer;
    char buf[4096];
    while (ok && !done(answer)) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    ok = ok && done(answer);
    SSL_free(ssl);
    close(s);
    return ok;
}

struct Servers {
    zr::platform::ChildProcess service;
    zr::platform::ChildProcess echo;
    SSL_CTX* ctx = nullptr;
    bool ok = false;

    Servers() {
        char templ[] = "/tmp/service_bench.XXXXXX";
        g_dir = mkdtemp(templ);
        ok = Sh({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", "server.key", "-out", "server.crt", "-days", "2", "-subj",
                 "/CN=127.0.0.1"});
        if (!ok) return;
        Write("server.pem", Read("server.crt") + Read("server.key"));
        Write("ca.pem", Read("server.crt"));
        Write("TarvelCertSrv.conf", "DeviceAuthKey = 5092716038459162\nAdminPin = 30517942\n");
        // The provider: the software token beside the service, with a token
        // that holds one device, as ./run.sh makes it.
        std::vector<std::string> env = {"ZR_SOFTTOKEN_STATE=" + g_dir + "/token.json"};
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
        ok = echo.Start({"/usr/bin/openssl", "s_server", "-accept", std::to_string(kEchoPort),
                         "-cert", "server.crt", "-key", "server.key", "-rev", "-quiet"},
                        e, &error) &&
             WaitForPort(kEchoPort);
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

const std::string& GetVersionRequest() {
    static const std::string body = R"({"function":"GetVersion"})";
    static const std::string request =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    return request;
}

bool ServiceRequest(SSL_CTX* ctx) {
    return Exchange(ctx, kServicePort, GetVersionRequest(), [](const std::string& a) {
        return a.find("\"1.0.1.8\"\n}\n") != std::string::npos;
    });
}

bool EchoRequest(SSL_CTX* ctx) {
    return Exchange(ctx, kEchoPort, "ping\n",
                    [](const std::string& a) { return a.find('\n') != std::string::npos; });
}

template <bool (*Request)(SSL_CTX*)>
void BM_Sequential(benchmark::State& state) {
    Servers& s = Shared();
    if (!s.ok) {
        state.SkipWithError("servers did not start");
        return;
    }
    for (auto _ : state) {
        if (!Request(s.ctx)) {
            state.SkipWithError("request failed");
            return;
        }
    }
    state.counters["req/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Both peers in turn, one connection each per iteration, so that a change
// of machine load during the run weighs on both alike. "ratio" is the
// service's rate over the echo server's.
void BM_Interleaved(benchmark::State& state) {
    Servers& s = Shared();
    if (!s.ok) {
        state.SkipWithError("servers did not start");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration service{}, echo{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool a = ServiceRequest(s.ctx);
        const auto t1 = Clock::now();
        const bool b = EchoRequest(s.ctx);
        const auto t2 = Clock::now();
        if (!a || !b) {
            state.SkipWithError("request failed");
            return;
        }
        service += t1 - t0;
        echo += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double serviceRate = n / std::chrono::duration<double>(service).count();
    const double echoRate = n / std::chrono::duration<double>(echo).count();
    state.counters["service_req/s"] = serviceRate;
    state.counters["s_server_req/s"] = echoRate;
    state.counters["ratio"] = serviceRate / echoRate;
}

BENCHMARK(BM_Sequential<ServiceRequest>)->Name("TarvelCertSrv_GetVersion")->UseRealTime();
BENCHMARK(BM_Sequential<EchoRequest>)->Name("OpensslServer_HandshakeEcho")->UseRealTime();
BENCHMARK(BM_Interleaved)->Name("Interleaved_Ratio")->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
