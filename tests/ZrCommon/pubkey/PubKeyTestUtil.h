// Helpers of the public-key tests: a fixed random source for the standards'
// examples, and conversions between our key record and byte forms and
// OpenSSL's PEM keys and DER signatures/ciphertexts (for the openssl command).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZrAsym.h"
#include "base/OsslPtr.h"
#include "pubkey/Sm2Core.h"

namespace zr::test {

using Bytes = std::vector<uint8_t>;

// While alive, every random draw of the library returns `value` (repeated).
class FixedRandom {
public:
    explicit FixedRandom(Bytes value);
    ~FixedRandom();
    FixedRandom(const FixedRandom&) = delete;
    FixedRandom& operator=(const FixedRandom&) = delete;
};

// The 256-bit example curve of GB/T 32918 (GM/T 0003), on which the
// standard's examples run.
std::unique_ptr<sm2::Curve> Sm2ExampleCurve();

// OpenSSL's key for a key record, with or without its private part.
EvpPkeyPtr ToEvp(const ZrAsymKey& key, bool withPrivate);

// A key record from a PEM private key (RSA or SM2), and back.
ZrAsymKey KeyFromPem(const std::string& pemPath);
void WritePrivatePem(const ZrAsymKey& key, const std::string& path);
void WritePublicPem(const ZrAsymKey& key, const std::string& path);

// r || s <-> SEQUENCE { INTEGER r, INTEGER s }
Bytes Sm2SigToDer(const Bytes& rs);
Bytes Sm2SigFromDer(const Bytes& der);
// C1 || C3 || C2 <-> SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }
Bytes Sm2CipherToDer(const Bytes& c1c3c2);
Bytes Sm2CipherFromDer(const Bytes& der);

// Runs the openssl command with the arguments; fails the test when it fails.
std::string OpenSsl(const std::vector<std::string>& args);

}  // namespace zr::test
