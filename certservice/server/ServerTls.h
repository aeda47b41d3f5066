// The server's TLS context and its credentials from PEM files.
#pragma once

#include <openssl/ssl.h>

namespace zr {

// Type 0 is the one the server uses: every protocol version the TLS library
// offers. Null (with the library's errors on standard error) on failure.
SSL_CTX* CreateServerContext(int methodType);

// The server certificate and its private key, and the chain sent with it
// (the chain file's further certificates). 0 on success, 1 on failure
// (diagnostics on standard error).
int LoadCertificates(SSL_CTX* context, const char* certFile, const char* keyFile,
                     const char* chainFile);

}  // namespace zr
