// The server's TLS context and its credentials from PEM files.
#pragma once

#include <openssl/ssl.h>

namespace zr {

inline constexpr char kServerPemFile[] = "./server.pem";  // certificate and private key
inline constexpr char kChainPemFile[] = "./ca.pem";       // certificate chain

// Type 0 is the one the server uses: every protocol version the TLS library
// offers. Null (with the library's errors on standard error) on failure.
SSL_CTX* CreateServerContext(int methodType);

// 0 on success, 1 on failure (diagnostics on standard error).
int LoadCertificates(SSL_CTX* context, const char* certFile, const char* keyFile);

}  // namespace zr
