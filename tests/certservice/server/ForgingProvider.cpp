// A provider library that forges signatures, for the service's signature
// check: the software token (libPrynoxCspV2.so's own code), except that its
// two signing entries do as a marker file "forge" in the token's state
// folder (the folder of ZR_SOFTTOKEN_STATE) says:
//   "garbage"     the bytes of the file "secret" there stand as the
//                 signature (a provider that hands out what it can read)
//   "other-data"  the key's own signature, over data with one bit changed
// Without the marker it signs as the token does.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/skf/Skf.h"

// The token's own entries, renamed when its entry points were compiled for
// this library.
extern "C" ULONG SoftTokenECCSignData(HCONTAINER container, BYTE* data, ULONG length,
                                      PECCSIGNATUREBLOB signature);
extern "C" ULONG SoftTokenRSASignData(HCONTAINER container, BYTE* data, ULONG length,
                                      BYTE* signature, ULONG* signatureLength);

namespace {

std::string InStateFolder(const char* name) {
    const char* state = std::getenv("ZR_SOFTTOKEN_STATE");
    const std::string path = state != nullptr ? state : "";
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + name;
}

std::string Forgery() {
    std::ifstream marker(InStateFolder("forge"));
    std::string mode;
    std::getline(marker, mode);
    return mode;
}

// The secret's bytes, repeated to fill `n`.
std::vector<BYTE> Secret(size_t n) {
    std::ifstream file(InStateFolder("secret"), std::ios::binary);
    const std::vector<BYTE> secret((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
    std::vector<BYTE> out(n, 0);
    for (size_t i = 0; i < n && !secret.empty(); ++i) out[i] = secret[i % secret.size()];
    return out;
}

// The data with the last bit of its last byte (the digest's) changed.
std::vector<BYTE> Other(const BYTE* data, ULONG length) {
    std::vector<BYTE> other(data, data + length);
    if (!other.empty()) other.back() ^= 0x01;
    return other;
}

}  // namespace

#define FORGING_EXPORT extern "C" __attribute__((visibility("default")))

FORGING_EXPORT ULONG SKF_ECCSignData(HCONTAINER container, BYTE* data, ULONG length,
                                     PECCSIGNATUREBLOB signature) {
    const std::string mode = Forgery();
    if (mode == "garbage" && signature != nullptr) {
        // r and s sit right-aligned in their 64-byte fields.
        const std::vector<BYTE> secret = Secret(64);
        std::memset(signature, 0, sizeof *signature);
        std::memcpy(signature->r + 32, secret.data(), 32);
        std::memcpy(signature->s + 32, secret.data() + 32, 32);
        return SAR_OK;
    }
    if (mode == "other-data" && data != nullptr) {
        std::vector<BYTE> other = Other(data, length);
        return SoftTokenECCSignData(container, other.data(), length, signature);
    }
    return SoftTokenECCSignData(container, data, length, signature);
}

FORGING_EXPORT ULONG SKF_RSASignData(HCONTAINER container, BYTE* data, ULONG length,
                                     BYTE* signature, ULONG* signatureLength) {
    const std::string mode = Forgery();
    if (mode == "garbage" && signature != nullptr && signatureLength != nullptr) {
        const std::vector<BYTE> secret = Secret(*signatureLength < 256 ? *signatureLength : 256);
        std::memcpy(signature, secret.data(), secret.size());
        *signatureLength = static_cast<ULONG>(secret.size());
        return SAR_OK;
    }
    if (mode == "other-data" && data != nullptr) {
        std::vector<BYTE> other = Other(data, length);
        return SoftTokenRSASignData(container, other.data(), length, signature, signatureLength);
    }
    return SoftTokenRSASignData(container, data, length, signature, signatureLength);
}
