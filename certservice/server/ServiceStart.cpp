#include "certservice/server/ServiceStart.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/OsslPtr.h"
#include "base/UniqueFd.h"
#include "certservice/server/InstallStep.h"
#include "certservice/server/ListenSocket.h"
#include "certservice/server/ServiceFolder.h"
#include "certservice/server/ServiceLog.h"
#include "platform/certstore/CertStore.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/journal/ChangeJournal.h"
#include "platform/module/Module.h"
#include "platform/net/Socket.h"
#include "platform/net/TcpSocket.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/RootProcesses.h"
#include "platform/process/WindowsProgram.h"
#include "platform/syserror/SysError.h"

namespace zr {
namespace {

constexpr int kStepMs = 100;
constexpr int kExchangeMs = 5000;

// The CA certificate as the machine's ROOT store holds it.
bool RootStoreCa(const std::string& folder, X509Ptr* ca, std::string* error) {
    std::string der;
    int err = 0;
    const std::string caPath = ServiceFile(folder, kCaCertFileName);
    if (!platform::ReadWholeFile(caPath, &der, &err)) {
        *error = "cannot read " + caPath;
        return false;
    }
    const std::string thumbprint =
        platform::CertThumbprint(reinterpret_cast<const uint8_t*>(der.data()), der.size());
    platform::CertStore root;
    std::vector<platform::StoredCert> certs;
    if (root.Open(platform::CertStoreLocation::kLocalMachine, "ROOT") != 0 ||
        root.List(&certs) != 0) {
        *error = "cannot read the ROOT certificate store";
        return false;
    }
    for (const platform::StoredCert& c : certs) {
        if (c.thumbprint != thumbprint) continue;
        const unsigned char* p = c.der.data();
        ca->reset(d2i_X509(nullptr, &p, static_cast<long>(c.der.size())));
        if (*ca) return true;
    }
    *error = "the service's CA " + thumbprint + " is not in the ROOT certificate store";
    return false;
}

// One GetVersion over TLS, the certificate checked against the CA for
// 127.0.0.1. True when the answer is "200 OK" with the version.
bool AnswersGetVersion(X509* ca, std::string* why) {
    UniqueFd sock(platform::CreateTcpSocket());
    if (!sock || !platform::SetNonBlocking(sock.get(), true) ||
        platform::ConnectIPv4(sock.get(), kListenAddress, kListenPort, kExchangeMs) !=
            platform::ConnectResult::Connected ||
        !platform::SetNonBlocking(sock.get(), false) ||
        !platform::SetSocketTimeouts(sock.get(), kExchangeMs, kExchangeMs)) {
        *why =
            std::string("nothing answers on ") + kListenAddress + ":" + std::to_string(kListenPort);
        return false;
    }
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx || X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), ca) != 1 ||
        X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(ctx.get()), kListenAddress) != 1) {
        *why = "cannot set up TLS";
        return false;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SslPtr ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), sock.get()) != 1) {
        *why = "cannot set up TLS";
        return false;
    }
    if (SSL_connect(ssl.get()) != 1) {
        const long verify = SSL_get_verify_result(ssl.get());
        *why = verify != X509_V_OK ? std::string("its certificate is not the installed CA's: ") +
                                         X509_verify_cert_error_string(verify)
                                   : "the TLS handshake failed";
        ERR_clear_error();
        return false;
    }
    const std::string body = R"({"function":"GetVersion"})";
    const std::string request = std::string("POST / HTTP/1.1\r\nHost: ") + kListenAddress + ":" +
                                std::to_string(kListenPort) +
                                "\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) {
        *why = "the request could not be sent";
        ERR_clear_error();
        return false;
    }
    std::string answer;
    char buf[4096];
    for (int n; answer.size() < 65536 && (n = SSL_read(ssl.get(), buf, sizeof buf)) > 0;) {
        answer.append(buf, static_cast<size_t>(n));
    }
    ERR_clear_error();
    if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
        answer.find("\"version\"") != std::string::npos) {
        return true;
    }
    *why = "its answer to GetVersion is not \"200 OK\" with the version";
    return false;
}

// What the service wrote to its log from byte `from` on, each line without
// its time and process id.
std::vector<std::string> LogSince(const std::string& log, uintmax_t from) {
    std::string text;
    int err = 0;
    if (!platform::ReadWholeFile(log, &text, &err)) return {};
    if (from <= text.size()) text.erase(0, static_cast<size_t>(from));
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        const size_t mark = line.find("] ");
        if (mark != std::string::npos) line.erase(0, mark + 2);
        if (!line.empty()) lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

// Whether a service has said in its log, from byte `from` on, that it
// listens.
bool ListensSince(const std::string& log, uintmax_t from) {
    const std::string said = std::string("listening on https://") + kListenAddress + ":" +
                             std::to_string(kListenPort) + "/";
    for (const std::string& line : LogSince(log, from)) {
        if (line == said) return true;
    }
    return false;
}

// The service program beside this one: its name without "Cfg".
bool ServiceProgram(std::string* service, std::string* error) {
    *service = platform::ExecutablePath();
    const size_t cfg = service->rfind("Cfg");
    if (cfg == std::string::npos || cfg < service->rfind('/')) {
        *error = "cannot tell the service's program from " + *service;
        return false;
    }
    service->erase(cfg, 3);
    return true;
}

}  // namespace

bool StartServiceAndCheck(const std::string& folder, int seconds, std::string* error) {
    X509Ptr ca;
    if (!RootStoreCa(folder, &ca, error)) return false;
    std::string service;
    if (!ServiceProgram(&service, error)) return false;
    // The run that installs the service undoes its log too.
    const std::string log = ServiceFile(folder, kServiceLogFileName);
    if (!platform::JournalBeforeChange(log) || !platform::JournalBeforeChange(log + ".1")) {
        *error = "cannot keep the state of " + log + " for undoing the installation";
        return false;
    }
    std::error_code ec;
    const uintmax_t before =
        std::filesystem::exists(log, ec) ? std::filesystem::file_size(log, ec) : 0;

    // The service is the product's own program beside this one, a path of
    // the host (the Windows-program starter takes only paths of the system
    // root). It outlives this step; undoing the run ends it.
    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.detached = true;
    std::string spawnError;
    if (!child.Start({service}, options, &spawnError)) {
        *error = "cannot start " + service + ": " + spawnError;
        return false;
    }
    platform::JournalStarted(child.pid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string why = "it did not answer";
    int code = 0;
    bool ended = false;
    for (;;) {
        // The answer counts once the service started here says it listens:
        // the port has one listener, so the answer is its own, not that of
        // an earlier service that could not be ended.
        if (AnswersGetVersion(ca.get(), &why)) {
            if (ListensSince(log, before)) {
                // Answered: it runs on after this step.
                platform::WaitOrLeaveRunning(&child, 0, &code);
                return true;
            }
            why = "another service answers on " + std::string(kListenAddress) + ":" +
                  std::to_string(kListenPort) + ", not the one started here";
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        if ((ended = child.WaitExit(kStepMs, &code))) break;
    }
    if (!ended) child.Kill();
    // What it said since it started, then the reason in one line.
    const std::vector<std::string> said = LogSince(log, before);
    error->clear();
    for (const std::string& line : said) *error += "  " + line + "\n";
    if (ended) {
        *error += "TarvelCertSrv did not start: " +
                  (said.empty() ? "it ended with exit code " + std::to_string(code) : said.back());
    } else {
        *error += "TarvelCertSrv did not answer GetVersion within " + std::to_string(seconds) +
                  " seconds: " + why;
    }
    return false;
}

bool StopService(std::string* error) {
    std::string service;
    if (!ServiceProgram(&service, error)) return false;
    // The name the kernel, and the service's own record, give its program:
    // a path of the host beside this one, its links resolved.
    std::error_code ec;
    std::string program = std::filesystem::canonical(service, ec).string();
    if (ec) program = service;
    error->clear();
    for (const platform::RootProcess& p : platform::ProcessesInSystemRoot()) {
        if (p.hostExe != program) continue;
        const uint32_t rc = platform::EndRootProcess(p.pid, p.hostExe, kServiceStopMs, kServiceStopMs);
        // 87: it ended by itself meanwhile.
        if (rc == 0 || rc == platform::kErrInvalidParameter) continue;
        if (!error->empty()) *error += "\n";
        *error += "TarvelCertSrv still runs as process " + std::to_string(p.pid) +
                  " and could not be ended: " + platform::EndRootProcessFailure(p.pid, rc);
    }
    return error->empty();
}

}  // namespace zr
