/*
 * Implements the key-device operations on top of a cryptographic provider chosen by name: each
 * certificate lives on a key in a named provider container. EnumCerts walks every container and
 * rebuilds m_pCertList from the signature and exchange keys that carry a certificate. Sign,
 * Encrypt, Decrypt, Verify, and CreateTestCert through FindCertEntry, rerun that enumeration first
 * and then find the entry by subject DN. Public keys travel between the provider's little-endian
 * key blobs and the big-endian ZrAsymKey record through CspPublicKeyBlobToRecord and
 * BuildKeyImportBlob. Provider contexts, keys and hashes are released through the unique_ptr
 * closers on every return path.
 */
#include "certservice/device/extras/CZrExampleCsp.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "ZrError.h"
#include "ZrList.h"
#include "ZrMem.h"
#include "ZrOutput.h"
#include "ZrP10.h"
#include "ZrP12.h"
#include "ZrP7.h"
#include "ZrServer/ZrServer.h"
#include "base/DerReader.h"
#include "base/SecureBuffer.h"
#include "certservice/device/AskSizeThenCall.h"
#include "certservice/device/EnrolSupport.h"
#include "certservice/device/extras/CZrExampleSkf.h"
#include "certservice/device/extras/TestCertSupport.h"
#include "platform/cryptoprov/CryptoProvider.h"

namespace prov = zr::platform::cryptoprov;
using zr::device::CommonLibScope;
using zr::device::ServerLibScope;

namespace {

// Provider algorithm identifiers for SM2; the exchange value minus 0x8000 gives the signing value
// (0xBE00 - 0x8000 = 0x3E00).
constexpr uint32_t kSm2Exchange = 0xBE00, kSm2Sign = 0x3E00;
constexpr uint32_t kRsaExchange = prov::kAlgRsaKeyExchange, kRsaSign = prov::kAlgRsaSign;
// Exact public-key blob sizes: 140 = 12 + 64 + 64 for SM2, and 148 = 20 + 128 and 276 = 20 + 256
// for the two RSA modulus sizes.
constexpr size_t kSm2BlobSize = 140, kRsa1024BlobSize = 148, kRsa2048BlobSize = 276;
// Room for encrypting in place: the input is copied into a buffer this large so that the provider
// can write a longer ciphertext over it.
constexpr uint32_t kProviderBufferRoom = 10240;
constexpr uint32_t kSignatureRoom = 512;
constexpr uint32_t kEnvelopeRoom = 4096;

struct ContextCloser {
    void operator()(prov::Context* c) const { prov::ReleaseContext(c); }
};
struct KeyCloser {
    void operator()(prov::Key* k) const { prov::DestroyKey(k); }
};
struct HashCloser {
    void operator()(prov::Hash* h) const { prov::DestroyHash(h); }
};
using ContextPtr = std::unique_ptr<prov::Context, ContextCloser>;
using KeyPtr = std::unique_ptr<prov::Key, KeyCloser>;
using HashPtr = std::unique_ptr<prov::Hash, HashCloser>;

// Reads four bytes as a little-endian integer, which is the byte order of every field in the
// provider's blobs.
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

CZrExampleCsp::CZrExampleCsp() : CZrExample(kZrExampleCsp) {}

CZrExampleCsp::~CZrExampleCsp() {
    // The list exists only after EnumCerts has run, hence the null check.
    if (m_pCertList != nullptr) ZrListRelease(m_pCertList);
}

// Only stores the provider name, zero-padded. Every later Acquire passes it to the provider. A
// name of kProviderNameSize characters or more is refused, not cut.
uint32_t CZrExampleCsp::SetProvider(const char* providerName) {
    if (providerName == nullptr || strnlen(providerName, kProviderNameSize) >= kProviderNameSize) {
        return ZR_ERR_INVALID_PARAM;
    }
    std::memset(m_providerName, 0, sizeof m_providerName);
    std::memcpy(m_providerName, providerName, std::strlen(providerName));
    return ZR_OK;
}

// Accepts every credential and discards it. Nothing in this class uses one.
uint32_t CZrExampleCsp::SetCredential(int32_t, const char*, int32_t) {
    return ZR_OK;
}

// ---- Tables and blobs ----

uint32_t CZrExampleCsp::KeyAlgorithmForSize(uint32_t keyLength, uint32_t keySpec,
                                            uint32_t* algorithm) {
    // The key length in bytes selects the family: 32 is SM2, and 128 or 256 is RSA-1024 or
    // RSA-2048. Any other length is refused.
    uint32_t exchange = 0;
    if (keyLength == 32) {
        exchange = kSm2Exchange;
    } else if (keyLength == 128 || keyLength == 256) {
        exchange = kRsaExchange;
    } else {
        return ZR_ERR_BAD_DATA;
    }
    // The signing algorithm is taken as the exchange algorithm minus 0x8000, e.g. 0xBE00 becomes
    // 0x3E00 for SM2.
    if (keySpec == prov::kKeyExchange) {
        *algorithm = exchange;
    } else if (keySpec == prov::kSignature) {
        *algorithm = exchange - 0x8000;
    } else {
        return ZR_ERR_BAD_DATA;
    }
    return ZR_OK;
}

// A linear search over fixed pairs. A hash id that is not in the table yields ZR_ERR_BAD_DATA
// rather than a default.
uint32_t CZrExampleCsp::HashIdToCalg(uint32_t hashId, uint32_t* algorithm) {
    static constexpr struct {
        uint32_t hashId, calg;
    } kTable[] = {{0x80000001u, 0x8003}, {0x80000002u, 0x8004}, {0x80000003u, 0x800C},
                  {0x80000004u, 0x800D}, {0x80000005u, 0x800E}, {0x80000006u, 0x800F},
                  {0x80000007u, 0x8008}};
    for (const auto& row : kTable) {
        if (row.hashId != hashId) continue;
        *algorithm = row.calg;
        return ZR_OK;
    }
    return ZR_ERR_BAD_DATA;
}

uint32_t CZrExampleCsp::CspPublicKeyBlobToRecord(const uint8_t* blob, size_t length,
                                                 ZrAsymKey* key) {
    if (blob == nullptr || key == nullptr) return ZR_ERR_INVALID_PARAM;
    if (length != kSm2BlobSize && length != kRsa1024BlobSize && length != kRsa2048BlobSize) {
        return ZR_ERR_BAD_LENGTH;
    }
    // Offsets: byte 0 holds the blob type, byte 1 the version (2), and bytes 4 to 7 the algorithm.
    const uint32_t alg = Le32(blob + 4);
    if (blob[0] != prov::kPublicKeyBlob || blob[1] != 2) return ZR_ERR_BAD_DATA;
    std::memset(key, 0, sizeof *key);
    // SM2 layout: bytes 8 to 11 hold the bit size (256), and X and Y each sit in a 64-byte slot,
    // at 12 and 76, of which the first 32 bytes hold the little-endian coordinate.
    if (length == kSm2BlobSize) {
        if ((alg != kSm2Exchange && alg != kSm2Sign) || Le32(blob + 8) != 256) {
            return ZR_ERR_BAD_DATA;
        }
        key->type = ZR_KEY_SM2;
        key->len = 32;
        // reverse_copy turns the little-endian coordinates into the big-endian order of the
        // record.
        std::reverse_copy(blob + 12, blob + 44, key->sm2.X);
        std::reverse_copy(blob + 76, blob + 108, key->sm2.Y);
        return ZR_OK;
    }
    const uint32_t modulus = length == kRsa1024BlobSize ? 128 : 256;
    // RSA layout: "RSA" at byte 8, the modulus bit count at 12 (1024 or 2048), a 4-byte
    // little-endian exponent at 16, and the little-endian modulus from 20 to the end.
    if ((alg != kRsaExchange && alg != kRsaSign) || std::memcmp(blob + 8, "RSA", 3) != 0 ||
        Le32(blob + 12) != modulus * 8) {
        return ZR_ERR_BAD_DATA;
    }
    key->type = ZR_KEY_RSA;
    key->len = modulus;
    // The exponent without its zero bytes at the high end, big-endian.
    uint32_t eLen = 4;
    while (eLen > 1 && blob[16 + eLen - 1] == 0) --eLen;
    // e.g. 65537 is stored as 01 00 01 00; the trim stops at eLen 3, and the reversed copy gives
    // 01 00 01.
    key->rsa.eLen = eLen;
    std::reverse_copy(blob + 16, blob + 16 + eLen, key->rsa.e);
    std::reverse_copy(blob + 20, blob + 20 + modulus, key->rsa.n);
    return ZR_OK;
}

uint32_t CZrExampleCsp::BuildKeyImportBlob(uint32_t bits, const uint8_t* data, size_t length,
                                           std::vector<uint8_t>* blob) {
    if (data == nullptr || blob == nullptr) return ZR_ERR_INVALID_PARAM;
    // bits is 1024 or 2048 for RSA and 256 for SM2. Any other value is refused before anything is
    // written to the blob.
    const bool rsa = bits == 1024 || bits == 2048;
    if (!rsa && bits != 256) return ZR_ERR_INVALID_PARAM;
    zr::ByteView payload(data, length);
    // For SM2 only the contents of the leading DER element are imported, without its tag and
    // length. For RSA the data goes in whole.
    if (!rsa) {
        // The contents of the DER element the data starts with.
        zr::DerReader r(payload);
        zr::DerHeader h;
        if (!r.ReadAny(&h, &payload)) return ZR_ERR_BAD_DATA;
    }
    // The header is 24 bytes for RSA and 20 for SM2, and the payload follows it directly. Both
    // offsets hold the header size, at 20 for RSA and at 16 for SM2.
    const size_t header = rsa ? 24 : 20;
    blob->assign(header, 0);
    uint8_t* p = blob->data();
    p[0] = prov::kPrivateKeyBlob;
    p[1] = 2;
    p[2] = 1;
    const uint32_t alg = rsa ? kRsaExchange : kSm2Exchange;
    PutLe32(p + 4, alg);
    PutLe32(p + 8, alg);
    // Payload size in bits, e.g. 100 content bytes give 800, and the SM2 blob is then 20 + 100 =
    // 120 bytes long.
    const uint32_t dataBits = static_cast<uint32_t>(payload.size() * 8);
    if (rsa) {
        PutLe32(p + 12, bits);
        PutLe32(p + 16, dataBits);
        PutLe32(p + 20, 24);
    } else {
        PutLe32(p + 12, dataBits);
        PutLe32(p + 16, 20);
    }
    blob->insert(blob->end(), payload.begin(), payload.end());
    return ZR_OK;
}

// ---- Provider helpers ----

uint32_t CZrExampleCsp::Acquire(const std::string& container, uint32_t flags,
                                Context** context) const {
    return prov::AcquireContext(container.c_str(), m_providerName, flags, context);
}

// Any existing keyset of the name is deleted first, ignoring the result, so the container's old
// keys do not survive. An open is then tried, and the keyset is created when the open fails.
uint32_t CZrExampleCsp::RecreateKeyContainer(const std::string& name, Context** context) const {
    Context* none = nullptr;
    Acquire(name, prov::kDeleteKeyset, &none);
    if (Acquire(name, 0, context) == prov::kOk) return ZR_OK;
    return Acquire(name, prov::kNewKeyset, context);
}

uint32_t CZrExampleCsp::GenerateContainerKey(Context* context, uint32_t keySpec, uint32_t keyLength,
                                             ZrAsymKey* key) const {
    uint32_t alg = 0;
    uint32_t rc = KeyAlgorithmForSize(keyLength, keySpec, &alg);
    if (rc != ZR_OK) return rc;
    prov::Key* raw = nullptr;
    // The key size in bits goes in the upper 16 bits of the flags, e.g. 32 bytes give 256 << 16 =
    // 0x01000000.
    rc = prov::GenerateKey(context, alg, (keyLength * 8) << 16, &raw);
    if (rc != prov::kOk) return rc;
    KeyPtr k(raw);
    std::vector<uint8_t> blob;
    rc = prov::ExportPublicKey(k.get(), &blob);
    if (rc != prov::kOk) return rc;
    return CspPublicKeyBlobToRecord(blob.data(), blob.size(), key);
}

uint32_t CZrExampleCsp::ReadKeyCertificate(Context* context, uint32_t keySpec, char* dn,
                                           uint32_t* dnLength, ZrAsymKey* key) const {
    prov::Key* raw = nullptr;
    // Any failure to get the key is reported as not found, which lets EnumCerts skip that key
    // spec.
    if (prov::GetUserKey(context, keySpec, &raw) != prov::kOk) return ZR_ERR_NOT_FOUND;
    KeyPtr k(raw);
    std::vector<uint8_t> cert;
    const uint32_t rc = prov::GetKeyParam(k.get(), prov::kKeyParamCertificate, &cert);
    if (rc != prov::kOk) return rc;
    return zr::device::ParseCertForEntry(cert.data(), static_cast<uint32_t>(cert.size()), dn,
                                         dnLength, key);
}

uint32_t CZrExampleCsp::SetKeyCertificate(Context* context, uint32_t keySpec,
                                          const std::vector<uint8_t>& cert) const {
    prov::Key* raw = nullptr;
    uint32_t rc = prov::GetUserKey(context, keySpec, &raw);
    if (rc != prov::kOk) return rc;
    KeyPtr k(raw);
    return prov::SetKeyParam(k.get(), prov::kKeyParamCertificate, cert.data(), cert.size());
}

uint32_t CZrExampleCsp::ImportKeyBlob(Context* context, uint32_t bits,
                                      const std::vector<uint8_t>& data) const {
    std::vector<uint8_t> blob;
    uint32_t rc = BuildKeyImportBlob(bits, data.data(), data.size(), &blob);
    if (rc != ZR_OK) return rc;
    prov::Key* raw = nullptr;
    rc = prov::ImportKey(context, blob.data(), blob.size(), &raw);
    // Only the import matters. The key handle it returns is released at once, whatever the result.
    prov::DestroyKey(raw);
    return rc;
}

uint32_t CZrExampleCsp::EnumProviderContainers(std::vector<std::string>* names) const {
    Context* raw = nullptr;
    uint32_t rc = Acquire("", prov::kVerifyContext, &raw);
    if (rc != prov::kOk) return rc;
    ContextPtr context(raw);
    std::string name;
    // The first call starts the enumeration and the later calls continue it. The provider's
    // no-more-items code ends the loop as success.
    for (bool first = true;; first = false) {
        rc = prov::EnumContainer(context.get(), first, &name);
        if (rc == prov::kErrNoMoreItems) return ZR_OK;
        if (rc != prov::kOk) return rc;
        names->push_back(name);
    }
}

uint32_t CZrExampleCsp::EnumCerts(uint32_t* ids, uint32_t* count) {
    if (count == nullptr) return ZR_ERR_INVALID_PARAM;
    // The caller's room is kept aside and *count reads 0 on every early return. It is restored
    // just before ReturnCertIds applies the size-query convention.
    const uint32_t room = *count;
    *count = 0;
    // The list is rebuilt from scratch on every call, so it reflects only the containers seen in
    // this pass.
    uint32_t rc = zr::device::NewCertList(&m_pCertList);
    if (rc != ZR_OK) return rc;
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();
    std::vector<std::string> names;
    rc = EnumProviderContainers(&names);
    if (rc != ZR_OK) return rc;
    std::vector<uint32_t> found;
    // A container that cannot be opened is skipped, not reported.
    for (const std::string& name : names) {
        Context* raw = nullptr;
        if (Acquire(name, 0, &raw) != prov::kOk) continue;
        ContextPtr context(raw);
        bool listed = false;
        // The signature key is listed before the exchange key, so a container can contribute up to
        // two entries.
        for (const uint32_t spec : {prov::kSignature, prov::kKeyExchange}) {
            CertListEntry entry;
            std::memset(&entry, 0, sizeof entry);
            uint32_t dnLength = sizeof entry.dn;
            ZrAsymKey key;
            if (ReadKeyCertificate(context.get(), spec, entry.dn, &dnLength, &key) != ZR_OK) {
                continue;
            }
            // A cut name would address another container.
            if (name.size() >= sizeof entry.containerName) return ZR_ERR_BUFFER_TOO_SMALL;
            std::memcpy(entry.containerName, name.data(), name.size());
            entry.usage = spec == prov::kSignature ? kCertUsageSign : kCertUsageEncrypt;
            entry.keyType = key.type;
            entry.keyLength = key.len;
            rc = zr::device::AddCertEntry(m_pCertList, &entry);
            if (rc != ZR_OK) return rc;
            // The list keeps every entry, while only the first kMaxListedIds ids are returned to
            // the caller.
            if (found.size() < kMaxListedIds) found.push_back(entry.id);
            listed = true;
        }
        // A container with no key that carries a readable certificate is deleted from the
        // provider.
        if (!listed) {
            context.reset();
            Acquire(name, prov::kDeleteKeyset, &raw);
        }
    }
    *count = room;
    // count now holds the caller's room again; ReturnCertIds fills ids and reports the number
    // found or the size needed.
    return zr::device::ReturnCertIds(found, ids, count);
}

uint32_t CZrExampleCsp::FindCertEntry(const char* dn, std::string* container, uint32_t* keyType,
                                      uint32_t* keyLength, uint32_t* keySpec) {
    // Each lookup re-enumerates, so it can also delete containers that have no certificate.
    std::vector<uint32_t> ids(kMaxListedIds);
    uint32_t count = kMaxListedIds;
    uint32_t rc = EnumCerts(ids.data(), &count);
    if (rc != ZR_OK) return rc;
    CertListEntry entry;
    rc = zr::device::FindCertEntryByDn(m_pCertList, ids.data(), count, dn, &entry);
    if (rc != ZR_OK) return rc;
    *container = entry.containerName;
    *keyType = entry.keyType;
    *keyLength = entry.keyLength;
    *keySpec = entry.usage == kCertUsageSign ? prov::kSignature : prov::kKeyExchange;
    return ZR_OK;
}

uint32_t CZrExampleCsp::SignRequestInContainer(Context* context, const ZrAsymKey* key,
                                               const ZrAsymKey* secondKey, const char* dn,
                                               uint32_t keySpec, uint32_t hashId,
                                               std::vector<uint8_t>* request) const {
    // The common library must stay initialised across RequestInfo and ZrP10GenRequest, so it is
    // held for the whole function.
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();
    std::vector<uint8_t> info;
    uint32_t rc = zr::device::RequestInfo(key, secondKey, dn, &info);
    if (rc != ZR_OK) return rc;
    const uint32_t infoLen = static_cast<uint32_t>(info.size());
    uint32_t calg = 0;
    rc = HashIdToCalg(hashId, &calg);
    if (rc != ZR_OK) return rc;
    prov::Hash* raw = nullptr;
    rc = prov::CreateHash(context, calg, &raw);
    if (rc != prov::kOk) return rc;
    HashPtr hash(raw);
    rc = prov::HashData(hash.get(), info.data(), infoLen);
    if (rc != prov::kOk) return rc;
    // The provider writes into 512 bytes, and sigLen then shrinks the vector to what it actually
    // wrote.
    std::vector<uint8_t> sig(kSignatureRoom);
    uint32_t sigLen = kSignatureRoom;
    rc = prov::SignHash(hash.get(), keySpec, sig.data(), &sigLen);
    if (rc != prov::kOk) return rc;
    sig.resize(sigLen);
    // Big-endian for the request: RSA whole, SM2 r and s each.
    if (key->type == ZR_KEY_SM2 && sigLen == 64) {
        // A 64-byte SM2 signature is r and s, 32 bytes each. Each half is reversed on its own so
        // that both stay in their place.
        std::reverse(sig.begin(), sig.begin() + 32);
        std::reverse(sig.begin() + 32, sig.end());
    } else {
        std::reverse(sig.begin(), sig.end());
    }
    // The request's length is not known in advance: AskSizeThenCall asks for the size and then
    // encodes, up to kMaxEncodingLength.
    return zr::device::AskSizeThenCall(
        [&](uint8_t* out, uint32_t* length) {
            return ZrP10GenRequest(info.data(), infoLen, sig.data(), hashId, out, length);
        },
        zr::device::kMaxEncodingLength, request);
}

// ---- Operations ----

uint32_t CZrExampleCsp::CreateTestCert(int32_t algorithm, int32_t keyLength, uint32_t hashId,
                                       int32_t mode) {
    // Stored before any step can fail, so they reflect the last call even when it returns an
    // error.
    m_algorithm = algorithm;
    m_keyLength = keyLength;
    ServerLibScope server;
    char signDn[zr::device::kTestDnSize] = {};
    uint32_t rc = zr::device::TestSubjectDn(keyLength, zr::device::kTestUsageSign, mode, signDn);
    if (rc != ZR_OK) return rc;

    std::string container;
    uint32_t keyType = 0, entryLength = 0, spec = 0;
    // An existing entry with the same subject supplies its container, which RecreateKeyContainer
    // then empties and recreates.
    rc = FindCertEntry(signDn, &container, &keyType, &entryLength, &spec);
    // A container made here goes again when the operation fails.
    bool made = false;
    // Only not-found picks a new container name from the key length. Any other lookup error
    // returns below.
    if (rc == ZR_ERR_NOT_FOUND) {
        char name[64] = {};
        uint32_t nameLength = sizeof name;
        rc = zr::device::ContainerNameForKeyLength(keyLength, name, &nameLength);
        container = name;
        made = true;
    }
    if (rc != ZR_OK) return rc;
    Context* raw = nullptr;
    rc = RecreateKeyContainer(container, &raw);
    if (rc != ZR_OK) return rc;
    ContextPtr context(raw);

    // The steps run in a lambda so that every failure reaches the cleanup below through a single
    // exit.
    rc = [&]() -> uint32_t {
        ZrAsymKey key{};
        uint32_t r = GenerateContainerKey(context.get(), prov::kSignature,
                                          static_cast<uint32_t>(keyLength), &key);
        if (r != ZR_OK) return r;
        std::vector<uint8_t> request;
        // A nonzero mode passes the key a second time as secondKey to RequestInfo.
        r = SignRequestInContainer(context.get(), &key, mode != 0 ? &key : nullptr, signDn,
                                   prov::kSignature, hashId, &request);
        if (r != ZR_OK) return r;
        // Double mode: the issuer returns a signing certificate, an encryption certificate and an
        // envelope holding the encryption key pair. The envelope is imported as the exchange key,
        // and each certificate is stored on its key.
        if (mode == zr::device::kTestModeDouble) {
            char encDn[zr::device::kTestDnSize] = {};
            r = zr::device::TestSubjectDn(keyLength, 1, mode, encDn);
            if (r != ZR_OK) return r;
            std::vector<uint8_t> signCert, encCert, envelope;
            r = CZrExampleSkf::TestIssueDouble(request, signDn, encDn, &signCert, &encCert,
                                               &envelope);
            if (r != ZR_OK) return r;
            r = SetKeyCertificate(context.get(), prov::kSignature, signCert);
            if (r != ZR_OK) return r;
            r = ImportKeyBlob(context.get(), static_cast<uint32_t>(keyLength) * 8, envelope);
            if (r != ZR_OK) return r;
            return SetKeyCertificate(context.get(), prov::kKeyExchange, encCert);
        }
        // Single mode parses the request it has just built, and issues the certificate only when
        // the DN and public key read back match what was put in.
        std::vector<char> dn(kParsedDnRoom, '\0');
        uint32_t dnLen = kParsedDnRoom;
        ZrAsymKey parsed{};
        r = ZrP10Parse(request.data(), static_cast<uint32_t>(request.size()), dn.data(), &dnLen,
                       &parsed, nullptr);
        if (r != ZR_OK) return r;
        if (std::strcmp(dn.data(), signDn) != 0 || !zr::device::KeyRecordsMatch(&key, &parsed)) {
            return ZR_ERR_BAD_DATA;
        }
        int32_t caIndex = 0;
        r = zr::device::CaIndexForKeyBits(static_cast<uint32_t>(keyLength) * 8, &caIndex);
        if (r != ZR_OK) return r;
        std::vector<uint8_t> cert(ZR_SERVER_CERT_CAPACITY);
        uint32_t certLen = 0;
        // The issued certificate goes into a buffer of ZR_SERVER_CERT_CAPACITY bytes, and certLen
        // then shrinks the vector to its actual size.
        r = ZrIssueCert(&parsed, caIndex, 2, signDn, cert.data(), &certLen);
        if (r != ZR_OK) return r;
        cert.resize(certLen);
        return SetKeyCertificate(context.get(), prov::kSignature, cert);
    }();
    // The context is closed before the delete, and only a container made by this call is removed.
    // A reused one stays with whatever the failed steps left in it.
    if (rc != ZR_OK && made) {
        context.reset();
        Acquire(container, prov::kDeleteKeyset, &raw);
    }
    return rc;
}

uint32_t CZrExampleCsp::ImportPfx(const char* pfxPath, const char* password) {
    if (pfxPath == nullptr || password == nullptr) return ZR_ERR_INVALID_PARAM;
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();
    // The PFX's key pair is wiped as soon as it is sealed, and on every path.
    zr::device::WipedKey pfxKey;
    std::vector<uint8_t> cert;
    uint32_t rc = zr::device::ReadPfx(pfxPath, password, &pfxKey.key, &cert);
    if (rc != ZR_OK) return rc;
    // Bits from the key length in bytes, e.g. 256 bytes give 2048.
    const uint32_t bits = pfxKey.key.len * 8;
    const char* name = nullptr;
    rc = zr::device::ContainerNameForKeyBits(bits, &name, nullptr);
    if (rc != ZR_OK || name == nullptr) return rc != ZR_OK ? rc : ZR_ERR_INVALID_PARAM;
    Context* raw = nullptr;
    rc = RecreateKeyContainer(name, &raw);
    if (rc != ZR_OK) return rc;
    ContextPtr context(raw);
    ZrAsymKey fresh{};
    // A fresh exchange key pair of the PFX key's length is made in the container. The PFX key is
    // then sealed to its public key.
    rc = GenerateContainerKey(context.get(), prov::kKeyExchange, pfxKey.key.len, &fresh);
    if (rc != ZR_OK) return rc;
    std::vector<uint8_t> envelope;
    rc = zr::device::SealKeyTo(&fresh, &pfxKey.key, &envelope);
    if (rc != ZR_OK) return rc;
    // The envelope may be at most kEnvelopeRoom bytes; a larger one is refused before the import.
    if (envelope.size() > kEnvelopeRoom) return ZR_ERR_BUFFER_TOO_SMALL;
    rc = ImportKeyBlob(context.get(), bits, envelope);
    if (rc != ZR_OK) return rc;
    return SetKeyCertificate(context.get(), prov::kKeyExchange, cert);
}

uint32_t CZrExampleCsp::Sign(const char* dn, uint32_t hashId, int32_t, const uint8_t* data,
                             uint32_t dataLength, uint8_t* signature, uint32_t* signatureLength) {
    if (dn == nullptr || data == nullptr || signatureLength == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    std::string container;
    uint32_t keyType = 0, keyLength = 0, spec = 0;
    uint32_t rc = FindCertEntry(dn, &container, &keyType, &keyLength, &spec);
    if (rc != ZR_OK) return rc;
    Context* raw = nullptr;
    rc = Acquire(container, 0, &raw);
    if (rc != prov::kOk) return rc;
    ContextPtr context(raw);
    // This only checks that the container has a signature key; the handle is released at once and
    // the hash below signs with that key spec.
    prov::Key* key = nullptr;
    rc = prov::GetUserKey(context.get(), prov::kSignature, &key);
    if (rc != prov::kOk) return rc;
    prov::DestroyKey(key);
    uint32_t calg = 0;
    rc = HashIdToCalg(hashId, &calg);
    if (rc != ZR_OK) return rc;
    prov::Hash* rawHash = nullptr;
    rc = prov::CreateHash(context.get(), calg, &rawHash);
    if (rc != prov::kOk) return rc;
    HashPtr hash(rawHash);
    rc = prov::HashData(hash.get(), data, dataLength);
    if (rc != prov::kOk) return rc;
    // The signature mode argument is ignored. The signature key is always used, whichever key spec
    // the DN's entry has.
    return prov::SignHash(hash.get(), prov::kSignature, signature, signatureLength);
}

namespace {

// The exchange key of the container, else its signing key.
uint32_t CipherKey(prov::Context* context, KeyPtr* key) {
    // Falls back to the signing key when there is no exchange key, and returns the second lookup's
    // result.
    prov::Key* raw = nullptr;
    uint32_t rc = prov::GetUserKey(context, prov::kKeyExchange, &raw);
    if (rc != prov::kOk) rc = prov::GetUserKey(context, prov::kSignature, &raw);
    key->reset(raw);
    return rc;
}

}  // namespace

uint32_t CZrExampleCsp::Encrypt(const char* dn, const uint8_t* data, uint32_t dataLength,
                                uint8_t* out, uint32_t* outLength) {
    if (dn == nullptr || data == nullptr || outLength == nullptr) return ZR_ERR_INVALID_PARAM;
    std::string container;
    uint32_t keyType = 0, keyLength = 0, spec = 0;
    uint32_t rc = FindCertEntry(dn, &container, &keyType, &keyLength, &spec);
    if (rc != ZR_OK) return rc;
    const uint32_t room = *outLength;
    // RSA input is limited to the key length minus 11, e.g. at most 117 bytes for a 128-byte key.
    // SM2 input may be at most kMaxSm2Plain bytes.
    if ((keyType == ZR_KEY_RSA && dataLength + 11 > keyLength) ||
        (keyType == ZR_KEY_SM2 && dataLength > kMaxSm2Plain)) {
        *outLength = 0;
        return ZR_ERR_INVALID_PARAM;
    }
    Context* raw = nullptr;
    rc = Acquire(container, 0, &raw);
    if (rc != prov::kOk) return rc;
    ContextPtr context(raw);
    KeyPtr key;
    rc = CipherKey(context.get(), &key);
    if (rc != prov::kOk) return rc;
    // The plaintext is copied in and encrypted in place. length enters as the input size and
    // leaves as the ciphertext size.
    std::vector<uint8_t> buffer(kProviderBufferRoom, 0);
    std::memcpy(buffer.data(), data, dataLength);
    uint32_t length = dataLength;
    rc = prov::Encrypt(key.get(), buffer.data(), &length, kProviderBufferRoom);
    if (rc != prov::kOk) return rc;
    // Encryption always runs, and a null out only reports the length. With too little room the
    // needed length is reported along with ZR_ERR_BUFFER_TOO_SMALL.
    if (out != nullptr && room < length) {
        *outLength = length;
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    if (out != nullptr) std::memcpy(out, buffer.data(), length);
    *outLength = length;
    return ZR_OK;
}

uint32_t CZrExampleCsp::Decrypt(const char* dn, const uint8_t* data, uint32_t dataLength,
                                uint8_t* out, uint32_t* outLength) {
    if (dn == nullptr || data == nullptr || outLength == nullptr) return ZR_ERR_INVALID_PARAM;
    std::string container;
    uint32_t keyType = 0, keyLength = 0, spec = 0;
    uint32_t rc = FindCertEntry(dn, &container, &keyType, &keyLength, &spec);
    if (rc != ZR_OK) return rc;
    Context* raw = nullptr;
    rc = Acquire(container, 0, &raw);
    if (rc != prov::kOk) return rc;
    ContextPtr context(raw);
    KeyPtr key;
    rc = CipherKey(context.get(), &key);
    if (rc != prov::kOk) return rc;
    // RSA ciphertext must be exactly the modulus length, and SM2 ciphertext must be longer than 96
    // bytes. Anything else is refused before decryption.
    const bool rsaOk = (keyLength == 128 || keyLength == 256) && dataLength == keyLength;
    const bool sm2Ok = keyLength == 32 && dataLength > 96;
    if (!rsaOk && !sm2Ok) return ZR_ERR_INVALID_PARAM;
    // Decryption runs in place, so it works on a copy and the caller's input stays unchanged.
    zr::SecureBytes copy(data, data + dataLength);
    uint32_t length = dataLength;
    rc = prov::Decrypt(key.get(), copy.data(), &length);
    if (rc != prov::kOk) return rc;
    // Checks the caller's room against the plaintext length only after decrypting, and reports the
    // needed length when out is too small.
    if (out != nullptr && *outLength < length) {
        *outLength = length;
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    if (out != nullptr) std::memcpy(out, copy.data(), length);
    *outLength = length;
    return ZR_OK;
}

uint32_t CZrExampleCsp::Verify(const char* dn, uint32_t hashId, const uint8_t* data,
                               uint32_t dataLength, const uint8_t* signature,
                               uint32_t signatureLength) {
    // An unknown hash id fails here, before the arguments are checked.
    uint32_t calg = 0;
    uint32_t rc = HashIdToCalg(hashId, &calg);
    if (rc != ZR_OK) return rc;
    if (dn == nullptr || data == nullptr || signature == nullptr) return ZR_ERR_INVALID_PARAM;
    std::string container;
    uint32_t keyType = 0, keyLength = 0, spec = 0;
    rc = FindCertEntry(dn, &container, &keyType, &keyLength, &spec);
    if (rc != ZR_OK) return rc;
    Context* raw = nullptr;
    rc = Acquire(container, 0, &raw);
    if (rc != prov::kOk) return rc;
    ContextPtr context(raw);
    prov::Key* rawKey = nullptr;
    // Unlike Sign, the key is taken from the entry's own key spec: the signature key or the
    // exchange key.
    rc = prov::GetUserKey(context.get(), spec, &rawKey);
    if (rc != prov::kOk) return rc;
    KeyPtr key(rawKey);
    prov::Hash* rawHash = nullptr;
    rc = prov::CreateHash(context.get(), calg, &rawHash);
    if (rc != prov::kOk) return rc;
    HashPtr hash(rawHash);
    rc = prov::HashData(hash.get(), data, dataLength);
    if (rc != prov::kOk) return rc;
    return prov::VerifySignature(hash.get(), signature, signatureLength, key.get());
}
