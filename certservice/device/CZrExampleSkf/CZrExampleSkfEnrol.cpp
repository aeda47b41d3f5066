// Enrolment on the key: a fresh key pair in a new container and a PKCS#10
// request signed on the key, and the temporary RSA key that the issuer
// encrypts the later key-pair import to.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "ZrError.h"
#include "ZrHash.h"
#include "ZrP10.h"
#include "certservice/device/AskSizeThenCall.h"
#include "certservice/device/CZrExampleSkf/CZrExampleSkfRequests.h"
#include "certservice/device/DeviceText.h"
#include "certservice/device/EnrolSupport.h"
#include "certservice/device/ZrDeviceError.h"

using namespace zr;
using zr::device::CommonLibScope;
using zr::device::DigestInfo;

namespace {

// 256 serves both as the SM2 size check on blobs and as the value that picks the SM2 branch in the
// key and signing helpers.
constexpr uint32_t kSm2Bits = 256;
// Size of the enrolment RSA pair generated in CertReqOnDevice.
constexpr uint32_t kRequestRsaBits = 2048;
// Size of the temporary RSA pair that TmpPubKeyOnDevice generates.
constexpr uint32_t kTmpKeyRsaBits = 1024;
// Object fields that GetCertReq leaves behind.
constexpr int32_t kSm2Algorithm = 2, kSm2KeyLength = 32;
constexpr int32_t kRsaAlgorithm = 1025, kRsaKeyLength = 128;
// Key kinds that BuildUnsignedRequest accepts.
constexpr int kRequestKeyKindRsa = 2, kRequestKeyKindOther = 3;

// ---- The RSA request, built with the crypto library ----

struct NameKey {
    // Upper case, since SubjectFromDn upper-cases each key before comparing.
    const char* key;
    int nid;
};
// The table's order does not affect the subject; the entry order comes from the DN text.
constexpr NameKey kRequestNameKeys[] = {
    {"CN", NID_commonName},
    {"OU", NID_organizationalUnitName},
    {"O", NID_organizationName},
    {"L", NID_localityName},
    {"ST", NID_stateOrProvinceName},
    {"C", NID_countryName},
    {"E", NID_pkcs9_emailAddress},
    {"UID", NID_userId},
    {"T", NID_title},
};

// Only spaces and tabs are removed; an all-blank input gives an empty view.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The subject of the RSA request from DN text: pairs cut at "=" and ",",
// the last pair of the text first. Keys are matched without case and
// without the blanks around them (a pair written after ", " keeps its
// key); unknown keys are skipped. Values become UTF8Strings.
X509NamePtr SubjectFromDn(std::string_view dn) {
    // The table's nid for the key, with the value already converted.
    struct Pair {
        int nid;
        std::string value;
    };
    std::vector<Pair> pairs;
    size_t pos = 0;
    while (pos < dn.size()) {
        // Text after the last '=' is ignored, so a trailing fragment such as ",junk" adds nothing.
        const size_t eq = dn.find('=', pos);
        if (eq == std::string_view::npos) break;
        // The comma is searched for after the '=', so a value runs to the next comma. For "CN=Ann,
        // OU=Dev" the first pair is CN/"Ann", the second starts at " OU" and is trimmed to
        // OU/"Dev".
        const size_t comma = dn.find(',', eq + 1);
        const size_t end = comma == std::string_view::npos ? dn.size() : comma;
        std::string key(TrimBlanks(dn.substr(pos, eq - pos)));
        for (char& c : key) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        // The value is not trimmed: "CN=Ann ,O=X" gives "Ann " with its blank.
        const std::string value(dn.substr(eq + 1, end - eq - 1));
        for (const NameKey& k : kRequestNameKeys) {
            if (key == k.key) {
                std::string utf8 = ConvertAnsiToUtf8(value.c_str());
                while (!utf8.empty() && utf8.back() == '\0') utf8.pop_back();
                pairs.push_back({k.nid, std::move(utf8)});
                break;
            }
        }
        // When end is dn.size(), pos becomes dn.size() + 1 and the loop ends.
        pos = end + 1;
    }
    X509NamePtr name(X509_NAME_new());
    if (!name) return nullptr;
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        // The length goes to OpenSSL as an int, hence the INT_MAX check; any failed entry discards
        // the whole partly built name.
        if (it->value.size() > INT_MAX ||
            X509_NAME_add_entry_by_NID(name.get(), it->nid, V_ASN1_UTF8STRING,
                                       reinterpret_cast<const unsigned char*>(it->value.data()),
                                       static_cast<int>(it->value.size()), -1, 0) != 1) {
            return nullptr;
        }
    }
    return name;
}

// The signature bits exactly as given (no unused-bit trimming).
Asn1BitStringPtr SignatureBits(ByteView signature) {
    Asn1BitStringPtr bits(ASN1_BIT_STRING_new());
    // ASN1_BIT_STRING_set copies the bytes, so the cast does not let the input be written.
    if (!bits || signature.size() > INT_MAX ||
        ASN1_BIT_STRING_set(bits.get(), const_cast<uint8_t*>(signature.data()),
                            static_cast<int>(signature.size())) != 1) {
        return nullptr;
    }
    // Clearing the low three bits and setting BITS_LEFT makes OpenSSL encode zero unused bits
    // instead of trimming trailing zero bits, so a signature ending in zero bytes keeps its full
    // length.
    bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    return bits;
}

X509ReqPtr DecodeRequest(ByteView der) {
    // d2i takes a long length, hence the LONG_MAX check.
    if (der.empty() || der.size() > LONG_MAX) return nullptr;
    const unsigned char* p = der.data();
    X509ReqPtr req(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
    // Bytes left after the request make it fail, so only input that is exactly one request is
    // accepted.
    if (!req || p != der.data() + der.size()) return nullptr;
    return req;
}

// A version 0 request for the RSA public key (DER RSAPublicKey) with the
// subject of the DN text, sha1WithRSAEncryption and an empty signature.
uint32_t BuildUnsignedRequest(const char* dn, int keyKind, ByteView publicKeyDer,
                              std::vector<uint8_t>* request) {
    // keyKind only decides whether the call proceeds; the key is always decoded as RSA below.
    if (keyKind != kRequestKeyKindRsa && keyKind != kRequestKeyKindOther) {
        return ZR_ERR_INVALID_PARAM;
    }
    if (publicKeyDer.empty() || publicKeyDer.size() > LONG_MAX) return ZR_ERR_INVALID_PARAM;
    const unsigned char* p = publicKeyDer.data();
    // With EVP_PKEY_RSA, d2i_PublicKey reads a PKCS#1 RSAPublicKey, the form RsaPublicKeyDer
    // produces.
    EvpPkeyPtr key(
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(publicKeyDer.size())));
    X509ReqPtr req(X509_REQ_new());
    X509NamePtr subject = SubjectFromDn(dn);
    X509AlgorPtr sigAlg(X509_ALGOR_new());
    Asn1BitStringPtr noSignature = SignatureBits({});
    // All objects are built before this one check, so a bad key, a failed subject or an allocation
    // failure all end here.
    if (!key || !req || !subject || !sigAlg || !noSignature) return ZR_ERR_BAD_DATA;
    if (X509_REQ_set_version(req.get(), 0) != 1 ||
        X509_REQ_set_subject_name(req.get(), subject.get()) != 1 ||
        X509_REQ_set_pubkey(req.get(), key.get()) != 1 ||
        X509_ALGOR_set0(sigAlg.get(), OBJ_nid2obj(NID_sha1WithRSAEncryption), V_ASN1_NULL,
                        nullptr) != 1 ||
        X509_REQ_set1_signature_algo(req.get(), sigAlg.get()) != 1) {
        return ZR_ERR_BAD_DATA;
    }
    // set0 takes ownership, so the bit string is released only here, after every check has passed;
    // on earlier returns its owner frees it.
    X509_REQ_set0_signature(req.get(), noSignature.release());
    *request = device::DerOf(req.get(), i2d_X509_REQ);
    return request->empty() ? ZR_ERR_BAD_DATA : ZR_OK;
}

// The CertificationRequestInfo of a request, DER.
uint32_t ExtractRequestInfo(ByteView request, std::vector<uint8_t>* info) {
    X509ReqPtr req = DecodeRequest(request);
    if (!req) return ZR_ERR_BAD_DATA;
    unsigned char* out = nullptr;
    // i2d_re_X509_REQ_tbs re-encodes the info from the decoded fields, giving the exact bytes the
    // signature has to cover.
    const int n = i2d_re_X509_REQ_tbs(req.get(), &out);
    // The output buffer is owned before n is checked, so it is freed on every path.
    const OsslBytesPtr owned(out);
    if (n <= 0) return ZR_ERR_BAD_DATA;
    info->assign(out, out + n);
    return ZR_OK;
}

// Only the signature bits change; the subject, key and sha1WithRSAEncryption algorithm of the
// decoded request stay as they were.
uint32_t ReplaceRequestSignature(ByteView request, ByteView signature, std::vector<uint8_t>* out) {
    X509ReqPtr req = DecodeRequest(request);
    Asn1BitStringPtr bits = SignatureBits(signature);
    if (!req || !bits) return ZR_ERR_BAD_DATA;
    X509_REQ_set0_signature(req.get(), bits.release());
    *out = device::DerOf(req.get(), i2d_X509_REQ);
    return out->empty() ? ZR_ERR_BAD_DATA : ZR_OK;
}

// The modulus (its last bits/8 bytes) and exponent of a public-key blob.
ByteView BlobModulus(const RSAPUBLICKEYBLOB& blob) {
    // The modulus is right-aligned in the fixed field: a 2048-bit key gives 256 bytes, the last
    // 256 of Modulus. A zero or oversized BitLen gives an empty view.
    const size_t len = blob.BitLen / 8;
    if (len == 0 || len > sizeof blob.Modulus) return {};
    return ByteView(blob.Modulus + sizeof blob.Modulus - len, len);
}

}  // namespace

// ---- Helpers ----

uint32_t CZrExampleSkfRequests::SkfHashAlgorithm(uint32_t hashId, ULONG* algorithm) {
    // An unknown hashId leaves *algorithm untouched.
    switch (hashId) {
        case ZR_HASH_SHA1:
            *algorithm = SGD_SHA1;
            return ZR_OK;
        case ZR_HASH_SHA256:
            *algorithm = SGD_SHA256;
            return ZR_OK;
        case ZR_HASH_SHA384:
            *algorithm = SGD_SHA384;
            return ZR_OK;
        case ZR_HASH_SHA512:
            *algorithm = SGD_SHA512;
            return ZR_OK;
        case ZR_HASH_SM3:
            *algorithm = SGD_SM3;
            return ZR_OK;
        default:
            return ZR_ERR_INVALID_PARAM;
    }
}

uint32_t CZrExampleSkfRequests::PublicKeyBlobToKeyRecord(const RSAPUBLICKEYBLOB* blob,
                                                         ZrAsymKey* key) {
    if (blob == nullptr || key == nullptr) return ZR_ERR_INVALID_PARAM;
    // key->len becomes 128 or 256 bytes; any other size is refused before the record is touched.
    if (blob->BitLen != 1024 && blob->BitLen != 2048) return ZR_ERR_INVALID_PARAM;
    std::memset(key, 0, sizeof *key);
    key->type = ZR_KEY_RSA;
    key->len = blob->BitLen / 8;
    // The exponent is copied at the full width of the blob field, leading zero bytes included.
    key->rsa.eLen = sizeof blob->PublicExponent;
    std::memcpy(key->rsa.e, blob->PublicExponent, sizeof blob->PublicExponent);
    // The modulus is taken from the tail of its field, the same alignment as BlobModulus.
    std::memcpy(key->rsa.n, blob->Modulus + sizeof blob->Modulus - key->len, key->len);
    return ZR_OK;
}

uint32_t CZrExampleSkfRequests::PublicKeyBlobToKeyRecord(const ECCPUBLICKEYBLOB* blob,
                                                         ZrAsymKey* key) {
    if (blob == nullptr || key == nullptr) return ZR_ERR_INVALID_PARAM;
    // The key record holds 256-bit points only.
    if (blob->BitLen != kSm2Bits) return ZR_ERR_INVALID_PARAM;
    std::memset(key, 0, sizeof *key);
    key->type = ZR_KEY_SM2;
    key->len = blob->BitLen / 8;
    // X and Y are each the last 32 bytes of their fields.
    std::memcpy(key->sm2.X, blob->XCoordinate + sizeof blob->XCoordinate - key->len, key->len);
    std::memcpy(key->sm2.Y, blob->YCoordinate + sizeof blob->YCoordinate - key->len, key->len);
    return ZR_OK;
}

// Mode 1 replaces: an existing container of the name is deleted and a new one created. Any other
// mode only opens it and returns the open's result, failure included.
uint32_t CZrExampleSkfRequests::OpenOrCreateContainer(HAPPLICATION application, const char* name,
                                                      int32_t mode, HCONTAINER* container) {
    std::string containerName = device::NameArg(name);
    uint32_t rc =
        Skf(&SkfFunctionTable::SKF_OpenContainer, application, containerName.data(), container);
    if (mode != 1) return rc;
    // A successful open means the container exists; its handle is closed before the delete.
    if (rc == SAR_OK) {
        // The old container goes, with its keys and certificates.
        Skf(&SkfFunctionTable::SKF_CloseContainer, *container);
        *container = nullptr;
        rc = VerifyCachedPin(application);
        if (rc == SAR_OK) {
            rc = Skf(&SkfFunctionTable::SKF_DeleteContainer, application, containerName.data());
        }
    } else {
        // Any failed open is taken to mean no container, so creation is tried.
        rc = VerifyCachedPin(application);
    }
    if (rc != SAR_OK) return rc;
    return Skf(&SkfFunctionTable::SKF_CreateContainer, application, containerName.data(),
               container);
}

uint32_t CZrExampleSkfRequests::GenerateKeyPairOnKey(HCONTAINER container, uint32_t bits,
                                                     ZrAsymKey* key) {
    // SM2 for 256 bits, RSA for 1024 or 2048; every other size is refused before any device call.
    if (bits == kSm2Bits) {
        ECCPUBLICKEYBLOB blob;
        std::memset(&blob, 0, sizeof blob);
        const uint32_t rc =
            Skf(&SkfFunctionTable::SKF_GenECCKeyPair, container, ULONG{SGD_SM2_1}, &blob);
        if (rc != SAR_OK) return rc;
        return PublicKeyBlobToKeyRecord(&blob, key);
    }
    if (bits == 1024 || bits == 2048) {
        RSAPUBLICKEYBLOB blob;
        std::memset(&blob, 0, sizeof blob);
        const uint32_t rc =
            Skf(&SkfFunctionTable::SKF_GenRSAKeyPair, container, ULONG{bits}, &blob);
        if (rc != SAR_OK) return rc;
        return PublicKeyBlobToKeyRecord(&blob, key);
    }
    return ZR_ERR_INVALID_PARAM;
}

uint32_t CZrExampleSkfRequests::DigestOnKey(DEVHANDLE device, ULONG algorithm,
                                            ECCPUBLICKEYBLOB* publicKey, const uint8_t* data,
                                            uint32_t length, uint8_t* digest, ULONG* digestLength,
                                            HANDLE* hash) {
    // Copied into a mutable string because SKF_DigestInit takes a non-const pointer.
    std::string signerId = device::kSignerId;
    *hash = nullptr;
    uint32_t rc = Skf(&SkfFunctionTable::SKF_DigestInit, device, algorithm, publicKey,
                      reinterpret_cast<unsigned char*>(signerId.data()),
                      ULONG{device::kSignerIdLength}, hash);
    if (rc != SAR_OK) return rc;
    // digestLength is in/out: the room is saved first so the length the provider claims can be
    // held to it.
    const ULONG room = *digestLength;
    // The provider reads the data; it gets a copy it may not keep.
    std::vector<uint8_t> input(data, data + length);
    rc = Skf(&SkfFunctionTable::SKF_Digest, *hash, input.data(), ULONG{length}, digest,
             digestLength);
    if (rc != SAR_OK) return rc;
    return ProviderLengthFits(*digestLength, room) ? ZR_OK : SAR_INDATALENERR;
}

uint32_t CZrExampleSkfRequests::SignRequestOnKey(DEVHANDLE device, HAPPLICATION application,
                                                 HCONTAINER container, uint32_t bits,
                                                 uint32_t hashId, const char* dn,
                                                 const ZrAsymKey* key, const ZrAsymKey* secondKey,
                                                 std::vector<uint8_t>* request) {
    // The common library's encoders are needed below; the call stops with its code when the scope
    // could not be set up.
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();
    std::vector<uint8_t> info;
    // info is the encoding that is digested here, signed on the key and then given with the
    // signature to ZrP10GenRequest.
    uint32_t rc = device::RequestInfo(key, secondKey, dn, &info);
    if (rc != ZR_OK) return rc;
    const uint32_t infoLen = static_cast<uint32_t>(info.size());

    ULONG hashAlg = 0;
    rc = SkfHashAlgorithm(hashId, &hashAlg);
    if (rc != ZR_OK) return rc;
    // The SM2 digest starts with the Z value of the key's public point.
    ECCPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof pub);
    const bool sm2 = bits == kSm2Bits;
    if (sm2) {
        pub.BitLen = kSm2Bits;
        // Each 32-byte coordinate goes to the tail of its blob field, the reverse of
        // PublicKeyBlobToKeyRecord.
        std::memcpy(pub.XCoordinate + sizeof pub.XCoordinate - 32, key->sm2.X, 32);
        std::memcpy(pub.YCoordinate + sizeof pub.YCoordinate - 32, key->sm2.Y, 32);
    }
    HANDLE hash = nullptr;
    uint8_t digest[64] = {};
    ULONG digestLen = sizeof digest;
    rc = DigestOnKey(device, hashAlg, sm2 ? &pub : nullptr, info.data(),
                     static_cast<uint32_t>(info.size()), digest, &digestLen, &hash);
    // The hash handle is closed before rc is checked, so it is released when the digest fails too;
    // DigestOnKey sets it null first so an unopened handle is skipped.
    if (hash != nullptr) Skf(&SkfFunctionTable::SKF_CloseHandle, hash);
    if (rc != SAR_OK) return rc;

    std::vector<uint8_t> input;
    // SM2 signs the raw digest; RSA signs it wrapped in a DigestInfo for hashId.
    if (sm2) {
        input.assign(digest, digest + digestLen);
    } else {
        input = DigestInfo(hashId, ByteView(digest, digestLen));
        if (input.empty()) return ZR_ERR_INVALID_PARAM;
    }
    // The PIN is checked again right before the signing call.
    rc = VerifyCachedPin(application);
    if (rc != SAR_OK) return rc;

    std::vector<uint8_t> signature;
    // Every other size, 256 included, takes the ECC branch.
    if (bits == 1024 || bits == 2048) {
        uint8_t sig[1024];
        ULONG sigLen = sizeof sig;
        rc = Skf(&SkfFunctionTable::SKF_RSASignData, container, input.data(),
                 static_cast<ULONG>(input.size()), sig, &sigLen);
        if (rc != SAR_OK) return rc;
        if (!ProviderLengthFits(sigLen, sizeof sig)) return SAR_INDATALENERR;
        // The request takes as many signature bytes as the modulus has.
        if (sigLen != key->len) return SAR_INDATALENERR;
        signature.assign(sig, sig + sigLen);
    } else {
        ECCSIGNATUREBLOB sig;
        std::memset(&sig, 0, sizeof sig);
        rc = Skf(&SkfFunctionTable::SKF_ECCSignData, container, input.data(),
                 static_cast<ULONG>(input.size()), &sig);
        if (rc != SAR_OK) return rc;
        // The signature is r followed by s, 64 bytes, from the last 32 bytes of each field.
        signature.assign(sig.r + sizeof sig.r - 32, sig.r + sizeof sig.r);
        signature.insert(signature.end(), sig.s + sizeof sig.s - 32, sig.s + sizeof sig.s);
    }

    // ZrP10GenRequest runs twice, first for the length and then into a buffer of that length, held
    // to the 64 KiB encoding bound.
    return zr::device::AskSizeThenCall(
        [&](uint8_t* out, uint32_t* length) {
            return ZrP10GenRequest(info.data(), infoLen, signature.data(), hashId, out, length);
        },
        zr::device::kMaxEncodingLength, request);
}

// ---- Certificate requests ----

uint32_t CZrExampleSkfRequests::GetCertReq(int32_t keyType, const char* certCode, const char* dn,
                                           int32_t, int32_t, uint32_t, int32_t includeKey,
                                           char* text) {
    // The ignored arguments are not used; a null device identifier selects the first device.
    return CertReqOnDevice(nullptr, keyType, certCode, dn, includeKey, text);
}

uint32_t CZrExampleSkfRequests::EXGetCertReqByID(const char* deviceId, int32_t keyType,
                                                 const char* certCode, const char* dn, int32_t,
                                                 int32_t, uint32_t, int32_t includeKey,
                                                 char* text) {
    // A null identifier would mean the first device here.
    if (deviceId == nullptr) return ZR_DEV_ERR_BAD_INPUT;
    return CertReqOnDevice(deviceId, keyType, certCode, dn, includeKey, text);
}

uint32_t CZrExampleSkfRequests::CertReqOnDevice(const char* deviceId, int32_t keyType,
                                                const char* certCode, const char* dn,
                                                int32_t includeKey, char* text) {
    // keyType 0 is refused; 1 selects RSA and any other nonzero value SM2.
    if (keyType == 0 || dn == nullptr || dn[0] == '\0' || certCode == nullptr ||
        certCode[0] == '\0' || text == nullptr) {
        return ZR_DEV_ERR_BAD_INPUT;
    }
    ConnectedDevice device(m_table);
    uint32_t rc;
    if (deviceId == nullptr) {
        rc = ConnectFirstDevice(device.Out());
    } else {
        std::string id = device::NameArg(deviceId);
        rc = Skf(&SkfFunctionTable::SKF_ConnectDev, id.data(), device.Out());
    }
    if (rc != SAR_OK) return rc;

    OpenedApplication application(m_table);
    rc = OpenKeyApplication(device.Get(), &application);
    if (rc != SAR_OK) return rc;
    // The PIN is verified before the container is created.
    rc = VerifyCachedPin(application.Get());
    if (rc != SAR_OK) return rc;

    // A new container: an existing one of the name makes the creation fail
    // and stays untouched.
    std::string containerName = device::NameArg(certCode);
    HCONTAINER created = nullptr, container = nullptr;
    // Creation fails on an existing name, so a container that is already on the key is never
    // reused; the container is then opened by name for the key work.
    rc = Skf(&SkfFunctionTable::SKF_CreateContainer, application.Get(), containerName.data(),
             &created);
    if (rc != SAR_OK) return rc;
    rc = Skf(&SkfFunctionTable::SKF_OpenContainer, application.Get(), containerName.data(),
             &container);
    if (rc != SAR_OK) return rc;

    std::vector<uint8_t> request;
    if (keyType != 1) {
        // The algorithm and key-length fields are set before key generation, so they keep these
        // values even if a later step fails.
        m_algorithm = kSm2Algorithm;
        m_keyLength = kSm2KeyLength;
        ZrAsymKey key;
        rc = GenerateKeyPairOnKey(container, kSm2Bits, &key);
        if (rc != ZR_OK) return rc;
        rc = SignRequestOnKey(device.Get(), application.Get(), container, kSm2Bits, ZR_HASH_SM3, dn,
                              &key, includeKey != 0 ? &key : nullptr, &request);
        if (rc != ZR_OK) return rc;
    } else {
        m_algorithm = kRsaAlgorithm;
        m_keyLength = kRsaKeyLength;
        RSAPUBLICKEYBLOB blob;
        std::memset(&blob, 0, sizeof blob);
        rc = Skf(&SkfFunctionTable::SKF_GenRSAKeyPair, container, ULONG{kRequestRsaBits}, &blob);
        if (rc != SAR_OK) return rc;
        std::vector<uint8_t> publicKey, unsignedRequest, info;
        rc = device::RsaPublicKeyDer(BlobModulus(blob),
                                     ByteView(blob.PublicExponent, sizeof blob.PublicExponent),
                                     &publicKey);
        if (rc != ZR_OK) return rc;
        if (publicKey.empty()) return ZR_DEV_ERR_BAD_INPUT;
        // The unsigned request fixes the subject, key and algorithm; its re-encoded info is what
        // gets digested.
        rc = BuildUnsignedRequest(dn, kRequestKeyKindRsa, publicKey, &unsignedRequest);
        if (rc == ZR_OK) rc = ExtractRequestInfo(unsignedRequest, &info);
        if (rc != ZR_OK) return rc;
        // ZrHashData's result is compared with 20, the SHA-1 length, and any other value counts as
        // failure.
        uint8_t digest[20];
        if (ZrHashData(ZR_HASH_SHA1, info.data(), static_cast<uint32_t>(info.size()), digest) !=
            sizeof digest) {
            return ZR_DEV_ERR_BAD_INPUT;
        }
        // SHA-1 matches the sha1WithRSAEncryption algorithm that BuildUnsignedRequest wrote.
        const std::vector<uint8_t> digestInfo = DigestInfo(ZR_HASH_SHA1, ByteView(digest, 20));
        rc = VerifyCachedPin(application.Get());
        if (rc != SAR_OK) return rc;
        uint8_t signature[kSignatureSize];
        ULONG sigLen = sizeof signature;
        rc = Skf(&SkfFunctionTable::SKF_RSASignData, container,
                 const_cast<uint8_t*>(digestInfo.data()), static_cast<ULONG>(digestInfo.size()),
                 signature, &sigLen);
        if (rc != SAR_OK) return rc;
        if (!ProviderLengthFits(sigLen, sizeof signature)) return SAR_INDATALENERR;
        // The empty signature of the unsigned request is replaced by the one made on the key.
        rc = ReplaceRequestSignature(unsignedRequest, ByteView(signature, sigLen), &request);
        if (rc != ZR_OK) return rc;
    }
    // The request is written as Base64 text, bounded by kCertReqTextSize.
    return device::BytesToBase64Text(request, text, kCertReqTextSize);
}

// ---- The temporary RSA key ----

uint32_t CZrExampleSkfRequests::TmpPubKey(char* text) {
    return TmpPubKeyOnDevice(nullptr, text);
}

uint32_t CZrExampleSkfRequests::EXTmpPubKeyByID(const char* deviceId, char* text) {
    if (deviceId == nullptr) return ZR_DEV_ERR_BAD_INPUT;
    return TmpPubKeyOnDevice(deviceId, text);
}

uint32_t CZrExampleSkfRequests::TmpPubKeyOnDevice(const char* deviceId, char* text) {
    if (text == nullptr) return ZR_DEV_ERR_BAD_INPUT;
    ConnectedDevice device(m_table);
    OpenedApplication application(m_table);
    uint32_t rc = ConnectAndOpenApplication(deviceId, &device, &application);
    if (rc != ZR_OK) return rc;
    HCONTAINER container = nullptr;
    // Mode 1 deletes any earlier temporary container, so each call leaves a newly generated key
    // pair.
    rc = OpenOrCreateContainer(application.Get(), kTmpKeyContainerName, 1, &container);
    if (rc != SAR_OK) return rc;
    RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof blob);
    rc = Skf(&SkfFunctionTable::SKF_GenRSAKeyPair, container, ULONG{kTmpKeyRsaBits}, &blob);
    if (rc != SAR_OK) return rc;
    std::vector<uint8_t> der;
    rc = device::RsaPublicKeyDer(BlobModulus(blob),
                                 ByteView(blob.PublicExponent, sizeof blob.PublicExponent), &der);
    if (rc != ZR_OK) return rc;
    if (der.empty()) return ZR_DEV_ERR_BAD_INPUT;
    rc = device::BytesToBase64Text(der, text, kTmpPubKeyTextSize);
    if (rc != ZR_OK) return rc;
    // Base64 text that came out empty is reported as a failure.
    return text[0] == '\0' ? ZR_DEV_ERR_BAD_INPUT : ZR_OK;
}
