// The socket family over the loopback, against a peer written with
// Python's socket module (comm_peer.py).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ZrComm.h"
#include "ZrError.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the ZrComm client and server calls over the loopback against comm_peer.py, a Python
// script started through popen in each test but Refusals, which needs no peer and uses a port
// nothing listens on. A test starts the peer with a mode argument, reads the port it printed,
// exchanges data through the library, then takes the peer's exit status as its verdict. Big, the
// shared payload, returns 70000 bytes of i % 251, so byte 251 is 0 again and the pattern does not
// repeat at any power-of-two stride, making a dropped or doubled chunk show as a mismatch.
Bytes Big() {
    Bytes b(70000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i % 251);
    return b;
}

// The Python peer, running while the object lives; its first output line
// is the port it uses.
class Peer {
public:
    // Runs the script with popen for reading, so the peer's stdout comes back through pipe_ and
    // the constructor blocks until the first line arrives. When popen fails or nothing is printed,
    // port stays 0 and the check below fails the test instead of letting it connect to port 0.
    explicit Peer(const std::string& args) {
        const std::string cmd =
            "python3 " + zr::test::SourceDir() + "/tests/ZrCommon/os/comm_peer.py " + args;
        pipe_ = popen(cmd.c_str(), "r");
        EXPECT_NE(pipe_, nullptr);
        char line[32] = {};
        if (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr) {
            port = static_cast<uint16_t>(std::stoi(line));
        }
        EXPECT_NE(port, 0) << "the peer did not start";
    }
    // The peer's exit status: 0 when it got what it expected.
    int Finish() {
        // pclose waits for the script to end and returns its wait status; with no pipe the status
        // is -1, and a status that is not a normal exit (a signal, say) also yields -1, so only a
        // real exit code can come back as 0.
        const int status = pipe_ != nullptr ? pclose(pipe_) : -1;
        pipe_ = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A peer whose Finish was never reached, as when an ASSERT returns early, is still reaped
    // here.
    ~Peer() {
        if (pipe_ != nullptr) pclose(pipe_);
    }
    uint16_t port = 0;

private:
    FILE* pipe_ = nullptr;
};

// Binds a TCP socket to port 0 on the loopback so the kernel picks a free port, reads the pick
// back with getsockname and closes the socket. The port is returned with nothing listening on it:
// Refusals connects to it, TcpServerServesAPythonClient listens on it.
uint16_t FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    close(s);
    return ntohs(sa.sin_port);
}

TEST(Comm, TcpClientReceivesInFullAndWhatCameBeforeTheClose) {
    Peer peer("tcp-server");
    char ip[] = "127.0.0.1";
    ZrCommAddr addr{ip, peer.port};
    ZrSocket s = ZR_INVALID_SOCKET;
    ASSERT_EQ(ZrCommClientInit(ZR_COMM_TCP, &addr, &s), ZR_OK);

    char text[ZR_COMM_IP_TEXT] = {};
    ZrCommPeerInfo info{text, 0};
    ASSERT_EQ(ZrCommClientGetServerInfo(s, &info), ZR_OK);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_EQ(info.port, peer.port);
    const uint32_t three = 3;
    uint32_t back = 0;
    // The timeout set to 3 reads back unchanged, while parameter 3 is not one the getter accepts
    // and is refused.
    EXPECT_EQ(ZrCommClientSetParam(s, ZR_COMM_RECV_TIMEOUT, &three), ZR_OK);
    EXPECT_EQ(ZrCommClientGetParam(s, ZR_COMM_RECV_TIMEOUT, &back), ZR_OK);
    EXPECT_EQ(back, 3u);
    EXPECT_EQ(ZrCommClientGetParam(s, 3, &back), ZR_ERR_INVALID_PARAM);

    const Bytes big = Big();
    ASSERT_EQ(ZrCommClientSendData(s, big.data(), static_cast<uint32_t>(big.size())), ZR_OK);
    // More than one receive's worth, in full.
    Bytes in(big.size() + 8, 0);
    int32_t size = static_cast<int32_t>(big.size());
    // size goes in as the count wanted and comes back as the count received; the call returns with
    // all 70000 bytes although they span more than one receive.
    ASSERT_EQ(ZrCommClientRecvData(s, in.data(), &size), ZR_OK);
    ASSERT_EQ(size, static_cast<int32_t>(big.size()));
    // The peer answers with the bytes reversed, so a misplaced chunk would show here.
    EXPECT_EQ(Bytes(in.begin(), in.begin() + size), Bytes(big.rbegin(), big.rend()));
    // in has 8 zeroed bytes past the 70000 asked for; the first of them must still be 0.
    EXPECT_EQ(in[big.size()], 0) << "nothing past the size asked for";
    // 100 asked, 40 sent before the close.
    size = 100;
    ASSERT_EQ(ZrCommClientRecvData(s, in.data(), &size), ZR_OK);
    EXPECT_EQ(size, 40);
    size = 100;
    // A read after the peer's close returns ZR_OK with size 0, not an error.
    EXPECT_EQ(ZrCommClientRecvData(s, in.data(), &size), ZR_OK);
    EXPECT_EQ(size, 0) << "closed";
    EXPECT_EQ(ZrCommClientRelease(&s), ZR_OK);
    // Release also sets the caller's socket to ZR_INVALID_SOCKET.
    EXPECT_EQ(s, ZR_INVALID_SOCKET);
    EXPECT_EQ(peer.Finish(), 0);
}

TEST(Comm, Refusals) {
    char ip[] = "127.0.0.1";
    ZrCommAddr closed{ip, FreePort()};
    ZrSocket s = ZR_INVALID_SOCKET;
    // A kind of 2 is refused before any connect is tried, for client and server alike.
    EXPECT_EQ(ZrCommClientInit(2, &closed, &s), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrCommServerInit(2, nullptr, &s), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrCommClientInit(ZR_COMM_TCP, nullptr, &s), ZR_ERR_INVALID_PARAM);
    // Nothing listens there: the connect does not complete.
    EXPECT_EQ(ZrCommClientInit(ZR_COMM_TCP, &closed, &s), ZR_ERR_TIMEOUT);
    uint8_t buf[4];
    int32_t size = 4;
    // Socket 0, a negative size and null data are each refused as parameters.
    EXPECT_EQ(ZrCommClientRecvData(0, buf, &size), ZR_ERR_INVALID_PARAM);
    size = -1;
    EXPECT_EQ(ZrCommServerRecvData(5, buf, &size), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrCommClientSendData(5, nullptr, 1), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrCommServerRelease(nullptr), ZR_ERR_INVALID_PARAM);
}

TEST(Comm, TcpServerServesAPythonClient) {
    const uint16_t port = FreePort();
    char any[] = "0.0.0.0";
    ZrCommServerParam param{any, port, 5};
    ZrSocket listening = ZR_INVALID_SOCKET;
    // The server listens before the peer starts, since the tcp-client peer connects as soon as it
    // runs.
    ASSERT_EQ(ZrCommServerInit(ZR_COMM_TCP, &param, &listening), ZR_OK);
    // The peer takes the port on its command line and prints its own local port, which
    // GetClientInfo must report.
    Peer peer("tcp-client " + std::to_string(port));
    ZrSocket conn = ZR_INVALID_SOCKET;
    ASSERT_EQ(ZrCommServerWaitConnect(listening, &conn), ZR_OK);
    ASSERT_NE(conn, ZR_INVALID_SOCKET);
    char text[ZR_COMM_IP_TEXT] = {};
    ZrCommPeerInfo info{text, 0};
    ASSERT_EQ(ZrCommServerGetClientInfo(conn, &info), ZR_OK);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_EQ(info.port, peer.port);

    const Bytes big = Big();
    Bytes in(big.size());
    int32_t size = static_cast<int32_t>(in.size());
    ASSERT_EQ(ZrCommServerRecvData(conn, in.data(), &size), ZR_OK);
    EXPECT_EQ(in, big);
    // Echoes the data back; the peer's exit status then tells whether it got the same bytes.
    EXPECT_EQ(ZrCommServerSendData(conn, in.data(), static_cast<uint32_t>(size)), ZR_OK);
    EXPECT_EQ(peer.Finish(), 0);
    ZrCommServerRelease(&conn);
    ZrCommServerRelease(&listening);
}

TEST(Comm, UdpClientTalksToItsPeer) {
    Peer peer("udp-client-peer");
    char ip[] = "127.0.0.2";
    ZrCommAddr addr{ip, peer.port};
    ZrSocket s = ZR_INVALID_SOCKET;
    ASSERT_EQ(ZrCommClientInit(ZR_COMM_UDP, &addr, &s), ZR_OK);
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(ZrCommClientSendData(s, hello, sizeof hello), ZR_OK);
    uint8_t in[64] = {};
    int32_t size = sizeof in;
    ASSERT_EQ(ZrCommClientRecvData(s, in, &size), ZR_OK);
    // The peer answers hello with world!, and size comes back as that datagram's length, 6.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), static_cast<size_t>(size)), "world!");
    EXPECT_EQ(peer.Finish(), 0);
    ZrCommClientRelease(&s);
}

// The server writes first to its configured peer; the reply comes from
// another socket, which becomes the peer of the next datagram.
TEST(Comm, UdpServerAnswersTheLastSender) {
    Peer peer("udp-server-peer");
    char ip[] = "127.0.0.1";
    // For UDP the address given is the peer the first send goes to.
    ZrCommServerParam param{ip, peer.port, 0};
    ZrSocket s = ZR_INVALID_SOCKET;
    ASSERT_EQ(ZrCommServerInit(ZR_COMM_UDP, &param, &s), ZR_OK);
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(ZrCommServerSendData(s, hello, sizeof hello), ZR_OK);
    const std::string reply = "reply from the other socket";
    uint8_t in[64] = {};
    // Too little room: refused with the datagram's size, nothing copied.
    int32_t size = 8;
    // Here the datagram is 27 bytes; the next receive, with 64 bytes of room, still gets the whole
    // reply.
    EXPECT_EQ(ZrCommServerRecvData(s, in, &size), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, static_cast<int32_t>(reply.size()));
    EXPECT_EQ(in[0], 0);
    size = sizeof in;
    ASSERT_EQ(ZrCommServerRecvData(s, in, &size), ZR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), static_cast<size_t>(size)), reply);
    const uint8_t answer[] = {'a', 'n', 's', 'w', 'e', 'r'};
    // This answer goes to the socket the reply came from, not to the configured peer.
    ASSERT_EQ(ZrCommServerSendData(s, answer, sizeof answer), ZR_OK);
    EXPECT_EQ(peer.Finish(), 0);
    ZrCommServerRelease(&s);
}

}  // namespace
