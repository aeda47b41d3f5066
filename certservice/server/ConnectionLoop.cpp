#include "certservice/server/ConnectionLoop.h"

#include <openssl/ssl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "certservice/device/RequestContext.h"
#include "certservice/server/DeviceWorker.h"
#include "certservice/server/ListenSocket.h"
#include "certservice/server/ReadRequest.h"
#include "certservice/server/ServerTls.h"
#include "certservice/server/ServiceSettings.h"
#include "certservice/server/WriteAnswer.h"
#include "platform/net/TcpSocket.h"
#include "platform/process/StopSignal.h"

namespace zr {

namespace {

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// Frees the TLS object (unless the reading step did) and closes the socket
// (unless the answer step did).
void ReleaseRecord(std::unique_ptr<RequestContext>& record) {
    if (record->ssl != nullptr) SSL_free(record->ssl);
    record->ssl = nullptr;
    platform::CloseSocket(record->sock);
    record->sock = -1;
    record.reset();
}

void ServeConnection(SSL_CTX* context, int sock, const ServiceSettings& settings,
                     DeviceWorker& worker) {
    auto record = std::make_unique<RequestContext>();
    record->sock = sock;
    record->ssl = SSL_new(context);
    if (record->ssl == nullptr) {
        ReleaseRecord(record);
        return;
    }
    SSL_set_fd(record->ssl, sock);
    SSL_set_accept_state(record->ssl);

    ReadRequest(*record, settings);
    if (record->status == NET_PEER_CLOSED) {
        ReleaseRecord(record);
        return;
    }
    if (record->status == REQ_OK) worker.OpenAndDispatch(*record);
    WriteAnswer(*record);
    ReleaseRecord(record);
}

}  // namespace

int RunServer() {
    if (!platform::InstallStopSignals()) {
        std::fprintf(stderr, "TarvelCertSrv: cannot set up signal handling\n");
        return 1;
    }
    ServiceSettings settings;
    std::string error;
    if (!LoadServiceSettings(kSettingsFile, &settings, &error)) {
        std::fprintf(stderr, "TarvelCertSrv: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<SSL_CTX, SslCtxFree> context(CreateServerContext(0));
    if (!context) return 1;
    if (LoadCertificates(context.get(), kServerPemFile, kServerPemFile) != 0) {
        std::fprintf(stderr, "TarvelCertSrv: cannot use the TLS credentials in %s and %s\n",
                     kServerPemFile, kChainPemFile);
        return 1;
    }
    int listenSock = platform::kNoSocket;
    if (OpenListenSocket(kListenPort, &listenSock) != 0 ||
        StartListening(listenSock, kListenBacklog) != 0) {
        std::fprintf(stderr, "TarvelCertSrv: cannot listen on %s:%u: %s\n", kListenAddress,
                     kListenPort, platform::LastSocketError().c_str());
        CloseListenSocket(listenSock);
        return 1;
    }
    std::printf("TarvelCertSrv listening on https://%s:%u/\n", kListenAddress, kListenPort);
    std::fflush(stdout);

    DeviceWorker worker(settings);
    while (!platform::StopRequested()) {
        int sock = platform::kNoSocket;
        const platform::AcceptResult accepted =
            platform::Accept(listenSock, platform::StopFd(), &sock);
        if (accepted != platform::AcceptResult::Accepted) continue;
        ServeConnection(context.get(), sock, settings, worker);
    }
    worker.Release(true);
    CloseListenSocket(listenSock);
    std::printf("TarvelCertSrv stopped\n");
    return 0;
}

}  // namespace zr
