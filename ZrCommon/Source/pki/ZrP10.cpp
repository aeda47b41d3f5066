/*
 * Builds and parses PKCS#10 certificate requests. ZrP10GenRequestInfo fills a ZrP10Ctx with the
 * subject text and the public part of one key, plus an optional second key carried as an
 * attribute, and encodes the request info. The caller signs those octets and passes the info and
 * the signature to ZrP10GenRequest. That function reads the subject key back out of the info to
 * choose the signature algorithm, then wraps info, algorithm and signature in the outer SEQUENCE.
 * ZrP10ParseRequest goes the other way: it checks the shape, returns the DN text and the keys, and
 * verifies the signature with the request's own key.
 */
#include "ZrP10.h"

#include <cstring>
#include <string>

#include "ZrDer.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrDerKey.h"
#include "asn1/ZrDerNode.h"
#include "asn1/ZrDerTlv.h"
#include "asn1/ZrDn.h"
#include "asn1/ZrOid.h"
#include "base/DerReader.h"
#include "core/ZrGuarded.h"
#include "log/ZrOutputInternal.h"

namespace zr {
namespace {

// ZrP10NewSecondKeyAttr writes the second key under this identifier.
constexpr const char* kChallengePasswordOid = "1.2.840.113549.1.9.7";
// The request body is assembled in a work area of this size in the callers'
// world (4096-octet request buffers, less the outer header).
constexpr size_t kMaxRequestBody = 4091;

// Builder record of one request info.
struct ZrP10Ctx {
    std::string subject;
    ZrAsymKey key{};
    ZrAsymKey secondKey{};
    uint32_t keyHashId = 0;  // always 0: the key's own algorithm identifier
    // ZrP10EncodeRequestInfo refuses to run until subject and key are set; the second key is
    // optional.
    bool subjectSet = false;
    bool keySet = false;
    bool secondKeySet = false;
};

// Only the public parts of a key travel into a request.
ZrAsymKey PublicPart(const ZrAsymKey& key) {
    // pub{} zeroes every member, so only e and n, or X and Y, are carried over from key.
    ZrAsymKey pub{};
    pub.type = key.type;
    pub.len = key.len;
    // Any type other than ZR_KEY_RSA takes the X/Y branch.
    if (key.type == ZR_KEY_RSA) {
        pub.rsa.eLen = key.rsa.eLen;
        std::memcpy(pub.rsa.e, key.rsa.e, sizeof pub.rsa.e);
        std::memcpy(pub.rsa.n, key.rsa.n, sizeof pub.rsa.n);
    } else {
        std::memcpy(pub.sm2.X, key.sm2.X, sizeof pub.sm2.X);
        std::memcpy(pub.sm2.Y, key.sm2.Y, sizeof pub.sm2.Y);
    }
    return pub;
}

uint32_t ZrP10NewSpki(const ZrAsymKey& key, uint32_t hashId, BerNodePtr* outNode) {
    (void)hashId;  // the key's own algorithm identifier is written
    return ZrDerNewSpki(key, outNode);
}

// SEQUENCE { OID challengePassword, SET { SubjectPublicKeyInfo } }
uint32_t ZrP10NewSecondKeyAttr(const ZrAsymKey& key, BerNodePtr* outNode) {
    // Built from the inside out: the SPKI is wrapped in a SET and then paired with the OID. The rc
    // chain stops at the first failure.
    BerNodePtr spki, oid;
    uint32_t rc = ZrP10NewSpki(key, 0, &spki);
    if (rc == ZR_OK) rc = ZrDerWrapNode(kTagSet, &spki);
    if (rc == ZR_OK) rc = ZrDerNewOid(kChallengePasswordOid, &oid);
    if (rc == ZR_OK) rc = ZrDerNewPairNode(&oid, &spki);
    if (rc != ZR_OK) return rc;
    *outNode = std::move(oid);
    return ZR_OK;
}

// Children are attached in DER order: version, subject, key, attributes. attrs is an empty [0]
// when there is no second key, so the field is always written.
uint32_t ZrP10EncodeRequestInfo(const ZrP10Ctx& ctx, std::vector<uint8_t>* out) {
    if (!ctx.keySet || !ctx.subjectSet) return ZR_ERR_NOT_SET;
    BerNodePtr info, version, name, spki, attrs;
    uint32_t rc = ZrDerNewSequence(&info);
    if (rc == ZR_OK) rc = ZrDerNewIntegerU32(0, &version);
    if (rc == ZR_OK) rc = ZrDerDnTextToName(ctx.subject.data(), ctx.subject.size(), &name);
    if (rc == ZR_OK) rc = ZrP10NewSpki(ctx.key, ctx.keyHashId, &spki);
    if (rc == ZR_OK) rc = ZrDerNewNodeWithData(0xA0, {}, &attrs);
    if (rc == ZR_OK && ctx.secondKeySet) {
        BerNodePtr attr;
        rc = ZrP10NewSecondKeyAttr(ctx.secondKey, &attr);
        if (rc == ZR_OK) rc = BerAttach(attrs.get(), std::move(attr));
    }
    if (rc == ZR_OK) rc = BerAttach(info.get(), std::move(version));
    if (rc == ZR_OK) rc = BerAttach(info.get(), std::move(name));
    if (rc == ZR_OK) rc = BerAttach(info.get(), std::move(spki));
    if (rc == ZR_OK) rc = BerAttach(info.get(), std::move(attrs));
    if (rc != ZR_OK) return rc;
    return BerEncode(info.get(), out);
}

// The subject key of a request info: one SEQUENCE spanning the octets, with
// the version and the Name before the SubjectPublicKeyInfo and at most the
// attributes [0] behind it.
uint32_t ZrP10InfoDecodeKey(ByteView info, ZrAsymKey* keyOut) {
    DerReader r;
    ByteView spki;
    // DerEnterWhole requires a single SEQUENCE spanning all of info.
    if (!DerEnterWhole(info, kTagSequence, &r) || !r.Skip(kTagInteger) || !r.Skip(kTagSequence) ||
        !r.ReadElement(kTagSequence, &spki)) {
        return ZR_ERR_BAD_DATA;
    }
    // The attributes are skipped unread; anything else behind the key is refused.
    if (r.NextIs(0xA0)) r.Skip(0xA0);
    if (!r.AtEnd()) return ZR_ERR_BAD_DATA;
    return ZrDerDecodeSpki(spki, keyOut);
}

// For RSA, six hashes are named through ZrDerAlgIdsToOidText. Any other key type must use SM3 and
// gets a fixed identifier.
uint32_t ZrP10SigAlgOid(uint32_t hashId, uint32_t keyType, std::string* out) {
    if (keyType == ZR_KEY_RSA) {
        switch (hashId) {
            case ZR_HASH_MD5:
            case ZR_HASH_SHA1:
            case ZR_HASH_SHA256:
            case ZR_HASH_SHA384:
            case ZR_HASH_SHA512:
            case ZR_HASH_SM3:
                return ZrDerAlgIdsToOidText(hashId, keyType, out);
            default:
                return ZR_ERR_INVALID_PARAM;
        }
    }
    if (hashId != ZR_HASH_SM3) return ZR_ERR_INVALID_PARAM;
    *out = "1.2.156.10197.1.501";
    return ZR_OK;
}

// Every attribute must be SEQUENCE { OID, SET }. Non-matching ones are passed over, and the first
// match is decoded and returned. With no match, ZR_OK is returned and keyOut is left as it was.
uint32_t ZrDerParseSecondKeyAttr(const ZrBerNode* attributes, ZrAsymKey* keyOut) {
    if (attributes->tag != 0xA0) return ZR_ERR_BAD_DATA;
    static const uint8_t kOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x07};
    for (const ZrBerNode* attr = attributes->firstChild; attr != nullptr; attr = attr->next) {
        ZrBerNode* parts[2] = {};
        uint32_t count = 2;
        if (attr->tag != kTagSequence) return ZR_ERR_BAD_DATA;
        const uint32_t rc = ZrBerGetChildren(attr, parts, &count);
        if (rc != ZR_OK) return rc;
        if (count != 2 || parts[0]->tag != kTagOid || parts[1]->tag != kTagSet) {
            return ZR_ERR_BAD_DATA;
        }
        // Compares the encoded OID content directly, without converting it to text.
        if (BerContent(parts[0]) != ByteView(kOid, sizeof kOid)) continue;
        // SET { SubjectPublicKeyInfo }: one key.
        const ZrBerNode* spki = parts[1]->firstChild;
        if (spki == nullptr || spki->next != nullptr) return ZR_ERR_BAD_DATA;
        return ZrDerDecodeSpkiNode(keyOut, spki);
    }
    return ZR_OK;
}

// RSA keys must be 128, 256 or 512 octets and SM2 keys 32; any other type is refused.
bool KeyShapeOk(const ZrAsymKey& key) {
    if (key.type == ZR_KEY_RSA) return key.len == 128 || key.len == 256 || key.len == 512;
    return key.type == ZR_KEY_SM2 && key.len == 32;
}

}  // namespace
}  // namespace zr

using namespace zr;

ZR_API uint32_t ZrP10GenRequestInfo(const ZrAsymKey* key, const ZrAsymKey* secondKey,
                                    const char* subjectText, uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (key == nullptr || subjectText == nullptr || outLenInOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        if (!KeyShapeOk(*key)) return ZR_ERR_INVALID_PARAM;
        ZrP10Ctx ctx;
        ctx.subject = subjectText;
        ctx.subjectSet = true;
        ctx.key = PublicPart(*key);
        ctx.keySet = true;
        // KeyShapeOk is applied only to the main key; the second key's type is checked but not its
        // length.
        if (secondKey != nullptr) {
            // Its type decides the form of its SubjectPublicKeyInfo.
            if (secondKey->type != ZR_KEY_RSA && secondKey->type != ZR_KEY_SM2) {
                return ZR_ERR_INVALID_PARAM;
            }
            ctx.secondKey = PublicPart(*secondKey);
            ctx.secondKeySet = true;
        }
        std::vector<uint8_t> info;
        const uint32_t rc = ZrP10EncodeRequestInfo(ctx, &info);
        if (rc != ZR_OK) return rc;
        return ReturnData(info, out, outLenInOut);
    });
}

ZR_API uint32_t ZrP10GenRequest(const uint8_t* info, uint32_t infoLen, const uint8_t* signature,
                                uint32_t hashId, uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (info == nullptr || infoLen == 0 || signature == nullptr || outLenInOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        const ByteView infoView(info, infoLen);
        ZrAsymKey key{};
        // The key comes from the info itself, so the algorithm chosen always matches the key that
        // was encoded.
        uint32_t rc = ZrP10InfoDecodeKey(infoView, &key);
        if (rc != ZR_OK) return rc;
        std::string oid;
        rc = ZrP10SigAlgOid(hashId, key.type, &oid);
        if (rc != ZR_OK) return rc;
        std::vector<uint8_t> oidContent;
        rc = OidTextToContent(oid, &oidContent);
        if (rc != ZR_OK) return rc;

        std::vector<uint8_t> sigOctets;
        if (key.type == ZR_KEY_RSA) {
            // For RSA, key.len octets are read from signature; for SM2, 64 octets are read and
            // re-encoded by Sm2SignatureToDer.
            sigOctets.assign(signature, signature + key.len);
        } else {
            rc = Sm2SignatureToDer(ByteView(signature, 64), &sigOctets);
            if (rc != ZR_OK) return rc;
        }
        // AlgorithmIdentifier content: the OID TLV, then NULL parameters; DerAppend adds the
        // SEQUENCE header.
        ByteWriter algId;
        algId.PutU8(kTagOid);
        algId.PutU8(static_cast<uint8_t>(oidContent.size()));
        algId.PutBytes(oidContent);
        algId.PutBytes(std::vector<uint8_t>{kTagNull, 0x00});

        ByteWriter body;
        // The info octets are copied exactly as given, so the signature over them still matches.
        body.PutBytes(infoView);
        if (!DerAppend(&body, kTagSequence, algId.bytes()) ||
            !DerAppend(&body, kTagBitString, sigOctets)) {
            return ZR_ERR_BAD_LENGTH;
        }
        // The limit applies to the body before the outer header is added.
        if (body.size() > kMaxRequestBody) return ZR_ERR_BAD_LENGTH;
        return ReturnData(DerTlv(kTagSequence, body.bytes()), out, outLenInOut);
    });
}

ZR_API uint32_t ZrP10ParseRequest(const uint8_t* der, uint32_t len, ZrAsymKey* keyOut,
                                  ZrAsymKey* secondKeyOut, char* dnOut, uint32_t* dnLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (der == nullptr || len == 0 || keyOut == nullptr || dnLenInOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        // Both keys are zeroed first, so a failure leaves no stale key data in them.
        std::memset(keyOut, 0, sizeof *keyOut);
        if (secondKeyOut != nullptr) std::memset(secondKeyOut, 0, sizeof *secondKeyOut);

        BerNodePtr root;
        uint32_t rc = BerDecode(ByteView(der, len), &root);
        if (rc != ZR_OK) return rc;
        ZrBerNode* parts[3] = {};
        uint32_t count = 3;
        rc = ZrBerGetChildren(root.get(), parts, &count);
        if (rc != ZR_OK) return rc;
        if (root->tag != kTagSequence || count != 3 || parts[0]->tag != kTagSequence ||
            parts[1]->tag != kTagSequence || parts[2]->tag != kTagBitString) {
            return ZR_ERR_BAD_DATA;
        }
        // The info exactly as it lies in der: right behind the root's header.
        const ByteView info(der + root->headerLen, BerTotalLen(parts[0]));

        uint32_t hashId = 0, keyType = 0;
        rc = ZrDerParseAlgorithmIdNode(parts[1], &hashId, &keyType);
        if (rc != ZR_OK) return rc;
        std::vector<uint8_t> sig;
        rc = ZrDerParseSignatureBits(parts[2], keyType, &sig);
        if (rc != ZR_OK) return rc;

        ZrBerNode* fields[4] = {};
        uint32_t fieldCount = 4;
        rc = ZrBerGetChildren(parts[0], fields, &fieldCount);
        if (rc != ZR_OK) return rc;
        // version, subject, subjectPKInfo, and the attributes [0] if any.
        if (fieldCount < 3 || fields[0]->tag != kTagInteger ||
            !DerIntegerIsMinimal(BerContent(fields[0])) ||
            (fieldCount == 4 && fields[3]->tag != 0xA0)) {
            return ZR_ERR_BAD_DATA;
        }

        std::string dn;
        rc = ZrDerNameToDnText(fields[1], &dn);
        if (rc == ZR_OK) rc = ReturnString(dn, dnOut, dnLenInOut);
        if (rc != ZR_OK) return rc;

        rc = ZrDerDecodeSpkiNode(keyOut, fields[2]);
        if (rc != ZR_OK) return rc;
        // The second key is decoded only when the caller asks for it and an attributes [0] is
        // present.
        if (secondKeyOut != nullptr && fieldCount == 4) {
            rc = ZrDerParseSecondKeyAttr(fields[3], secondKeyOut);
            if (rc != ZR_OK) return rc;
        }
        // Verification uses the key just read from the request, with zMode 1. A failure here comes
        // after the DN and keys have already been written.
        return ZrAsymVerifySignatureMsg(keyOut, 1, hashId, info.data(),
                                        static_cast<uint32_t>(info.size()), sig.data(),
                                        static_cast<uint32_t>(sig.size()));
    });
}
