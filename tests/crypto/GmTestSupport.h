// Keys and certificates for the national-algorithm tests, made by the
// openssl command so that the other side of each interop test is OpenSSL's.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "base/OsslPtr.h"
#include "tests/support/TestSupport.h"

namespace zr::gm::test {

// Runs openssl with the arguments; fails the test (and returns false) when
// it exits non-zero.
bool Openssl(const std::vector<std::string>& args, std::string* out = nullptr,
             const std::string& input = "");

// A key pair and a self-signed certificate in a temporary folder:
// key.pem (private), pub.pem, cert.pem. algorithm "SM2" (signed with SM3 and
// the default identity) or "P-256" (an ECDSA key, signed with SHA-256).
struct KeyFiles {
    explicit KeyFiles(const std::string& algorithm);
    zr::test::TempDir dir;
    std::string key, pub, cert;
};

EvpPkeyPtr LoadPrivateKey(const std::string& path);
EvpPkeyPtr LoadPublicKey(const std::string& path);
X509Ptr LoadCert(const std::string& path);

std::vector<uint8_t> Bytes(const std::string& s);

// While alive, every random draw of the module returns the given bytes (the
// fixed k of a worked example).
class FixedRandom {
public:
    explicit FixedRandom(std::vector<uint8_t> value);
    ~FixedRandom();
    FixedRandom(const FixedRandom&) = delete;
    FixedRandom& operator=(const FixedRandom&) = delete;
};

// Writes a public key as PEM for the openssl command.
bool WritePublicKeyPem(const EVP_PKEY* key, const std::string& path);

}  // namespace zr::gm::test
