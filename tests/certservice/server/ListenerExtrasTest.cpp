// The listener and TLS routines the service keeps but never starts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "base/OsslPtr.h"
#include "certservice/server/RequestContext.h"
#include "certservice/server/extras/ListenerExtras.h"
#include "tests/support/TestSupport.h"

namespace zr {
namespace {

using zr::test::FixturePath;

// Any free port of this test's own network namespace.
constexpr uint16_t kTestPort = 47211;

using SslCtxPtr = OsslPtr<SSL_CTX, SSL_CTX_free>;

SslCtxPtr ServerContext() {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx ||
        SSL_CTX_use_certificate_file(ctx.get(), FixturePath("pfx/ee.crt.pem").c_str(),
                                     SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), FixturePath("pfx/ee.key.pem").c_str(),
                                    SSL_FILETYPE_PEM) != 1) {
        return SslCtxPtr();
    }
    return ctx;
}

int ConnectLoopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// The any-address listener takes a loopback connection, a plain accept
// hands it over, and a port held by another listener ends the process with
// the bind message.
TEST(ListenerExtras, AnyAddressListenerAndAccept) {
    const int listener = OpenListenSocketAnyAddress(kTestPort);
    ASSERT_GE(listener, 0);
    const int client = ConnectLoopback(kTestPort);
    ASSERT_GE(client, 0);
    int accepted = -1;
    ASSERT_EQ(AcceptConnection(listener, &accepted), 0);
    EXPECT_GE(accepted, 0);
    EXPECT_DEATH(OpenListenSocketAnyAddress(kTestPort), "can't bind port");
    close(accepted);
    close(client);
    close(listener);
    // A socket that does not listen accepts nothing.
    const int plain = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(AcceptConnection(plain, &accepted), NET_ACCEPT_FAILED);
    close(plain);
}

// The demonstration connection reads what the client sends until it stops
// (never more than its buffer), prints it and answers with the fixed request
// text; the client prints the server's certificate, a connection without a
// peer certificate says so.
TEST(ListenerExtras, DemoConnectionAndPeerCertificates) {
    // The service ignores SIGPIPE from its start; so does this test, whose
    // client may close before the demo answer or the close alert is sent.
    std::signal(SIGPIPE, SIG_IGN);
    SslCtxPtr serverCtx = ServerContext();
    ASSERT_TRUE(serverCtx);
    const struct {
        std::string sent;
        std::string read;
    } cases[] = {
        {"hello", "hello"},
        {std::string(5000, 'x'), std::string(kDemoReadSize - 1, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.size());
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        SSL* server = SSL_new(serverCtx.get());
        ASSERT_NE(server, nullptr);
        SSL_set_fd(server, fds[0]);

        std::string answer;
        testing::internal::CaptureStdout();
        std::thread client([&] {
            SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
            OsslPtr<SSL, SSL_free> ssl(SSL_new(ctx.get()));
            SSL_set_fd(ssl.get(), fds[1]);
            if (SSL_connect(ssl.get()) != 1) return;
            ShowPeerCertificates(ssl.get());
            SSL_write(ssl.get(), c.sent.data(), static_cast<int>(c.sent.size()));
            SSL_shutdown(ssl.get());  // the server's reading ends here
            char buf[256];
            int n;
            while ((n = SSL_read(ssl.get(), buf, sizeof buf)) > 0) answer.append(buf, n);
        });
        ServeDemoConnection(server);  // frees the object and closes fds[0]
        client.join();
        const std::string printed = testing::internal::GetCapturedStdout();
        close(fds[1]);
        EXPECT_EQ(answer, kDemoRequestText);
        EXPECT_NE(printed.find("Server certificates:\nSubject: /"), std::string::npos) << printed;
        EXPECT_NE(printed.find("\nIssuer: /"), std::string::npos) << printed;
        EXPECT_NE(printed.find("Client msg: \"" + c.read + "\"\n"), std::string::npos);
    }
    OsslPtr<SSL, SSL_free> unconnected(SSL_new(serverCtx.get()));
    testing::internal::CaptureStdout();
    ShowPeerCertificates(unconnected.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No certificates.\n");
}

}  // namespace
}  // namespace zr
