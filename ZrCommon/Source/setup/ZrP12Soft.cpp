// PFX without the platform store: RFC 7292 structures walked with the DER
// reader, every length checked, nothing handed out before the whole parse
// has succeeded.
#include "setup/ZrP12Soft.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZrDer.h"
#include "ZrError.h"
#include "ZrFile.h"
#include "ZrHmac.h"
#include "ZrMem.h"
#include "ZrOutput.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrOid.h"
#include "base/DerReader.h"
#include "base/SecureBuffer.h"
#include "core/ZrGuarded.h"
#include "log/ZrLogInternal.h"
#include "p12/ZrP12Internal.h"
#include "p7/ZrP7Internal.h"
#include "pubkey/Ecc.h"
#include "setup/ZrP5.h"

namespace zr {
namespace {

constexpr const char* kDataOid = "1.2.840.113549.1.7.1";
constexpr const char* kEncryptedDataOid = "1.2.840.113549.1.7.6";
constexpr const char* kLocalKeyIdOid = "1.2.840.113549.1.9.21";
constexpr const char* kX509CertificateOid = "1.2.840.113549.1.9.22.1";
constexpr const char* kPrimeFieldOid = "1.2.840.10045.1.1";
constexpr const char* kBagOidPrefix = "1.2.840.113549.1.12.10.1.";
// Constructed context tag [0], which wraps an EXPLICIT [0] value such as a ContentInfo's content.
constexpr uint16_t kTagExplicit0 = 0xA0;
// Primitive context tag [0], the form of the IMPLICIT encryptedContent in EncryptedContentInfo.
constexpr uint16_t kTagImplicit0 = 0x80;
// An authenticated safe is read up to its eighth ContentInfo.
constexpr size_t kMaxContentInfos = 8;
// Upper bound on an HMAC output. It sizes the stack buffer in ZrP12VerifyMac, and longer MACs are
// refused.
constexpr size_t kMaxMac = 64;

// The values equal the last arc of the bag OIDs under kBagOidPrefix, so the final digit maps
// straight to a case; for example "...12.10.1.2" is kShroudedKeyBag.
enum BagType { kKeyBag = 1, kShroudedKeyBag, kCertBag, kCrlBag, kSecretBag, kSafeContentsBag };
// Bit flags gathered in P12Walk::found; the walk is complete when both are set.
enum Found : unsigned { kFoundKey = 1, kFoundCert = 2 };

// The comparison is done on the dotted text, so content that cannot be decoded never matches.
bool OidIs(ByteView content, const char* dotted) {
    std::string text;
    return ZrDerOidContentToText(content, &text) == ZR_OK && text == dotted;
}

// The octets of a ContentInfo of type data: [0] { OCTET STRING }.
uint32_t DataContent(ByteView contentInfo, ByteView* octets) {
    DerReader ci, explicitContent;
    ByteView type;
    if (!DerEnterWhole(contentInfo, kTagSequence, &ci) || !ci.Read(kTagOid, &type)) {
        return ZR_ERR_BAD_DATA;
    }
    if (!OidIs(type, kDataOid)) return ZR_ERR_BAD_DATA;
    // The ContentInfo must hold exactly its type and [0], and the [0] exactly one OCTET STRING;
    // any extra element gives ZR_ERR_BAD_DATA.
    if (!ci.Enter(kTagExplicit0, &explicitContent) || !ci.AtEnd() ||
        !explicitContent.Read(kTagOctetString, octets) || !explicitContent.AtEnd()) {
        return ZR_ERR_BAD_DATA;
    }
    return ZR_OK;
}

// ContentInfo { encryptedData, [0] EncryptedData { version, EncryptedContentInfo {
// data, contentEncryptionAlgorithm, [0] IMPLICIT encryptedContent } } }.
uint32_t DecodeEncryptedData(ByteView contentInfo, const P12Password& password, SecureBytes* out) {
    DerReader ci, explicitContent, encryptedData, info;
    ByteView type, contentType, algId, encrypted;
    if (!DerEnterWhole(contentInfo, kTagSequence, &ci)) return ZR_ERR_BAD_DATA;
    // The INVALID_PARAM returns matter only to ZrP7DecodeEncryptedData; WalkAuthSafe passes over
    // any failure of this function.
    if (!ci.Read(kTagOid, &type)) return ZR_ERR_INVALID_PARAM;
    if (!OidIs(type, kEncryptedDataOid)) return ZR_ERR_BAD_DATA;
    if (!ci.Enter(kTagExplicit0, &explicitContent)) return ZR_ERR_INVALID_PARAM;
    // The EncryptedData version INTEGER is skipped without being checked.
    if (!ci.AtEnd() || !explicitContent.Enter(kTagSequence, &encryptedData) ||
        !explicitContent.AtEnd() || !encryptedData.Skip(kTagInteger) ||
        !encryptedData.Enter(kTagSequence, &info) || !info.Read(kTagOid, &contentType) ||
        !info.ReadElement(kTagSequence, &algId) || !info.Read(kTagImplicit0, &encrypted) ||
        !info.AtEnd()) {
        return ZR_ERR_BAD_DATA;
    }
    // CMS's unprotectedAttrs [1] may close EncryptedData.
    if (encryptedData.NextIs(0xA1)) encryptedData.SkipAny();
    if (!encryptedData.AtEnd()) return ZR_ERR_BAD_DATA;
    if (!OidIs(contentType, kDataOid)) return ZR_ERR_BAD_DATA;
    // algId is the whole AlgorithmIdentifier element, tag included, and encrypted is the content
    // of the IMPLICIT [0].
    return ZrP12DecryptContent(algId, encrypted, password, out);
}

// The MAC over the authenticated safe's content, checked in constant time.
uint32_t ZrP12VerifyMac(ByteView authSafe, ByteView macData, ByteView password) {
    ByteView content;
    // The MAC covers the octets inside the authSafe's OCTET STRING, not the encoded ContentInfo.
    uint32_t rc = DataContent(authSafe, &content);
    if (rc != ZR_OK) return ZR_ERR_BAD_DATA;
    // MacData ::= SEQUENCE { mac DigestInfo, macSalt OCTET STRING, iterations INTEGER DEFAULT 1 }
    DerReader mac, digestInfo, alg;
    ByteView hashOid, expected, salt, count;
    if (!DerEnterWhole(macData, kTagSequence, &mac) || !mac.Enter(kTagSequence, &digestInfo) ||
        !digestInfo.Enter(kTagSequence, &alg) || !alg.Read(kTagOid, &hashOid) ||
        (!alg.AtEnd() && !alg.SkipAny()) || !alg.AtEnd() ||
        !digestInfo.Read(kTagOctetString, &expected) || !digestInfo.AtEnd() ||
        !mac.Read(kTagOctetString, &salt)) {
        return ZR_ERR_BAD_DATA;
    }
    uint32_t iterations = 1;
    // The count is used only when it is a non-negative INTEGER of 1 to 4 octets; for example 02 02
    // 08 00 gives 2048. An absent, zero or longer count leaves the default of 1.
    if (mac.Read(kTagInteger, &count) && !count.empty() && count.size() <= 4 &&
        (count[0] & 0x80) == 0) {
        uint32_t n = 0;
        for (size_t i = 0; i < count.size(); ++i) n = n << 8 | count[i];
        if (n > 0) iterations = n;
    }
    if (!mac.AtEnd()) return ZR_ERR_BAD_DATA;
    std::string text;
    uint32_t hashId = 0;
    // An unknown hash OID, or one that maps to no hash id, fails the MAC check.
    if (ZrDerOidContentToText(hashOid, &text) != ZR_OK ||
        OidTextToAlgIds(text, &hashId, nullptr) != ZR_OK || hashId == 0) {
        return ZR_ERR_BAD_DATA;
    }
    uint32_t macLen = 0;
    // A sizing call with no output returns the MAC length of hashId. A length over kMaxMac, an
    // empty content, or content too long for a uint32_t length is refused.
    if (ZrHmac(hashId, nullptr, 0, content.data(), 1, nullptr, &macLen) != ZR_OK ||
        macLen > kMaxMac || content.empty() || content.size() > UINT32_MAX) {
        return ZR_ERR_BAD_DATA;
    }
    SecureBytes key(macLen);
    // Diversifier 3 selects the MAC-key purpose of the PKCS#12 derivation, and the key is as long
    // as the MAC.
    rc = P12DeriveKey(password, salt, 3, iterations, hashId, key.data(), macLen);
    if (rc != ZR_OK) return rc;
    uint8_t computed[kMaxMac];
    uint32_t len = sizeof computed;
    rc = ZrHmac(hashId, key.data(), macLen, content.data(), static_cast<uint32_t>(content.size()),
                computed, &len);
    if (rc != ZR_OK) return rc;
    // Both the length and the octets must match. CRYPTO_memcmp takes the same time wherever the
    // first difference lies.
    if (expected.size() != len || CRYPTO_memcmp(expected.data(), computed, len) != 0) {
        return ZR_ERR_BAD_DATA;
    }
    return ZR_OK;
}

// Strips INTEGER sign padding, so 00 FF 01 becomes FF 01. An all-zero or empty value becomes
// empty.
ByteView DropLeadingZeros(ByteView v) {
    size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return v.Sub(i);
}

// ECParameters ::= SEQUENCE { version, fieldID { prime-field, INTEGER p },
//   curve { OCTET STRING a, OCTET STRING b, ... }, OCTET STRING base (04 X Y),
//   INTEGER order, INTEGER cofactor }: the named curve these numbers are.
uint32_t ExplicitCurveId(ByteView params, uint32_t* curveIdOut) {
    DerReader r(params), field, curve;
    ByteView fieldType, p, a, b, base, order, cofactor;
    if (!r.Skip(kTagInteger) || !r.Enter(kTagSequence, &field) ||
        !field.Read(kTagOid, &fieldType)) {
        return ZR_ERR_BAD_DATA;
    }
    // Only prime-field curves are recognised; any other field type is ZR_ERR_UNSUPPORTED rather
    // than bad data.
    if (!OidIs(fieldType, kPrimeFieldOid)) return ZR_ERR_UNSUPPORTED;
    // Curve ::= SEQUENCE { a, b, seed BIT STRING OPTIONAL }
    if (!field.Read(kTagInteger, &p) || !field.AtEnd() || !r.Enter(kTagSequence, &curve) ||
        !curve.Read(kTagOctetString, &a) || !curve.Read(kTagOctetString, &b) ||
        (curve.NextIs(kTagBitString) && !curve.SkipAny()) || !curve.AtEnd() ||
        !r.Read(kTagOctetString, &base) || !r.Read(kTagInteger, &order) ||
        !r.Read(kTagInteger, &cofactor) || !r.AtEnd()) {
        return ZR_ERR_BAD_DATA;
    }
    p = DropLeadingZeros(p);
    order = DropLeadingZeros(order);
    const size_t fieldLen = p.size();
    // A p or order that was all zeros is empty after stripping and is refused.
    if (fieldLen < 1 || order.empty()) return ZR_ERR_BAD_DATA;
    if (fieldLen > ec::kMaxBytes || order.size() > ec::kMaxBytes) return ZR_ERR_UNSUPPORTED;
    // a and b may be shorter than p because DER octets can omit leading zeros. The base must be
    // uncompressed 04 X Y, so a 32-octet p needs a 65-octet base. The cofactor must fit in one
    // octet.
    if (a.size() > fieldLen || b.size() > fieldLen || base.size() != 2 * fieldLen + 1 ||
        base[0] != 0x04 || cofactor.size() != 1) {
        return ZR_ERR_BAD_DATA;
    }
    // The layer's numbers are as long as the longer of p and the order.
    const size_t keyBytes = fieldLen > order.size() ? fieldLen : order.size();
    // keyBits counts the significant bits of the order. A 32-octet order starting 0x7F drops one
    // bit and gives 255. The loop ends because the stripped order[0] is never zero.
    uint32_t keyBits = 8 * static_cast<uint32_t>(order.size());
    for (uint8_t top = order[0]; (top & 0x80) == 0; top = static_cast<uint8_t>(top << 1)) --keyBits;
    // X and Y are the two fieldLen halves that follow the 04 prefix.
    const ByteView values[6] = {p, a, b, base.Sub(1, fieldLen), base.Sub(1 + fieldLen), order};
    std::vector<std::string> hex(6);
    for (int i = 0; i < 6; ++i) {
        // Each value is left-padded with zeros to keyBytes octets and then written as 2 * keyBytes
        // hex characters plus a terminator.
        std::vector<uint8_t> padded(keyBytes - values[i].size(), 0);
        padded.insert(padded.end(), values[i].begin(), values[i].end());
        hex[i].assign(2 * keyBytes + 1, '\0');
        if (ecc_big_to_hex(padded.data(), keyBytes, hex[i].data(), hex[i].size()) != ZR_OK) {
            return ZR_ERR_BAD_DATA;
        }
    }
    EccCtx ctx;
    const uint32_t rc = ecc_ctx_init_custom(
        static_cast<uint32_t>(keyBytes), keyBits, 1, cofactor[0], hex[0].c_str(), hex[1].c_str(),
        hex[2].c_str(), hex[3].c_str(), hex[4].c_str(), hex[5].c_str(), "", ctx);
    // Any init failure other than bad data is reported as an unsupported curve.
    if (rc != ZR_OK) return rc == ZR_ERR_BAD_DATA ? rc : ZR_ERR_UNSUPPORTED;
    // Only the named curves have key records.
    if (ctx.curveId == ZR_ECC_CUSTOM) return ZR_ERR_UNSUPPORTED;
    *curveIdOut = ctx.curveId;
    return ZR_OK;
}

// Key type of a private key's AlgorithmIdentifier: RSA, or the curve its
// parameters name (2 for SM2).
uint32_t ZrP12KeyAlgorithm(ByteView algId, uint32_t* keyTypeOut) {
    DerReader alg;
    ByteView oid;
    std::string text;
    uint32_t keyType = 0;
    if (!DerEnterWhole(algId, kTagSequence, &alg) || !alg.Read(kTagOid, &oid) ||
        ZrDerOidContentToText(oid, &text) != ZR_OK ||
        OidTextToAlgIds(text, nullptr, &keyType) != ZR_OK) {
        return ZR_ERR_BAD_DATA;
    }
    if (keyType == ZR_KEY_RSA) {
        // rsaEncryption's parameters are NULL (or left out).
        if (alg.NextIs(kTagNull)) alg.Skip(kTagNull);
        if (!alg.AtEnd()) return ZR_ERR_BAD_DATA;
        *keyTypeOut = ZR_KEY_RSA;
        return ZR_OK;
    }
    ByteView params;
    // A named-curve parameter OID that cannot be mapped makes the key unsupported rather than
    // malformed.
    if (alg.Read(kTagOid, &params)) {
        if (ZrDerOidContentToText(params, &text) != ZR_OK ||
            OidTextToAlgIds(text, nullptr, &keyType) != ZR_OK) {
            return ZR_ERR_UNSUPPORTED;
        }
    } else if (alg.NextIs(kTagSequence)) {
        ByteView explicitParams;
        alg.Read(kTagSequence, &explicitParams);
        const uint32_t rc = ExplicitCurveId(explicitParams, &keyType);
        if (rc != ZR_OK) return rc;
    } else if (alg.NextIs(kTagNull)) {
        alg.Skip(kTagNull);
    }
    if (!alg.AtEnd()) return ZR_ERR_BAD_DATA;
    // The result must be SM2 or a curve whose key length the EC layer knows.
    if (keyType != ZR_KEY_SM2 && ecc_key_bytes(keyType) == 0) return ZR_ERR_UNSUPPORTED;
    *keyTypeOut = keyType;
    return ZR_OK;
}

// The optional tail of PrivateKeyInfo and ECPrivateKey: [0] and then [1],
// each when present, and nothing else.
bool OptionalTailOk(DerReader r) {
    // The reader is taken by value, so the caller's position is not moved. The order is enforced:
    // a [1] before a [0] leaves elements and fails. A [1] is accepted in both its constructed (A1)
    // and primitive (81) forms.
    if (r.NextIs(0xA0)) r.SkipAny();
    if (r.NextIs(0xA1) || r.NextIs(0x81)) r.SkipAny();
    return r.AtEnd();
}

// PrivateKeyInfo ::= SEQUENCE { version, AlgorithmIdentifier, OCTET STRING privateKey,
//   attributes [0] OPTIONAL, publicKey [1] OPTIONAL (version 2) }
uint32_t ZrP12PrivateKeyInfoToKey(ByteView privateKeyInfo, ZrAsymKey* keyOut) {
    DerReader pki;
    ByteView algId, privateKey;
    // The version INTEGER is skipped without being checked.
    if (!DerEnterWhole(privateKeyInfo, kTagSequence, &pki) || !pki.Skip(kTagInteger) ||
        !pki.ReadElement(kTagSequence, &algId) || !pki.Read(kTagOctetString, &privateKey) ||
        !OptionalTailOk(pki)) {
        return ZR_ERR_BAD_DATA;
    }
    uint32_t keyType = 0;
    uint32_t rc = ZrP12KeyAlgorithm(algId, &keyType);
    if (rc != ZR_OK) return rc;
    ZrAsymKey key{};
    if (keyType == ZR_KEY_RSA) {
        // RSAPrivateKey is a SEQUENCE (an INTEGER would be read as an SM2 scalar).
        if (!DerReader(privateKey).NextIs(kTagSequence) || privateKey.size() > UINT32_MAX) {
            return ZR_ERR_BAD_DATA;
        }
        // The RSA key is decoded from the whole RSAPrivateKey element.
        rc = ZrDerDecodePriKey(privateKey.data(), static_cast<uint32_t>(privateKey.size()), &key);
    } else {
        // ECPrivateKey ::= SEQUENCE { version, OCTET STRING privateKey,
        //   parameters [0] OPTIONAL, publicKey [1] OPTIONAL }
        const uint32_t keyLen = ecc_key_bytes(keyType);
        DerReader ecKey;
        ByteView d;
        if (keyLen == 0) return ZR_ERR_UNSUPPORTED;
        if (!DerEnterWhole(privateKey, kTagSequence, &ecKey) || !ecKey.Skip(kTagInteger) ||
            !ecKey.Read(kTagOctetString, &d) || !OptionalTailOk(ecKey) || d.size() != keyLen) {
            return ZR_ERR_BAD_DATA;
        }
        EccCtx ctx;
        uint8_t point[2 * ec::kMaxBytes];
        rc = ecc_ctx_init(keyType, ctx);
        // The public point is recomputed from d; any public key in the [1] field is never read.
        if (rc == ZR_OK) rc = ecc_public_from_private(ctx, d.data(), point);
        if (rc == ZR_OK) {
            key.type = keyType;
            key.len = keyLen;
            // SM2 keys are stored in the sm2 members and all other curves in the ec members of the
            // key.
            uint8_t* fields[3] = {key.ec.X, key.ec.Y, key.ec.d};
            if (keyType == ZR_KEY_SM2) {
                fields[0] = key.sm2.X;
                fields[1] = key.sm2.Y;
                fields[2] = key.sm2.d;
            }
            ecc_split_point(point, keyLen, fields[0], fields[1]);
            std::memcpy(fields[2], d.data(), keyLen);
        }
        // The scratch point and the local key copy are cleared on both paths; *keyOut receives the
        // key only on success.
        ZrMemSafeClear(point, sizeof point);
    }
    if (rc == ZR_OK) *keyOut = key;
    ZrMemSafeClear(&key, sizeof key);
    return rc;
}

// State shared by the recursive bag walk. The password is borrowed from the caller. A later key or
// certificate replaces an earlier one, and the destructor clears the key copy.
struct P12Walk {
    const P12Password* password = nullptr;
    ZrAsymKey key{};
    std::vector<uint8_t> cert;
    unsigned found = 0;
    ~P12Walk() { ZrMemSafeClear(&key, sizeof key); }
};

// Declared ahead because nested SafeContents bags make bag parsing and SafeContents parsing call
// each other.
uint32_t ZrP12ParseSafeContents(ByteView safeContents, P12Walk* walk, int depth);

// Whether a bag's attributes (SET OF SEQUENCE { OID, SET }) hold localKeyID.
bool HasLocalKeyId(DerReader attributes) {
    while (!attributes.AtEnd()) {
        DerReader attribute;
        ByteView oid;
        // Attribute ::= SEQUENCE { OID, SET OF values }
        if (!attributes.Enter(kTagSequence, &attribute) || !attribute.Read(kTagOid, &oid) ||
            !attribute.Skip(kTagSet) || !attribute.AtEnd()) {
            // A malformed attribute ends the search as if localKeyID were absent.
            return false;
        }
        if (OidIs(oid, kLocalKeyIdOid)) return true;
    }
    return false;
}

// SafeBag ::= SEQUENCE { bagId OID, bagValue [0] EXPLICIT, bagAttributes SET OPTIONAL }
uint32_t ZrP12ParseSafeBag(ByteView bag, P12Walk* walk, int depth) {
    DerReader b, value, attributes;
    ByteView bagId;
    if (!DerEnterWhole(bag, kTagSequence, &b) || !b.Read(kTagOid, &bagId) ||
        !b.Enter(kTagExplicit0, &value)) {
        return ZR_ERR_BAD_DATA;
    }
    std::string text;
    if (ZrDerOidContentToText(bagId, &text) != ZR_OK) return ZR_ERR_BAD_DATA;
    const std::string prefix = kBagOidPrefix;
    // Exactly one digit from 1 to 6 must follow the prefix. Other bag OIDs, such as one ending in
    // 12, are ZR_ERR_UNSUPPORTED, and that ends the whole walk.
    if (text.size() != prefix.size() + 1 || text.compare(0, prefix.size(), prefix) != 0 ||
        text.back() < '1' || text.back() > '6') {
        return ZR_ERR_UNSUPPORTED;
    }
    const int type = text.back() - '0';
    // Attributes are optional: a bag without them is no part of the identity.
    const bool local = b.Enter(kTagSet, &attributes) && HasLocalKeyId(attributes);
    if (!b.AtEnd()) return ZR_ERR_BAD_DATA;
    switch (type) {
        case kKeyBag: {
            // Key bags without localKeyID are skipped before their content is read.
            if (!local) return ZR_OK;
            ByteView pki;
            if (!value.ReadElement(kTagSequence, &pki) || !value.AtEnd()) return ZR_ERR_BAD_DATA;
            const uint32_t rc = ZrP12PrivateKeyInfoToKey(pki, &walk->key);
            if (rc == ZR_OK) walk->found |= kFoundKey;
            return rc;
        }
        case kShroudedKeyBag: {
            if (!local) return ZR_OK;
            // EncryptedPrivateKeyInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING }
            DerReader epki;
            ByteView algId, encrypted;
            if (!value.Enter(kTagSequence, &epki) || !value.AtEnd() ||
                !epki.ReadElement(kTagSequence, &algId) ||
                !epki.Read(kTagOctetString, &encrypted) || !epki.AtEnd()) {
                return ZR_ERR_BAD_DATA;
            }
            SecureBytes plain;
            // The shrouded key is decrypted with the same password form that passed the MAC check.
            uint32_t rc = ZrP12DecryptContent(algId, encrypted, *walk->password, &plain);
            if (rc == ZR_OK) {
                rc = ZrP12PrivateKeyInfoToKey(ByteView(plain.data(), plain.size()), &walk->key);
            }
            if (rc == ZR_OK) walk->found |= kFoundKey;
            return rc;
        }
        case kCertBag: {
            // CertBag ::= SEQUENCE { certId OID, certValue [0] EXPLICIT OCTET STRING }
            DerReader certBag, certValue;
            ByteView certId, der;
            if (!value.Enter(kTagSequence, &certBag) || !value.AtEnd() ||
                !certBag.Read(kTagOid, &certId)) {
                return ZR_ERR_BAD_DATA;
            }
            // Certificate types other than X.509 are skipped. An X.509 bag is checked for
            // structure before the localKeyID test.
            if (!OidIs(certId, kX509CertificateOid)) return ZR_OK;
            if (!certBag.Enter(kTagExplicit0, &certValue) || !certBag.AtEnd() ||
                !certValue.Read(kTagOctetString, &der) || !certValue.AtEnd() || der.empty()) {
                return ZR_ERR_BAD_DATA;
            }
            if (!local) return ZR_OK;
            walk->cert = der.ToVector();
            walk->found |= kFoundCert;
            return ZR_OK;
        }
        case kSafeContentsBag: {
            ByteView inner;
            if (!value.ReadElement(kTagSequence, &inner) || !value.AtEnd()) return ZR_ERR_BAD_DATA;
            // Nested SafeContents go one level deeper, bounded by kBerMaxDepth in
            // ZrP12ParseSafeContents.
            return ZrP12ParseSafeContents(inner, walk, depth + 1);
        }
        default:
            // CRL and secret bags are accepted and ignored.
            return ZR_OK;
    }
}

// Every bag of a SafeContents, in order; the first failure ends the walk.
uint32_t ZrP12ParseSafeContents(ByteView safeContents, P12Walk* walk, int depth) {
    // Depth starts at 0 for each authenticated-safe entry and grows by one per nested SafeContents
    // bag.
    if (depth > kBerMaxDepth) return ZR_ERR_BAD_DATA;
    DerReader bags;
    if (!DerEnterWhole(safeContents, kTagSequence, &bags)) return ZR_ERR_BAD_DATA;
    while (!bags.AtEnd()) {
        ByteView bag;
        if (!bags.ReadElement(kTagSequence, &bag)) return ZR_ERR_BAD_DATA;
        const uint32_t rc = ZrP12ParseSafeBag(bag, walk, depth);
        if (rc != ZR_OK) return rc;
    }
    return ZR_OK;
}

uint32_t WalkAuthSafe(ByteView authSafe, P12Walk* walk) {
    ByteView octets;
    DerReader list;
    if (DataContent(authSafe, &octets) != ZR_OK || !DerEnterWhole(octets, kTagSequence, &list)) {
        return ZR_ERR_BAD_DATA;
    }
    size_t taken = 0;
    // At most kMaxContentInfos entries are examined, and the walk stops early once both a key and
    // a certificate are found.
    for (; taken < kMaxContentInfos && !list.AtEnd(); ++taken) {
        ByteView contentInfo;
        if (!list.ReadElement(kTagSequence, &contentInfo)) return ZR_ERR_BAD_DATA;
        ByteView data;
        SecureBytes plain;
        uint32_t rc = DataContent(contentInfo, &data);
        if (rc != ZR_OK) {
            // Neither readable data nor decryptable: passed over.
            if (DecodeEncryptedData(contentInfo, *walk->password, &plain) != ZR_OK) continue;
            data = ByteView(plain.data(), plain.size());
        }
        rc = ZrP12ParseSafeContents(data, walk, 0);
        if (rc != ZR_OK) return rc;
        if (walk->found == (kFoundKey | kFoundCert)) return ZR_OK;
    }
    // Reaching this line means no key-and-certificate pair was found. An empty list gives
    // ZR_ERR_NOT_FOUND; otherwise the result is ZR_ERR_BAD_DATA, including when a pair would only
    // have appeared after the eighth entry.
    return taken == 0 ? ZR_ERR_NOT_FOUND : ZR_ERR_BAD_DATA;
}

uint32_t P12ParseOctets(ByteView pfx, const char* password, ZrAsymKey* keyOut, uint8_t* certOut,
                        uint32_t* certLenInOut) {
    // PFX ::= SEQUENCE { version INTEGER, authSafe ContentInfo, macData MacData }
    DerReader p;
    ByteView authSafe, macData;
    if (!DerEnterWhole(pfx, kTagSequence, &p) || !p.Skip(kTagInteger) ||
        !p.ReadElement(kTagSequence, &authSafe) || !p.ReadElement(kTagSequence, &macData) ||
        !p.AtEnd()) {
        return ZR_ERR_BAD_DATA;
    }
    // An empty password is written by some as no octets at all, by others
    // (OpenSSL among them) as the BMPString terminator 00 00: the MAC says
    // which, and the contents are decrypted with the same form.
    P12Password form;
    uint32_t rc = ZR_ERR_BAD_DATA;
    // The form without a terminator is tried first. For a non-empty password only that form is
    // tried; an empty password whose MAC fails is retried with the terminator.
    for (bool terminator : {false, true}) {
        rc = MakeP12Password(password, terminator, &form);
        if (rc == ZR_OK) rc = ZrP12VerifyMac(authSafe, macData, form.Bmp());
        if (rc == ZR_OK || !form.text.empty()) break;
    }
    if (rc != ZR_OK) return rc;
    P12Walk walk;
    walk.password = &form;
    // The walk runs only after the MAC has been verified.
    rc = WalkAuthSafe(authSafe, &walk);
    if (rc != ZR_OK) return rc;
    // WalkAuthSafe returns ZR_OK only when both flags are set, so the certificate is non-empty
    // here. ZrGetReturnData applies the caller's capacity to it.
    rc = ZrGetReturnData(walk.cert.data(), static_cast<uint32_t>(walk.cert.size()), certOut,
                         certLenInOut);
    if (rc != ZR_OK) return rc;
    *keyOut = walk.key;
    return ZR_OK;
}

}  // namespace
}  // namespace zr

using namespace zr;

ZR_API uint32_t ZrP12Parse(const char* pfxPath, const char* password, ZrAsymKey* keyOut,
                           uint8_t* certOut, uint32_t* certLenInOut) {
    if (pfxPath == nullptr || password == nullptr || keyOut == nullptr || certLenInOut == nullptr) {
        return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    }
    const uint32_t rc = Guarded([&] {
        FileOctets file;
        uint32_t r = ZrFileReadA(pfxPath, &file.data, &file.len);
        if (r != ZR_OK) return r;
        // An empty file is bad data rather than a read error.
        if (file.len == 0) return ZR_ERR_BAD_DATA;
        const ByteView pfx(file.data, file.len);
        // The platform's store first (RSA identities); then our own reading.
        if (PfxParseOctets(pfx, password, keyOut, certOut, certLenInOut) == ZR_OK) return ZR_OK;
        ZrMemSafeClear(keyOut, sizeof *keyOut);
        return P12ParseOctets(pfx, password, keyOut, certOut, certLenInOut);
    });
    // A wrong password, a changed MAC or a broken file leaves no key behind.
    if (rc != ZR_OK) ZrMemSafeClear(keyOut, sizeof *keyOut);
    return ZR_LOGGED(rc);
}

ZR_API uint32_t ZrPfxParseMem(const uint8_t* pfx, uint32_t len, const char* password,
                              ZrAsymKey* keyOut, uint8_t* certOut, uint32_t* certLenInOut) {
    if (pfx == nullptr || len == 0 || password == nullptr || keyOut == nullptr ||
        certLenInOut == nullptr) {
        return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    }
    const uint32_t rc = Guarded([&] {
        // Only the first reader is used here; there is no fallback to P12ParseOctets as in
        // ZrP12Parse.
        return PfxParseOctets(ByteView(pfx, len), password, keyOut, certOut, certLenInOut);
    });
    if (rc != ZR_OK) ZrMemSafeClear(keyOut, sizeof *keyOut);
    return ZR_LOGGED(rc);
}

ZR_API uint32_t ZrP7DecodeEncryptedData(const uint8_t* der, uint32_t len, const char* password,
                                        uint8_t** outPtr, uint32_t* outLenOut) {
    // An empty password is refused, and the password is formed without the BMPString terminator.
    if (der == nullptr || len == 0 || password == nullptr || password[0] == '\0' ||
        outPtr == nullptr || outLenOut == nullptr) {
        return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    }
    return ZR_LOGGED(Guarded([&] {
        P12Password form;
        uint32_t rc = MakeP12Password(password, false, &form);
        SecureBytes plain;
        if (rc == ZR_OK) rc = DecodeEncryptedData(ByteView(der, len), form, &plain);
        if (rc != ZR_OK) return rc;
        // The plaintext is returned in a newly allocated block through ReturnAllocated.
        return ReturnAllocated(ByteView(plain.data(), plain.size()), outPtr, outLenOut);
    }));
}

ZR_API uint32_t ZrP12DeriveKey(const uint8_t* password, uint32_t passwordLen, const uint8_t* salt,
                               uint32_t saltLen, uint32_t id, uint32_t iterations, uint32_t hashId,
                               uint8_t* out, uint32_t outLen) {
    // The id must fit the one-octet diversifier, 1 to 255. Null password or salt pointers are
    // allowed only with a length of 0.
    if ((password == nullptr && passwordLen != 0) || (salt == nullptr && saltLen != 0) ||
        out == nullptr || outLen == 0 || id == 0 || id > 255) {
        return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    }
    return ZR_LOGGED(Guarded([&] {
        return P12DeriveKey(ByteView(password, passwordLen), ByteView(salt, saltLen),
                            static_cast<uint8_t>(id), iterations == 0 ? 1 : iterations, hashId, out,
                            outLen);
    }));
}

ZR_API uint32_t ZrPbkdf2(const char* password, const uint8_t* salt, uint32_t saltLen,
                         uint32_t iterations, uint32_t hashId, uint32_t dkLen, uint8_t* out) {
    // The salt must be non-empty. The password is used as its characters without the terminator,
    // and 0 iterations count as 1.
    if (password == nullptr || salt == nullptr || saltLen == 0 || out == nullptr || dkLen == 0) {
        return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    }
    return ZR_LOGGED(Guarded([&] {
        return Pbkdf2(ByteView(std::string_view(password)), ByteView(salt, saltLen),
                      iterations == 0 ? 1 : iterations, hashId, out, dkLen);
    }));
}
