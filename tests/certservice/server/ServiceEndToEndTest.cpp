// The real TarvelCertSrv over real TLS on 127.0.0.1:12000.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "platform/net/TcpSocket.h"
#include "tests/certservice/server/ServiceHarness.h"
#include "tests/support/PrivateNamespaces.h"

namespace zr::test {
namespace {

constexpr char kAllowed[] = "https://bank.example";
constexpr int kTimeLimitMs = 1500;
const std::string kGetVersion = R"({"function":"GetVersion"})";
const std::string kVersionBody = "{\n   \"version\" : \"1.0.1.8\"\n}\n";
// A request that goes to the provider (GetVersion never does): the fake
// provider lists no device.
const std::string kDeviceRequest = R"({"function":"GetDeviceID"})";
const std::string kNoDevices = "null\n";

std::string Repeat(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { Start(""); }
    void Start(const std::string& moreSettings) {
        folder_.WriteSettings(std::string(kAllowed) + " https://other.example", kTimeLimitMs, true,
                              moreSettings);
        service_ = std::make_unique<RunningService>(folder_, Environment());
        ASSERT_TRUE(service_->ready());
    }
    // The fake provider reads its markers and writes its logs in the
    // provider's state folder, the one folder the worker may write in.
    std::string State() const { return folder_.Join("softtoken"); }
    std::vector<std::string> Environment() const {
        std::filesystem::create_directories(State());
        return {"ZR_LIBRARY_DIR=" FAKE_PROVIDER_LIBRARY_DIR,
                "ZR_SOFTTOKEN_STATE=" + State() + "/token.json"};
    }
    void TearDown() override {
        if (service_) {
            EXPECT_EQ(service_->Stop(), 0) << service_->Stderr();
        }
    }
    void Touch(const std::string& name) { WriteFile(State() + "/" + name, std::string()); }
    void Remove(const std::string& name) { std::remove((State() + "/" + name).c_str()); }
    std::string Calls() { return ReadFileText(State() + "/calls.log"); }
    // The workers (each by a number of its own) that called the provider,
    // in order.
    std::vector<std::string> CallerIds() {
        std::vector<std::string> ids;
        std::istringstream in(Calls());
        std::string name, id;
        while (in >> name >> id) ids.push_back(id);
        return ids;
    }

    ServiceFolder folder_;
    std::unique_ptr<RunningService> service_;
};

TEST_F(ServiceTest, GetVersionByteForByte) {
    TlsExchange x = TlsSend({HttpPost(kGetVersion)}, false, 10000, folder_.caFile());
    ASSERT_TRUE(x.connected);  // the certificate verifies against the test CA
    EXPECT_EQ(x.answer, ExpectedAnswer("200 OK", kVersionBody));

    x = TlsSend({HttpPost(kGetVersion, {std::string("Origin: ") + kAllowed})});
    EXPECT_EQ(x.answer, ExpectedAnswer("200 OK", kVersionBody, kAllowed));
}

// TLS 1.2 with suites of authenticated encryption alone: a client that
// offers only others (CBC among them) gets no handshake; one that offers
// the usual suites gets one.
TEST_F(ServiceTest, Tls12OnlyWithAuthenticatedEncryption) {
    const auto handshake = [](const std::string& suites) {
        return test::Run({"openssl", "s_client", "-connect", "127.0.0.1:12000", "-tls1_2",
                          "-cipher", suites, "-brief"});
    };
    const CommandResult cbc = handshake("ALL:!AESGCM:!CHACHA20");
    EXPECT_NE(cbc.exitCode, 0) << cbc.err;
    EXPECT_EQ(cbc.err.find("Ciphersuite:"), std::string::npos) << cbc.err;
    const CommandResult usual = handshake("DEFAULT");
    EXPECT_EQ(usual.exitCode, 0) << usual.err;
    EXPECT_NE(usual.err.find("Ciphersuite: ECDHE-ECDSA-AES256-GCM-SHA384"), std::string::npos)
        << usual.err;
}

TEST_F(ServiceTest, ReaderCases) {
    const std::string getVersionRequest = HttpPost(kGetVersion);
    const size_t headerEnd = getVersionRequest.find("\r\n\r\n") + 4;
    const std::string ok = ExpectedAnswer("200 OK", kVersionBody);
    const std::string none;  // closed without an answer
    // Framing the service does not read: a clear refusal before the close.
    const std::string badFraming = ExpectedAnswer("400 Bad Request", "", "");
    struct Case {
        const char* name;
        std::vector<std::string> records;
        bool halfClose;
        std::string answer;
    } const cases[] = {
        {"GetVersion", {getVersionRequest}, false, ok},
        {"GET with a length",
         {"GET / HTTP/1.1\r\nContent-Length: 25\r\n\r\n" + kGetVersion},
         false,
         ExpectedAnswer("451 Method Not Allowed", "")},
        {"GET without a length (preflight-like)",
         {"GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
         false,
         badFraming},
        {"OPTIONS preflight",
         {"OPTIONS / HTTP/1.1\r\nOrigin: http://localhost:8000\r\n"
          "Access-Control-Request-Method: POST\r\n\r\n"},
         false,
         badFraming},
        {"lower-case content-length",
         {"POST / HTTP/1.1\r\ncontent-length: 25\r\n\r\n" + kGetVersion},
         false,
         badFraming},
        {"no blank after the colon",
         {"POST / HTTP/1.1\r\nContent-Length:25\r\n\r\n" + kGetVersion},
         false,
         badFraming},
        {"chunked body",
         {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n19\r\n" + kGetVersion +
          "\r\n0\r\n\r\n"},
         false,
         badFraming},
        {"bare LF line ends",
         {"POST / HTTP/1.1\nContent-Length: 25\n\n" + kGetVersion},
         false,
         badFraming},
        {"lower-case post",
         {"post / HTTP/1.1\r\nContent-Length: 25\r\n\r\n" + kGetVersion},
         false,
         ExpectedAnswer("451 Method Not Allowed", "")},
        {"Content-Length 0",
         {HttpPost("")},
         false,
         ExpectedAnswer("452 Bad Request Head_Data", "")},
        {"negative Content-Length",
         {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n" + kGetVersion},
         false,
         badFraming},
        {"Content-Length only in the body",
         {"POST / HTTP/1.1\r\nHost: x\r\n\r\nContent-Length: 5\r\n\r\n{}"},
         false,
         badFraming},
        {"too large",
         {"POST / HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n{"},
         false,
         ExpectedAnswer("500 Else Error = 8009", "")},
        {"unknown function",
         {HttpPost(R"({"function":"ChangePin"})")},
         false,
         ExpectedAnswer("452 Bad Request Head_Data", "")},
        {"over-long DevID",
         {HttpPost(R"({"function":"EXDeleteOldCertByID","DevID":")" + std::string(40, 'D') +
                   "\"}")},
         false,
         ExpectedAnswer("452 Bad Request Head_Data", "")},
        {"member of array type",
         {HttpPost(R"({"function":"Login","pin":["1"]})")},
         false,
         ExpectedAnswer("452 Bad Request Head_Data", "")},
        {"function of object type",
         {HttpPost(R"({"function":{"a":"GetVersion"}})")},
         false,
         ExpectedAnswer("452 Bad Request Head_Data", "")},
        {"keyType as a number reads as text",
         {HttpPost(R"({"function":"SignData","InData":"abc","keyType":7})")},
         false,
         ExpectedAnswer("500 Else Error = 258", "")},
        {"NUL inside the name",
         {HttpPost(R"({"function":"GetVersion\u0000junk"})")},
         false,
         ExpectedAnswer("452 Bad Request Head_Data", "")},
        {"header split over two records",
         {getVersionRequest.substr(0, 20), getVersionRequest.substr(20)},
         false,
         badFraming},
        {"first record of one byte",
         {getVersionRequest.substr(0, 1), getVersionRequest.substr(1)},
         false,
         ok},
        {"body in later records",
         {getVersionRequest.substr(0, headerEnd), getVersionRequest.substr(headerEnd, 5),
          getVersionRequest.substr(headerEnd + 5)},
         false,
         ok},
        {"body shorter than its length, then the client half-closes",
         {"POST / HTTP/1.1\r\nContent-Length: 40\r\n\r\n" + kGetVersion},
         true,
         ok},
        // The body it announced never comes and the client keeps its side
        // open: closed at the request's deadline, without an answer.
        {"body shorter than its length, and the client waits",
         {"POST / HTTP/1.1\r\nContent-Length: 40\r\n\r\n" + kGetVersion},
         false,
         none},
        {"NUL and bytes after the JSON text",
         {HttpPost(kGetVersion + std::string(1, '\0') + "garbage")},
         false,
         ok},
        {"connect and close", {}, true, none},
        // More than the request comes after it, beyond the record that held
        // the request: the answer must reach the client before the
        // connection closes (closing on unread bytes resets it).
        {"Content-Length 0, then deeply nested arrays",
         {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n" + std::string(200000, '[')},
         false,
         ExpectedAnswer("452 Bad Request Head_Data", "")},
        {"Content-Length 1, then deeply nested objects",
         {"POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n" + Repeat("{\"a\":", 50000)},
         false,
         ExpectedAnswer("452 Bad Request Head_Data", "")},
        {"body longer than its Content-Length",
         {"POST / HTTP/1.1\r\nContent-Length: 25\r\n\r\n" + kGetVersion + std::string(50000, 'x')},
         false,
         ok},
        {"more bytes in a later record", {getVersionRequest, std::string(30000, 'y')}, false, ok},
        {"first record of one byte, then a long body",
         {"P", "OST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n" + std::string(50000, '[')},
         false,
         ExpectedAnswer("452 Bad Request Head_Data", "")},
        {"GET with a length and a long body",
         {"GET / HTTP/1.1\r\nContent-Length: 1\r\n\r\n" + std::string(50000, 'x')},
         false,
         ExpectedAnswer("451 Method Not Allowed", "")},
        {"deeply nested arrays in full",
         {HttpPost(std::string(100000, '[') + std::string(100000, ']'))},
         false,
         ExpectedAnswer("452 Bad Request Head_Data", "")},
    };
    for (const Case& c : cases) {
        const TlsExchange x = TlsSend(c.records, c.halfClose);
        EXPECT_TRUE(x.connected) << c.name;
        EXPECT_EQ(x.answer, c.answer) << c.name;
    }
    EXPECT_EQ(TlsSend({getVersionRequest}).answer, ok) << "still serving";
}

TEST_F(ServiceTest, ClientGoneBeforeTheAnswer) {
    // A write to a connection the peer has reset must fail, not end the
    // service: SIGPIPE is ignored.
    const std::string status = ReadFileText("/proc/" + std::to_string(service_->pid()) + "/status");
    const size_t at = status.find("SigIgn:");
    ASSERT_NE(at, std::string::npos);
    const unsigned long long ignored = std::stoull(status.substr(at + 7), nullptr, 16);
    EXPECT_TRUE(ignored & (1ull << (SIGPIPE - 1))) << status.substr(at, 30);

    // The answer meets a closed connection. The hang holds the answer back
    // until the client is surely gone.
    Touch("hang");
    ASSERT_TRUE(TlsSendAndClose(HttpPost(kDeviceRequest)));
    std::this_thread::sleep_for(std::chrono::milliseconds(kTimeLimitMs + 500));
    Remove("hang");
    EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer, ExpectedAnswer("200 OK", kNoDevices));
}

// The port of a socket's own end.
uint16_t PortOf(int sock) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    return getsockname(sock, reinterpret_cast<sockaddr*>(&own), &length) == 0 ? ntohs(own.sin_port)
                                                                              : 0;
}

// The service's socket of its connection with the client's `port`,
// duplicated into this process through the service's pidfd (looked for
// among its descriptors, as no /proc/<pid>/fd of a process that is not
// dumpable is open to its own user): -1 when the service holds none; -1
// with the reason in `why` when the kernel refuses the duplicate.
int ServiceSocketOf(int servicePidfd, uint16_t port, std::string* why) {
    // More descriptors than a service under test ever holds.
    constexpr int kDescriptors = 4096;
    for (int fd = 0; fd < kDescriptors; ++fd) {
        const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, servicePidfd, fd, 0));
        if (copy < 0 && errno == EBADF) continue;
        if (copy < 0) {
            *why = std::string("pidfd_getfd: ") + std::strerror(errno);
            return -1;
        }
        sockaddr_in own{}, peer{};
        socklen_t ownLength = sizeof own, peerLength = sizeof peer;
        if (getsockname(copy, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0 &&
            getpeername(copy, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
            own.sin_family == AF_INET && ntohs(own.sin_port) == 12000 &&
            ntohs(peer.sin_port) == port) {
            return copy;
        }
        close(copy);
    }
    return -1;
}

// A socket the service has closed stays open as long as another process
// holds it: a worker being started holds every descriptor of the service
// for a moment. A connection's socket must leave the poller before it is
// closed, or the poller keeps reporting it (its client's close, unread,
// again and again) for a connection that is gone. Here the test holds the
// service's socket of a connection as the worker would. The service runs
// in a user namespace that the test's user makes, whose owner may take a
// descriptor of a process in it that is not dumpable; the kernel gives no
// one else but root that right.
TEST_F(ServiceTest, AnEndedConnectionGetsNoEventsWhileAnotherProcessHoldsItsSocket) {
    ASSERT_EQ(service_->Stop(), 0) << service_->Stderr();
    service_ = std::make_unique<RunningService>(
        folder_, Environment(),
        std::vector<std::string>{"/usr/bin/unshare", "--user", "--map-current-user"});
    ASSERT_TRUE(service_->ready());
    const UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, service_->pid(), 0)));
    ASSERT_TRUE(pidfd) << std::strerror(errno);
    const int client = ConnectLoopback();
    ASSERT_GE(client, 0);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, client);
    ASSERT_EQ(SSL_connect(ssl), 1);
    const uint16_t port = PortOf(client);
    std::string why;
    const int held = ServiceSocketOf(pidfd.get(), port, &why);
    if (held < 0) {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        close(client);
        ASSERT_FALSE(why.empty()) << "the service holds no socket of the connection";
        ZR_SKIP_UNLESS_CI(why);
    }
    const std::string request = HttpPost(kGetVersion);
    ASSERT_GT(SSL_write(ssl, request.data(), static_cast<int>(request.size())), 0);
    std::string answer;
    char buf[4096];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(answer, ExpectedAnswer("200 OK", kVersionBody));
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(client);
    // The service ends the connection on the client's close (its socket
    // stays open here); its loop then waits again.
    bool ended = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !ended && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        const int again = ServiceSocketOf(pidfd.get(), port, &why);
        ended = again < 0 && why.empty();
        if (again >= 0) close(again);
    }
    EXPECT_TRUE(ended) << why;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(TlsSend({HttpPost(kGetVersion)}).answer, ExpectedAnswer("200 OK", kVersionBody))
            << i;
    }
    close(held);
    EXPECT_EQ(service_->Stderr().find("Sanitizer"), std::string::npos) << service_->Stderr();
}

TEST_F(ServiceTest, HangingProviderTimesOutAndTheNextRequestWorks) {
    // One worker serves request after request, keeping the provider loaded.
    EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer, ExpectedAnswer("200 OK", kNoDevices));
    EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer, ExpectedAnswer("200 OK", kNoDevices));
    std::vector<std::string> ids = CallerIds();
    ASSERT_FALSE(ids.empty());
    const std::string first = ids.front();
    for (const std::string& id : ids) EXPECT_EQ(id, first);
    const pid_t firstWorker = WorkerOf(service_->pid());
    ASSERT_GT(firstWorker, 0);

    Touch("hang");
    const auto start = std::chrono::steady_clock::now();
    const TlsExchange x = TlsSend({HttpPost(kDeviceRequest)});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_EQ(x.answer, ExpectedAnswer("490 DlgErr 490", ""));
    EXPECT_GE(ms, kTimeLimitMs - 100) << "the device had its whole time limit";
    Remove("hang");
    EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer, ExpectedAnswer("200 OK", kNoDevices));
    // The killed worker was replaced by a new one.
    ids = CallerIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_NE(ids.back(), first);
    EXPECT_NE(WorkerOf(service_->pid()), firstWorker);
    EXPECT_EQ(kill(firstWorker, 0), -1) << "the hung worker is gone";
}

TEST_F(ServiceTest, CrashedWorkerFailsOnlyItsRequest) {
    Touch("crash");
    EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer,
              ExpectedAnswer("500 Else Error = 8010", ""));
    Remove("crash");
    EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer, ExpectedAnswer("200 OK", kNoDevices));
}

// Requests that need no device are answered while the device hangs, and a
// device request that waits for its turn longer than DeviceWaitLimitMs is
// answered "busy" while the one before it still runs.
TEST_F(ServiceTest, NothingWaitsBehindAHangingDevice) {
    ASSERT_EQ(service_->Stop(), 0);
    // The hung request has all the time it needs; it ends when the hang does.
    Start("DeviceWaitLimitMs = 300\nDispatchTimeLimitMs = 60000\n");
    Touch("hang");
    auto hung = std::async(std::launch::async, [] { return TlsSend({HttpPost(kDeviceRequest)}); });
    for (int i = 0; i < 1000 && CallerIds().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(CallerIds().empty()) << "the request reached the provider";

    // Answered while the hung request is still out.
    EXPECT_EQ(TlsSend({HttpPost(kGetVersion)}).answer, ExpectedAnswer("200 OK", kVersionBody));
    const TlsExchange busy = TlsSend({HttpPost(kDeviceRequest)});
    EXPECT_EQ(busy.answer, ExpectedAnswer("500 Else Error = 8011", ""));
    EXPECT_EQ(hung.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "both answers came before the hung request's";
    EXPECT_EQ(CallerIds().size(), 1u) << "the busy request never reached the device";
    Remove("hang");
    EXPECT_EQ(hung.get().answer, ExpectedAnswer("200 OK", kNoDevices));
    EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer, ExpectedAnswer("200 OK", kNoDevices));
}

TEST_F(ServiceTest, OriginRules) {
    const size_t callsBefore = Calls().size();
    // Another origin is refused before anything reaches the device.
    TlsExchange x = TlsSend(
        {HttpPost(R"({"function":"Login","pin":"000000"})", {"Origin: https://evil.example"})});
    EXPECT_EQ(x.answer, ExpectedAnswer("403 Origin Not Allowed", "", ""));
    // Two Origin lines, the other origin first or last.
    for (const auto& lines : {std::vector<std::string>{std::string("Origin: ") + kAllowed,
                                                       "Origin: https://evil.example"},
                              std::vector<std::string>{"Origin: https://evil.example",
                                                       std::string("Origin: ") + kAllowed}}) {
        x = TlsSend({HttpPost(R"({"function":"Login","pin":"000000"})", lines)});
        EXPECT_EQ(x.answer, ExpectedAnswer("403 Origin Not Allowed", "", "")) << lines[0];
    }
    EXPECT_EQ(Calls().size(), callsBefore);

    // Allowed origins are echoed; a local program without Origin is served.
    x = TlsSend({HttpPost(kGetVersion, {"Origin: https://other.example"})});
    EXPECT_EQ(x.answer, ExpectedAnswer("200 OK", kVersionBody, "https://other.example"));
    x = TlsSend({HttpPost(R"({"function":"nope"})", {std::string("Origin: ") + kAllowed})});
    EXPECT_EQ(x.answer, ExpectedAnswer("452 Bad Request Head_Data", "", kAllowed));
    x = TlsSend({HttpPost(kDeviceRequest)});
    EXPECT_EQ(x.answer, ExpectedAnswer("200 OK", kNoDevices));
    EXPECT_GT(Calls().size(), callsBefore);
}

// A page that another user of the machine serves on a loopback origin (any
// user may bind a free port there) reaches the user's log-in through the
// user's own browser. Such an origin is allowed only under
// DevelopmentOrigins, never by AllowedOrigins (as settings of earlier
// versions have it).
TEST_F(ServiceTest, LoopbackOriginsOnlyAsDevelopmentOrigins) {
    const std::string login = R"({"function":"Login","pin":"000000"})";
    struct Case {
        const char* name;
        std::string settings;
        const char* origin;
        bool allowed;
    } const cases[] = {
        {"the README's old example", "AllowedOrigins = http://localhost:8000\n",
         "http://localhost:8000", false},
        {"an address of the loopback net", "AllowedOrigins = http://127.0.0.2:9000\n",
         "http://127.0.0.2:9000", false},
        {"a subdomain of localhost", "AllowedOrigins = https://app.localhost\n",
         "https://app.localhost", false},
        {"IPv6 loopback", "AllowedOrigins = http://[::1]:8000\n", "http://[::1]:8000", false},
        {"IPv4-mapped loopback", "AllowedOrigins = http://[::ffff:7f00:1]:8000\n",
         "http://[::ffff:7f00:1]:8000", false},
        {"the unspecified address", "AllowedOrigins = http://[::]:8000\n", "http://[::]:8000",
         false},
        {"null, sent by any site's sandboxed frame", "DevelopmentOrigins = null\n", "null", false},
        {"a development origin, chosen knowingly", "DevelopmentOrigins = http://localhost:8000\n",
         "http://localhost:8000", true},
        {"a page on a real host", "AllowedOrigins = https://app.example\n", "https://app.example",
         true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(service_->Stop(), 0);
        folder_.WriteSettings("", kTimeLimitMs, true, c.settings);
        service_ = std::make_unique<RunningService>(folder_, Environment());
        ASSERT_TRUE(service_->ready()) << c.name;
        const size_t callsBefore = Calls().size();
        const TlsExchange x = TlsSend({HttpPost(login, {std::string("Origin: ") + c.origin})});
        if (c.allowed) {
            EXPECT_EQ(x.answer.rfind("HTTP/1.1 403", 0), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(x.answer, ExpectedAnswer("403 Origin Not Allowed", "", "")) << c.name;
            EXPECT_EQ(Calls().size(), callsBefore) << c.name << ": nothing reached the device";
            EXPECT_NE(service_->Stderr().find("left out"), std::string::npos) << c.name;
        }
    }
}

// True while the service still holds the connection open (nothing to read,
// no end of stream).
bool StillOpen(int fd) {
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The service's threads.
int ThreadsOf(pid_t pid) {
    const std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("Threads:");
    return at == std::string::npos ? -1 : std::stoi(status.substr(at + 8));
}

TEST_F(ServiceTest, SlowAndSilentClientsHoldOnlyThemselves) {
    // The user's own programs: 1,000 connections that never send a byte,
    // and 20 that drip a byte every 300 ms. None of them holds a thread,
    // and another client's requests are answered among them; each ends by
    // its own deadline.
    platform::RaiseOpenFileLimit(4096);
    EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer, ExpectedAnswer("200 OK", kNoDevices));
    const int threadsBefore = ThreadsOf(service_->pid());
    std::vector<int> silent;
    for (int i = 0; i < 1000; ++i) {
        const int fd = ConnectLoopback();
        ASSERT_GE(fd, 0) << i;
        silent.push_back(fd);
    }
    std::vector<int> slow;
    for (int i = 0; i < 20; ++i) slow.push_back(ConnectLoopback());
    std::thread drip([&slow] {
        for (int i = 0; i < 10; ++i) {
            for (int fd : slow) send(fd, "\x16", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(TlsSend({HttpPost(kGetVersion)}).answer, ExpectedAnswer("200 OK", kVersionBody));
    }
    EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer, ExpectedAnswer("200 OK", kNoDevices));
    EXPECT_EQ(ThreadsOf(service_->pid()), threadsBefore);
    drip.join();
    // Each ends by its own deadline (5 s after it was taken), here awaited
    // with room for a busy machine.
    size_t open = silent.size();
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         open > 0 && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
        open = 0;
        for (int fd : silent) open += StillOpen(fd) ? 1 : 0;
    }
    EXPECT_EQ(open, 0u);
    for (int fd : silent) close(fd);
    for (int fd : slow) close(fd);
}

// A process of another user connects (the kernel takes the connection for
// the service), and the service closes it before the TLS handshake: that
// user's client sees the connection made and cut, with no answer. The same
// step run as the service's own user is answered.
TEST_F(ServiceTest, OnlyTheServicesOwnUserIsServed) {
    OtherUser other;
    std::string why;
    if (!FindOtherUser(&other, &why)) ZR_SKIP_UNLESS_CI(why);
    const auto attempt = [] {
        const TlsExchange x = TlsSend({HttpPost(kDeviceRequest)});
        return std::string(x.reached ? "connected" : "not connected") +
               (x.connected ? ", handshake done" : ", handshake cut") + ", answer: " + x.answer;
    };
    const std::string served =
        "connected, handshake done, answer: " + ExpectedAnswer("200 OK", kNoDevices);
    EXPECT_EQ(attempt(), served);
    const size_t callsBefore = Calls().size();
    const CommandResult asOther = RunAsUser(other, attempt);
    ASSERT_EQ(asOther.exitCode, 0)
        << "the step did not run as user " << other.uid << ": " << asOther.err;
    EXPECT_EQ(asOther.out, "connected, handshake cut, answer: ") << "as user " << other.uid;
    EXPECT_EQ(Calls().size(), callsBefore) << "nothing reached the device";
    EXPECT_EQ(attempt(), served);
}

// The provider runs in a worker with no new privileges and a system-call
// filter: what a hostile provider library would try is refused, what a
// device needs still works.
TEST_F(ServiceTest, ProviderRunsConfined) {
    Touch("probe");
    EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer, ExpectedAnswer("200 OK", kNoDevices));
    std::map<std::string, std::string> seen;
    std::istringstream log(ReadFileText(State() + "/probe.log"));
    for (std::string line; std::getline(log, line);) {
        const size_t cut = line.find_first_of(" :");
        if (cut == std::string::npos) continue;
        const size_t value = line.find_first_not_of(" :\t", cut);
        seen[line.substr(0, cut)] = value == std::string::npos ? "" : line.substr(value);
    }
    const std::string refused = std::to_string(EPERM);
    const std::pair<const char*, std::string> expected[] = {
        {"inet_socket", refused}, {"inet6_socket", refused}, {"signal_parent", refused},
        {"exec", refused},        {"unix_socket", refused},  {"signal_self", "0"},
        {"NoNewPrivs", "1"},      {"Seccomp", "2"},
    };
    for (const auto& [what, outcome] : expected) EXPECT_EQ(seen[what], outcome) << what;
    const pid_t worker = DeviceWorkerOf(service_->pid());
    ASSERT_GT(worker, 0);
    const std::string status = ReadFileText("/proc/" + std::to_string(worker) + "/status");
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos);
    EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos);
}

TEST_F(ServiceTest, OversizedRequestReadsItsAnswer) {
    // The whole oversized body is sent before the client reads: the answer
    // must survive the data the service never reads.
    const std::string body(3u << 20, 'x');
    for (int i = 0; i < 3; ++i) {
        const TlsExchange x = TlsSend({HttpPost(body)});
        EXPECT_EQ(x.answer, ExpectedAnswer("500 Else Error = 8009", "")) << "round " << i;
    }
    EXPECT_EQ(TlsSend({HttpPost(kGetVersion)}).answer, ExpectedAnswer("200 OK", kVersionBody));
}

TEST_F(ServiceTest, WorkerThatDiedIdleIsReplaced) {
    EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer, ExpectedAnswer("200 OK", kNoDevices));
    const pid_t worker = WorkerOf(service_->pid());
    ASSERT_TRUE(KillAndAwait(worker));
    EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer, ExpectedAnswer("200 OK", kNoDevices));
    const pid_t next = WorkerOf(service_->pid());
    EXPECT_GT(next, 0);
    EXPECT_NE(next, worker);

    // A request sent the moment the worker is killed, before its end is
    // seen: the worker had not taken it, so a new one does.
    for (int round = 0; round < 10; ++round) {
        const pid_t w = DeviceWorkerOf(service_->pid());
        ASSERT_GT(w, 0) << round;
        ASSERT_EQ(kill(w, SIGKILL), 0) << round;
        EXPECT_EQ(TlsSend({HttpPost(kDeviceRequest)}).answer, ExpectedAnswer("200 OK", kNoDevices))
            << round;
    }
}

// The service with the real software token beside it (bin/libPrynoxCspV2.so),
// holding one device with an SM2 signing key pair and its certificate. Its
// state file lies beside the settings, as ./run.sh once kept it: the
// service moves it to a folder of its own at its first start. It starts
// under a umask that takes nothing away: what it makes is private by its
// own modes.
class ServiceWithTokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.WriteSettings(kAllowed, 20000);
        const CommandResult made = CreateToken(
            Named(),
            {"--container", "DemoSM2", "--key", "sm2", "--certs", "--subject", "CN=Demo User SM2"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        made_ = ReadFileText(Named());
        Start();
    }
    void Start() {
        const mode_t umaskBefore = umask(0);
        service_ = std::make_unique<RunningService>(
            folder_, std::vector<std::string>{"ZR_SOFTTOKEN_STATE=" + Named()});
        umask(umaskBefore);
        ASSERT_TRUE(service_->ready());
    }
    std::string Named() const { return folder_.Join("token.json"); }
    std::string Moved() const { return folder_.Join("softtoken/token.json"); }
    void TearDown() override {
        if (service_) {
            EXPECT_EQ(service_->Stop(), 0) << service_->Stderr();
        }
    }

    ServiceFolder folder_;
    std::unique_ptr<RunningService> service_;
    std::string made_;  // the state file as it was made
};

// The worker may write in the token's state folder: the folder of the
// service's settings and keys is none. The state file is moved out of it
// whole, once, and found where it went from then on. The service's own
// files, its log and the token's folder and state, are its user's alone.
TEST_F(ServiceWithTokenTest, StateMovesOutOfTheServiceFolder) {
    const std::string device = "{\n   \"ZR0000000000001\" : \"Demo User SM2\"\n}\n";
    EXPECT_EQ(TlsSend({HttpPost(R"({"function":"GetDeviceID"})")}).answer,
              ExpectedAnswer("200 OK", device));
    EXPECT_FALSE(std::filesystem::exists(Named()));
    EXPECT_EQ(ReadFileText(Moved()), made_);
    EXPECT_EQ(std::filesystem::status(folder_.Join("softtoken")).permissions(),
              std::filesystem::perms::owner_all);
    const std::string log = ReadFileText(folder_.Join("TarvelCertSrv.log"));
    EXPECT_NE(log.find("moved the software token's state " + Named()), std::string::npos) << log;
    EXPECT_EQ(std::filesystem::status(folder_.Join("TarvelCertSrv.log")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A wrong PIN counts against the key where its state now lives (the
    // state file is rewritten whole, a new file made private as it is made).
    EXPECT_TRUE(TlsSend({HttpPost(R"({"function":"Login","pin":"00000000"})")}).answered);
    EXPECT_NE(ReadFileText(Moved()), made_);
    EXPECT_EQ(std::filesystem::status(Moved()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Started again as before, it finds the state where it went.
    const std::string changed = ReadFileText(Moved());
    ASSERT_EQ(service_->Stop(), 0);
    Start();
    EXPECT_EQ(TlsSend({HttpPost(R"({"function":"GetDeviceID"})")}).answer,
              ExpectedAnswer("200 OK", device));
    EXPECT_EQ(ReadFileText(Moved()), changed);
    EXPECT_FALSE(std::filesystem::exists(Named()));
}

TEST_F(ServiceWithTokenTest, GetVersionAndGetDeviceIDByteForByte) {
    EXPECT_EQ(TlsSend({HttpPost(kGetVersion)}, false, 10000, folder_.caFile()).answer,
              ExpectedAnswer("200 OK", kVersionBody));
    // The device's identifier and the common name of its certificate.
    EXPECT_EQ(
        TlsSend({HttpPost(R"({"function":"GetDeviceID"})", {std::string("Origin: ") + kAllowed})})
            .answer,
        ExpectedAnswer("200 OK", "{\n   \"ZR0000000000001\" : \"Demo User SM2\"\n}\n", kAllowed));
}

// More devices than the record has slots for, through the device worker:
// the first twenty are listed, each under its own identifier, with the
// common name of its certificate at the longest its slot and the
// certificate allow: 64 characters (OpenSSL's bound for a common name) of
// four UTF-8 octets each are 256 octets, one more than the slot's 255, and
// come cut at the last whole character; 255 octets come whole.
TEST(ServiceDeviceList, SeveralDevicesAndTheLongestNamesThroughTheWorker) {
    ServiceFolder folder;
    folder.WriteSettings(kAllowed, 20000);
    const std::string state = folder.Join("token.json");
    // U+1F600 (four octets) and U+4E2D (three), as the names hold them and
    // as the answer writes them.
    const std::string face = "\xF0\x9F\x98\x80", faceShown = "\\ud83d\\ude00";
    std::string widest, fills, facesShown;
    for (int i = 0; i < 64; ++i) widest += face;
    for (int i = 0; i < 63; ++i) fills += face, facesShown += faceShown;
    fills += "\xE4\xB8\xAD";  // 255 octets in all
    auto deviceName = [](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "ZR%013d", i);
        return std::string(name);
    };
    std::string expected = "{\n";
    for (int i = 1; i <= 21; ++i) {
        std::vector<std::string> argv = {BinaryDir() + "/bin/zr-softtoken", "--state", state,
                                         "create", "--device", deviceName(i), "--auth-key",
                                         "5092716038459162", "--app", "VornaAppNetBankV2",
                                         "--admin-pin", "30517942", "--user-pin", "12345678",
                                         "--pin-cost", "16,1,1"};
        std::string shown = "NO Container";
        if (i <= 2) {
            argv.insert(argv.end(), {"--container", "C", "--key", "sm2", "--certs", "--subject",
                                     "CN=" + (i == 1 ? widest : fills)});
            shown = i == 1 ? facesShown : facesShown + "\\u4e2d";
        }
        const CommandResult made = zr::test::Run(argv);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        if (i <= 20) {
            expected += std::string(i == 1 ? "" : ",\n") + "   \"" + deviceName(i) + "\" : \"" +
                        shown + "\"";
        }
    }
    expected += "\n}\n";
    RunningService service(folder, {"ZR_SOFTTOKEN_STATE=" + state});
    ASSERT_TRUE(service.ready());
    EXPECT_EQ(
        TlsSend({HttpPost(R"({"function":"GetDeviceID"})", {std::string("Origin: ") + kAllowed})},
                false, 60000)
            .answer,
        ExpectedAnswer("200 OK", expected, kAllowed));
    EXPECT_EQ(service.Stop(), 0) << service.Stderr();
}

// Runs the service in a folder that makes it fail at start-up; its exit code
// and standard error.
int StartExpectingFailure(const ServiceFolder& folder, std::string* err) {
    platform::ChildProcess p;
    platform::SpawnOptions options;
    options.workingDir = "/";
    options.stdoutPath = folder.Join("out.txt");
    options.stderrPath = folder.Join("err.txt");
    options.extraEnv = {std::string(kServiceFolderVariable) + "=" + folder.path()};
    std::string error;
    if (!p.Start({ServerBinary()}, options, &error)) {
        ADD_FAILURE() << error;
        return -1;
    }
    int code = -1;
    if (!p.WaitExit(10000, &code)) ADD_FAILURE() << "the service did not end";
    *err = ReadFileText(folder.Join("err.txt"));
    EXPECT_EQ(ReadFileText(folder.Join("out.txt")).find("listening"), std::string::npos);
    return code;
}

TEST_F(ServiceTest, SecondCopyCannotStart) {
    ServiceFolder other;
    other.WriteSettings("", kTimeLimitMs);
    std::string err;
    EXPECT_NE(StartExpectingFailure(other, &err), 0);
    EXPECT_NE(err.find("cannot listen on 127.0.0.1:12000"), std::string::npos) << err;
    EXPECT_EQ(TlsSend({HttpPost(kGetVersion)}).answer, ExpectedAnswer("200 OK", kVersionBody));
}

struct StartCase {
    const char* name;
    void (*prepare)(ServiceFolder& folder);
    const char* expectedError;  // "%s" stands for the service's folder
};

TEST(ServiceStart, FailuresExitNonZeroWithTheirText) {
    const StartCase cases[] = {
        {"no PEM files",
         [](ServiceFolder& f) {
             std::remove(f.Join("server.pem").c_str());
             std::remove(f.Join("ca.pem").c_str());
         },
         "cannot use the TLS credentials in %s/server.pem and %s/ca.pem"},
        {"key of another certificate",
         [](ServiceFolder& f) {
             WriteFile(f.Join("server.pem"),
                       ReadFileText(f.Join("server.crt")) + ReadFileText(f.Join("tlsca.key")));
         },
         "key values mismatch"},
        {"key of another type than the certificate",
         [](ServiceFolder& f) {
             const CommandResult rsa = test::Run(
                 {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"});
             WriteFile(f.Join("server.pem"), ReadFileText(f.Join("server.crt")) + rsa.out);
         },
         "Private key does not match the public certificate\n"},
        {"no credentials", [](ServiceFolder& f) { f.WriteSettings("", 1000, false); },
         "DeviceAuthKey and AdminPin must be set"},
        {"no settings file",
         [](ServiceFolder& f) { std::remove(f.Join("TarvelCertSrv.conf").c_str()); },
         "cannot read %s/TarvelCertSrv.conf"},
    };
    for (const StartCase& c : cases) {
        ServiceFolder folder;
        folder.WriteSettings("", 1000);
        c.prepare(folder);
        std::string err;
        EXPECT_NE(StartExpectingFailure(folder, &err), 0) << c.name;
        std::string expected = c.expectedError;
        for (size_t at; (at = expected.find("%s")) != std::string::npos;) {
            expected.replace(at, 2, folder.path());
        }
        EXPECT_NE(err.find(expected), std::string::npos) << c.name << ": " << err;
    }
}

// Started without TARVEL_CERTSRV_DIR, the service looks for its settings
// beside its program, and when they are not there says that the variable
// is unset.
TEST(ServiceStart, WithoutItsFolderVariableItSaysSo) {
    TempDir folder;
    const std::string copy = folder.Join("TarvelCertSrv");
    std::filesystem::copy_file(ServerBinary(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const std::string libraries = std::filesystem::path(ServerBinary()).parent_path().string();
    const CommandResult r =
        zr::test::Run({"env", "-u", kServiceFolderVariable, "LD_LIBRARY_PATH=" + libraries, copy});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("/TarvelCertSrv.conf (TARVEL_CERTSRV_DIR is unset: the service's folder "
                         "is its program's own)"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace zr::test
