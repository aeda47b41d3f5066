#include "asn1/ZrOid.h"

#include "ZrAsym.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrSymm.h"
#include "base/DerReader.h"
#include "base/DerWriter.h"
#include "core/ZrFlavour.h"

namespace zr {
namespace {

struct AlgRow {
    const char* oid;
    uint32_t keyType;
    uint32_t hashId;
};

constexpr AlgRow kAlgIds[] = {
    {"1.2.840.113549.1.1.1", ZR_KEY_RSA, 0},
    {"1.3.14.3.2.26", 0, ZR_HASH_SHA1},
    {"1.2.156.10197.1.301", ZR_KEY_SM2, 0},
    {"1.2.156.10197.1.401", 0, ZR_HASH_SM3},
    {"1.2.840.10045.2.1", ZR_KEY_SM2, 0},
    {"1.2.840.113549.1.1.5", ZR_KEY_RSA, ZR_HASH_SHA1},
    {"1.3.14.3.2.29", ZR_KEY_RSA, ZR_HASH_SHA1},
    {"1.2.840.113549.1.1.4", ZR_KEY_RSA, ZR_HASH_MD5},
    {"1.2.840.113549.1.1.11", ZR_KEY_RSA, ZR_HASH_SHA256},
    {"1.2.840.113549.1.1.12", ZR_KEY_RSA, ZR_HASH_SHA384},
    {"1.2.840.113549.1.1.13", ZR_KEY_RSA, ZR_HASH_SHA512},
    {"1.2.156.10197.1.501", ZR_KEY_SM2, ZR_HASH_SM3},
    {"1.2.156.10197.1.504", ZR_KEY_RSA, ZR_HASH_SM3},
    {"1.3.6.1.4.1.4929.1.7", ZR_SYMM_3DES_3KEY, 0},
    {"1.2.156.10197.1.301.3", ZR_SYMM_SM4, 0},
    {"1.2.840.113549.2.5", ZR_KEY_RSA, ZR_HASH_MD5},
    {"2.16.840.1.101.3.4.2.1", 0, ZR_HASH_SHA256},
    {"2.16.840.1.101.3.4.2.2", 0, ZR_HASH_SHA384},
    {"2.16.840.1.101.3.4.2.3", 0, ZR_HASH_SHA512},
};

// The installer's build reads EC keys on named curves: id-ecPublicKey says
// only "EC, curve in the parameters" (key type 3) and the curve identifiers
// carry the curve ids. Looked up before kAlgIds.
constexpr AlgRow kSetupAlgIds[] = {
    {"1.2.156.10197.1.301.1", ZR_KEY_SM2, 0},
    {"1.2.840.10045.2.1", kKeyTypeEcParams, 0},
    {"1.2.840.10045.3.1.1", 0x101, 0},
    {"1.3.132.0.33", 0x102, 0},
    {"1.2.840.10045.3.1.7", 0x103, 0},
    {"1.3.132.0.34", 0x104, 0},
    {"1.3.132.0.35", 0x105, 0},
    {"1.3.132.0.31", 0x111, 0},
    {"1.3.132.0.32", 0x112, 0},
    {"1.3.132.0.10", 0x113, 0},
    {"1.2.840.10045.4.1", kKeyTypeEcParams, ZR_HASH_SHA1},
    {"1.2.840.10045.4.3.2", kKeyTypeEcParams, ZR_HASH_SHA256},
    {"1.2.840.10045.4.3.3", kKeyTypeEcParams, ZR_HASH_SHA384},
    {"1.2.840.10045.4.3.4", kKeyTypeEcParams, ZR_HASH_SHA512},
};

// Identifiers written for (key type, hash id); every other pair is refused,
// except SHA-1 alone for a key type that is neither RSA nor SM2.
constexpr AlgRow kAlgChoice[] = {
    {"1.2.840.113549.1.1.1", ZR_KEY_RSA, 0},
    {"1.2.840.113549.1.1.4", ZR_KEY_RSA, ZR_HASH_MD5},
    {"1.2.840.113549.1.1.5", ZR_KEY_RSA, ZR_HASH_SHA1},
    {"1.2.840.113549.1.1.11", ZR_KEY_RSA, ZR_HASH_SHA256},
    {"1.2.840.113549.1.1.12", ZR_KEY_RSA, ZR_HASH_SHA384},
    {"1.2.840.113549.1.1.13", ZR_KEY_RSA, ZR_HASH_SHA512},
    {"1.2.156.10197.1.504", ZR_KEY_RSA, ZR_HASH_SM3},
    {"1.2.156.10197.1.301", ZR_KEY_SM2, 0},
    {"1.2.156.10197.1.501", ZR_KEY_SM2, ZR_HASH_SM3},
};

void PutBase128(uint64_t v, std::vector<uint8_t>* out) {
    uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1) out->push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out->push_back(groups[0]);
}

}  // namespace

uint32_t OidTextToContent(std::string_view dotted, std::vector<uint8_t>* out) {
    std::vector<uint32_t> arcs;
    size_t pos = 0;
    while (true) {
        const size_t dot = dotted.find('.', pos);
        const std::string_view piece =
            dotted.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        if (piece.empty()) return ZR_ERR_BAD_DATA;
        uint64_t v = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return ZR_ERR_BAD_DATA;
            v = v * 10 + static_cast<uint32_t>(c - '0');
            if (v > UINT32_MAX) return ZR_ERR_BAD_DATA;
        }
        arcs.push_back(static_cast<uint32_t>(v));
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    if (arcs.size() < 2) return ZR_ERR_BAD_DATA;
    // The first two arcs share one octet, so the second must stay below 40
    // under roots 0 and 1, and the sum below 128 for a single octet.
    if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || arcs[0] * 40 + arcs[1] >= 0x80) {
        return ZR_ERR_BAD_DATA;
    }
    std::vector<uint8_t> content;
    content.push_back(static_cast<uint8_t>(arcs[0] * 40 + arcs[1]));
    for (size_t i = 2; i < arcs.size(); ++i) PutBase128(arcs[i], &content);
    if (content.size() > kOidMaxContent) return ZR_ERR_BAD_DATA;
    *out = std::move(content);
    return ZR_OK;
}

uint32_t ZrDerOidTextToTlv(std::string_view dotted, std::vector<uint8_t>* out) {
    std::vector<uint8_t> content;
    const uint32_t rc = OidTextToContent(dotted, &content);
    if (rc != ZR_OK) return rc;
    out->clear();
    DerAppendHeader(out, kTagOid, static_cast<uint32_t>(content.size()));
    out->insert(out->end(), content.begin(), content.end());
    return ZR_OK;
}

uint32_t ZrDerOidContentToText(ByteView content, std::string* out) {
    if (!DerOidIsValid(content)) return ZR_ERR_BAD_DATA;
    std::string text;
    uint64_t arc = 0;
    bool first = true;
    for (size_t i = 0; i < content.size(); ++i) {
        arc = arc << 7 | (content[i] & 0x7F);
        // Arcs are 32-bit numbers; longer ones are not ours to render.
        if (arc > UINT32_MAX) return ZR_ERR_BAD_DATA;
        if (content[i] & 0x80) continue;
        if (first) {
            const uint64_t root = arc < 80 ? arc / 40 : 2;
            text = std::to_string(root) + "." + std::to_string(arc - root * 40);
            first = false;
        } else {
            text += "." + std::to_string(arc);
        }
        arc = 0;
    }
    *out = std::move(text);
    return ZR_OK;
}

uint32_t ZrDerOidTlvToText(ByteView tlv, std::string* out) {
    DerHeader h;
    ByteView content;
    if (!DerReader(tlv).ReadAny(&h, &content) || h.tag != kTagOid || h.lengthOctets != 0) {
        return ZR_ERR_BAD_DATA;
    }
    return ZrDerOidContentToText(content, out);
}

uint32_t ZrDerOidNodeToText(const ZrBerNode* node, std::string* out) {
    if (node == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
    if (node->tag != kTagOid) return ZR_ERR_BAD_DATA;
    return ZrDerOidContentToText(BerContent(node), out);
}

uint32_t OidTextToAlgIds(std::string_view text, uint32_t* hashOut, uint32_t* keyTypeOut) {
    auto found = [&](const AlgRow& row) {
        if (hashOut != nullptr) *hashOut = row.hashId;
        if (keyTypeOut != nullptr) *keyTypeOut = row.keyType;
        return ZR_OK;
    };
    if constexpr (flavour::kInstallerBuild) {
        for (const auto& row : kSetupAlgIds) {
            if (text == row.oid) return found(row);
        }
    }
    for (const auto& row : kAlgIds) {
        if (text == row.oid) return found(row);
    }
    return ZR_ERR_BAD_DATA;
}

uint32_t ZrDerOidNodeToAlgIds(uint32_t* hashOut, const ZrBerNode* oidNode, uint32_t* keyTypeOut) {
    std::string text;
    const uint32_t rc = ZrDerOidNodeToText(oidNode, &text);
    if (rc != ZR_OK) return rc;
    return OidTextToAlgIds(text, hashOut, keyTypeOut);
}

namespace {

// id-ecPublicKey says only "an EC key": the curve its parameters name says
// which. The library's build has a key type for the SM2 curve alone; the
// installer's build also for the named curves of its EC layer, and leaves
// the type open (0) when the parameters name no curve. A curve the build
// has no type for is ZR_ERR_UNSUPPORTED: reading its point as an SM2 key
// would give a key nobody holds.
uint32_t EcKeyTypeOfCurve(const ZrBerNode* params, uint32_t* keyType) {
    if (params == nullptr || params->tag != kTagOid) {
        if constexpr (flavour::kInstallerBuild) {
            *keyType = 0;
            return ZR_OK;
        }
        return params == nullptr ? ZR_ERR_BAD_DATA : ZR_ERR_UNSUPPORTED;
    }
    std::string curve;
    uint32_t rc = ZrDerOidNodeToText(params, &curve);
    if (rc != ZR_OK) return rc;
    uint32_t type = 0, hash = 0;
    if constexpr (flavour::kInstallerBuild) {
        if (OidTextToAlgIds(curve, &hash, &type) != ZR_OK || hash != 0 ||
            (type != ZR_KEY_SM2 && (type & ZR_KEY_EC_FLAG) == 0)) {
            return ZR_ERR_UNSUPPORTED;
        }
    } else {
        if (curve != kSm2CurveOid) return ZR_ERR_UNSUPPORTED;
        type = ZR_KEY_SM2;
    }
    *keyType = type;
    return ZR_OK;
}

}  // namespace

namespace {

// Parameters of an algorithm (ANY) as DER has them and OpenSSL reads them:
// a value of a universal type holds what its type allows (NULL nothing,
// BOOLEAN one octet 00 or FF, INTEGER and ENUMERATED their fewest octets, an
// OBJECT IDENTIFIER as X.690 has it, a BIT STRING its count of unused bits,
// BMPString and UniversalString whole characters), and is constructed only
// as a SEQUENCE or SET; a value of another class is taken as it is.
bool ParametersOk(const ZrBerNode* params) {
    const uint16_t tag = params->tag;
    if (tag >= 0x100 || (tag & 0xC0) != 0) return true;
    if ((tag & 0x20) != 0) return tag == kTagSequence || tag == kTagSet;
    const ByteView v = BerContent(params);
    switch (tag) {
        case 0x00:
        case 0x10:  // SEQUENCE and SET are constructed
        case 0x11:
            return false;
        case kTagNull:
            return v.empty();
        case kTagBoolean:
            return v.size() == 1 && (v[0] == 0x00 || v[0] == 0xFF);
        case kTagInteger:
        case 0x0A:  // ENUMERATED
            return DerIntegerIsMinimal(v);
        case kTagOid:
            return DerOidIsValid(v);
        case kTagBitString:
            return DerBitStringIsValid(v);
        case 0x1E:  // BMPString
            return v.size() % 2 == 0;
        case 0x1C:  // UniversalString
            return v.size() % 4 == 0;
        default:
            return true;
    }
}

}  // namespace

uint32_t ZrDerParseAlgorithmIdNode(const ZrBerNode* algIdNode, uint32_t* hashOut,
                                   uint32_t* keyTypeOut) {
    if (algIdNode == nullptr) return ZR_ERR_INVALID_PARAM;
    // SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
    const ZrBerNode* oid = algIdNode->firstChild;
    if (algIdNode->tag != kTagSequence || oid == nullptr) return ZR_ERR_BAD_DATA;
    const ZrBerNode* params = oid->next;
    if (params != nullptr && (params->next != nullptr || !ParametersOk(params))) {
        return ZR_ERR_BAD_DATA;
    }
    std::string text;
    uint32_t rc = ZrDerOidNodeToText(oid, &text);
    if (rc != ZR_OK) return rc;
    uint32_t hash = 0, keyType = 0;
    rc = OidTextToAlgIds(text, &hash, &keyType);
    if (rc != ZR_OK) return rc;
    if (text == kEcPublicKeyOid) {
        rc = EcKeyTypeOfCurve(params, &keyType);
        if (rc != ZR_OK) return rc;
    } else if constexpr (flavour::kInstallerBuild) {
        // The ECDSA signatures: the curve, when the parameters name one.
        if (keyType == kKeyTypeEcParams) {
            keyType = 0;
            if (params != nullptr && params->tag == kTagOid) {
                rc = ZrDerOidNodeToAlgIds(nullptr, params, &keyType);
                if (rc != ZR_OK) return rc;
            }
        }
    }
    if (hashOut != nullptr) *hashOut = hash;
    if (keyTypeOut != nullptr) *keyTypeOut = keyType;
    return ZR_OK;
}

uint32_t ZrDerGetCurveOid(uint32_t curveId, std::string* out) {
    for (const auto& row : kSetupAlgIds) {
        if ((row.keyType & ZR_KEY_EC_FLAG) != 0 && row.keyType == curveId) {
            *out = row.oid;
            return ZR_OK;
        }
    }
    return ZR_ERR_INVALID_PARAM;
}

uint32_t ZrDerAlgIdsToOidText(uint32_t hashId, uint32_t keyType, std::string* out) {
    for (const auto& row : kAlgChoice) {
        if (row.keyType == keyType && row.hashId == hashId) {
            *out = row.oid;
            return ZR_OK;
        }
    }
    if constexpr (flavour::kInstallerBuild) {
        // An EC key signs under ecdsa-with-<hash>; alone it is id-ecPublicKey.
        if ((keyType & ZR_KEY_EC_FLAG) != 0) {
            for (const auto& row : kSetupAlgIds) {
                if (row.keyType == kKeyTypeEcParams && row.hashId == hashId) {
                    *out = row.oid;
                    return ZR_OK;
                }
            }
        }
    }
    if (keyType != ZR_KEY_RSA && keyType != ZR_KEY_SM2 && hashId == ZR_HASH_SHA1) {
        *out = "1.3.14.3.2.26";
        return ZR_OK;
    }
    return ZR_ERR_INVALID_PARAM;
}

}  // namespace zr
