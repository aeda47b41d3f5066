// A provider library that forges signatures, for the service's signature
// check: the software token (libPrynoxCspV2.so's own code), except that its
// two signing entries do as a marker file "forge" in the token's state
// folder (the folder of ZR_SOFTTOKEN_STATE) says:
//   "garbage"     the bytes of the file "secret" there stand as the
//                 signature (a provider that hands out what it can read)
//   "other-data"  the key's own signature, over data with one bit changed
// Without the marker it signs as the token does. Its certificate export
// does as a marker file "cert" there says:
//   "pem"      the certificate as PEM text (as some keys keep it)
//   "garbage"  the bytes of "secret" stand as the certificate
// Without the marker it exports as the token does (DER).
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "platform/skf/Skf.h"

// The token's own entries, renamed when its entry points were compiled for
// this library.
extern "C" ULONG SoftTokenECCSignData(HCONTAINER container, BYTE* data, ULONG length,
                                      PECCSIGNATUREBLOB signature);
extern "C" ULONG SoftTokenRSASignData(HCONTAINER container, BYTE* data, ULONG length,
                                      BYTE* signature, ULONG* signatureLength);
extern "C" ULONG SoftTokenExportCertificate(HCONTAINER container, BOOL signing, BYTE* cert,
                                            ULONG* length);

namespace {

std::string InStateFolder(const char* name) {
    const char* state = std::getenv("ZR_SOFTTOKEN_STATE");
    const std::string path = state != nullptr ? state : "";
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + name;
}

std::string Marker(const char* name) {
    std::ifstream marker(InStateFolder(name));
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

// The token's certificate, DER; empty when it has none.
std::vector<BYTE> TokenCertificate(HCONTAINER container, BOOL signing) {
    ULONG length = 0;
    if (SoftTokenExportCertificate(container, signing, nullptr, &length) != SAR_OK) return {};
    std::vector<BYTE> der(length);
    if (SoftTokenExportCertificate(container, signing, der.data(), &length) != SAR_OK) return {};
    der.resize(length);
    return der;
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
    const std::string mode = Marker("forge");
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
    const std::string mode = Marker("forge");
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

FORGING_EXPORT ULONG SKF_ExportCertificate(HCONTAINER container, BOOL signing, BYTE* cert,
                                           ULONG* length) {
    const std::string mode = Marker("cert");
    if ((mode != "pem" && mode != "garbage") || length == nullptr) {
        return SoftTokenExportCertificate(container, signing, cert, length);
    }
    std::string out;
    if (mode == "garbage") {
        const std::vector<BYTE> secret = Secret(512);
        out.assign(secret.begin(), secret.end());
    } else {
        const std::vector<BYTE> der = TokenCertificate(container, signing);
        if (der.empty()) return SoftTokenExportCertificate(container, signing, cert, length);
        out = "-----BEGIN CERTIFICATE-----\n" +
              zr::Base64Encode(zr::ByteView(der.data(), der.size()), {64, "\n"}) +
              "\n-----END CERTIFICATE-----\n";
    }
    const ULONG room = *length;
    *length = static_cast<ULONG>(out.size());
    if (cert == nullptr) return SAR_OK;
    if (room < out.size()) return SAR_BUFFER_TOO_SMALL;
    std::memcpy(cert, out.data(), out.size());
    return SAR_OK;
}
