/*
 * Converts key records (ZrAsymKey) and SM2/ECDSA signatures to and from their DER forms: RSA
 * public and private keys, SM2 points, EC points in the installer build, SubjectPublicKeyInfo, and
 * SEQUENCE { r, s } versus raw r || s. Builders return BER tree nodes made with the ZrDer* node
 * helpers, while the flat encoders write bytes with ByteWriter or SecureBytes. Most decoders read
 * through DerReader into a local ZrAsymKey and copy it to the caller only on success. The exported
 * ZR_API functions run inside Guarded and hand bytes out through ReturnData, and
 * flavour::kInstallerBuild switches on EC keys and signatures of other lengths.
 */
#include "asn1/ZrDerKey.h"

#include <cstring>

#include "ZrDer.h"
#include "ZrError.h"
#include "asn1/ZrDerNode.h"
#include "asn1/ZrDerTlv.h"
#include "asn1/ZrOid.h"
#include "base/DerReader.h"
#include "base/DerWriter.h"
#include "base/SecureBuffer.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "log/ZrOutputInternal.h"
#include "pubkey/Ecc.h"
#include "pubkey/Sm2Core.h"

namespace zr {
namespace {

// Size of the n field; it also bounds e and d, which have fields of the same size.
constexpr size_t kRsaBigField = sizeof(ZrRsaKeyPart::n);
// Size of the p field, the bound for each of the five half-length components.
constexpr size_t kRsaHalfField = sizeof(ZrRsaKeyPart::p);

// The record's own lengths are trusted by nobody: a len or eLen beyond the
// fields would read past the record.
bool RsaLengthsFit(const ZrAsymKey& key) {
    return key.len >= 1 && key.len <= kRsaBigField && key.rsa.eLen >= 1 &&
           key.rsa.eLen <= kRsaBigField;
}

// Flat bytes, not a tree; lengths are taken from the record as they are, so callers check
// RsaLengthsFit first.
std::vector<uint8_t> RsaPublicDer(const ZrAsymKey& key) {
    ByteWriter body;
    DerAppend(&body, kTagInteger, ByteView(key.rsa.n, key.len));
    DerAppend(&body, kTagInteger, ByteView(key.rsa.e, key.rsa.eLen));
    return DerTlv(kTagSequence, body.bytes());
}

// An RSA component right-aligned in `width` octets of its field.
uint32_t PutRightAligned(ByteView v, uint8_t* field, size_t fieldSize, uint32_t width) {
    // A value longer than the whole field is BUFFER_TOO_SMALL, while one longer than width, or a
    // width beyond the field, is INVALID_PARAM. Example: 3 octets at width 5 give two zero octets,
    // then the value at offset 2. Octets of the field past width are not touched.
    if (v.size() > fieldSize) return ZR_ERR_BUFFER_TOO_SMALL;
    if (v.size() > width || width > fieldSize) return ZR_ERR_INVALID_PARAM;
    std::memset(field, 0, width - v.size());
    if (!v.empty()) std::memcpy(field + width - v.size(), v.data(), v.size());
    return ZR_OK;
}

// RSAPrivateKey of two primes: version 0 and the eight numbers, nothing
// behind them (the other primes of version 1 have no place in the record).
uint32_t DecodeRsaPrivate(DerReader r, ZrAsymKey* key) {
    ByteView version;
    // ReadUnsigned gives version 0 as an empty view, so any other version fails here.
    if (!r.ReadUnsigned(&version) || !version.empty()) return ZR_ERR_BAD_DATA;
    // In order: n, e, d, p, q, dp, dq, qinv.
    ByteView parts[8];
    for (auto& part : parts) {
        if (!r.ReadUnsigned(&part)) return ZR_ERR_BAD_DATA;
    }
    if (!r.AtEnd()) return ZR_ERR_BAD_DATA;
    auto& rsa = key->rsa;
    // These size checks come before any write. After this point the fields already written stay in
    // the record if a later step fails.
    if (parts[0].size() > kRsaBigField || parts[1].size() > kRsaBigField ||
        parts[2].size() > kRsaBigField) {
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    key->type = ZR_KEY_RSA;
    key->len = static_cast<uint32_t>(parts[0].size());
    std::memcpy(rsa.n, parts[0].data(), parts[0].size());
    rsa.eLen = static_cast<uint32_t>(parts[1].size());
    std::memcpy(rsa.e, parts[1].data(), parts[1].size());
    // d is right-aligned to the modulus length: a shorter d gets leading zeros, and one longer
    // than n is INVALID_PARAM.
    uint32_t rc = PutRightAligned(parts[2], rsa.d, kRsaBigField, key->len);
    if (rc != ZR_OK) return rc;
    uint8_t* halves[5] = {rsa.p, rsa.q, rsa.dp, rsa.dq, rsa.qinv};
    for (int i = 0; i < 5; ++i) {
        // Each half is right-aligned in len / 2 octets, rounded down. A 256-octet modulus gives
        // 128 octets each, but a 255-octet modulus gives 127, so a 128-octet prime then fails.
        rc = PutRightAligned(parts[3 + i], halves[i], kRsaHalfField, key->len / 2);
        if (rc != ZR_OK) return rc;
    }
    return ZR_OK;
}

// The content of SEQUENCE { INTEGER n, INTEGER e }: two positive numbers
// and nothing behind them.
uint32_t DecodeRsaPublic(DerReader r, ZrAsymKey* key) {
    ByteView n, e;
    // The reader is a copy positioned inside the SEQUENCE. An empty view is the value zero, so
    // zero n or e is rejected, and nothing is written before every check passes.
    if (!r.ReadUnsigned(&n) || !r.ReadUnsigned(&e) || !r.AtEnd()) return ZR_ERR_BAD_DATA;
    if (n.empty() || e.empty() || n.size() > kRsaBigField || e.size() > kRsaBigField) {
        return ZR_ERR_BAD_DATA;
    }
    key->type = ZR_KEY_RSA;
    key->len = static_cast<uint32_t>(n.size());
    std::memcpy(key->rsa.n, n.data(), n.size());
    key->rsa.eLen = static_cast<uint32_t>(e.size());
    std::memcpy(key->rsa.e, e.data(), e.size());
    return ZR_OK;
}

// An SM2 key is a point of the SM2 curve: other octets are no key.
uint32_t SetSm2Point(ByteView xy, ZrAsymKey* key) {
    // 64 octets X || Y, checked on the recommended SM2 curve before the record is touched.
    if (xy.size() != 64 ||
        sm2::Sm2PointCheck(sm2::Recommended(), xy.data(), xy.data() + 32) != ZR_OK) {
        return ZR_ERR_BAD_DATA;
    }
    key->type = ZR_KEY_SM2;
    key->len = 32;
    std::memcpy(key->sm2.X, xy.data(), 32);
    std::memcpy(key->sm2.Y, xy.data() + 32, 32);
    return ZR_OK;
}

bool IsEcType(uint32_t keyType) {
    // Outside the installer build this is always false, so every EC branch that goes through it is
    // off there.
    return flavour::kInstallerBuild && (keyType & ZR_KEY_EC_FLAG) != 0;
}

}  // namespace

uint32_t RelaxedSignatureFromDer(ByteView der, std::vector<uint8_t>* rs) {
    DerReader seq;
    // DerEnterWhole requires the SEQUENCE to span der exactly.
    if (!DerEnterWhole(der, kTagSequence, &seq)) return ZR_ERR_BAD_DATA;
    ByteView halves[2];
    for (auto& v : halves) {
        if (!seq.ReadUnsigned(&v) || v.size() > kMaxSignatureHalf) return ZR_ERR_BAD_DATA;
    }
    if (!seq.AtEnd()) return ZR_ERR_BAD_DATA;
    // Both halves get the longer length. Example: r of 31 octets and s of 32 give half 32 and 64
    // octets out, with one zero in front of r. If both values are zero, half is 0 and the input is
    // rejected.
    const size_t half = halves[0].size() > halves[1].size() ? halves[0].size() : halves[1].size();
    if (half == 0) return ZR_ERR_BAD_DATA;
    std::vector<uint8_t> out(2 * half, 0);
    for (int i = 0; i < 2; ++i) {
        // Half i starts at i * half and is right-aligned inside it.
        std::memcpy(out.data() + i * half + half - halves[i].size(), halves[i].data(),
                    halves[i].size());
    }
    *rs = std::move(out);
    return ZR_OK;
}

namespace {

// SEQUENCE { INTEGER r, INTEGER s } in DER, and nothing else: each a
// number of at most 32 octets (a larger one is no r or s, and cutting it
// down would accept altered encodings), nothing behind s, nothing behind
// the SEQUENCE.
uint32_t Sm2SignatureFromDer(ByteView der, uint8_t* out) {
    DerReader r;
    if (!DerEnterWhole(der, kTagSequence, &r)) return ZR_ERR_BAD_DATA;
    // Built locally and copied to out only after the trailing check, so out is untouched on any
    // failure. A zero value (empty view) leaves its half all zeros.
    uint8_t rs[64] = {};
    for (int half = 0; half < 2; ++half) {
        ByteView v;
        if (!r.ReadUnsigned(&v) || v.size() > 32) return ZR_ERR_BAD_DATA;
        if (!v.empty()) std::memcpy(rs + 32 * half + 32 - v.size(), v.data(), v.size());
    }
    if (!r.AtEnd()) return ZR_ERR_BAD_DATA;
    std::memcpy(out, rs, sizeof rs);
    return ZR_OK;
}

// An INTEGER by the DerIntegerContent rule, without a temporary copy.
void AppendInteger(SecureBytes* out, ByteView v) {
    // Leading zero octets are dropped but one octet is kept, and a 00 is added when the top bit is
    // set. Example: 00 00 9F gives rest 9F, then pad, then INTEGER of length 2 holding 00 9F.
    size_t skip = 0;
    while (skip + 1 < v.size() && v[skip] == 0) ++skip;
    const ByteView rest = v.Sub(skip);
    const bool pad = !rest.empty() && (rest[0] & 0x80) != 0;
    DerAppendHeader(out, kTagInteger, static_cast<uint32_t>(rest.size() + (pad ? 1 : 0)));
    if (pad) out->push_back(0);
    out->insert(out->end(), rest.begin(), rest.end());
}

}  // namespace

uint32_t PadSignatureHalves(ByteView rs, size_t half, std::vector<uint8_t>* out) {
    // r and s must be equally long, non-empty together, and no longer than half each.
    if (half == 0 || rs.empty() || rs.size() % 2 != 0 || rs.size() > 2 * half) {
        return ZR_ERR_BAD_DATA;
    }
    // Example: 60 octets with half 32 give n 30, r at offset 2 and s at offset 34. padded is
    // complete before *out is assigned, so out may be the vector rs views, as
    // ZrDerParseSignatureBits does.
    const size_t n = rs.size() / 2;
    std::vector<uint8_t> padded(2 * half, 0);
    std::memcpy(padded.data() + half - n, rs.data(), n);
    std::memcpy(padded.data() + 2 * half - n, rs.data() + n, n);
    *out = std::move(padded);
    return ZR_OK;
}

uint32_t ZrDerNewAlgorithmIdFor(uint32_t keyType, uint32_t hashId, BerNodePtr* outNode) {
    // Only for an EC key type in the installer build, and only without a hash; any other EC
    // pairing takes the text lookup below.
    if (IsEcType(keyType) && hashId == 0) {
        // id-ecPublicKey with the curve as parameters.
        std::string curve;
        BerNodePtr params;
        uint32_t rc = ZrDerGetCurveOid(keyType, &curve);
        if (rc == ZR_OK) rc = ZrDerNewOid(curve, &params);
        if (rc != ZR_OK) return rc;
        return ZrDerNewAlgorithmId(kEcPublicKeyOid, std::move(params), outNode);
    }
    std::string oid;
    uint32_t rc = ZrDerAlgIdsToOidText(hashId, keyType, &oid);
    if (rc != ZR_OK) return rc;
    BerNodePtr params;
    // A non-RSA type whose lookup names the SM2 curve is written as id-ecPublicKey with that curve
    // as its parameter. Any other result goes out with params left empty.
    if (keyType != ZR_KEY_RSA && oid == kSm2CurveOid) {
        rc = ZrDerNewOid(kSm2CurveOid, &params);
        if (rc != ZR_OK) return rc;
        oid = kEcPublicKeyOid;
    }
    return ZrDerNewAlgorithmId(oid, std::move(params), outNode);
}

uint32_t ZrDerNewPublicKeyNode(const ZrAsymKey& key, BerNodePtr* outNode) {
    if (key.type == ZR_KEY_RSA) {
        if (!RsaLengthsFit(key)) return ZR_ERR_INVALID_PARAM;
        BerNodePtr n, e;
        uint32_t rc = ZrDerNewInteger(ByteView(key.rsa.n, key.len), &n);
        if (rc == ZR_OK) rc = ZrDerNewInteger(ByteView(key.rsa.e, key.rsa.eLen), &e);
        // ZrDerNewPairNode leaves the SEQUENCE { n, e } in n, which becomes the result.
        if (rc == ZR_OK) rc = ZrDerNewPairNode(&n, &e);
        if (rc != ZR_OK) return rc;
        *outNode = std::move(n);
        return ZR_OK;
    }
    if constexpr (flavour::kInstallerBuild) {
        if (IsEcType(key.type)) {
            // 04 X Y with len octets per coordinate, within the 256-octet fields.
            if (key.len == 0 || 2 * key.len > 513) return ZR_ERR_INVALID_PARAM;
            std::vector<uint8_t> point{0x04};
            point.insert(point.end(), key.ec.X, key.ec.X + key.len);
            point.insert(point.end(), key.ec.Y, key.ec.Y + key.len);
            return ZrDerNewBitString(point, outNode);
        }
        // Outside the installer build every non-RSA type reaches the SM2 path below and is written
        // from sm2.X and sm2.Y.
        if (key.type != ZR_KEY_SM2) return ZR_ERR_INVALID_PARAM;
    }
    uint8_t point[65];
    point[0] = 0x04;
    std::memcpy(point + 1, key.sm2.X, 32);
    std::memcpy(point + 33, key.sm2.Y, 32);
    return ZrDerNewBitString(ByteView(point, sizeof point), outNode);
}

uint32_t ZrDerNewSpki(const ZrAsymKey& key, BerNodePtr* outNode) {
    if (key.type != ZR_KEY_RSA && key.type != ZR_KEY_SM2 && !IsEcType(key.type)) {
        return ZR_ERR_INVALID_PARAM;
    }
    BerNodePtr bits;
    uint32_t rc = ZrDerNewPublicKeyNode(key, &bits);
    if (rc != ZR_OK) return rc;
    // SM2 and EC nodes are already BIT STRINGs. The RSA SEQUENCE is encoded to bytes and put in a
    // new BIT STRING node.
    if (key.type == ZR_KEY_RSA) {
        // The RSAPublicKey travels as the BIT STRING's octets.
        std::vector<uint8_t> der;
        rc = BerEncode(bits.get(), &der);
        if (rc == ZR_OK) rc = ZrDerNewBitString(der, &bits);
        if (rc != ZR_OK) return rc;
    }
    BerNodePtr alg;
    rc = ZrDerNewAlgorithmIdFor(key.type, 0, &alg);
    // The algorithm uses hash id 0. The pair ends up in alg, giving SEQUENCE {
    // AlgorithmIdentifier, BIT STRING }.
    if (rc == ZR_OK) rc = ZrDerNewPairNode(&alg, &bits);
    if (rc != ZR_OK) return rc;
    *outNode = std::move(alg);
    return ZR_OK;
}

uint32_t ZrDecodePubKeyBits(ZrAsymKey* key, const ZrBerNode* bitStringNode) {
    if (key == nullptr || bitStringNode == nullptr) return ZR_ERR_INVALID_PARAM;
    if (bitStringNode->tag != kTagBitString) return ZR_ERR_BAD_DATA;
    // Zeroed first, with the result built in a local record, so any failure leaves the caller's
    // record all zeros.
    std::memset(key, 0, sizeof *key);
    const ByteView content = BerContent(bitStringNode);
    // content[0] is the unused-bits octet and must be 0.
    if (content.empty() || content[0] != 0) return ZR_ERR_BAD_DATA;
    // 66 octets are the unused-bits octet, 04, and 64 octets of X || Y: an SM2 point. Any other
    // size is read as RSA.
    if (content.size() == 66) {
        if (content[1] != 0x04) return ZR_ERR_BAD_DATA;
        ZrAsymKey decoded{};
        const uint32_t rc = SetSm2Point(content.Sub(2), &decoded);
        if (rc == ZR_OK) *key = decoded;
        return rc;
    }
    // Inputs of 127 octets or fewer are too short for the 1024-bit modulus required below.
    if (content.size() <= 127) return ZR_ERR_BAD_DATA;
    DerReader seq;
    if (!DerEnterWhole(content.Sub(1), kTagSequence, &seq)) return ZR_ERR_BAD_DATA;
    ZrAsymKey decoded{};
    const uint32_t rc = DecodeRsaPublic(seq, &decoded);
    if (rc != ZR_OK) return rc;
    // At least a 1024-bit modulus.
    if (decoded.len < 128 || (decoded.len == 128 && (decoded.rsa.n[0] & 0x80) == 0)) {
        return ZR_ERR_BAD_DATA;
    }
    *key = decoded;
    return ZR_OK;
}

// bits start after the unused-bits octet. This path has no modulus minimum, and its EC branch is
// not gated by the installer build.
uint32_t ZrDecodePubKeyBits(ByteView bits, uint32_t keyType, ZrAsymKey* key) {
    if (bits.data() == nullptr || bits.empty() || key == nullptr) return ZR_ERR_INVALID_PARAM;
    std::memset(key, 0, sizeof *key);
    ZrAsymKey decoded{};
    uint32_t rc = ZR_ERR_BAD_DATA;
    if (keyType == ZR_KEY_RSA) {
        DerReader seq;
        if (!DerEnterWhole(bits, kTagSequence, &seq)) return ZR_ERR_BAD_DATA;
        rc = DecodeRsaPublic(seq, &decoded);
    } else if (keyType == ZR_KEY_SM2) {
        // 65 octets: 04 and 32-octet X and Y.
        if (bits.size() != 65 || bits[0] != 0x04) return ZR_ERR_BAD_DATA;
        rc = SetSm2Point(bits.Sub(1), &decoded);
    } else if ((keyType & ZR_KEY_EC_FLAG) != 0) {
        // Coordinate length of the curve; 0 is a type this table does not know. Example: 32 needs
        // 65 octets.
        const uint32_t keyLen = ecc_key_bytes(keyType);
        if (keyLen == 0 || bits.size() != 2 * size_t{keyLen} + 1 || bits[0] != 0x04) {
            return ZR_ERR_BAD_DATA;
        }
        // A point of the curve the algorithm names, as for SM2 keys.
        EccCtx curve;
        const bool onCurve =
            ecc_ctx_init(keyType, curve) == ZR_OK &&
            ec::PointOnCurve(*curve.curve, bits.data() + 1, bits.data() + 1 + keyLen);
        // The curve context is freed before the result is used, on both outcomes.
        ecc_ctx_free(curve);
        if (!onCurve) return ZR_ERR_BAD_DATA;
        decoded.type = keyType;
        decoded.len = keyLen;
        std::memcpy(decoded.ec.X, bits.data() + 1, keyLen);
        std::memcpy(decoded.ec.Y, bits.data() + 1 + keyLen, keyLen);
        rc = ZR_OK;
    }
    if (rc == ZR_OK) *key = decoded;
    return rc;
}

uint32_t ZrDerDecodeSpkiNode(ZrAsymKey* key, const ZrBerNode* spkiNode) {
    if (key == nullptr || spkiNode == nullptr) return ZR_ERR_INVALID_PARAM;
    if (spkiNode->tag != kTagSequence) return ZR_ERR_BAD_DATA;
    ZrBerNode* parts[2] = {};
    uint32_t count = 2;
    // count is set to the true number of children, so a SEQUENCE with more or fewer than two is
    // rejected.
    uint32_t rc = ZrBerGetChildren(spkiNode, parts, &count);
    if (rc != ZR_OK) return rc;
    if (count != 2) return ZR_ERR_BAD_DATA;
    uint32_t hash = 0, keyType = 0;
    rc = ZrDerParseAlgorithmIdNode(parts[0], &hash, &keyType);
    if (rc != ZR_OK) return rc;
    // A key's algorithm, not a signature's.
    if (hash != 0) return ZR_ERR_BAD_DATA;
    // The installer build decodes by the algorithm's key type. The other build decodes by the
    // bits' form and then requires that form to match the algorithm.
    if constexpr (flavour::kInstallerBuild) {
        // The algorithm says what the bits hold (EC keys need their curve).
        const ByteView bits = BerContent(parts[1]);
        if (parts[1]->tag != kTagBitString || bits.empty() || bits[0] != 0) return ZR_ERR_BAD_DATA;
        return ZrDecodePubKeyBits(bits.Sub(1), keyType, key);
    }
    rc = ZrDecodePubKeyBits(key, parts[1]);
    if (rc != ZR_OK) return rc;
    return key->type == keyType ? ZR_OK : ZR_ERR_BAD_DATA;
}

uint32_t ZrDerDecodeSpki(ByteView der, ZrAsymKey* key) {
    BerNodePtr spki;
    // BerDecode needs one element that spans der exactly. The tree is freed when spki leaves
    // scope, and the algorithm is checked as ZrDerDecodeSpkiNode does.
    const uint32_t rc = BerDecode(der, &spki);
    if (rc != ZR_OK) return rc;
    return ZrDerDecodeSpkiNode(key, spki.get());
}

uint32_t ZrDerParseSignatureBits(const ZrBerNode* bitStringNode, uint32_t keyType,
                                 std::vector<uint8_t>* out) {
    if (bitStringNode == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
    if (bitStringNode->tag != kTagBitString) return ZR_ERR_BAD_DATA;
    // A signature is whole octets: no unused bits.
    const ByteView bits = BerContent(bitStringNode);
    if (bits.empty() || bits[0] != 0) return ZR_ERR_BAD_DATA;
    const ByteView sig = bits.Sub(1);
    if constexpr (flavour::kInstallerBuild) {
        // SM2 and ECDSA (key type 0 or a curve id) carry SEQUENCE { r, s },
        // shorter than 64 octets on the small curves; SM2 halves are put
        // back to 32 octets each.
        if (keyType == ZR_KEY_SM2 || keyType == 0 || IsEcType(keyType)) {
            std::vector<uint8_t> rs;
            uint32_t rc = RelaxedSignatureFromDer(sig, &rs);
            if (rc == ZR_OK && keyType == ZR_KEY_SM2) rc = PadSignatureHalves(rs, 32, &rs);
            if (rc == ZR_OK && rs.size() > kSignatureArea) rc = ZR_ERR_BAD_DATA;
            if (rc == ZR_OK) *out = std::move(rs);
            return rc;
        }
    }
    // contentLen counts the unused-bits octet, so sig has at least 63 octets here.
    if (bitStringNode->contentLen < 64) return ZR_ERR_BAD_DATA;
    if (keyType == ZR_KEY_SM2) {
        uint8_t rs[64];
        const uint32_t rc = Sm2SignatureFromDer(sig, rs);
        if (rc == ZR_OK) out->assign(rs, rs + sizeof rs);
        return rc;
    }
    // RSA and any other type are passed on as raw octets.
    if (sig.size() > kSignatureArea) return ZR_ERR_BAD_DATA;
    *out = sig.ToVector();
    return ZR_OK;
}

uint32_t Sm2SignatureToDer(ByteView rs, std::vector<uint8_t>* out) {
    // A null pointer is rejected even at length 0.
    if (rs.data() == nullptr) return ZR_ERR_BAD_DATA;
    // The installer's build takes r || s of any even length (ECDSA too).
    if (flavour::kInstallerBuild ? rs.empty() || rs.size() % 2 != 0 || rs.size() > kSignatureArea
                                 : rs.size() != 64) {
        return ZR_ERR_BAD_DATA;
    }
    const size_t half = rs.size() / 2;
    ByteWriter body;
    DerAppend(&body, kTagInteger, rs.Sub(0, half));
    DerAppend(&body, kTagInteger, rs.Sub(half, half));
    *out = DerTlv(kTagSequence, body.bytes());
    return ZR_OK;
}

}  // namespace zr

using namespace zr;

ZR_API uint32_t ZrDerEncodePubKey(const ZrAsymKey* key, uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (key == nullptr || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
        std::vector<uint8_t> der;
        // RSA is written as a DER SEQUENCE, but SM2 as the raw 65 octets 04 X Y. Any other type
        // passes an empty vector to ReturnData.
        if (key->type == ZR_KEY_RSA) {
            if (!RsaLengthsFit(*key)) return ZR_ERR_INVALID_PARAM;
            der = RsaPublicDer(*key);
        } else if (key->type == ZR_KEY_SM2) {
            // Coordinates are 32 octets; another len would read past X or Y.
            if (key->len != 32) return ZR_ERR_INVALID_PARAM;
            der.push_back(0x04);
            der.insert(der.end(), key->sm2.X, key->sm2.X + 32);
            der.insert(der.end(), key->sm2.Y, key->sm2.Y + 32);
        }
        return ReturnData(der, out, outLenInOut);
    });
}

ZR_API uint32_t ZrDerDecodePubKey(const uint8_t* der, uint32_t len, ZrAsymKey* key) {
    return zr::Guarded([&]() -> uint32_t {
        if (der == nullptr || len == 0 || key == nullptr) return ZR_ERR_INVALID_PARAM;
        std::memset(key, 0, sizeof *key);
        const ByteView in(der, len);
        ZrAsymKey decoded{};
        uint32_t rc = ZR_ERR_BAD_DATA;
        DerReader seq;
        // The reverse of ZrDerEncodePubKey: 65 octets starting 04 are an SM2 point, and anything
        // else must be a whole SEQUENCE read as RSA. There is no modulus minimum here.
        if (len == 65 && der[0] == 0x04) {
            rc = SetSm2Point(in.Sub(1), &decoded);
        } else if (DerEnterWhole(in, kTagSequence, &seq)) {
            rc = DecodeRsaPublic(seq, &decoded);
        }
        if (rc == ZR_OK) *key = decoded;
        return rc;
    });
}

ZR_API uint32_t ZrDerEncodePriKey(const ZrAsymKey* key, uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (key == nullptr || outLenInOut == nullptr || key->type != ZR_KEY_RSA) {
            return ZR_ERR_INVALID_PARAM;
        }
        // The second check keeps every half-length component within its field.
        if (!RsaLengthsFit(*key) || key->len / 2 > kRsaHalfField) return ZR_ERR_INVALID_PARAM;
        const auto& rsa = key->rsa;
        const uint32_t half = key->len / 2;
        const ByteView parts[] = {{rsa.n, key->len}, {rsa.e, rsa.eLen}, {rsa.d, key->len},
                                  {rsa.p, half},     {rsa.q, half},     {rsa.dp, half},
                                  {rsa.dq, half},    {rsa.qinv, half}};
        // Written straight into wiped buffers: no copy of the key stays behind.
        SecureBytes body = {0x02, 0x01, 0x00};
        // Room for nine headers of up to four octets, every field at full size and one spare half
        // field.
        body.reserve(9 * 4 + 3 * kRsaBigField + 6 * kRsaHalfField);
        for (const auto& part : parts) AppendInteger(&body, part);
        SecureBytes der;
        // The SEQUENCE header takes at most four more octets.
        der.reserve(body.size() + 4);
        DerAppendHeader(&der, kTagSequence, static_cast<uint32_t>(body.size()));
        der.insert(der.end(), body.begin(), body.end());
        return ReturnData(der.data(), der.size(), out, outLenInOut);
    });
}

ZR_API uint32_t ZrDerDecodePriKey(const uint8_t* der, uint32_t len, ZrAsymKey* key) {
    return zr::Guarded([&]() -> uint32_t {
        if (der == nullptr || len == 0 || key == nullptr) return ZR_ERR_INVALID_PARAM;
        const ByteView in(der, len);
        DerReader r(in), seq;
        // A lone INTEGER filling the whole input is an SM2 private scalar, right-aligned into
        // sm2.d. The record is not cleared first, so only type, len and d are set.
        if (r.NextIs(kTagInteger)) {
            ByteView d;
            if (!r.ReadUnsigned(&d) || !r.AtEnd() || d.size() > sizeof key->sm2.d) {
                return ZR_ERR_BAD_DATA;
            }
            key->type = ZR_KEY_SM2;
            key->len = 32;
            std::memset(key->sm2.d, 0, sizeof key->sm2.d - d.size());
            if (!d.empty())
                std::memcpy(key->sm2.d + sizeof key->sm2.d - d.size(), d.data(), d.size());
            return ZR_OK;
        }
        // A SEQUENCE spanning the input exactly is an RSAPrivateKey.
        if (DerEnterWhole(in, kTagSequence, &seq)) return DecodeRsaPrivate(seq, key);
        return ZR_ERR_BAD_DATA;
    });
}

ZR_API uint32_t ZrDerEncodeSm2Signature(const uint8_t* rs, uint32_t len, uint8_t* out,
                                        uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        // A null rs is BAD_DATA, not INVALID_PARAM. outLenInOut is left for ReturnData to handle.
        if (rs == nullptr) return ZR_ERR_BAD_DATA;
        std::vector<uint8_t> der;
        const uint32_t rc = Sm2SignatureToDer(ByteView(rs, len), &der);
        if (rc != ZR_OK) return rc;
        return ReturnData(der, out, outLenInOut);
    });
}

ZR_API uint32_t ZrDerDecodeSm2Signature(const uint8_t* der, uint32_t len, uint8_t* out,
                                        uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
        uint16_t tag;
        // Checks only that a header can be read and that it is a SEQUENCE before the full parse.
        const uint32_t rc = ZrDerGetTagAndLen(der, len, &tag, nullptr, nullptr);
        if (rc != ZR_OK) return rc;
        if (tag != kTagSequence) return ZR_ERR_BAD_DATA;
        if constexpr (flavour::kInstallerBuild) {
            std::vector<uint8_t> rs;
            const uint32_t drc = RelaxedSignatureFromDer(ByteView(der, len), &rs);
            if (drc != ZR_OK) return drc;
            return ReturnData(rs, out, outLenInOut);
        }
        // A null out is a size query: the answer is always 64.
        if (out == nullptr) {
            *outLenInOut = 64;
            return ZR_OK;
        }
        if (*outLenInOut < 64) {
            *outLenInOut = 64;
            return ZR_ERR_BUFFER_TOO_SMALL;
        }
        // On a parse failure out is unchanged, and *outLenInOut keeps the caller's capacity.
        const uint32_t drc = Sm2SignatureFromDer(ByteView(der, len), out);
        if (drc != ZR_OK) return drc;
        *outLenInOut = 64;
        return ZR_OK;
    });
}
