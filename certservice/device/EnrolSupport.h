// Pieces shared by the enrolment and import operations of the key device.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZrAsym.h"
#include "ZrLib.h"
#include "base/ByteReader.h"
#include "base/OsslPtr.h"
#include "base/SecureBuffer.h"

namespace zr::device {

// Brackets a piece of work with the common library's set-up and release.
class CommonLibScope {
public:
    CommonLibScope() : m_rc(ZrCommonLibInit()) {}
    ~CommonLibScope() {
        if (m_rc == 0) ZrCommonLibRelease();
    }
    CommonLibScope(const CommonLibScope&) = delete;
    CommonLibScope& operator=(const CommonLibScope&) = delete;
    uint32_t rc() const { return m_rc; }

private:
    uint32_t m_rc;
};

// The DER CertificationRequestInfo of ZrP10GenRequestInfo, sized by its
// own query.
uint32_t RequestInfo(const ZrAsymKey* key, const ZrAsymKey* secondKey, const char* dn,
                     std::vector<uint8_t>* info);

// The provider takes names as LPSTR; it gets a copy it may not keep.
inline std::string NameArg(const char* text) {
    return text ? std::string(text) : std::string();
}

// The DER of a crypto-library object through its i2d function; empty on failure.
template <typename T>
std::vector<uint8_t> DerOf(const T* object, int (*i2d)(const T*, unsigned char**)) {
    unsigned char* out = nullptr;
    const int n = i2d(object, &out);
    const OsslBytesPtr owned(out);
    if (n <= 0) return {};
    return std::vector<uint8_t>(out, out + n);
}

// The signer identity of GM/T 0009 for the SM2 Z value.
inline constexpr char kSignerId[] = "1234567812345678";
inline constexpr uint32_t kSignerIdLength = 16;

// The issuer's RSA-2048 private key: n, p, q, dp, dq, qinv, d (256, then
// five times 128, then 256 bytes), each least significant byte first; the
// public exponent is 65537.
inline constexpr size_t kIssuerRsaKeyLength = 2 * 256 + 5 * 128;
// Fills an RSA key record (len 256, e 00 01 00 01) from that layout; false
// when fewer than kIssuerRsaKeyLength bytes are given.
bool RsaKeyFromIssuerLayout(ByteView layout, ZrAsymKey* key);

// A PKCS#1 DigestInfo: the hash's DER prefix followed by the digest; empty
// for a hash without a prefix.
std::vector<uint8_t> DigestInfo(uint32_t hashId, ByteView digest);

// Base64 (standard alphabet, "=" padding, no line breaks) of the bytes into
// a text of `capacity` bytes with its NUL; ZR_ERR_BUFFER_TOO_SMALL when it
// does not fit.
uint32_t BytesToBase64Text(ByteView bytes, char* text, size_t capacity);

// The device layer's Base64 decoding of a NUL-terminated text, into a
// buffer sized to the text; empty when the text does not decode.
std::vector<uint8_t> Base64TextToBytes(const char* text);

// The DER of the first certificate of a PKCS#7 signedData (the RSA or the GM
// content type); empty when there is none, or when that encoding would not
// read back as a certificate.
std::vector<uint8_t> FirstCertificateOfP7(ByteView der);

// The DER RSAPublicKey of n (big-endian) and e, built through the external
// RSA library's RSA_setKey; its result code is passed on.
uint32_t RsaPublicKeyDer(ByteView modulus, ByteView exponent, std::vector<uint8_t>* der);

}  // namespace zr::device
