// The service's TLS credentials, made on the machine that runs it: a CA
// that may vouch only for 127.0.0.1 and localhost (name constraints, no CA
// below it), and the one server certificate it signs. The CA's private key
// lives only in memory while it signs; nobody can issue another certificate
// under it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/SecureBuffer.h"

namespace zr {

inline constexpr char kLocalTlsCaName[] = "TarvelCertSrv local TLS CA";

struct LocalTlsCredentials {
    SecureString serverPem;      // the server certificate, then its private key
    std::string chainPem;        // the server certificate, then the CA
    std::vector<uint8_t> caDer;  // the CA certificate, for a root store
};

// Makes new credentials valid for `days` from now. False with the reason.
bool MakeLocalTlsCredentials(int days, LocalTlsCredentials* out, std::string* error);

// Days until the server certificate of a server.pem text ends (negative once
// it has), and whether that certificate was signed by the CA certificate
// given in DER. False when either cannot be read.
bool CheckLocalTlsCredentials(const std::string& serverPem, const std::vector<uint8_t>& caDer,
                              int* daysLeft, std::string* error);

}  // namespace zr
