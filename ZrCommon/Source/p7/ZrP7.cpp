/*
 * Builds and reads PKCS#7 ContentInfo messages of the data and signed-data types as BER node
 * trees. The encoders assemble nodes with the ZrDer helpers and BerEncode the result; the decoders
 * BerDecode their input and walk siblings with Walk, accepting only the layout that the encoders
 * write. The signed-data encoder writes one certificate, at most one SignerInfo without
 * authenticated attributes and an optional embedded content, and an SM3 hash switches both
 * content-type identifiers to their GM/T forms. The exports check their arguments inside Guarded,
 * call the zr:: functions, and return results either in a ZrMemAlloc block (ReturnAllocated) or
 * through caller buffers (ReturnData).
 */
#include "ZrP7.h"

#include <cstring>

#include "ZrCert.h"
#include "ZrDer.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrMem.h"
#include "asn1/ZrDerNode.h"
#include "asn1/ZrOid.h"
#include "base/DerReader.h"
#include "core/ZrGuarded.h"
#include "log/ZrOutputInternal.h"
#include "p7/ZrP7Internal.h"

namespace zr {
namespace {

// A type's position gives its number: index i reports i + 1, so data is 1 and signed data is 2.
// The GM/T identifiers are not listed.
constexpr const char* kContentTypes[] = {
    "1.2.840.113549.1.7.1", "1.2.840.113549.1.7.2", "1.2.840.113549.1.7.3",
    "1.2.840.113549.1.7.4", "1.2.840.113549.1.7.5", "1.2.840.113549.1.7.6",
};
// These two strings are entries 0 and 1 of kContentTypes, used where the encoders and decoders
// name a type directly.
constexpr const char* kDataOid = "1.2.840.113549.1.7.1";
constexpr const char* kSignedDataOid = "1.2.840.113549.1.7.2";
// GM/T 0010 content types, used when the hash is SM3.
constexpr const char* kGmDataOid = "1.2.156.10197.6.1.4.2.1";
constexpr const char* kGmSignedDataOid = "1.2.156.10197.6.1.4.2.2";

// A certificate header is read with this much room, as the callers hand
// certificates over without their length.
constexpr uint32_t kCertHeaderRoom = 65536;

// Compares the node's dotted text with one or two accepted identifiers; a null node or a failed
// conversion counts as no match.
bool OidIs(const ZrBerNode* node, const char* a, const char* b = nullptr) {
    std::string text;
    if (node == nullptr || ZrDerOidNodeToText(node, &text) != ZR_OK) return false;
    return text == a || (b != nullptr && text == b);
}

// SEQUENCE { OID, [0] { inner } }
uint32_t NewContentInfo(const char* oid, BerNodePtr inner, BerNodePtr* out) {
    // A null inner node gives a ContentInfo holding only the type OID, which is the form for
    // detached content. Otherwise the inner node is wrapped in an explicit [0] (0xA0) before it is
    // attached.
    BerNodePtr info, type;
    uint32_t rc = ZrDerNewSequence(&info);
    if (rc == ZR_OK) rc = ZrDerNewOid(oid, &type);
    if (rc == ZR_OK) rc = BerAttach(info.get(), std::move(type));
    if (rc == ZR_OK && inner) {
        rc = ZrDerWrapNode(0xA0, &inner);
        if (rc == ZR_OK) rc = BerAttach(info.get(), std::move(inner));
    }
    if (rc == ZR_OK) *out = std::move(info);
    return rc;
}

// keyType 0 with a hash gives a digest algorithm identifier, and a key type with hashId 0 gives
// the key's identifier, both through ZrP7AlgOidText and with no parameters node.
uint32_t NewAlgorithmId(uint32_t keyType, uint32_t hashId, BerNodePtr* out) {
    std::string oid;
    const uint32_t rc = ZrP7AlgOidText(keyType, hashId, &oid);
    if (rc != ZR_OK) return rc;
    return ZrDerNewAlgorithmId(oid, nullptr, out);
}

// SignerInfo without attributes: the issuer and serial are the certificate's.
uint32_t NewSignerInfo(const ZrCertInfo& cert, uint32_t keyType, uint32_t hashId,
                       ByteView signature, BerNodePtr* out) {
    // An SM2 signature arrives as 64 raw octets (r then s) and is re-encoded as a DER SEQUENCE of
    // two INTEGERs. That is at most 2 + 2*(2 + 33) = 72 octets, which fits the 80 reserved. An RSA
    // signature is stored as it is.
    std::vector<uint8_t> digest;
    if (keyType == ZR_KEY_SM2) {
        if (signature.size() != 64) return ZR_ERR_INVALID_PARAM;
        uint8_t der[80];
        uint32_t derLen = sizeof der;
        const uint32_t rc = ZrDerEncodeSm2Signature(signature.data(), 64, der, &derLen);
        if (rc != ZR_OK) return rc;
        digest.assign(der, der + derLen);
    } else {
        digest = signature.ToVector();
    }
    BerNodePtr info, version, issuer, serial, digestAlg, encAlg, encDigest;
    uint32_t rc = ZrDerNewSequence(&info);
    if (rc == ZR_OK) rc = ZrDerNewIntegerU32(1, &version);
    if (rc == ZR_OK)
        rc = BerDecode(ByteView(cert.issuer, static_cast<size_t>(cert.issuerLen)), &issuer);
    if (rc == ZR_OK)
        rc = BerDecode(ByteView(cert.serial, static_cast<size_t>(cert.serialLen)), &serial);
    // Afterwards issuer holds the combined pair, which is attached below as issuerAndSerialNumber;
    // serial itself is not attached.
    if (rc == ZR_OK) rc = ZrDerNewPairNode(&issuer, &serial);
    if (rc == ZR_OK) rc = NewAlgorithmId(0, hashId, &digestAlg);
    if (rc == ZR_OK) rc = NewAlgorithmId(keyType, 0, &encAlg);
    if (rc == ZR_OK) rc = ZrDerNewOctetString(digest, &encDigest);
    // The attach order fixes the field order: version, issuerAndSerialNumber, digestAlgorithm,
    // digestEncryptionAlgorithm, encryptedDigest. No authenticatedAttributes are written.
    if (rc == ZR_OK) rc = BerAttach(info.get(), std::move(version));
    if (rc == ZR_OK) rc = BerAttach(info.get(), std::move(issuer));
    if (rc == ZR_OK) rc = BerAttach(info.get(), std::move(digestAlg));
    if (rc == ZR_OK) rc = BerAttach(info.get(), std::move(encAlg));
    if (rc == ZR_OK) rc = BerAttach(info.get(), std::move(encDigest));
    if (rc == ZR_OK) *out = std::move(info);
    return rc;
}

// The reading side's walk: each step takes the next sibling and checks it.
class Walk {
public:
    // Starts at the parent's first child; a null parent gives a walk that is already at its end.
    explicit Walk(const ZrBerNode* parent) : next_(parent ? parent->firstChild : nullptr) {}
    // The next node if it has `tag`, else null (and the walk stays put).
    const ZrBerNode* Take(uint16_t tag) {
        // On a tag mismatch the position does not move, so an optional field can be tried and the
        // next expected field then taken from the same place.
        if (next_ == nullptr || next_->tag != tag) return nullptr;
        const ZrBerNode* n = next_;
        next_ = next_->next;
        return n;
    }
    bool AtEnd() const { return next_ == nullptr; }

private:
    const ZrBerNode* next_;
};

// digestEncryptionAlgorithm: its table entry gives the key type.
uint32_t SignerKeyType(const ZrBerNode* algId, uint32_t* keyType) {
    uint32_t hash = 0, type = 0;
    if (ZrDerParseAlgorithmIdNode(algId, &hash, &type) != ZR_OK) return ZR_ERR_BAD_DATA;
    // Only RSA and SM2 are accepted as signer key types; the hash part of the identifier is
    // ignored here.
    if (type != ZR_KEY_RSA && type != ZR_KEY_SM2) return ZR_ERR_BAD_DATA;
    *keyType = type;
    return ZR_OK;
}

uint32_t DigestHashId(const ZrBerNode* algId, uint32_t* hashId) {
    uint32_t hash = 0, type = 0;
    // A hash of 0 means the identifier names no digest, and that is rejected.
    if (ZrDerParseAlgorithmIdNode(algId, &hash, &type) != ZR_OK || hash == 0) {
        return ZR_ERR_BAD_DATA;
    }
    *hashId = hash;
    return ZR_OK;
}

// Each Take runs only if the one before it succeeded, so the first missing or mistagged field
// leaves encDigest null and a single check covers them all.
uint32_t ReadSignerInfo(const ZrBerNode* signerInfo, P7SignedData* out) {
    Walk w(signerInfo);
    const ZrBerNode* version = w.Take(kTagInteger);
    const ZrBerNode* issuerAndSerial = version ? w.Take(kTagSequence) : nullptr;
    const ZrBerNode* digestAlg = issuerAndSerial ? w.Take(kTagSequence) : nullptr;
    // authenticatedAttributes, tagged [0], would sit between digestAlgorithm and this field, so
    // their presence makes this Take fail and the signer is refused.
    const ZrBerNode* encAlg = digestAlg ? w.Take(kTagSequence) : nullptr;
    const ZrBerNode* encDigest = encAlg ? w.Take(kTagOctetString) : nullptr;
    // Authenticated attributes would change what was signed; such a message
    // is not one of ours. Unauthenticated ones [1] may close it.
    if (encDigest == nullptr) return ZR_ERR_BAD_DATA;
    // An optional [1] of unauthenticated attributes is skipped; anything after it makes the signer
    // bad data.
    w.Take(0xA1);
    if (!w.AtEnd()) return ZR_ERR_BAD_DATA;
    uint32_t rc = DigestHashId(digestAlg, &out->hashId);
    if (rc == ZR_OK) rc = SignerKeyType(encAlg, &out->keyType);
    if (rc != ZR_OK) return rc;
    const ByteView sig = BerContent(encDigest);
    // An SM2 DER signature is decoded back to the raw r and s form in 64 octets; an RSA signature
    // is copied as long as it is not empty and fits ZR_P7_SIG_AREA.
    if (out->keyType == ZR_KEY_SM2) {
        uint8_t rs[64];
        uint32_t rsLen = sizeof rs;
        if (sig.empty() || sig.size() > UINT32_MAX ||
            ZrDerDecodeSm2Signature(sig.data(), static_cast<uint32_t>(sig.size()), rs, &rsLen) !=
                ZR_OK) {
            return ZR_ERR_BAD_DATA;
        }
        out->signature.assign(rs, rs + rsLen);
    } else {
        if (sig.empty() || sig.size() > ZR_P7_SIG_AREA) return ZR_ERR_BAD_DATA;
        out->signature = sig.ToVector();
    }
    return ZR_OK;
}

}  // namespace

// Example: the text "1.2.840.113549.1.7.2" matches index 1 and reports 2. A node whose content is
// null is refused before any conversion.
uint32_t ZrP7GetContentType(const ZrBerNode* oidNode, uint32_t* numberOut) {
    if (oidNode == nullptr || oidNode->content == nullptr || numberOut == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    std::string text;
    if (ZrDerOidNodeToText(oidNode, &text) != ZR_OK) return ZR_ERR_BAD_DATA;
    for (uint32_t i = 0; i < sizeof kContentTypes / sizeof kContentTypes[0]; ++i) {
        if (text == kContentTypes[i]) {
            *numberOut = i + 1;
            return ZR_OK;
        }
    }
    return ZR_ERR_BAD_DATA;
}

// With an RSA or SM2 key type, the key and hash together choose a signature or key identifier.
// Otherwise a digest identifier is produced: SM3 has a fixed text, and any other hash has its
// identifier taken from the DigestInfo prefix.
uint32_t ZrP7AlgOidText(uint32_t keyType, uint32_t hashId, std::string* out) {
    if (keyType == ZR_KEY_RSA || keyType == ZR_KEY_SM2) {
        // Key algorithms and the signature identifiers of the RSA family.
        return ZrDerAlgIdsToOidText(hashId, keyType, out);
    }
    if (hashId == ZR_HASH_SM3) {
        *out = "1.2.156.10197.1.401";
        return ZR_OK;
    }
    // The digest identifier inside the DigestInfo prefix. The prefix stops
    // where the digest would follow, so only the outer header is read.
    uint8_t prefix[32];
    // Called with null to get the prefix length, then again to copy the prefix. An unknown hash
    // (length 0) or a prefix longer than 32 octets gives not-found.
    const uint8_t n = ZrHashGetOid(hashId, nullptr);
    if (n == 0 || n > sizeof prefix) return ZR_ERR_NOT_FOUND;
    ZrHashGetOid(hashId, prefix);
    ByteReader r(prefix, n);
    DerHeader digestInfo;
    DerReader alg;
    ByteView oid;
    // The prefix is the DigestInfo SEQUENCE header, then the AlgorithmIdentifier SEQUENCE whose
    // first element is the OID. Only the outer header is parsed, so its length, which counts the
    // absent digest, is never checked against the prefix.
    if (!DerParseHeader(&r, &digestInfo) || !DerReader(r.rest()).Enter(kTagSequence, &alg) ||
        !alg.Read(kTagOid, &oid)) {
        return ZR_ERR_NOT_FOUND;
    }
    return ZrDerOidContentToText(oid, out);
}

// The result is ContentInfo { data OID, [0] { OCTET STRING data } }.
uint32_t P7EncodeData(ByteView data, std::vector<uint8_t>* out) {
    BerNodePtr octets, info;
    uint32_t rc = ZrDerNewOctetString(data, &octets);
    if (rc == ZR_OK) rc = NewContentInfo(kDataOid, std::move(octets), &info);
    if (rc == ZR_OK) rc = BerEncode(info.get(), out);
    return rc;
}

// A structure that does not match reports an invalid parameter, and a type other than data reports
// bad data. The GM/T data identifier is not in the table, so a message with it fails at
// ZrP7GetContentType.
uint32_t P7Decode(ByteView der, std::vector<uint8_t>* content) {
    BerNodePtr root;
    uint32_t rc = BerDecode(der, &root);
    if (rc != ZR_OK) return rc;
    Walk w(root.get());
    // The root must be a SEQUENCE holding the type OID and then [0]; any other shape leaves
    // explicitContent null.
    const ZrBerNode* type = root->tag == kTagSequence ? w.Take(kTagOid) : nullptr;
    const ZrBerNode* explicitContent = type ? w.Take(0xA0) : nullptr;
    if (explicitContent == nullptr) return ZR_ERR_INVALID_PARAM;
    uint32_t number = 0;
    rc = ZrP7GetContentType(type, &number);
    if (rc != ZR_OK) return rc;
    if (number != kP7Data) return ZR_ERR_BAD_DATA;
    // The content as the encoder writes it: one OCTET STRING that is not
    // empty, and nothing after it or after [0].
    const ZrBerNode* octets = explicitContent->firstChild;
    if (octets == nullptr || octets->tag != kTagOctetString || octets->next != nullptr ||
        !w.AtEnd() || BerContent(octets).empty()) {
        return ZR_ERR_INVALID_PARAM;
    }
    *content = BerContent(octets).ToVector();
    return ZR_OK;
}

// content empty gives detached content, and an empty signature gives a certificates-only message
// with empty digestAlgorithms and signerInfos SETs. The certificate is parsed first, because its
// issuer and serial go into the SignerInfo.
uint32_t P7EncodeSignedData(uint32_t keyType, uint32_t hashId,
                            const std::optional<ByteView>& content, ByteView cert,
                            ByteView signature, std::vector<uint8_t>* out) {
    ZrCertInfo info{};
    info.wantExtensions = 1;
    if (cert.empty() || cert.size() > UINT32_MAX) return ZR_ERR_INVALID_PARAM;
    uint32_t rc = ZrCertParse(cert.data(), static_cast<uint32_t>(cert.size()), nullptr, 1, &info);
    if (rc != ZR_OK) return rc;
    // SM3 selects the GM/T identifiers for both the inner data type and the outer signed-data
    // type.
    const bool gm = hashId == ZR_HASH_SM3;
    const bool signedMessage = !signature.empty();

    BerNodePtr digestAlgs, signerInfos, contentInfo, certs, signedData, version;
    // Both SETs are created first, so they are present even when no signer is added.
    rc = ZrDerNewNodeWithData(kTagSet, {}, &digestAlgs);
    if (rc == ZR_OK) rc = ZrDerNewNodeWithData(kTagSet, {}, &signerInfos);
    if (rc == ZR_OK && signedMessage) {
        BerNodePtr digestAlg, signerInfo;
        rc = NewAlgorithmId(0, hashId, &digestAlg);
        if (rc == ZR_OK) rc = BerAttach(digestAlgs.get(), std::move(digestAlg));
        if (rc == ZR_OK) rc = NewSignerInfo(info, keyType, hashId, signature, &signerInfo);
        if (rc == ZR_OK) rc = BerAttach(signerInfos.get(), std::move(signerInfo));
    }
    BerNodePtr contentOctets;
    if (rc == ZR_OK && content) rc = ZrDerNewOctetString(*content, &contentOctets);
    if (rc == ZR_OK)
        rc = NewContentInfo(gm ? kGmDataOid : kDataOid, std::move(contentOctets), &contentInfo);
    // The certificate octets are decoded into a node and wrapped in [0] as the certificates field.
    if (rc == ZR_OK) rc = BerDecode(cert, &certs);
    if (rc == ZR_OK) rc = ZrDerWrapNode(0xA0, &certs);
    if (rc == ZR_OK) rc = ZrDerNewSequence(&signedData);
    if (rc == ZR_OK) rc = ZrDerNewIntegerU32(1, &version);
    // The attach order fixes SignedData's fields: version, digestAlgorithms, contentInfo,
    // certificates, signerInfos.
    if (rc == ZR_OK) rc = BerAttach(signedData.get(), std::move(version));
    if (rc == ZR_OK) rc = BerAttach(signedData.get(), std::move(digestAlgs));
    if (rc == ZR_OK) rc = BerAttach(signedData.get(), std::move(contentInfo));
    if (rc == ZR_OK) rc = BerAttach(signedData.get(), std::move(certs));
    if (rc == ZR_OK) rc = BerAttach(signedData.get(), std::move(signerInfos));
    BerNodePtr outer;
    if (rc == ZR_OK) {
        rc = NewContentInfo(gm ? kGmSignedDataOid : kSignedDataOid, std::move(signedData), &outer);
    }
    if (rc == ZR_OK) rc = BerEncode(outer.get(), out);
    return rc;
}

uint32_t P7DecodeSignedData(ByteView der, P7SignedData* out) {
    BerNodePtr root;
    uint32_t rc = BerDecode(der, &root);
    // Any decoding failure is reported as bad data, whatever code BerDecode returned.
    if (rc != ZR_OK) return ZR_ERR_BAD_DATA;
    Walk top(root.get());
    const ZrBerNode* type = root->tag == kTagSequence ? top.Take(kTagOid) : nullptr;
    const ZrBerNode* explicitContent = type ? top.Take(0xA0) : nullptr;
    // Both the standard and the GM/T signed-data identifiers are accepted, and nothing may follow
    // [0].
    if (explicitContent == nullptr || !top.AtEnd() ||
        !OidIs(type, kSignedDataOid, kGmSignedDataOid)) {
        return ZR_ERR_BAD_DATA;
    }
    const ZrBerNode* signedData = explicitContent->firstChild;
    if (signedData == nullptr || signedData->tag != kTagSequence || signedData->next != nullptr) {
        return ZR_ERR_BAD_DATA;
    }

    P7SignedData result;
    Walk w(signedData);
    const ZrBerNode* version = w.Take(kTagInteger);
    const ZrBerNode* digestAlgs = version ? w.Take(kTagSet) : nullptr;
    const ZrBerNode* contentInfo = digestAlgs ? w.Take(kTagSequence) : nullptr;
    if (contentInfo == nullptr) return ZR_ERR_BAD_DATA;
    // Certificates [0] are optional, and CRLs [1] are skipped when present; the signerInfos SET
    // must close the sequence.
    const ZrBerNode* certs = w.Take(0xA0);
    w.Take(0xA1);  // CRLs are not read
    const ZrBerNode* signerInfos = w.Take(kTagSet);
    if (signerInfos == nullptr || !w.AtEnd()) return ZR_ERR_BAD_DATA;

    // Only the first digest algorithm is read; an empty SET leaves hashId at its default.
    if (digestAlgs->firstChild != nullptr) {
        rc = DigestHashId(digestAlgs->firstChild, &result.hashId);
        if (rc != ZR_OK) return rc;
    }

    Walk ci(contentInfo);
    const ZrBerNode* contentType = ci.Take(kTagOid);
    if (!OidIs(contentType, kDataOid, kGmDataOid)) return ZR_ERR_BAD_DATA;
    // Without [0] the content stays empty, which is how a detached message reaches the caller. The
    // inner content type may be either data identifier.
    if (const ZrBerNode* wrapped = ci.Take(0xA0)) {
        const ZrBerNode* octets = wrapped->firstChild;
        if (octets == nullptr || octets->tag != kTagOctetString || octets->next != nullptr) {
            return ZR_ERR_BAD_DATA;
        }
        result.content = BerContent(octets).ToVector();
    }
    if (!ci.AtEnd()) return ZR_ERR_BAD_DATA;

    if (certs != nullptr) {
        // Each certificate is re-encoded and appended directly after the one before. When the
        // total would pass ZR_P7_CERT_AREA, the decode stops with buffer-too-small.
        for (const ZrBerNode* c = certs->firstChild; c != nullptr; c = c->next) {
            if (c->tag != kTagSequence) return ZR_ERR_BAD_DATA;
            std::vector<uint8_t> one;
            rc = BerEncode(c, &one);
            if (rc != ZR_OK) return ZR_ERR_BAD_DATA;
            if (result.certs.size() + one.size() > ZR_P7_CERT_AREA) return ZR_ERR_BUFFER_TOO_SMALL;
            result.certs.insert(result.certs.end(), one.begin(), one.end());
            ++result.certCount;
        }
    }

    // With no signer, keyType and hashId are forced to 0, even when digestAlgorithms named a hash.
    if (signerInfos->firstChild == nullptr) {
        // A certificates-only (or unsigned) message.
        result.keyType = 0;
        result.hashId = 0;
    } else {
        // Only the first SignerInfo is read. Its digest algorithm replaces any hash taken from
        // digestAlgorithms.
        if (signerInfos->firstChild->tag != kTagSequence) return ZR_ERR_BAD_DATA;
        rc = ReadSignerInfo(signerInfos->firstChild, &result);
        if (rc != ZR_OK) return rc;
    }
    *out = std::move(result);
    return ZR_OK;
}

// An empty result still gets a one-octet block, so outPtr is never null on success while the
// reported length is 0.
uint32_t ReturnAllocated(ByteView bytes, uint8_t** outPtr, uint32_t* outLenOut) {
    if (bytes.size() > UINT32_MAX) return ZR_ERR_BAD_LENGTH;
    uint8_t* block = nullptr;
    // A block of at least one octet, so an empty result is still a block.
    const uint32_t rc = ZrMemAlloc(&block, bytes.empty() ? nullptr : bytes.data(),
                                   bytes.empty() ? 1u : static_cast<uint32_t>(bytes.size()));
    if (rc != ZR_OK) return rc;
    *outPtr = block;
    *outLenOut = static_cast<uint32_t>(bytes.size());
    return ZR_OK;
}

}  // namespace zr

using namespace zr;

ZR_API uint32_t ZrP7EncodeData(const uint8_t* data, uint32_t len, uint8_t** outPtr,
                               uint32_t* outLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        // Empty data is refused, so an encoded message always carries content.
        if (data == nullptr || len == 0 || outPtr == nullptr || outLenOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        std::vector<uint8_t> der;
        const uint32_t rc = P7EncodeData(ByteView(data, len), &der);
        if (rc != ZR_OK) return rc;
        return ReturnAllocated(der, outPtr, outLenOut);
    });
}

ZR_API uint32_t ZrP7Decode(const uint8_t* der, uint32_t len, uint8_t** outPtr,
                           uint32_t* outLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (der == nullptr || len == 0 || outPtr == nullptr || outLenOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        *outPtr = nullptr;
        std::vector<uint8_t> content;
        const uint32_t rc = P7Decode(ByteView(der, len), &content);
        if (rc != ZR_OK) return rc;
        return ReturnAllocated(content, outPtr, outLenOut);
    });
}

ZR_API uint32_t ZrP7EncodeSignedData(uint32_t keyType, uint32_t hashId, const uint8_t* content,
                                     uint32_t contentLen, const uint8_t* certDer,
                                     const uint8_t* signature, uint32_t sigLen, uint8_t** outPtr,
                                     uint32_t* outLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        // The certificate must begin with a SEQUENCE tag, and its length comes from its own DER
        // header, read with kCertHeaderRoom. Example: 30 82 03 A0 gives headerLen 4 and
        // contentLength 928, so the certificate spans 932 octets.
        if (certDer == nullptr || outPtr == nullptr || outLenOut == nullptr || certDer[0] != 0x30) {
            return ZR_ERR_INVALID_PARAM;
        }
        uint32_t contentLength = 0, headerLen = 0;
        uint32_t rc =
            ZrDerGetTagAndLen(certDer, kCertHeaderRoom, nullptr, &contentLength, &headerLen);
        if (rc != ZR_OK) return rc;
        std::optional<ByteView> embedded;
        // A null or zero-length content gives detached content, and a null or zero-length
        // signature gives an unsigned message.
        if (content != nullptr && contentLen != 0) embedded = ByteView(content, contentLen);
        const ByteView sig =
            signature != nullptr && sigLen != 0 ? ByteView(signature, sigLen) : ByteView();
        std::vector<uint8_t> der;
        rc = P7EncodeSignedData(keyType, hashId, embedded,
                                ByteView(certDer, size_t{headerLen} + contentLength), sig, &der);
        if (rc != ZR_OK) return rc;
        return ReturnAllocated(der, outPtr, outLenOut);
    });
}

ZR_API uint32_t ZrP7DecodeSignedData(const uint8_t* der, uint32_t len, uint8_t* contentOut,
                                     uint32_t* contentLenInOut, uint8_t* certsOut,
                                     uint32_t* certCountOut, uint32_t* keyTypeOut,
                                     uint32_t* hashIdOut, uint8_t* sigOut, uint32_t* sigLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        // sigLenInOut is required even for unsigned messages. contentLenInOut is required only
        // when content is present and is otherwise set to 0 if given.
        if (der == nullptr || len == 0 || sigLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
        P7SignedData msg;
        uint32_t rc = P7DecodeSignedData(ByteView(der, len), &msg);
        if (rc != ZR_OK) return rc;
        if (msg.content) {
            if (contentLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
            rc = ReturnData(*msg.content, contentOut, contentLenInOut);
            if (rc != ZR_OK) return rc;
        } else if (contentLenInOut != nullptr) {
            *contentLenInOut = 0;
        }
        // Every certificate is copied back to back with no length written, so certsOut needs room
        // for up to ZR_P7_CERT_AREA octets; certCountOut tells how many there are.
        if (certsOut != nullptr && !msg.certs.empty()) {
            std::memcpy(certsOut, msg.certs.data(), msg.certs.size());
        }
        if (certCountOut != nullptr) *certCountOut = msg.certCount;
        if (keyTypeOut != nullptr) *keyTypeOut = msg.keyType;
        if (hashIdOut != nullptr) *hashIdOut = msg.hashId;
        // The signature goes back last; for an unsigned message it is empty.
        return ReturnData(msg.signature, sigOut, sigLenInOut);
    });
}
