// Signing on the key: the digest is made here, only the private-key
// operation runs on the key.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ZrError.h"
#include "base/DigestInfo.h"
#include "certservice/device/CZrExampleSkf/CZrExampleSkfRequests.h"
#include "certservice/device/CertText.h"
#include "certservice/device/ZrDeviceError.h"
#include "crypto/sm2dsa/sm2_key.h"
#include "crypto/sm2dsa/sm2dsa.h"

namespace {

// SHA-1 digests are 20 bytes. Together with the SHA-1 DigestInfo prefix, this sets the size of the
// RSA input buffer.
constexpr size_t kSha1Length = 20;
// r and s sit right-aligned in the signature blob's 64-byte fields.
constexpr size_t kSm2HalfLength = 32;
// With the 64-byte fields the existing note describes, this is 64 - 32 = 32. So r is read from
// bytes 32 to 63 of blob.r, and s from the same bytes of blob.s.
constexpr size_t kEccFieldOffset = ECC_MAX_XCOORDINATE_BITS_LEN / 8 - kSm2HalfLength;
// The largest RSA signature the provider's structures carry (2048 bits).
constexpr size_t kMaxRsaSignature = MAX_RSA_MODULUS_LEN;

// What every form of signing refuses: no text, or no key type.
bool SignableText(const char* text, int32_t keyType) {
    // Null is tested before text[0] is read, so a null text is refused without being read. An
    // empty string is refused as well.
    return text != nullptr && keyType != 0 && text[0] != '\0';
}

}  // namespace

// Passes no device identifier, so the device is whichever one OpenKeyContainer picks for a null
// identifier. The buffer rules are those of SignInto.
uint32_t CZrExampleSkfRequests::SignData(const char* text, int32_t keyType, uint8_t* signature,
                                         uint32_t* signatureLength, uint8_t* cert,
                                         uint32_t* certLength) {
    return SignInto(nullptr, text, keyType, signature, signatureLength, cert, certLength);
}

uint32_t CZrExampleSkfRequests::EXSignDataByID(const char* deviceId, const char* text,
                                               int32_t keyType, uint8_t* signature,
                                               uint32_t* signatureLength, uint8_t* cert,
                                               uint32_t* certLength) {
    // A NULL identifier would mean "the first device" below.
    if (deviceId == nullptr) return ZR_ERR_INVALID_PARAM;
    return SignInto(deviceId, text, keyType, signature, signatureLength, cert, certLength);
}

// SIZE_MAX as the certificate room means the certificate-size check in SignOnDevice never fires
// here. The deviceId may be null, unlike in EXSignDataByID.
uint32_t CZrExampleSkfRequests::SignText(const char* deviceId, const char* text, int32_t keyType,
                                         std::vector<uint8_t>* signature,
                                         std::vector<uint8_t>* cert) {
    if (signature == nullptr || cert == nullptr) return ZR_ERR_INVALID_PARAM;
    return SignOnDevice(deviceId, text, keyType, SIZE_MAX, signature, cert);
}

// Validates the caller's pointers and then signs into vectors through SignOnDevice. The signature
// buffer is optional, so a caller can pass null to get only the certificate.
uint32_t CZrExampleSkfRequests::SignInto(const char* deviceId, const char* text, int32_t keyType,
                                         uint8_t* signature, uint32_t* signatureLength,
                                         uint8_t* cert, uint32_t* certLength) {
    // Checked before the pointers, so bad text gives ZR_DEV_ERR_BAD_INPUT even when the buffers
    // are also missing.
    if (!SignableText(text, keyType)) return ZR_DEV_ERR_BAD_INPUT;
    // The certificate buffer and its length are required. The signature buffer may be null, but a
    // non-null one needs its length too.
    if (cert == nullptr || certLength == nullptr ||
        (signature != nullptr && signatureLength == nullptr)) {
        return ZR_ERR_INVALID_PARAM;
    }
    std::vector<uint8_t> result;
    std::vector<uint8_t> der;
    // *certLength is the certificate room. A larger certificate comes back in der with
    // ZR_ERR_BUFFER_TOO_SMALL, before the device signs anything.
    const uint32_t rc = SignOnDevice(deviceId, text, keyType, *certLength, &result, &der);
    if (rc == ZR_ERR_BUFFER_TOO_SMALL) {
        // Told before anything is signed, so the caller can ask again with room.
        *certLength = static_cast<uint32_t>(der.size());
        return rc;
    }
    if (rc != ZR_OK) return rc;
    if (signature != nullptr) {
        // Here the device has already signed. The caller gets the needed signature size, while
        // cert and *certLength are left untouched.
        if (*signatureLength < result.size()) {
            *signatureLength = static_cast<uint32_t>(result.size());
            return ZR_ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(signature, result.data(), result.size());
        *signatureLength = static_cast<uint32_t>(result.size());
    }
    // This copy fits, because SignOnDevice returns ZR_OK only when der.size() is at most the room
    // it was given, which here is *certLength.
    std::memcpy(cert, der.data(), der.size());
    *certLength = static_cast<uint32_t>(der.size());
    return ZR_OK;
}

// Opens the key container, then exports and parses its signing certificate for the public key. The
// digest is computed locally, and the container type decides whether the device runs an SM2 or an
// RSA signature. Both outputs are cleared first, so a failure leaves them empty. The one exception
// is the too-small case, which hands back the certificate.
uint32_t CZrExampleSkfRequests::SignOnDevice(const char* deviceId, const char* text,
                                             int32_t keyType, size_t certRoom,
                                             std::vector<uint8_t>* signature,
                                             std::vector<uint8_t>* cert) {
    signature->clear();
    cert->clear();
    if (!SignableText(text, keyType)) return ZR_DEV_ERR_BAD_INPUT;

    // As locals they are destroyed in reverse order: container, then application, then device.
    ConnectedDevice device(m_table);
    OpenedApplication application(m_table);
    OpenedContainer container(m_table);
    ULONG containerType = CONTAINER_TYPE_EMPTY;
    uint32_t rc =
        OpenKeyContainer(deviceId, keyType, &device, &application, &container, &containerType);
    if (rc != ZR_OK) return rc;

    std::vector<uint8_t> der;
    // true asks ExportCertificate for the signing certificate.
    rc = ExportCertificate(container.Get(), true, &der);
    if (rc != SAR_OK) return rc;
    if (der.empty()) return ZR_DEV_ERR_CERT_EMPTY;
    // This check runs before any device signing, so a caller that must retry with a larger buffer
    // has not used the key.
    if (der.size() > certRoom) {
        *cert = std::move(der);
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    // The certificate is parsed only to reach its public key, which the SM2 Z value needs.
    const zr::X509Ptr x509 = zr::LoadCertFromText(der.data(), der.size());
    if (!x509) return ZR_DEV_ERR_CERT_DECODE;
    const EVP_PKEY* publicKey = X509_get0_pubkey(x509.get());
    if (publicKey == nullptr) return ZR_DEV_ERR_CERT_NO_KEY;

    const zr::ByteView message(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    std::vector<uint8_t> result;
    // The SM3 digest that includes the Z value is computed locally, and only that digest goes to
    // the device. The result is r followed by s, 64 bytes in all.
    if (containerType == CONTAINER_TYPE_ECC) {
        if (!zr::gm::sm2_pkey_is_sm2(publicKey)) return ZR_DEV_ERR_CERT_NO_KEY;
        zr::gm::Sm3Digest digest{};
        if (!zr::gm::sm2_digest_za(publicKey, message, &digest)) return ZR_DEV_ERR_BAD_INPUT;
        ECCSIGNATUREBLOB blob;
        std::memset(&blob, 0, sizeof blob);
        rc = Skf(&SkfFunctionTable::SKF_ECCSignData, container.Get(), digest.data(),
                 static_cast<ULONG>(digest.size()), &blob);
        if (rc != SAR_OK) return rc;
        result.assign(blob.r + kEccFieldOffset, blob.r + kEccFieldOffset + kSm2HalfLength);
        result.insert(result.end(), blob.s + kEccFieldOffset,
                      blob.s + kEccFieldOffset + kSm2HalfLength);
    } else {
        // The buffer is sized from the kSha1 prefix array, so the copy relies on
        // DigestInfoPrefix(Sha1) having exactly that length.
        const zr::ByteView prefix = zr::DigestInfoPrefix(zr::DigestInfoHash::Sha1);
        uint8_t digestInfo[sizeof zr::digest_info::kSha1 + kSha1Length];
        std::memcpy(digestInfo, prefix.data(), prefix.size());
        if (EVP_Digest(message.data(), message.size(), digestInfo + prefix.size(), nullptr,
                       EVP_sha1(), nullptr) != 1) {
            return ZR_DEV_ERR_BAD_INPUT;
        }
        // Room for the largest key the provider's structures carry: a
        // provider that finds it too small (SAR_BUFFER_TOO_SMALL) holds a
        // key no SKF blob describes, a failure of the provider's, passed on
        // as every other one.
        result.assign(kMaxRsaSignature, 0);
        // rawLength goes in as the buffer size and comes back as the signature length.
        ULONG rawLength = static_cast<ULONG>(result.size());
        rc = Skf(&SkfFunctionTable::SKF_RSASignData, container.Get(), digestInfo,
                 ULONG{sizeof digestInfo}, result.data(), &rawLength);
        if (rc != SAR_OK) return rc;
        // The provider's length is checked against the buffer before the result is trimmed to it.
        if (!ProviderLengthFits(rawLength, result.size())) return SAR_INDATALENERR;
        result.resize(rawLength);
    }
    *signature = std::move(result);
    *cert = std::move(der);
    // The outputs are filled only here, so no partial result escapes from an earlier return.
    return ZR_OK;
}
