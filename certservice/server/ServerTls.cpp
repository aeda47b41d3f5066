#include "certservice/server/ServerTls.h"

#include <openssl/err.h>

#include <cstdio>

#include "certservice/server/ServiceLog.h"
#include "crypto/gm_start.h"

namespace zr {

namespace {

// The suites offered with TLS 1.2: key exchange by ephemeral elliptic-curve
// Diffie-Hellman, with AES-GCM or ChaCha20-Poly1305 (authenticated
// encryption alone: no CBC suite, whose MAC-then-encrypt records have
// leaked plaintext through their padding's timing). Every client of a
// service on the user's own machine is a browser or tool of today. TLS 1.3
// keeps the library's suites, all of that kind.
constexpr char kTls12Suites[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace

SSL_CTX* CreateServerContext(int methodType) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // The library with every algorithm by name, the national ones included.
    if (gm::gm_add_all_algorithms() != 1) ServiceLogTlsErrors();
    // Types 1 to 3 named single protocol versions that the server never asks
    // for; only the version-flexible method remains.
    const SSL_METHOD* method = methodType == 0 ? TLS_server_method() : nullptr;
    SSL_CTX* context = method != nullptr ? SSL_CTX_new(method) : nullptr;
    if (context == nullptr || SSL_CTX_set_cipher_list(context, kTls12Suites) != 1) {
        ServiceLogTlsErrors();
        SSL_CTX_free(context);
        return nullptr;
    }
    // Clients mark the end of a request body by closing; treat a close
    // without the TLS alert as the end of data, as older TLS libraries did.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Requests carry PINs: the library wipes each record's plaintext once
    // it has been handed over.
    SSL_CTX_set_options(context, SSL_OP_CLEANSE_PLAINTEXT);
    // A connection holds its read and write buffers (about 34 KB) only
    // while a record is on its way, not while it waits.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    return context;
}

int LoadCertificates(SSL_CTX* context, const char* certFile, const char* keyFile,
                     const char* chainFile) {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    if (SSL_CTX_load_verify_locations(context, certFile, nullptr) != 1) {
        ServiceLogTlsErrors();
    }
    // The chain file's first certificate is replaced by the server's own;
    // its further certificates are sent to clients as the chain.
    if (SSL_CTX_use_certificate_chain_file(context, chainFile) <= 0 ||
        SSL_CTX_use_certificate_file(context, certFile, SSL_FILETYPE_PEM) <= 0 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile, SSL_FILETYPE_PEM) <= 0) {
        ServiceLogTlsErrors();
        return 1;
    }
    if (!SSL_CTX_check_private_key(context)) {
        std::fprintf(stderr, "Private key does not match the public certificate\n");
        ServiceLogLine("Private key does not match the public certificate");
        return 1;
    }
    std::printf("LoadCertificates Compleate Successfully.....\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace zr
