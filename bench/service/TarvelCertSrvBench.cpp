// TarvelCertSrv against `openssl s_server -www` (one status page per new
// connection), with the same certificate and key, in the same run:
//
//   throughput  GetVersion, each over a new TLS connection, one client after
//               another and 64 clients at once; rounds alternate between the
//               two servers, and the ratio (the service's rate over
//               s_server's) is given as the median of the rounds' ratios
//               with their minimum and maximum.
//   idle        GetVersion latency (p50, p99) alone and among 1,000 idle
//               connections of the user's own (they hold no thread).
//   device      GetVersion latency while 64 log-ins (each a slow PIN check)
//               queue for the device, and what became of the log-ins: run,
//               or answered busy after DeviceWaitLimitMs.
//   worker      what starting a device worker costs (its confinement
//               among it: its private view, file rules and filter):
//               GetDeviceID answered by a new worker (the service's worker
//               killed before each) against the same request answered by the
//               running worker, medians of the rounds.
//   memory      the service's resident memory (VmRSS) at rest, while 3,000
//               idle connections of the user's own are open (each group
//               stopped at one point: before any byte, after a record's
//               header, after the ClientHello, after the TLS handshake) and
//               while 400 connections each hold a request body of almost
//               2 MB, and again after each group closed: what each
//               connection costs, and what is not given back. No peer holds thousands of
//               connections the same way (s_server serves one at a time); the figures stand against
//               the goals: at most 32 KB a connection beyond the bytes it sent, and within 16 MB of
//               the start after they closed.
//
//   sign        what the service's check of a signature costs
//               (CheckSignatures.h): SignData over a new TLS connection each,
//               with an SM2 and an RSA-2048 key of the software token, against
//               the check alone over the same answer in this process; as a
//               peer, OpenSSL's verification of the same signature.
//
// Usage: service_bench [--core N] [--requests N] [--rounds N] [--parts LIST]
//   --core N   pins the bench, the service (and its worker) and s_server to
//              processor N: everything on one core, as a desktop under load.
//   --parts    a comma-separated choice of throughput, idle, device, worker,
//              memory, sign (all of them by default).
// Run it in a network namespace of its own, since it takes port 12000:
//   unshare -rn sh -c 'ip link set lo up; build/bench/service/service_bench --core 0'
#include <arpa/inet.h>
#include <json/json.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "base/OsslPtr.h"
#include "certservice/server/CheckSignatures.h"
#include "certservice/server/RequestTable.h"
#include "platform/process/ChildProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kServicePort = 12000;
constexpr uint16_t kPeerPort = 12001;
constexpr int kManyClients = 64;
constexpr int kIdleConnections = 1000;
constexpr int kLogins = 64;
constexpr int kMemoryConnections = 3000;
constexpr int kHeldBodies = 400;
// Header and body together stay just below the service's 2 MB limit; all
// but the last 1 KB of the body is sent, so the service holds the rest of
// it while it waits for the end.
constexpr size_t kHeldBodyLength = 2097152 - 1024;
constexpr size_t kHeldBodyUnsent = 1024;
constexpr char kDevice[] = "ZR0000000000001";
constexpr char kUserPin[] = "31415926";

std::string g_dir;

bool Run(const std::vector<std::string>& argv) {
    zr::platform::ChildProcess p;
    zr::platform::SpawnOptions o;
    o.workingDir = g_dir;
    o.stdoutPath = "/dev/null";
    o.stderrPath = "/dev/null";
    std::string error;
    int code = -1;
    return p.Start(argv, o, &error) && p.WaitExit(120000, &code) && code == 0;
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

int Connect(uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    for (int i = 0; i < 400; ++i) {
        const int s = Connect(port);
        if (s >= 0) {
            close(s);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// One connection: handshake, send, read to the end of the connection; the
// answer, empty on a failure.
std::string Exchange(SSL_CTX* ctx, uint16_t port, const std::string& request) {
    const int s = Connect(port);
    if (s < 0) return {};
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, s);
    std::string answer;
    if (SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
        char buf[16384];
        for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) {
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    SSL_free(ssl);
    close(s);
    return answer;
}

std::string Post(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

const std::string& GetVersion() {
    static const std::string request = Post(R"({"function":"GetVersion"})");
    return request;
}

bool ServiceRequest(SSL_CTX* ctx) {
    return Exchange(ctx, kServicePort, GetVersion()).find("\"1.0.1.8\"\n}\n") != std::string::npos;
}

bool PeerRequest(SSL_CTX* ctx) {
    return Exchange(ctx, kPeerPort, "GET / HTTP/1.0\r\n\r\n").find("</HTML>") != std::string::npos;
}

struct Servers {
    zr::platform::ChildProcess service;
    zr::platform::ChildProcess peer;
    SSL_CTX* ctx = nullptr;
    bool ok = false;

    Servers() {
        char templ[] = "/tmp/service_bench.XXXXXX";
        g_dir = mkdtemp(templ);
        const std::string bin = std::filesystem::path(TARVELCERTSRV_PATH).parent_path();
        ok = Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key", "-out",
                  "server.crt", "-days", "2", "-subj", "/CN=127.0.0.1"});
        // The token: one device, PIN checks at the token's own default cost.
        setenv("BENCH_AUTH_KEY", "b3nchAuthKey0123", 1);
        setenv("BENCH_ADMIN_PIN", "b3nch-admin-pin-0123456789abcdef", 1);
        setenv("BENCH_USER_PIN", kUserPin, 1);
        // With an SM2 and an RSA-2048 key pair and their certificates; its
        // state in a folder of its own, as the service keeps it.
        std::vector<std::string> create = {bin + "/zr-softtoken",
                                           "--state",
                                           g_dir + "/softtoken/token.json",
                                           "create",
                                           "--from-env",
                                           "--device",
                                           kDevice};
        for (const char* arg :
             {"--auth-key", "BENCH_AUTH_KEY", "--app", "VornaAppNetBankV2", "--admin-pin",
              "BENCH_ADMIN_PIN", "--user-pin", "BENCH_USER_PIN", "--container", "Sm2", "--key",
              "sm2", "--certs", "--container", "Rsa", "--key", "rsa2048", "--certs"}) {
            create.push_back(arg);
        }
        ok = ok && Run(create);
        if (!ok) return;
        Write("server.pem", Read(g_dir + "/server.crt") + Read(g_dir + "/server.key"));
        Write("ca.pem", Read(g_dir + "/server.crt"));
        Write("TarvelCertSrv.conf",
              "DeviceAuthKey = b3nchAuthKey0123\nAdminPin = b3nch-admin-pin-0123456789abcdef\n"
              "DeviceWaitLimitMs = 10000\n");
        zr::platform::SpawnOptions o;
        o.workingDir = g_dir;
        o.stdoutPath = "/dev/null";
        o.extraEnv = {"ZR_SOFTTOKEN_STATE=" + g_dir + "/softtoken/token.json",
                      "TARVEL_CERTSRV_DIR=" + g_dir};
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
        peer.Kill();
        SSL_CTX_free(ctx);
        std::filesystem::remove_all(g_dir);
    }
};

// Seconds for `total` requests spread over `clients` threads; -1 on a failure.
double Timed(bool (*request)(SSL_CTX*), SSL_CTX* ctx, int clients, int total) {
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int i = c; i < total && !failed; i += clients) {
                if (!request(ctx)) failed = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return failed ? -1 : s;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t at = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

void Throughput(Servers& s, int clients, int requests, int rounds) {
    std::vector<double> ratios;
    double service = 0, peer = 0;
    const int perRound = requests / rounds;
    for (int round = 0; round < rounds; ++round) {
        const double a = Timed(ServiceRequest, s.ctx, clients, perRound);
        const double b = Timed(PeerRequest, s.ctx, clients, perRound);
        if (a < 0 || b < 0) {
            std::printf("  %d clients: a request failed\n", clients);
            return;
        }
        service += a;
        peer += b;
        ratios.push_back(b / a);
    }
    const double n = static_cast<double>(perRound) * rounds;
    std::printf(
        "  GetVersion, %2d client%s  service %7.0f req/s  s_server %7.0f req/s  "
        "ratio %.2f (min %.2f, max %.2f over %d rounds)\n",
        clients, clients == 1 ? " " : "s", n / service, n / peer, Percentile(ratios, 50),
        *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), rounds);
}

// Milliseconds of each of `count` GetVersion exchanges, one after another.
std::vector<double> Latencies(SSL_CTX* ctx, int count) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!ServiceRequest(ctx)) {
            std::printf("  GetVersion failed\n");
            return {};
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return ms;
}

void PrintLatency(const char* what, const std::vector<double>& ms) {
    std::printf("  %-44s p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  (%zu requests)\n", what,
                Percentile(ms, 50), Percentile(ms, 99),
                ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), ms.size());
}

void IdleConnections(Servers& s) {
    const std::vector<double> alone = Latencies(s.ctx, 1000);
    // Each idle connection lives 5 s (its request deadline): they are made
    // anew for each batch of 200 requests.
    std::vector<double> among;
    for (int batch = 0; batch < 5; ++batch) {
        std::vector<int> idle;
        for (int i = 0; i < kIdleConnections; ++i) {
            const int fd = Connect(kServicePort);
            if (fd >= 0) idle.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<double> ms = Latencies(s.ctx, 200);
        among.insert(among.end(), ms.begin(), ms.end());
        for (int fd : idle) close(fd);
        if (idle.size() != static_cast<size_t>(kIdleConnections)) {
            std::printf("  only %zu idle connections could be made\n", idle.size());
        }
    }
    PrintLatency("GetVersion alone", alone);
    PrintLatency("GetVersion among 1,000 idle connections", among);
    std::printf(
        "  p99 delay by the idle connections: %.2f ms (goal: under 50 ms); "
        "p99 ratio %.2f\n",
        Percentile(among, 99) - Percentile(alone, 99),
        Percentile(among, 99) / Percentile(alone, 99));
}

void DeviceQueue(Servers& s) {
    const std::string login = Post(std::string(R"({"function":"EXLoginByID","DevID":")") + kDevice +
                                   R"(","pin":")" + kUserPin + R"("})");
    const std::vector<double> alone = Latencies(s.ctx, 300);
    std::vector<std::future<std::pair<std::string, double>>> logins;
    const auto start = Clock::now();
    for (int i = 0; i < kLogins; ++i) {
        logins.push_back(std::async(std::launch::async, [&s, &login, start] {
            std::string answer = Exchange(s.ctx, kServicePort, login);
            return std::make_pair(
                answer, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<double> among;
    const auto outstanding = [&logins] {
        for (auto& l : logins) {
            if (l.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) return true;
        }
        return false;
    };
    while (outstanding() && among.size() < 2000) {
        const std::vector<double> ms = Latencies(s.ctx, 10);
        among.insert(among.end(), ms.begin(), ms.end());
    }
    int served = 0, busy = 0, other = 0;
    std::vector<double> servedMs, busyMs;
    for (auto& l : logins) {
        const auto [answer, ms] = l.get();
        if (answer.rfind("HTTP/1.1 200 OK", 0) == 0) {
            ++served;
            servedMs.push_back(ms);
        } else if (answer.rfind("HTTP/1.1 500 Else Error = 8011", 0) == 0) {
            ++busy;
            busyMs.push_back(ms);
        } else {
            ++other;
        }
    }
    PrintLatency("GetVersion alone", alone);
    PrintLatency("GetVersion while 64 log-ins queue", among);
    std::printf("  p99 delay by the device queue: %.2f ms; p99 ratio %.2f\n",
                Percentile(among, 99) - Percentile(alone, 99),
                Percentile(among, 99) / Percentile(alone, 99));
    std::printf(
        "  log-ins: %d run (last answered after %.0f ms), %d answered busy "
        "(after %.0f-%.0f ms; DeviceWaitLimitMs 10000), %d other\n",
        served, servedMs.empty() ? 0.0 : Percentile(servedMs, 100), busy,
        busyMs.empty() ? 0.0 : Percentile(busyMs, 0),
        busyMs.empty() ? 0.0 : Percentile(busyMs, 100), other);
}

// The service's resident memory in KB (VmRSS), or -1.
long ResidentKb(pid_t pid) {
    const std::string status = Read("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// Resident memory once the service has settled: no sample of the last 2 s
// (one every 250 ms) more than 1 MB from another; at most 15 s.
long SettledKb(pid_t pid) {
    std::vector<long> samples;
    for (int i = 0; i < 60; ++i) {
        samples.push_back(ResidentKb(pid));
        if (samples.size() >= 8) {
            const auto last = samples.end() - 8;
            const auto [low, high] = std::minmax_element(last, samples.end());
            if (*high - *low < 1024) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return samples.back();
}

struct HeldConnection {
    int fd = -1;
    SSL* ssl = nullptr;
};

// Connections that wait in the service's accept queue (its listen backlog
// is 5), or -1 when the kernel does not say.
int AcceptQueueLength(uint16_t port) {
    thread_local const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (diag < 0 || sendto(diag, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
                           sizeof kernel) != static_cast<ssize_t>(sizeof query)) {
        return -1;
    }
    int found = -1;
    alignas(nlmsghdr) char reply[16384];
    for (;;) {
        const ssize_t n = recv(diag, reply, sizeof reply, 0);
        if (n <= 0) return -1;
        unsigned left = static_cast<unsigned>(n);
        for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return found;
            const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (ntohs(msg->id.idiag_sport) == port) found = static_cast<int>(msg->idiag_rqueue);
        }
    }
}

// How far a held connection goes before it waits.
enum class HeldAt {
    Connected,    // TCP only
    SentBytes,    // TCP, then the bytes given, not TLS
    ClientHello,  // the client's whole first flight (its ClientHello), no more
    Handshake,    // the TLS handshake done, then the bytes given
};

// The ClientHello a client would send first, made without a server.
std::string ClientHelloBytes(SSL_CTX* ctx) {
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_connect(ssl);  // wants the server's answer
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    std::string hello(data, static_cast<size_t>(n > 0 ? n : 0));
    SSL_free(ssl);
    return hello;
}

// Opens `count` connections to the service from 8 threads; fewer on a
// failure. Each is made only when the service's accept queue has room: a
// full queue drops the connection's first packet, and the client tries
// again only a second later, while the service closes each connection 5 s
// after it took it. *made: when each one was made.
std::vector<HeldConnection> OpenHeld(SSL_CTX* ctx, int count, HeldAt at, const std::string& data,
                                     std::vector<Clock::time_point>* made) {
    std::vector<HeldConnection> held(static_cast<size_t>(count));
    made->assign(held.size(), Clock::time_point::min());
    const std::string raw = at == HeldAt::ClientHello ? ClientHelloBytes(ctx) : data;
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < held.size();) {
                for (int spins = 0; spins < 100000 && AcceptQueueLength(kServicePort) >= 4;
                     ++spins) {
                    std::this_thread::yield();
                }
                HeldConnection& c = held[i];
                c.fd = Connect(kServicePort);
                (*made)[i] = Clock::now();
                if (c.fd < 0 || at == HeldAt::Connected) continue;
                bool ok = true;
                if (at != HeldAt::Handshake) {
                    ok = send(c.fd, raw.data(), raw.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(raw.size());
                } else {
                    c.ssl = SSL_new(ctx);
                    SSL_set_fd(c.ssl, c.fd);
                    ok = SSL_connect(c.ssl) == 1 &&
                         (data.empty() ||
                          SSL_write(c.ssl, data.data(), static_cast<int>(data.size())) > 0);
                }
                if (!ok) {
                    SSL_free(c.ssl);
                    c.ssl = nullptr;
                    close(c.fd);
                    c.fd = -1;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = held.size(); i-- > 0;) {
        if (held[i].fd < 0) {
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
            made->erase(made->begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return held;
}

// Closes them without a TLS alert, as a client that goes away does.
void CloseHeld(std::vector<HeldConnection>& held) {
    for (HeldConnection& c : held) {
        SSL_free(c.ssl);
        close(c.fd);
    }
    held.clear();
}

double Mb(long kb) {
    return static_cast<double>(kb) / 1024.0;
}

// One group of connections: opened, measured while open, closed, measured
// once the service settled. `perConnectionSent`: bytes each one sent, which
// the service must hold. The service closes each connection 5 s after it
// took it: on a machine too busy to make them all within that time, the
// figure per connection is taken over those still held (an upper bound,
// since what the closed ones freed still counts).
void MemoryGroup(Servers& s, const char* what, int count, HeldAt at, const std::string& data,
                 size_t perConnectionSent, long startKb) {
    const pid_t pid = s.service.pid();
    const auto begin = Clock::now();
    std::vector<Clock::time_point> made;
    std::vector<HeldConnection> held = OpenHeld(s.ctx, count, at, data, &made);
    const Clock::time_point end = Clock::now();
    const long openKb = ResidentKb(pid);
    const size_t stillHeld =
        static_cast<size_t>(std::count_if(made.begin(), made.end(), [end](Clock::time_point t) {
            return end - t < std::chrono::milliseconds(4900);
        }));
    const size_t opened = held.size();
    CloseHeld(held);
    const long afterKb = SettledKb(pid);
    const double each =
        stillHeld == 0 ? 0.0
                       : static_cast<double>(openKb - startKb) / static_cast<double>(stillHeld);
    const double sentKb = static_cast<double>(perConnectionSent) / 1024.0;
    std::printf("  %-38s %5zu open (made in %.1f s): %7.1f MB, %+7.1f KB each", what, stillHeld,
                std::chrono::duration<double>(end - begin).count(), Mb(openKb), each);
    if (perConnectionSent > 0) {
        std::printf(" (%+.1f KB beyond the %.0f KB sent)", each - sentKb, sentKb);
    }
    std::printf("\n  %-38s closed: %7.1f MB, %+.1f MB over the start\n", "", Mb(afterKb),
                Mb(afterKb - startKb));
    if (opened != static_cast<size_t>(count) || stillHeld != opened) {
        std::printf("  (%zu of %d could be made, %zu of them within the 5 s each lives)\n", opened,
                    count, stillHeld);
    }
}

void Memory(Servers& s) {
    // Settled after some ordinary requests, as a service that has been in use.
    Latencies(s.ctx, 200);
    const long startKb = SettledKb(s.service.pid());
    std::printf("  at the start (after 200 requests)        %7.1f MB\n", Mb(startKb));
    MemoryGroup(s, "idle connections, TCP only", kMemoryConnections, HeldAt::Connected, "", 0,
                startKb);
    // The header of a TLS record, and nothing of the record itself.
    MemoryGroup(s, "idle connections, a record's header", kMemoryConnections, HeldAt::SentBytes,
                std::string("\x16\x03\x01\x02\x00", 5), 0, startKb);
    MemoryGroup(s, "idle connections after their ClientHello", kMemoryConnections,
                HeldAt::ClientHello, "", 0, startKb);
    MemoryGroup(s, "idle connections after the handshake", kMemoryConnections, HeldAt::Handshake,
                "", 0, startKb);
    const std::string head =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kHeldBodyLength) +
        "\r\n\r\n";
    std::string held = head + std::string(kHeldBodyLength - kHeldBodyUnsent, 'x');
    MemoryGroup(s, "held bodies of almost 2 MB", kHeldBodies, HeldAt::Handshake, held, held.size(),
                startKb);
    std::printf(
        "  goals: at most 32 KB a connection beyond what it sent; within 16 MB of the "
        "start after they closed\n");
}

// Milliseconds per call of `step`, each of `count` calls timed alone.
template <typename Step>
std::vector<double> EachMs(int count, Step step) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!step()) return {};
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return ms;
}

// OpenSSL's verification of a signature over `text` against the
// certificate's key, as the service's check makes it: SM2 with the default
// signer identity over SM3, or RSA PKCS#1 v1.5 over SHA-1.
bool OpensslVerifies(const std::vector<uint8_t>& cert, const std::vector<uint8_t>& sign,
                     const std::string& text, bool sm2) {
    const unsigned char* p = cert.data();
    const zr::X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(cert.size())));
    EVP_PKEY* key = x509 ? X509_get0_pubkey(x509.get()) : nullptr;
    if (key == nullptr) return false;
    std::vector<uint8_t> der;
    if (sm2) {
        // r || s as an ECDSA-Sig-Value.
        ECDSA_SIG* sig = ECDSA_SIG_new();
        ECDSA_SIG_set0(sig, BN_bin2bn(sign.data(), 32, nullptr),
                       BN_bin2bn(sign.data() + 32, 32, nullptr));
        unsigned char* out = nullptr;
        const int n = i2d_ECDSA_SIG(sig, &out);
        der.assign(out, out + (n > 0 ? n : 0));
        OPENSSL_free(out);
        ECDSA_SIG_free(sig);
    } else {
        der = sign;
    }
    const zr::EvpMdCtxPtr md(EVP_MD_CTX_new());
    const zr::EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new(key, nullptr));
    if (sm2) {
        static const char kId[] = "1234567812345678";
        EVP_PKEY_CTX_set1_id(pctx.get(), kId, sizeof kId - 1);
        EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    }
    return EVP_DigestVerifyInit(md.get(), nullptr, sm2 ? EVP_sm3() : EVP_sha1(), nullptr, key) ==
               1 &&
           EVP_DigestVerify(md.get(), der.data(), der.size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

void SignCheck(Servers& s, int count) {
    const std::string login = Post(std::string(R"({"function":"EXLoginByID","DevID":")") + kDevice +
                                   R"(","pin":")" + kUserPin + R"("})");
    if (Exchange(s.ctx, kServicePort, login).rfind("HTTP/1.1 200 OK", 0) != 0) {
        std::printf("  the log-in failed\n");
        return;
    }
    const std::string text = "transfer 100.00 to 6222 0001";
    for (const bool sm2 : {true, false}) {
        const std::string request = Post(R"({"function":"SignData","InData":")" + text +
                                         R"(","keyType":")" + (sm2 ? "2" : "1") + "\"}");
        std::string answer;
        const std::vector<double> requestMs = EachMs(count, [&] {
            answer = Exchange(s.ctx, kServicePort, request);
            return answer.rfind("HTTP/1.1 200 OK", 0) == 0;
        });
        Json::Value json;
        const size_t body = answer.find("\r\n\r\n");
        if (requestMs.empty() || body == std::string::npos ||
            !Json::Reader().parse(answer.substr(body + 4), json)) {
            std::printf("  SignData failed: %s\n", answer.c_str());
            return;
        }
        const std::string sign = json["sign"].asString(), cert = json["cert"].asString();
        zr::RequestContext record;
        record.Begin(*zr::FindRequest("SignData"));
        zr::SignDataBlock& b = *record.As<zr::SignDataBlock>();
        const std::vector<double> checkMs = EachMs(count, [&] {
            b.inData = text;
            b.sign = sign;
            b.cert = cert;
            record.status = 0;
            zr::CheckSignatures(record);
            return record.status == 0;
        });
        std::vector<uint8_t> certDer, signBytes;
        zr::Base64Decode(cert, zr::Base64Reading{}, &certDer);
        zr::Base64Decode(sign, zr::Base64Reading{}, &signBytes);
        const std::vector<double> opensslMs =
            EachMs(count, [&] { return OpensslVerifies(certDer, signBytes, text, sm2); });
        if (checkMs.empty() || opensslMs.empty()) {
            std::printf("  the check refused the service's own answer\n");
            return;
        }
        const double req = Percentile(requestMs, 50), check = Percentile(checkMs, 50);
        std::printf(
            "  %-9s SignData p50 %7.3f ms; the check p50 %6.3f ms: %4.1f%% of the "
            "request without it (ratio %.3f); OpenSSL's verify p50 %6.3f ms (check/OpenSSL "
            "%.2f)  (%d each)\n",
            sm2 ? "SM2" : "RSA-2048", req, check, 100.0 * check / (req - check),
            check / (req - check), Percentile(opensslMs, 50), check / Percentile(opensslMs, 50),
            count);
    }
}

}  // namespace

// The process the service started for its worker (its one child), or -1.
pid_t WorkerOf(pid_t service) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = Read(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = -1;
        rest >> state >> parent;
        if (parent == service && state != "Z") return std::atoi(entry.path().filename().c_str());
    }
    return -1;
}

void WorkerStart(Servers& s, int rounds) {
    const std::string request = Post(std::string(R"({"function":"GetDeviceID"})"));
    const auto timed = [&s, &request] {
        const auto start = Clock::now();
        const bool ok = Exchange(s.ctx, kServicePort, request).rfind("HTTP/1.1 200 OK", 0) == 0;
        return ok ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1.0;
    };
    std::vector<double> cold, warm;
    timed();  // a worker to kill
    for (int round = 0; round < rounds; ++round) {
        const pid_t worker = WorkerOf(s.service.pid());
        if (worker <= 0 || kill(worker, SIGKILL) != 0) {
            std::printf("  no worker to end\n");
            return;
        }
        while (WorkerOf(s.service.pid()) == worker) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double first = timed(), next = timed();
        if (first < 0 || next < 0) {
            std::printf("  a request failed\n");
            return;
        }
        cold.push_back(first);
        warm.push_back(next);
    }
    const double c = Percentile(cold, 50), w = Percentile(warm, 50);
    std::printf(
        "  GetDeviceID by a new worker: %.2f ms, by the running worker: %.2f ms (median of "
        "%d); a worker's start: %.2f ms (ratio %.2f)\n",
        c, w, rounds, c - w, c / w);
}

int main(int argc, char** argv) {
    int core = -1, requests = 10000, rounds = 10;
    std::string parts = "throughput,idle,device,worker,memory,sign";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--core") core = std::atoi(argv[i + 1]);
        if (a == "--requests") requests = std::atoi(argv[i + 1]);
        if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
        if (a == "--parts") parts = argv[i + 1];
    }
    const auto part = [&parts](const char* name) {
        return ("," + parts + ",").find("," + std::string(name) + ",") != std::string::npos;
    };
    if (core >= 0) {
        // Inherited by the service, its worker and s_server.
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(core, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            std::perror("sched_setaffinity");
            return 1;
        }
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &files);
    signal(SIGPIPE, SIG_IGN);

    Servers s;
    if (!s.ok) {
        std::fprintf(stderr, "service_bench: the servers did not start\n");
        return 1;
    }
    std::printf(
        "TarvelCertSrv against openssl s_server -www, %s\n",
        core >= 0 ? ("all on processor " + std::to_string(core)).c_str() : "on every processor");
    if (part("throughput")) {
        std::printf("throughput (each request over a new TLS connection):\n");
        Throughput(s, 1, requests, rounds);
        Throughput(s, kManyClients, requests, rounds);
    }
    if (part("idle")) {
        std::printf("idle connections:\n");
        IdleConnections(s);
    }
    if (part("device")) {
        std::printf("device queue:\n");
        DeviceQueue(s);
    }
    if (part("worker")) {
        std::printf("device worker start:\n");
        WorkerStart(s, rounds * 3);
    }
    if (part("memory")) {
        std::printf("memory (the service's VmRSS):\n");
        Memory(s);
    }
    if (part("sign")) {
        std::printf("the signature check (each request over a new TLS connection):\n");
        SignCheck(s, std::min(requests, 500));
    }
    return 0;
}
