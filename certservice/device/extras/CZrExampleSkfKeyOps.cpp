// The device operations that no request reaches: test certificates issued by
// the CA library for a fresh key pair on the key, PFX import onto the key,
// and raw signing, encryption and decryption with the key of a certificate
// list entry.
#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZrError.h"
#include "ZrHash.h"
#include "ZrLib.h"
#include "ZrPadding.h"
#include "ZrServer/ZrServer.h"
#include "ZrSymm.h"
#include "base/SecureBuffer.h"
#include "certservice/device/EnrolSupport.h"
#include "certservice/device/ZrDeviceError.h"
#include "certservice/device/extras/CZrExampleSkf.h"
#include "certservice/device/extras/DeviceHelpers.h"
#include "certservice/device/extras/TestCertSupport.h"

using namespace zr;
using zr::device::CommonLibScope;
using zr::device::ServerLibScope;

namespace {

// Codes of these operations.
constexpr uint32_t kErrNoSigningCert = 0xE0616985u;
// Sign answers with this code when an SM2 key is asked to sign by hash handle. The next code is
// what Encrypt returns when the plaintext is longer than the exported modulus length less 10
// bytes.
constexpr uint32_t kErrHashHandleSm2 = 0xE0616A81u;
constexpr uint32_t kErrRsaInputTooLong = 0x0A000006u;

// With this signMode an RSA Sign signs the on-key hash handle itself (SKF_RSASignHash) instead of
// a DigestInfo built from the digest; SM2 keys refuse it.
constexpr int32_t kSignModeHashHandle = 1;
// CreateTestCert refuses a signing request longer than this with ZR_ERR_BUFFER_TOO_SMALL.
constexpr uint32_t kRequestRoom = 65536;
// Sign exports the signing certificate into this room only to prove the container holds one.
constexpr uint32_t kSignCertRoom = 8192;
// PKCS#1 type-2 padding takes at least 11 bytes, so Encrypt's first limit for a 128-byte key is
// 117 bytes of data.
constexpr uint32_t kRsaPadOverhead = 11;
// Example: 20 bytes of SM2 plaintext give 116 bytes of C1 || C3 || C2, and an input of 96 bytes or
// fewer holds no C2 at all.
constexpr size_t kSm2CipherOverhead = 96;  // C1 (64) and C3 (32)
constexpr size_t kCoordinate = 32;         // SM2 values within 64-byte fields

// A certificate of the CA for the key's size for the key, with the usage and
// subject DN.
uint32_t Issue(const ZrAsymKey& key, uint32_t usage, const char* dn, std::vector<uint8_t>* cert) {
    // The CA is chosen by key size in bits: a key len of 32 gives 256, a len of 256 gives 2048.
    int32_t caIndex = 0;
    uint32_t rc = device::CaIndexForKeyBits(key.len * 8, &caIndex);
    if (rc != ZR_OK) return rc;
    // cert is filled to the server's capacity for ZrIssueCert to write into, then cut to the
    // length it reports; on failure it stays at full capacity.
    cert->assign(ZR_SERVER_CERT_CAPACITY, 0);
    uint32_t certLen = 0;
    rc = ZrIssueCert(&key, caIndex, usage, dn, cert->data(), &certLen);
    if (rc != ZR_OK) return rc;
    cert->resize(certLen);
    return ZR_OK;
}

// The 64-byte field of a blob holding a 32-byte value right-aligned.
void PutCoordinate(BYTE (&field)[64], const uint8_t* value) {
    // Example: the 32 value bytes land at offsets 32..63 while offsets 0..31 stay zero.
    std::memset(field, 0, sizeof field);
    std::memcpy(field + sizeof field - kCoordinate, value, kCoordinate);
}

}  // namespace

// ---- Helpers ----

uint32_t CZrExampleSkf::CloseApplicationHandle(HAPPLICATION application) {
    return Skf(&SkfFunctionTable::SKF_CloseApplication, application);
}

uint32_t CZrExampleSkf::OpenEntryContainer(const char* dn, ConnectedDevice* device,
                                           OpenedApplication* application,
                                           OpenedContainer* container, uint32_t* keyType,
                                           uint32_t* keyLength) {
    // The handles go into the caller's objects, so they outlive this call for the caller's
    // operation. The DN lookup runs only after the device and application are open, and its
    // failure returns with them already opened.
    uint32_t rc = ConnectFirstDevice(device->Out());
    if (rc != ZR_OK) return rc;
    rc = OpenOrCreateApplication(device->Get(), application->Out());
    if (rc != ZR_OK) return rc;
    char containerName[64] = {};
    rc = FindEntryByDn(dn, containerName, keyType, keyLength);
    if (rc != ZR_OK) return rc;
    return OpenContainerNamed(application->Get(), containerName, container);
}

uint32_t CZrExampleSkf::TestIssueDouble(const std::vector<uint8_t>& request, const char* signDn,
                                        const char* encDn, std::vector<uint8_t>* signCert,
                                        std::vector<uint8_t>* encCert,
                                        std::vector<uint8_t>* envelope) {
    // Both library scopes live for the whole call, covering request parsing, issuing and sealing.
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();
    ServerLibScope server;
    if (server.rc() != ZR_OK) return server.rc();
    // ZrP10Parse writes the request's subject into dn and fills both public keys. The parsed
    // subject is not used: the certificates take signDn and encDn.
    std::vector<char> dn(kParsedDnRoom, '\0');
    uint32_t dnLen = kParsedDnRoom;
    ZrAsymKey key{}, second{};
    uint32_t rc = ZrP10Parse(request.data(), static_cast<uint32_t>(request.size()), dn.data(),
                             &dnLen, &key, &second);
    if (rc != ZR_OK) return rc;
    // Usage 2 marks the signing certificate. A request without a second key (type 0) ends here
    // with ZR_OK, leaving encCert and envelope untouched.
    rc = Issue(key, 2, signDn, signCert);
    if (rc != ZR_OK || second.type == 0) return rc;

    // The encryption key pair is made here, certified and sealed to the
    // request's second key.
    device::WipedKey pair;
    // The new pair takes the second key's type but the signing key's len. That len is set again
    // after generation, so Issue picks the CA by the signing key's size whatever ZrAsymGenKeyPair
    // leaves there.
    pair.key.type = second.type;
    pair.key.len = key.len;
    rc = ZrAsymGenKeyPair(&pair.key);
    if (rc != ZR_OK) return rc;
    pair.key.len = key.len;
    rc = Issue(pair.key, 1, encDn, encCert);
    if (rc != ZR_OK) return rc;
    // SealKeyTo wipes pair.key itself; WipedKey's destructor wipes it on every earlier return.
    return device::SealKeyTo(&second, &pair.key, envelope);
}

uint32_t CZrExampleSkf::ImportEnvelopedKey(HAPPLICATION application, HCONTAINER container,
                                           const std::vector<uint8_t>& envelope) {
    device::EnvelopeParts parts;
    // SplitEnvelope yields the two algorithms, the wrapped session key and the sealed data, the
    // data kept in SecureBytes.
    uint32_t rc = device::SplitEnvelope(ByteView(envelope.data(), envelope.size()), &parts);
    if (rc != ZR_OK) return rc;
    const uint32_t asymAlg = parts.asymAlg, symAlg = parts.symAlg;
    SecureBytes& data = parts.data;
    // RSA envelopes go to the key as decoded: the wrapped session key and the key pair sealed
    // under it. The common library's symmetric identifier is first mapped to the SKF one.
    if (asymAlg == ZR_KEY_RSA) {
        uint32_t algorithm = 0;
        rc = device::SkfSymmetricAlgorithm(symAlg, &algorithm);
        if (rc != ZR_OK) return rc;
        // The PIN is checked just before each import, and a failed check is returned as the device
        // reported it.
        rc = VerifyCachedPin(application);
        if (rc != SAR_OK) return rc;
        return Skf(&SkfFunctionTable::SKF_ImportRSAKeyPair, container, ULONG{algorithm},
                   parts.wrappedKey.data(), static_cast<ULONG>(parts.wrappedKey.size()),
                   data.data(), static_cast<ULONG>(data.size()));
    }
    // Only RSA and SM2 envelopes are accepted.
    if (asymAlg != ZR_KEY_SM2) return ZR_ERR_INVALID_PARAM;
    // The envelope's ciphertext is C1 || C3 || C2 (the common library's
    // order); the blob takes it apart as such. It holds no session key: the
    // key pair itself is the cipher.
    if (data.size() <= kSm2CipherOverhead) return ZR_ERR_INVALID_PARAM;
    // Example: 144 bytes of data give a cipherLen of 48, and the blob's trailing Cipher field is
    // given those 48 bytes of extra room.
    const size_t cipherLen = data.size() - kSm2CipherOverhead;
    SecureBytes room(sizeof(ENVELOPEDKEYBLOB) + cipherLen, 0);
    auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(room.data());
    // ulSymmAlgID takes the envelope's symmetric identifier as decoded, and ulBits is fixed at
    // 256.
    blob->ulSymmAlgID = symAlg;
    blob->ulBits = 256;
    ECCCIPHERBLOB& cipher = blob->ECCCipherBlob;
    PutCoordinate(cipher.XCoordinate, data.data());
    PutCoordinate(cipher.YCoordinate, data.data() + kCoordinate);
    std::memcpy(cipher.HASH, data.data() + 2 * kCoordinate, sizeof cipher.HASH);
    cipher.CipherLen = static_cast<ULONG>(cipherLen);
    std::memcpy(cipher.Cipher, data.data() + kSm2CipherOverhead, cipherLen);
    rc = VerifyCachedPin(application);
    if (rc != SAR_OK) return rc;
    return Skf(&SkfFunctionTable::SKF_ImportECCKeyPair, container, blob);
}

// ---- Test certificates ----

uint32_t CZrExampleSkf::CreateTestCert(int32_t algorithm, int32_t keyLength, uint32_t hashId,
                                       int32_t mode) {
    // The algorithm and key length are stored before any device work, so they stay set even if a
    // later step fails.
    m_algorithm = algorithm;
    m_keyLength = keyLength;
    // Example: a keyLength of 32 asks the key for a 256-bit pair, and a keyLength of 256 asks for
    // 2048 bits.
    const uint32_t bits = static_cast<uint32_t>(keyLength) * 8;
    char signDn[device::kTestDnSize] = {};
    uint32_t rc = device::TestSubjectDn(keyLength, device::kTestUsageSign, mode, signDn);
    if (rc != ZR_OK) return rc;

    ConnectedDevice device(m_table);
    rc = ConnectFirstDevice(device.Out());
    if (rc != ZR_OK) return rc;
    OpenedApplication application(m_table);
    rc = OpenOrCreateApplication(device.Get(), application.Out());
    if (rc != ZR_OK) return rc;

    // The container of an earlier test certificate of the name is used again.
    char containerName[64] = {};
    uint32_t keyType = 0, entryLength = 0;
    // Only ZR_ERR_NOT_FOUND falls back to the container name for the key length; any other lookup
    // failure ends the call.
    rc = FindEntryByDn(signDn, containerName, &keyType, &entryLength);
    if (rc == ZR_ERR_NOT_FOUND) {
        uint32_t nameLength = sizeof containerName;
        rc = device::ContainerNameForKeyLength(keyLength, containerName, &nameLength);
    }
    if (rc != ZR_OK) return rc;
    OpenedContainer container(m_table);
    rc = OpenOrCreateContainer(application.Get(), containerName, 1, container.Out());
    if (rc != ZR_OK) return rc;

    ZrAsymKey key{};
    // A pair is generated in the container on every call. Its public part comes back in key for
    // the request and for the later check.
    rc = GenerateKeyPairOnKey(container.Get(), bits, &key);
    if (rc != ZR_OK) return rc;
    std::vector<uint8_t> request;
    // In any mode other than 0 the request carries the same public key a second time.
    // TestIssueDouble reads that second key for the encryption pair's type and as the key its
    // envelope is sealed to.
    rc = SignRequestOnKey(device.Get(), application.Get(), container.Get(), bits, hashId, signDn,
                          &key, mode != 0 ? &key : nullptr, &request);
    if (rc != ZR_OK) return rc;
    if (request.size() > kRequestRoom) return ZR_ERR_BUFFER_TOO_SMALL;

    // Double mode imports the signing certificate first, then the sealed encryption pair, then its
    // certificate, so the encryption certificate lands after the key pair it belongs to. Usage 1
    // selects the encryption DN.
    if (mode == device::kTestModeDouble) {
        char encDn[device::kTestDnSize] = {};
        rc = device::TestSubjectDn(keyLength, 1, mode, encDn);
        if (rc != ZR_OK) return rc;
        std::vector<uint8_t> signCert, encCert, envelope;
        rc = TestIssueDouble(request, signDn, encDn, &signCert, &encCert, &envelope);
        if (rc != ZR_OK) return rc;
        // TRUE imports the certificate as the signing certificate; FALSE, further down, imports
        // the encryption one.
        rc = Skf(&SkfFunctionTable::SKF_ImportCertificate, container.Get(), TRUE, signCert.data(),
                 static_cast<ULONG>(signCert.size()));
        if (rc != SAR_OK) return rc;
        rc = ImportEnvelopedKey(application.Get(), container.Get(), envelope);
        if (rc != ZR_OK) return rc;
        return Skf(&SkfFunctionTable::SKF_ImportCertificate, container.Get(), FALSE, encCert.data(),
                   static_cast<ULONG>(encCert.size()));
    }

    // Single mode needs only the server library, and its scope closes before the certificate
    // reaches the device.
    std::vector<uint8_t> cert;
    {
        ServerLibScope server;
        if (server.rc() != ZR_OK) return server.rc();
        std::vector<char> dn(kParsedDnRoom, '\0');
        uint32_t dnLen = kParsedDnRoom;
        ZrAsymKey parsed{};
        rc = ZrP10Parse(request.data(), static_cast<uint32_t>(request.size()), dn.data(), &dnLen,
                        &parsed, nullptr);
        if (rc != ZR_OK) return rc;
        // The parsed request must name signDn and carry the key just generated, else
        // ZR_ERR_BAD_DATA. The certificate is then issued for the parsed key.
        if (std::strcmp(dn.data(), signDn) != 0 || !device::KeyRecordsMatch(&key, &parsed)) {
            return ZR_ERR_BAD_DATA;
        }
        rc = Issue(parsed, 2, signDn, &cert);
        if (rc != ZR_OK) return rc;
    }
    return Skf(&SkfFunctionTable::SKF_ImportCertificate, container.Get(), TRUE, cert.data(),
               static_cast<ULONG>(cert.size()));
}

// ---- PFX import ----

uint32_t CZrExampleSkf::ImportPfx(const char* pfxPath, const char* password) {
    if (pfxPath == nullptr || password == nullptr) return ZR_ERR_INVALID_PARAM;
    // Both library scopes are held for the whole import, from reading the PFX to importing its
    // certificate.
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();
    ServerLibScope server;
    if (server.rc() != ZR_OK) return server.rc();
    ConnectedDevice device(m_table);
    uint32_t rc = ConnectFirstDevice(device.Out());
    if (rc != ZR_OK) return rc;
    OpenedApplication application(m_table);
    rc = OpenOrCreateApplication(device.Get(), application.Out());
    if (rc != ZR_OK) return rc;

    // The PFX's key pair lives only in wiped memory, and only until it is
    // sealed.
    device::WipedKey pfxKey;
    std::vector<uint8_t> cert;
    // Any failure of ReadPfx ends the call with its code, before the container is touched.
    rc = device::ReadPfx(pfxPath, password, &pfxKey.key, &cert);
    if (rc != ZR_OK) return rc;

    // The container is chosen by key size in bits, e.g. a 256-byte RSA pair gives 2048.
    const uint32_t bits = pfxKey.key.len * 8;
    const char* containerName = nullptr;
    rc = device::ContainerNameForKeyBits(bits, &containerName, nullptr);
    // A key of a size the key does not hold has no container.
    if (rc != ZR_OK || containerName == nullptr) return rc != ZR_OK ? rc : ZR_ERR_INVALID_PARAM;
    OpenedContainer container(m_table);
    rc = OpenOrCreateContainer(application.Get(), containerName, 1, container.Out());
    if (rc != ZR_OK) return rc;
    ZrAsymKey fresh{};
    // The PFX pair is never written directly. A fresh pair generated in the container is the seal
    // target, the PFX pair is sealed to its public key (SealKeyTo wipes it), and
    // ImportEnvelopedKey unwraps it on the key as the container's encryption pair.
    rc = GenerateKeyPairOnKey(container.Get(), bits, &fresh);
    if (rc != ZR_OK) return rc;
    std::vector<uint8_t> envelope;
    rc = device::SealKeyTo(&fresh, &pfxKey.key, &envelope);
    if (rc != ZR_OK) return rc;
    rc = ImportEnvelopedKey(application.Get(), container.Get(), envelope);
    if (rc != ZR_OK) return rc;
    // FALSE imports the PFX certificate as the encryption certificate, matching the pair just
    // installed.
    return Skf(&SkfFunctionTable::SKF_ImportCertificate, container.Get(), FALSE, cert.data(),
               static_cast<ULONG>(cert.size()));
}

// ---- Raw signing, encryption and decryption ----

uint32_t CZrExampleSkf::Sign(const char* dn, uint32_t hashId, int32_t signMode, const uint8_t* data,
                             uint32_t dataLength, uint8_t* signature, uint32_t* signatureLength) {
    // signature may be null; data, dn and signatureLength may not.
    if (data == nullptr || dn == nullptr || signatureLength == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();
    ConnectedDevice device(m_table);
    OpenedApplication application(m_table);
    OpenedContainer container(m_table);
    uint32_t keyType = 0, keyLength = 0;
    uint32_t rc = OpenEntryContainer(dn, &device, &application, &container, &keyType, &keyLength);
    if (rc != ZR_OK) return rc;
    std::vector<uint8_t> cert(kSignCertRoom);
    ULONG certLen = kSignCertRoom;
    // The exported certificate is discarded. Any export failure, including too small a room, is
    // reported as kErrNoSigningCert.
    if (Skf(&SkfFunctionTable::SKF_ExportCertificate, container.Get(), TRUE, cert.data(),
            &certLen) != SAR_OK) {
        return kErrNoSigningCert;
    }
    ULONG algorithm = 0;
    rc = SkfHashAlgorithm(hashId, &algorithm);
    if (rc != ZR_OK) return rc;
    // An entry keyLength of 32 means SM2. Its signing public key is exported for the on-key
    // digest, and RSA digests get none.
    const bool sm2 = keyLength == 32;
    ECCPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof pub);
    if (sm2) {
        ULONG pubLen = sizeof pub;
        rc = Skf(&SkfFunctionTable::SKF_ExportPublicKey, container.Get(), TRUE,
                 reinterpret_cast<BYTE*>(&pub), &pubLen);
        if (rc != SAR_OK) return rc;
    }
    uint8_t digest[64] = {};
    ULONG digestLen = sizeof digest;
    HANDLE hash = nullptr;
    // DigestOnKey fills digest and digestLen and may leave a hash handle open on the device.
    rc = DigestOnKey(device.Get(), algorithm, sm2 ? &pub : nullptr, data, dataLength, digest,
                     &digestLen, &hash);
    // The handle is the caller's in a signing by hash handle only; it is
    // closed when the operation ends.
    struct HashCloser {
        const SkfFunctionTable& table;
        HANDLE& hash;
        ~HashCloser() {
            if (hash != nullptr && table.SKF_CloseHandle != nullptr) table.SKF_CloseHandle(hash);
        }
    } closeHash{m_table, hash};
    // HashCloser is declared before this check, so a handle opened by DigestOnKey is closed even
    // when the digest failed. It holds a reference and closes whatever hash holds at scope exit.
    if (rc != ZR_OK) return rc;
    // The PIN is verified after the digest, right before the private-key operation.
    rc = VerifyCachedPin(application.Get());
    if (rc != SAR_OK) return rc;

    if (sm2) {
        if (signMode == kSignModeHashHandle) return kErrHashHandleSm2;
        // *signatureLength is zeroed first so every SM2 failure leaves 0. With signature null the
        // signing still runs, and only the length, 64, is returned.
        const uint32_t room = *signatureLength;
        *signatureLength = 0;
        if (signature != nullptr && room < 2 * kCoordinate) return ZR_ERR_BUFFER_TOO_SMALL;
        ECCSIGNATUREBLOB sig;
        std::memset(&sig, 0, sizeof sig);
        rc = Skf(&SkfFunctionTable::SKF_ECCSignData, container.Get(), digest, digestLen, &sig);
        if (rc != SAR_OK) return rc;
        if (signature != nullptr) {
            // r and s are the low 32 bytes of their 64-byte fields, giving r || s.
            std::memcpy(signature, sig.r + sizeof sig.r - kCoordinate, kCoordinate);
            std::memcpy(signature + kCoordinate, sig.s + sizeof sig.s - kCoordinate, kCoordinate);
        }
        *signatureLength = 2 * kCoordinate;
        return ZR_OK;
    }
    // sigLen carries the caller's room into the device call and the device's length back, and that
    // length is passed on whatever the outcome.
    ULONG sigLen = *signatureLength;
    if (signMode == kSignModeHashHandle) {
        rc = Skf(&SkfFunctionTable::SKF_RSASignHash, container.Get(), ULONG{1}, hash, signature,
                 &sigLen);
    } else {
        // DigestInfo wraps the digest for hashId; an empty result means hashId has no DigestInfo
        // here.
        std::vector<uint8_t> info = device::DigestInfo(hashId, ByteView(digest, digestLen));
        if (info.empty()) return ZR_ERR_INVALID_PARAM;
        rc = Skf(&SkfFunctionTable::SKF_RSASignData, container.Get(), info.data(),
                 static_cast<ULONG>(info.size()), signature, &sigLen);
    }
    *signatureLength = sigLen;
    return rc;
}

uint32_t CZrExampleSkf::Encrypt(const char* dn, const uint8_t* data, uint32_t dataLength,
                                uint8_t* out, uint32_t* outLength) {
    // out may be null: the data is still encrypted and only the length is reported.
    if (data == nullptr || dn == nullptr || outLength == nullptr) return ZR_ERR_INVALID_PARAM;
    // The padding draws from the common library's generator.
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();
    ConnectedDevice device(m_table);
    OpenedApplication application(m_table);
    OpenedContainer container(m_table);
    uint32_t keyType = 0, keyLength = 0;
    uint32_t rc = OpenEntryContainer(dn, &device, &application, &container, &keyType, &keyLength);
    if (rc != ZR_OK) return rc;
    const uint32_t room = *outLength;
    // This first limit uses the list entry's length: with keyLength 128 at most 117 bytes pass,
    // and SM2 data is capped at kMaxSm2Plain.
    if ((keyType == ZR_KEY_RSA && dataLength + kRsaPadOverhead > keyLength) ||
        (keyType == ZR_KEY_SM2 && dataLength > kMaxSm2Plain)) {
        *outLength = 0;
        return ZR_ERR_INVALID_PARAM;
    }

    if (keyLength == 32) {
        ECCPUBLICKEYBLOB pub;
        std::memset(&pub, 0, sizeof pub);
        ULONG pubLen = sizeof pub;
        // FALSE exports the encryption public key. Encryption then runs on the device with it as
        // an external key, not through the container.
        rc = Skf(&SkfFunctionTable::SKF_ExportPublicKey, container.Get(), FALSE,
                 reinterpret_cast<BYTE*>(&pub), &pubLen);
        if (rc != SAR_OK) return rc;
        const uint32_t need = dataLength + kSm2CipherOverhead;
        // When the room is short, the needed length of data plus 96 is reported, e.g. 20 bytes
        // need 116.
        if (out != nullptr && room < need) {
            *outLength = need;
            return ZR_ERR_BUFFER_TOO_SMALL;
        }
        // The blob gets dataLength bytes of extra room for its trailing Cipher field, and a
        // ciphertext of any other length is refused after the call.
        std::vector<uint8_t> blobRoom(sizeof(ECCCIPHERBLOB) + dataLength, 0);
        auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blobRoom.data());
        // The input is copied because the device call takes a non-const buffer.
        std::vector<uint8_t> plain(data, data + dataLength);
        rc = Skf(&SkfFunctionTable::SKF_ExtECCEncrypt, device.Get(), &pub, plain.data(),
                 ULONG{dataLength}, cipher);
        if (rc != SAR_OK) return rc;
        if (cipher->CipherLen != dataLength) return SAR_INDATALENERR;
        if (out != nullptr) {
            // x || y || hash || cipher: C1 || C3 || C2.
            std::memcpy(out, cipher->XCoordinate + kCoordinate, kCoordinate);
            std::memcpy(out + kCoordinate, cipher->YCoordinate + kCoordinate, kCoordinate);
            std::memcpy(out + 2 * kCoordinate, cipher->HASH, sizeof cipher->HASH);
            std::memcpy(out + kSm2CipherOverhead, cipher->Cipher, cipher->CipherLen);
        }
        *outLength = cipher->CipherLen + kSm2CipherOverhead;
        return ZR_OK;
    }
    // Only 128- and 256-byte RSA entries (1024 and 2048 bits) are encrypted.
    if (keyLength != 128 && keyLength != 256) {
        *outLength = 0;
        return ZR_ERR_INVALID_PARAM;  // no key of this size is used here
    }
    RSAPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof pub);
    ULONG pubLen = sizeof pub;
    rc = Skf(&SkfFunctionTable::SKF_ExportPublicKey, container.Get(), FALSE,
             reinterpret_cast<BYTE*>(&pub), &pubLen);
    if (rc != SAR_OK) return rc;
    // The modulus length comes from the exported key's BitLen, e.g. 2048 bits give 256 bytes, and
    // it must fit the blob's Modulus field.
    const uint32_t modulus = pub.BitLen / 8;
    if (modulus == 0 || modulus > sizeof pub.Modulus) return SAR_INDATALENERR;
    // This second limit is measured against the exported modulus, which can differ from the
    // entry's keyLength.
    if (dataLength > modulus - 10) return kErrRsaInputTooLong;
    if (out != nullptr && room < modulus) {
        *outLength = modulus;
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    std::vector<uint8_t> block(modulus);
    uint32_t blockLen = modulus;
    // The block is padded to exactly the modulus length, and the device's raw public-key operation
    // then encrypts it.
    rc = ZrPadding(data, dataLength, ZR_PAD_PKCS1_TYPE2, modulus, block.data(), &blockLen);
    if (rc != ZR_OK) return rc;
    std::vector<uint8_t> result(modulus);
    ULONG resultLen = modulus;
    rc = Skf(&SkfFunctionTable::SKF_ExtRSAPubKeyOperation, device.Get(), &pub, block.data(),
             ULONG{blockLen}, result.data(), &resultLen);
    if (rc != SAR_OK) return rc;
    // resultLen is checked against result's size before it is copied to out.
    if (resultLen > modulus) return SAR_INDATALENERR;
    if (out != nullptr) std::memcpy(out, result.data(), resultLen);
    *outLength = resultLen;
    return ZR_OK;
}

uint32_t CZrExampleSkf::Decrypt(const char* dn, const uint8_t* data, uint32_t dataLength,
                                uint8_t* out, uint32_t* outLength) {
    // No library scope is opened, since the work here runs on the device.
    if (data == nullptr || dn == nullptr || outLength == nullptr) return ZR_ERR_INVALID_PARAM;
    ConnectedDevice device(m_table);
    OpenedApplication application(m_table);
    OpenedContainer container(m_table);
    uint32_t keyType = 0, keyLength = 0;
    uint32_t rc = OpenEntryContainer(dn, &device, &application, &container, &keyType, &keyLength);
    if (rc != ZR_OK) return rc;
    // length carries the caller's room to the device, and its reported length goes back into
    // *outLength whatever rc is.
    ULONG length = *outLength;
    if (keyLength == 32) {
        // The input is C1 || C3 || C2, the layout Encrypt writes, and it is rebuilt into an
        // ECCCIPHERBLOB as ImportEnvelopedKey does; e.g. 116 bytes give a 20-byte C2.
        if (dataLength <= kSm2CipherOverhead) return ZR_ERR_INVALID_PARAM;
        const size_t cipherLen = dataLength - kSm2CipherOverhead;
        std::vector<uint8_t> blobRoom(sizeof(ECCCIPHERBLOB) + cipherLen, 0);
        auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blobRoom.data());
        PutCoordinate(cipher->XCoordinate, data);
        PutCoordinate(cipher->YCoordinate, data + kCoordinate);
        std::memcpy(cipher->HASH, data + 2 * kCoordinate, sizeof cipher->HASH);
        cipher->CipherLen = static_cast<ULONG>(cipherLen);
        std::memcpy(cipher->Cipher, data + kSm2CipherOverhead, cipherLen);
        rc =
            Skf(&SkfFunctionTable::SKF_ECCDecrypt, container.Get(), ULONG{0}, cipher, out, &length);
    } else if (keyLength == 128 || keyLength == 256) {
        // RSA ciphertext must be exactly one modulus long, 128 or 256 bytes, and the PIN is
        // verified before the private-key operation.
        if (dataLength != keyLength) return ZR_ERR_INVALID_PARAM;
        rc = VerifyCachedPin(application.Get());
        if (rc != SAR_OK) return rc;
        std::vector<uint8_t> input(data, data + dataLength);
        rc = Skf(&SkfFunctionTable::SKF_RSADecrypt, container.Get(), ULONG{0}, input.data(),
                 ULONG{dataLength}, out, &length);
    } else {
        *outLength = 0;
        return ZR_ERR_INVALID_PARAM;  // no key of this size is used here
    }
    *outLength = length;
    return rc;
}

// ---- Device serial number ----

uint32_t CZrExampleSkf::GetSerialNumber(char* text, uint32_t* length) {
    // The serial is appended to the NUL-terminated text already in the buffer, whose size *length
    // gives.
    if (text == nullptr || length == nullptr) return ZR_ERR_INVALID_PARAM;
    char serial[kDeviceSerialSize + 1] = {};
    // The serial is read before the buffer is checked.
    const uint32_t rc = GetDeviceInfo(serial);
    if (rc != ZR_OK) return rc;
    const size_t used = strnlen(text, *length);
    if (used == *length) return ZR_ERR_INVALID_PARAM;  // no NUL within the buffer
    const size_t serialLen = std::strlen(serial);
    // Example: with *length 32, text "SN:" and a 16-character serial, 3 + 16 = 19 < 32, so the
    // serial is appended and *length becomes 19, not counting the NUL. With *length 19 the call
    // reports 20 instead, the size needed including the NUL.
    if (used + serialLen >= *length) {
        *length = static_cast<uint32_t>(used + serialLen + 1);
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(text + used, serial, serialLen + 1);
    *length = static_cast<uint32_t>(used + serialLen);
    return ZR_OK;
}

// ---- Sealing an issuer's RSA key pair ----

uint32_t CZrExampleSkf::SealRsaKeyPairComponents(ByteView components, ByteView modulus,
                                                 std::vector<uint8_t>* cipher,
                                                 SecureBytes* encryptedKey) {
    // The recipient is an RSA-2048 key: a 256-byte modulus and public exponent 65537 as three
    // big-endian bytes.
    constexpr size_t kModulus = 256;
    constexpr uint8_t kExponent[] = {0x01, 0x00, 0x01};
    if (cipher == nullptr || encryptedKey == nullptr || modulus.size() != kModulus) {
        return ZR_ERR_INVALID_PARAM;
    }
    // The pair lives on the heap. Wipe is declared after it, so its destructor clears the pair on
    // every return before the allocation is freed.
    auto keyPair = std::make_unique<ZrAsymKey>();
    struct Wipe {
        ZrAsymKey* k;
        ~Wipe() { OPENSSL_cleanse(k, sizeof *k); }
    } wipe{keyPair.get()};
    // A layout RsaKeyFromIssuerLayout cannot read is reported as ZR_ERR_INVALID_PARAM.
    if (!zr::device::RsaKeyFromIssuerLayout(components, keyPair.get())) {
        return ZR_ERR_INVALID_PARAM;
    }
    auto recipient = std::make_unique<ZrAsymKey>();
    // The recipient record is zeroed first, so only type, len, n and e carry values.
    std::memset(recipient.get(), 0, sizeof *recipient);
    recipient->type = ZR_KEY_RSA;
    recipient->len = kModulus;
    std::memcpy(recipient->rsa.n, modulus.data(), kModulus);
    recipient->rsa.eLen = sizeof kExponent;
    std::memcpy(recipient->rsa.e, kExponent, sizeof kExponent);
    // SealKeyPair under SM4 to the recipient fills cipher and encryptedKey.
    return SealKeyPair(*recipient, ZR_SYMM_SM4, *keyPair, cipher, encryptedKey);
}
