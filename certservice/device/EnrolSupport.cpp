/*
 * Helpers for enrolment and import, with no state shared between them. They build the request info
 * through a size query and a PKCS#1 DigestInfo from a hash's OID prefix. They bridge Base64 to the
 * device layer's text routines. They pull the first certificate out of a PKCS#7 signedData, and
 * build an RSA key record from the issuer's byte-reversed layout.
 */
#include "certservice/device/EnrolSupport.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "ZrError.h"
#include "ZrHash.h"
#include "ZrMem.h"
#include "ZrP10.h"
#include "ZrP7.h"
#include "certservice/device/AskSizeThenCall.h"
#include "certservice/device/CertText.h"
#include "certservice/device/DeviceText.h"
#include "crypto/pkcs7/gm_pkcs7.h"

namespace zr::device {

uint32_t RequestInfo(const ZrAsymKey* key, const ZrAsymKey* secondKey, const char* dn,
                     std::vector<uint8_t>* info) {
    // Sizes the output from the function's own size query, with kMaxEncodingLength as the upper
    // bound.
    return AskSizeThenCall(
        [&](uint8_t* out, uint32_t* length) {
            return ZrP10GenRequestInfo(key, secondKey, dn, out, length);
        },
        kMaxEncodingLength, info);
}

std::vector<uint8_t> DigestInfo(uint32_t hashId, ByteView digest) {
    uint8_t prefix[32];
    // A null buffer asks only for the prefix length. A length of 0, or one over 32 bytes, gives an
    // empty result.
    const uint8_t n = ZrHashGetOid(hashId, nullptr);
    if (n == 0 || n > sizeof prefix) return {};
    ZrHashGetOid(hashId, prefix);
    std::vector<uint8_t> info(prefix, prefix + n);
    info.insert(info.end(), digest.begin(), digest.end());
    return info;
}

uint32_t BytesToBase64Text(ByteView bytes, char* text, size_t capacity) {
    if (text == nullptr) return ZR_ERR_INVALID_PARAM;
    // Every negative result is reported as too small, including a null data pointer with a
    // non-zero length.
    if (::Base64Encode(bytes.data(), bytes.size(), text, capacity) < 0) {
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    return ZR_OK;
}

std::vector<uint8_t> Base64TextToBytes(const char* text) {
    if (text == nullptr) return {};
    // Every four characters give at most three bytes.
    std::vector<uint8_t> out(std::strlen(text) / 4 * 3 + 3);
    const int n = ::Base64Decode(text, out.data(), out.size());
    // A text that decodes to nothing, such as an empty one, also gives an empty result.
    if (n <= 0) return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

std::vector<uint8_t> FirstCertificateOfP7(ByteView der) {
    int gmType = 0;
    Pkcs7Ptr p7(gm::gm_pkcs7_decode(der, &gmType));
    if (!p7 || OBJ_obj2nid(p7->type) != NID_pkcs7_signed || p7->d.sign == nullptr ||
        sk_X509_num(p7->d.sign->cert) < 1) {
        return {};
    }
    // The certificate in its own encoding, which is what gets stored: kept
    // only if it reads back.
    std::vector<uint8_t> cert = DerOf(sk_X509_value(p7->d.sign->cert, 0), i2d_X509);
    // Re-encoded DER starts with 0x30, so LoadCertFromText takes its DER path. That path requires
    // the exact length and a clean read-back.
    if (!cert.empty() && !LoadCertFromText(cert.data(), cert.size())) cert.clear();
    return cert;
}

bool RsaKeyFromIssuerLayout(ByteView layout, ZrAsymKey* key) {
    constexpr size_t kModulus = 256, kHalf = 128;
    constexpr uint8_t kExponent[] = {0x00, 0x01, 0x00, 0x01};
    // The key record is cleared only after the size check, so a short layout leaves *key
    // unchanged.
    if (layout.size() < kIssuerRsaKeyLength || key == nullptr) return false;
    std::memset(key, 0, sizeof *key);
    key->type = ZR_KEY_RSA;
    key->len = kModulus;
    key->rsa.eLen = sizeof kExponent;
    std::memcpy(key->rsa.e, kExponent, sizeof kExponent);
    // Each component is stored least significant byte first.
    const uint8_t* p = layout.data();
    // reverse_copy turns least-significant-first bytes into big-endian order. Layout bytes 01 02
    // become 02 01.
    std::reverse_copy(p, p + kModulus, key->rsa.n);
    p += kModulus;
    for (uint8_t* half : {key->rsa.p, key->rsa.q, key->rsa.dp, key->rsa.dq, key->rsa.qinv}) {
        std::reverse_copy(p, p + kHalf, half);
        p += kHalf;
    }
    // d starts at 256 + 5 * 128 = 896 and ends at 1152, which is kIssuerRsaKeyLength.
    std::reverse_copy(p, p + kModulus, key->rsa.d);
    return true;
}

}  // namespace zr::device
