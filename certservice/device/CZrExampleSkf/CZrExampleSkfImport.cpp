// The last step of enrolment: the signing certificate into the container
// named by the certificate code, then the encryption key pair (sent by the
// issuer under a session key for the temporary RSA key) re-wrapped for the
// container's signing key and imported with the encryption certificate.
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "ZrDer.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrPadding.h"
#include "ZrRsa.h"
#include "ZrSm2.h"
#include "ZrSymm.h"
#include "certservice/device/AskSizeThenCall.h"
#include "certservice/device/CZrExampleSkf/CZrExampleSkfRequests.h"
#include "certservice/device/CertText.h"
#include "certservice/device/EnrolSupport.h"
#include "certservice/device/ZrDeviceError.h"

using namespace zr;
using zr::device::CommonLibScope;

namespace {

constexpr uint32_t kSessionKeyLength = 16;
// Room for an RSAPrivateKey being sealed.
constexpr uint32_t kSealedKeyRoom = 1280;

// Decrypted private keys as the issuer lays them out.
constexpr size_t kSm2ScalarOffset = 28;
constexpr size_t kSm2ScalarLength = 32;

// Room the enveloped key blob is built in (the standard's structure with a
// 16-byte cipher fits with room to spare).
constexpr size_t kEnvelopedBlobRoom = 469;
constexpr size_t kSm2CipherC1Length = 64, kSm2CipherC3Length = 32;

// The certificate's subject public point 04 || X || Y, 32 bytes each.
bool Sm2PointOf(const std::vector<uint8_t>& certDer, uint8_t* x, uint8_t* y) {
    // The bytes are handed over as they came from the PKCS#7, and a parse failure yields no point,
    // so the caller rejects the input.
    X509Ptr cert = LoadCertFromText(certDer.data(), certDer.size());
    if (!cert) return false;
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert.get());
    // An uncompressed point is exactly 65 bytes: 1 prefix byte plus 32 for X plus 32 for Y. Any
    // other key length, such as an RSA key's bit string, fails here.
    if (bits == nullptr || ASN1_STRING_length(bits) != 65) return false;
    const uint8_t* p = ASN1_STRING_get0_data(bits);
    // Only the uncompressed form (04) is accepted. Compressed or hybrid prefixes would not carry
    // both coordinates in these offsets.
    if (p[0] != 0x04) return false;
    std::memcpy(x, p + 1, 32);
    std::memcpy(y, p + 33, 32);
    return true;
}

// Session keys come from the crypto library's private generator.
bool SessionKey(SecureBytes* key) {
    // RAND_priv_bytes takes an int count, so larger buffers are refused rather than truncated in
    // the cast.
    return key->size() <= INT_MAX &&
           RAND_priv_bytes(key->data(), static_cast<int>(key->size())) == 1;
}

}  // namespace

// ---- Sealing a key pair ----

uint32_t CZrExampleSkfRequests::SymmetricIdForKeyBits(uint32_t bits, uint32_t* symmId) {
    // 256 bits is the SM2 key size, which is what BuildSm2KeyEnvelope passes (32 * 8), so SM2
    // pairs are sealed with SM4.
    if (bits == 256) {
        *symmId = ZR_SYMM_SM4;
        return ZR_OK;
    }
    // RSA moduli of 1024 or 2048 bits get three-key triple DES. Any other size, including 4096, is
    // rejected.
    if (bits == 1024 || bits == 2048) {
        *symmId = ZR_SYMM_3DES_3KEY;
        return ZR_OK;
    }
    return ZR_ERR_INVALID_PARAM;
}

// Seals a key pair for a recipient public key. A fresh session key encrypts the private part in
// ECB, and the session key itself is encrypted to the recipient. The outputs are written only when
// every step succeeds, so on failure the caller's vectors are untouched.
uint32_t CZrExampleSkfRequests::SealKeyPair(const ZrAsymKey& recipient, uint32_t symmId,
                                            const ZrAsymKey& keyPair, std::vector<uint8_t>* cipher,
                                            SecureBytes* encryptedKey) {
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();
    uint32_t rc = ZR_OK;
    // The RSA path needs an RSA recipient whose modulus length fits the fixed n array, since
    // ZrRsaEnc reads recipient.len bytes of it.
    if (keyPair.type == ZR_KEY_RSA) {
        // Built here rather than by the common library's RSA key envelope,
        // which knows a cipher identifier for triple DES only.
        if (recipient.type != ZR_KEY_RSA || recipient.len == 0 ||
            recipient.len > sizeof recipient.rsa.n) {
            return ZR_ERR_INVALID_PARAM;
        }
        uint32_t block = 0, keyLength = 0;
        rc = ZrSymmGetInfo(symmId, &block, &keyLength);
        if (rc != ZR_OK) return rc;
        SecureBytes sessionKey(keyLength);
        if (!SessionKey(&sessionKey)) return ZR_ERR_FAILED;
        // The RSAPrivateKey, PKCS#5 padded, in ECB under the session key.
        SecureBytes der(kSealedKeyRoom + block);
        uint32_t derLen = kSealedKeyRoom;
        uint32_t paddedLen = 0;
        rc = ZrDerEncodePriKey(&keyPair, der.data(), &derLen);
        if (rc == ZR_OK) {
            // Input and output share the der buffer. paddedLen is the length that is later
            // encrypted and sized into sealed.
            rc = ZrPadding(der.data(), derLen, ZR_PAD_PKCS5, block, der.data(), &paddedLen);
        }
        if (rc != ZR_OK) return rc;
        SecureBytes sealed(paddedLen);
        uint32_t sealedLen = paddedLen;
        rc = ZrSymmEncEcb(symmId, sessionKey.data(), der.data(), paddedLen, sealed.data(),
                          &sealedLen);
        if (rc != ZR_OK) return rc;
        // The session key, PKCS#1 type 2, for the recipient's modulus with
        // the exponent 01 00 01.
        constexpr uint8_t kExponent[] = {0x01, 0x00, 0x01};
        SecureBytes padded(recipient.len);
        // PKCS#1 type 2 pads the session key to the full modulus length. This matches the raw RSA
        // operation, which takes exactly recipient.len bytes in and out.
        uint32_t padLen = recipient.len;
        rc = ZrPadding(sessionKey.data(), keyLength, ZR_PAD_PKCS1_TYPE2, recipient.len,
                       padded.data(), &padLen);
        std::vector<uint8_t> out(recipient.len);
        if (rc == ZR_OK) {
            // The exponent bytes 01 00 01 are 65537. The recipient's own exponent field is not
            // consulted.
            rc = ZrRsaEnc(recipient.len, recipient.rsa.n, kExponent, sizeof kExponent,
                          padded.data(), out.data());
        }
        if (rc != ZR_OK) return rc;
        sealed.resize(sealedLen);
        *cipher = std::move(out);
        *encryptedKey = std::move(sealed);
        return ZR_OK;
    }
    if (keyPair.type == ZR_KEY_SM2) {
        if (recipient.type != ZR_KEY_SM2) return ZR_ERR_INVALID_PARAM;
        uint32_t block = 0, keyLength = 0;
        rc = ZrSymmGetInfo(symmId, &block, &keyLength);
        if (rc != ZR_OK) return rc;
        SecureBytes sessionKey(keyLength);
        if (!SessionKey(&sessionKey)) return ZR_ERR_FAILED;
        // Only the 32-byte scalar d is sealed. The public coordinates travel separately in the
        // envelope blob.
        SecureBytes scalar(keyPair.sm2.d, keyPair.sm2.d + sizeof keyPair.sm2.d);
        // No padding is added: 32 bytes is a whole number of 16-byte SM4 blocks, so the ECB output
        // has the same size as the input.
        SecureBytes sealed(scalar.size());
        uint32_t sealedLen = static_cast<uint32_t>(sealed.size());
        rc = ZrSymmEncEcb(symmId, sessionKey.data(), scalar.data(),
                          static_cast<uint32_t>(scalar.size()), sealed.data(), &sealedLen);
        if (rc != ZR_OK) return rc;
        // The SM2 ciphertext is a 64-byte C1 point plus a 32-byte C3 hash plus a C2 as long as the
        // plaintext. With a 16-byte SM4 key that is 112 bytes, the size ImportEccKeyPairEnvelope
        // requires.
        std::vector<uint8_t> out(keyLength + 96);
        uint32_t outLen = static_cast<uint32_t>(out.size());
        rc = ZrSm2Enc(recipient.sm2.X, recipient.sm2.Y, sessionKey.data(), keyLength, out.data(),
                      &outLen);
        if (rc != ZR_OK) return rc;
        out.resize(outLen);
        sealed.resize(sealedLen);
        *cipher = std::move(out);
        *encryptedKey = std::move(sealed);
        return ZR_OK;
    }
    return ZR_ERR_INVALID_PARAM;
}

// Builds the SM2 envelope inputs. The container's signing point is the recipient, and the
// encryption pair (its point plus scalar d) is what gets sealed.
uint32_t CZrExampleSkfRequests::BuildSm2KeyEnvelope(const uint8_t* signX, const uint8_t* signY,
                                                    const uint8_t* encX, const uint8_t* encY,
                                                    const uint8_t* d, std::vector<uint8_t>* cipher,
                                                    SecureBytes* encryptedKey) {
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();
    ZrAsymKey recipient{};
    recipient.type = ZR_KEY_SM2;
    recipient.len = 32;
    std::memcpy(recipient.sm2.X, signX, 32);
    std::memcpy(recipient.sm2.Y, signY, 32);
    ZrAsymKey keyPair{};
    keyPair.type = ZR_KEY_SM2;
    keyPair.len = 32;
    std::memcpy(keyPair.sm2.X, encX, 32);
    std::memcpy(keyPair.sm2.Y, encY, 32);
    std::memcpy(keyPair.sm2.d, d, 32);
    uint32_t symmId = 0;
    uint32_t rc = SymmetricIdForKeyBits(keyPair.len * 8, &symmId);
    if (rc == ZR_OK) rc = SealKeyPair(recipient, symmId, keyPair, cipher, encryptedKey);
    // The local copy holds the private scalar, so it is wiped on both the success and failure
    // paths before returning.
    OPENSSL_cleanse(&keyPair, sizeof keyPair);
    return rc;
}

// Lays the SM2 ciphertext and sealed scalar into an ENVELOPEDKEYBLOB and imports it into the
// container after the cached PIN is verified. The size checks tie it to SealKeyPair's SM4 output:
// 112 bytes of ciphertext and a 32-byte sealed scalar.
uint32_t CZrExampleSkfRequests::ImportEccKeyPairEnvelope(HAPPLICATION application,
                                                         HCONTAINER container,
                                                         const std::vector<uint8_t>& cipher,
                                                         const SecureBytes& encryptedKey,
                                                         const uint8_t* encX, const uint8_t* encY) {
    // C1 || C3 || C2 with a 16-byte C2 (the session key), and the scalar
    // sealed in one 32-byte piece.
    if (cipher.size() != kSm2CipherC1Length + kSm2CipherC3Length + kSessionKeyLength ||
        encryptedKey.size() != 32) {
        return ZR_ERR_INVALID_PARAM;
    }
    // The room starts zeroed. The blob's coordinate and key fields are 64 bytes wide and each
    // 32-byte value is written to the second half, so the first half of every field stays zero.
    SecureBytes room(kEnvelopedBlobRoom, 0);
    // The session-key cipher is written from wrapped.Cipher onward, past the struct's declared end
    // by up to 16 bytes minus the one byte the struct already counts. This check keeps those bytes
    // inside the room.
    static_assert(sizeof(ENVELOPEDKEYBLOB) - 1 + kSessionKeyLength <= kEnvelopedBlobRoom,
                  "the blob and its cipher fit the room");
    auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(room.data());
    blob->Version = 0;
    // SM4 in ECB with 256-bit key bits matches how SealKeyPair sealed the scalar when
    // BuildSm2KeyEnvelope chose SM4.
    blob->ulSymmAlgID = SGD_SM4_ECB;
    blob->ulBits = 256;
    std::memcpy(blob->cbEncryptedPriKey + 32, encryptedKey.data(), 32);
    blob->PubKey.BitLen = 256;
    std::memcpy(blob->PubKey.XCoordinate + 32, encX, 32);
    std::memcpy(blob->PubKey.YCoordinate + 32, encY, 32);
    ECCCIPHERBLOB& wrapped = blob->ECCCipherBlob;
    // C1 is split into its X and Y halves, C3 fills HASH, and the 16-byte C2 goes into Cipher with
    // CipherLen saying how much of it is valid.
    std::memcpy(wrapped.XCoordinate + 32, cipher.data(), 32);
    std::memcpy(wrapped.YCoordinate + 32, cipher.data() + 32, 32);
    std::memcpy(wrapped.HASH, cipher.data() + kSm2CipherC1Length, 32);
    wrapped.CipherLen = kSessionKeyLength;
    std::memcpy(wrapped.Cipher, cipher.data() + kSm2CipherC1Length + kSm2CipherC3Length,
                kSessionKeyLength);
    // The import needs the user's PIN verified in this application session first; a PIN failure is
    // returned before the device sees the blob.
    const uint32_t rc = VerifyCachedPin(application);
    if (rc != SAR_OK) return rc;
    return Skf(&SkfFunctionTable::SKF_ImportECCKeyPair, container, blob);
}

// Re-wraps the issuer's RSA private key for the container. The key is DER-encoded, encrypted on
// the device under a new SM4 session key, and the session key is RSA-encrypted to the container's
// signing key. Both pieces are then imported together.
uint32_t CZrExampleSkfRequests::ImportRsaKeyPairOnKey(DEVHANDLE device, HAPPLICATION application,
                                                      HCONTAINER container,
                                                      const RSAPUBLICKEYBLOB& signingKey,
                                                      const SecureBytes& privateKey) {
    // The whole key must be there before any component is read.
    if (privateKey.size() < zr::device::kIssuerRsaKeyLength) return ZR_DEV_ERR_BAD_INPUT;
    // BitLen is in bits, so a 2048-bit signing key gives 256 bytes. Zero, or more than the Modulus
    // array holds, is rejected before any buffer is sized from it.
    const size_t signingLength = signingKey.BitLen / 8;
    if (signingLength == 0 || signingLength > sizeof signingKey.Modulus) {
        return SAR_INVALIDPARAMERR;
    }
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();

    auto key = std::make_unique<ZrAsymKey>();
    // The guard wipes the parsed private key on every return below, including the early error
    // returns.
    struct Wipe {
        ZrAsymKey* k;
        ~Wipe() { OPENSSL_cleanse(k, sizeof *k); }
    } wipe{key.get()};
    if (!zr::device::RsaKeyFromIssuerLayout(ByteView(privateKey.data(), privateKey.size()),
                                            key.get())) {
        return ZR_DEV_ERR_BAD_INPUT;
    }

    SecureBytes der;
    // AskSizeThenCall sizes the DER buffer from the encoder, bounded by kMaxEncodingLength.
    uint32_t rc = zr::device::AskSizeThenCall(
        [&](uint8_t* out, uint32_t* length) { return ZrDerEncodePriKey(key.get(), out, length); },
        zr::device::kMaxEncodingLength, &der);
    if (rc != ZR_OK) return rc;

    // A fresh session key, wrapped for the container's signing key.
    SecureBytes sessionKey(kSessionKeyLength);
    if (!SessionKey(&sessionKey)) return ZR_ERR_FAILED;
    SecureBytes padded(signingLength);
    uint32_t paddedLen = static_cast<uint32_t>(signingLength);
    // The 16-byte session key is padded to the signing modulus length so the device's raw
    // public-key operation can encrypt it as one block.
    rc = ZrPadding(sessionKey.data(), kSessionKeyLength, ZR_PAD_PKCS1_TYPE2,
                   static_cast<uint32_t>(signingLength), padded.data(), &paddedLen);
    if (rc != ZR_OK) return rc;

    HANDLE symmKey = nullptr;
    rc = Skf(&SkfFunctionTable::SKF_SetSymmKey, device, sessionKey.data(), ULONG{SGD_SM4_ECB},
             &symmKey);
    if (rc != SAR_OK) return rc;
    BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof param);
    // The parameter block is all zero.
    rc = Skf(&SkfFunctionTable::SKF_EncryptInit, symmKey, param);
    // The 64 spare bytes leave room for whatever the device appends when encrypting; the length it
    // reports is checked against this size below.
    std::vector<uint8_t> sealed(der.size() + 64);
    ULONG sealedLen = static_cast<ULONG>(sealed.size());
    if (rc == SAR_OK) {
        rc = Skf(&SkfFunctionTable::SKF_Encrypt, symmKey, der.data(),
                 static_cast<ULONG>(der.size()), sealed.data(), &sealedLen);
    }
    // The symmetric key handle is closed whether or not encryption succeeded, before the result is
    // examined.
    Skf(&SkfFunctionTable::SKF_CloseHandle, symmKey);
    if (rc != SAR_OK) return rc;
    if (!ProviderLengthFits(sealedLen, sealed.size())) return SAR_INDATALENERR;
    sealed.resize(sealedLen);

    RSAPUBLICKEYBLOB recipient = signingKey;
    // 1024 bytes covers the RSA output for any modulus up to 8192 bits, more than the Modulus
    // check above allows.
    uint8_t wrapped[1024];
    ULONG wrappedLen = sizeof wrapped;
    rc = Skf(&SkfFunctionTable::SKF_ExtRSAPubKeyOperation, device, &recipient, padded.data(),
             paddedLen, wrapped, &wrappedLen);
    if (rc != SAR_OK) return rc;
    if (!ProviderLengthFits(wrappedLen, sizeof wrapped)) return SAR_INDATALENERR;
    rc = VerifyCachedPin(application);
    if (rc != SAR_OK) return rc;
    // The sealed DER and the wrapped session key are imported in one call, under the same SM4 ECB
    // identifier used when sealing.
    return Skf(&SkfFunctionTable::SKF_ImportRSAKeyPair, container, ULONG{SGD_SM4_ECB}, wrapped,
               wrappedLen, sealed.data(), sealedLen);
}

// ---- Certificate import ----

uint32_t CZrExampleSkfRequests::OpenCertCodeContainer(const char* deviceId, const char* certCode,
                                                      ConnectedDevice* device,
                                                      OpenedApplication* application,
                                                      HCONTAINER* container) {
    // The device and application wrappers belong to the caller, so the handles stay open after
    // this returns and close when the caller's objects go out of scope.
    const uint32_t rc = ConnectAndOpenApplication(deviceId, device, application);
    if (rc != ZR_OK) return rc;
    // The container name is the certificate code itself; the container must already exist, since
    // it is opened rather than created.
    std::string name = device::NameArg(certCode);
    return Skf(&SkfFunctionTable::SKF_OpenContainer, application->Get(), name.data(), container);
}

uint32_t CZrExampleSkfRequests::ImportSignCert(const char* signCert, const char* certCode) {
    // No device id is passed here; EXImportSignCertByID is the entry point that names a device.
    return ImportSignCertOnDevice(nullptr, signCert, certCode);
}

uint32_t CZrExampleSkfRequests::EXImportSignCertByID(const char* deviceId, const char* signCert,
                                                     const char* certCode) {
    // A null id is refused here so that this entry point always targets a named device.
    if (deviceId == nullptr) return ZR_DEV_ERR_BAD_INPUT;
    return ImportSignCertOnDevice(deviceId, signCert, certCode);
}

uint32_t CZrExampleSkfRequests::ImportSignCertOnDevice(const char* deviceId, const char* signCert,
                                                       const char* certCode) {
    // The text is Base64 of a PKCS#7; only its first certificate is imported. Empty decoding and
    // an empty code are both bad input.
    const std::vector<uint8_t> p7 = device::Base64TextToBytes(signCert);
    if (p7.empty() || certCode == nullptr || certCode[0] == '\0') return ZR_DEV_ERR_BAD_INPUT;
    std::vector<uint8_t> cert = device::FirstCertificateOfP7(p7);
    if (cert.empty()) return ZR_DEV_ERR_BAD_INPUT;

    ConnectedDevice device(m_table);
    OpenedApplication application(m_table);
    HCONTAINER container = nullptr;
    uint32_t rc = OpenCertCodeContainer(deviceId, certCode, &device, &application, &container);
    if (rc != SAR_OK) return rc;
    // TRUE marks this as the container's signing certificate.
    return Skf(&SkfFunctionTable::SKF_ImportCertificate, container, TRUE, cert.data(),
               static_cast<ULONG>(cert.size()));
}

uint32_t CZrExampleSkfRequests::ImportCert(const char* signCert, const char* encCert,
                                           const char* encryptedPrivateKey,
                                           const char* encryptedSessionKey, const char* certCode,
                                           int32_t keyType) {
    return ImportCertOnDevice(nullptr, signCert, encCert, encryptedPrivateKey, encryptedSessionKey,
                              certCode, keyType);
}

uint32_t CZrExampleSkfRequests::EXImportCertByID(const char* deviceId, const char* signCert,
                                                 const char* encCert,
                                                 const char* encryptedPrivateKey,
                                                 const char* encryptedSessionKey,
                                                 const char* certCode, int32_t keyType) {
    // As with the signing-only import, a null id is refused so the named-device path never falls
    // back to the default.
    if (deviceId == nullptr) return ZR_DEV_ERR_BAD_INPUT;
    return ImportCertOnDevice(deviceId, signCert, encCert, encryptedPrivateKey, encryptedSessionKey,
                              certCode, keyType);
}

uint32_t CZrExampleSkfRequests::ImportCertOnDevice(const char* deviceId, const char* signCert,
                                                   const char* encCert,
                                                   const char* encryptedPrivateKey,
                                                   const char* encryptedSessionKey,
                                                   const char* certCode, int32_t keyType) {
    // Certificate texts are checked by decoding below; the key strings and code are checked for
    // null and empty here, before any device is opened.
    if (encryptedPrivateKey == nullptr || encryptedSessionKey == nullptr || certCode == nullptr ||
        encryptedPrivateKey[0] == '\0' || encryptedSessionKey[0] == '\0' || certCode[0] == '\0') {
        return ZR_DEV_ERR_BAD_INPUT;
    }
    const std::vector<uint8_t> signP7 = device::Base64TextToBytes(signCert);
    const std::vector<uint8_t> encP7 = device::Base64TextToBytes(encCert);
    if (signP7.empty() || encP7.empty()) return ZR_DEV_ERR_BAD_INPUT;
    const std::vector<uint8_t> signDer = device::FirstCertificateOfP7(signP7);
    std::vector<uint8_t> encDer = device::FirstCertificateOfP7(encP7);
    if (signDer.empty() || encDer.empty()) return ZR_DEV_ERR_BAD_INPUT;

    ConnectedDevice device(m_table);
    OpenedApplication application(m_table);
    HCONTAINER container = nullptr;
    uint32_t rc = OpenCertCodeContainer(deviceId, certCode, &device, &application, &container);
    if (rc != SAR_OK) return rc;

    // Both key strings are decoded only after the container opened, so a missing container is
    // reported before malformed key text.
    std::vector<uint8_t> wrappedSession = device::Base64TextToBytes(encryptedSessionKey);
    const std::vector<uint8_t> sealedKey = device::Base64TextToBytes(encryptedPrivateKey);
    if (wrappedSession.empty() || sealedKey.empty()) return ZR_DEV_ERR_BAD_INPUT;

    // The session key, decrypted with the temporary key; the issuer writes
    // its ciphertext least significant byte first.
    std::string tmpName = kTmpKeyContainerName;
    HCONTAINER tmpContainer = nullptr;
    rc =
        Skf(&SkfFunctionTable::SKF_OpenContainer, application.Get(), tmpName.data(), &tmpContainer);
    if (rc != SAR_OK) return rc;
    // Reversing turns the issuer's least-significant-first ciphertext into the big-endian order
    // the device decrypts.
    std::reverse(wrappedSession.begin(), wrappedSession.end());
    SecureBytes sessionKey(4096);
    ULONG sessionLen = static_cast<ULONG>(sessionKey.size());
    rc = Skf(&SkfFunctionTable::SKF_RSADecrypt, tmpContainer, ULONG{1}, wrappedSession.data(),
             static_cast<ULONG>(wrappedSession.size()), sessionKey.data(), &sessionLen);
    // The temporary container's private key decrypts the session key on the device; the 4096-byte
    // buffer is larger than any result it can return.
    if (rc != SAR_OK) return rc;
    if (!ProviderLengthFits(sessionLen, sessionKey.size())) return SAR_INDATALENERR;
    // A zero-length session key would make the MD5 and RC4 steps meaningless, so it is refused as
    // bad input.
    if (sessionLen == 0) return ZR_DEV_ERR_BAD_INPUT;
    sessionKey.resize(sessionLen);

    // The private key: RC4 under MD5(session key).
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();
    SecureBytes rc4Key(16);
    // ZrHashData returns the digest length; MD5 must give 16 bytes, which is the RC4 key.
    if (ZrHashData(ZR_HASH_MD5, sessionKey.data(), sessionLen, rc4Key.data()) != 16) {
        return ZR_DEV_ERR_BAD_INPUT;
    }
    SecureBytes privateKey(sealedKey.size());
    uint32_t privateLen = static_cast<uint32_t>(privateKey.size());
    // RC4 is a stream cipher and its own inverse, so the encrypt call recovers the private key,
    // with the same length as the sealed input.
    rc = ZrSymmEncEcb(ZR_SYMM_RC4, rc4Key.data(), sealedKey.data(),
                      static_cast<uint32_t>(sealedKey.size()), privateKey.data(), &privateLen);
    if (rc != ZR_OK) return rc;

    // The container's signing public key.
    union {
        // The union gives one buffer large enough for either kind of exported key; the bytes are
        // read as RSA or ECC depending on keyType.
        RSAPUBLICKEYBLOB rsa;
        ECCPUBLICKEYBLOB ecc;
        uint8_t room[4096];
    } signingKey;
    std::memset(&signingKey, 0, sizeof signingKey);
    ULONG signingKeyLen = sizeof signingKey;
    rc = Skf(&SkfFunctionTable::SKF_ExportPublicKey, container, TRUE, signingKey.room,
             &signingKeyLen);
    if (rc != SAR_OK) return rc;
    // The device-reported length must fit the buffer before any field of the exported key is
    // trusted.
    if (!ProviderLengthFits(signingKeyLen, sizeof signingKey)) return SAR_INDATALENERR;

    // keyType 2 selects SM2; every other value, not only a specific RSA code, goes down the RSA
    // path.
    if (keyType == 2) {
        uint8_t signX[32], signY[32], encX[32], encY[32];
        // Both points come from the certificates rather than the exported key, so the signing and
        // encryption certificates must each carry an uncompressed SM2 key.
        if (!Sm2PointOf(signDer, signX, signY) || !Sm2PointOf(encDer, encX, encY)) {
            return ZR_DEV_ERR_BAD_INPUT;
        }
        // The issuer's decrypted SM2 key holds the 32-byte scalar at offset 28, so at least 60
        // bytes must be present.
        if (privateKey.size() < kSm2ScalarOffset + kSm2ScalarLength) return ZR_DEV_ERR_BAD_INPUT;
        std::vector<uint8_t> cipher;
        SecureBytes encryptedKey;
        rc = BuildSm2KeyEnvelope(signX, signY, encX, encY, privateKey.data() + kSm2ScalarOffset,
                                 &cipher, &encryptedKey);
        if (rc != ZR_OK) return rc;
        rc = ImportEccKeyPairEnvelope(application.Get(), container, cipher, encryptedKey, encX,
                                      encY);
    } else {
        // The export must have filled a whole RSAPUBLICKEYBLOB before its BitLen and Modulus are
        // read.
        if (signingKeyLen < sizeof(RSAPUBLICKEYBLOB)) return ZR_DEV_ERR_BAD_INPUT;
        rc = ImportRsaKeyPairOnKey(device.Get(), application.Get(), container, signingKey.rsa,
                                   privateKey);
    }
    if (rc != SAR_OK) return rc;

    // FALSE marks the encryption certificate, imported only after its key pair is in the
    // container.
    rc = Skf(&SkfFunctionTable::SKF_ImportCertificate, container, FALSE, encDer.data(),
             static_cast<ULONG>(encDer.size()));
    if (rc != SAR_OK) return rc;
    // The temporary container is deleted last; any failure above returns early and leaves it on
    // the device.
    return Skf(&SkfFunctionTable::SKF_DeleteContainer, application.Get(), tmpName.data());
}
