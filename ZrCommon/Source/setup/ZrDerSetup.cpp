/*
 * Exported DER utilities with their internal helpers: algorithm identifier and curve OID lookups,
 * conversion of a DER signature to a fixed r || s and padding of r || s, PKCS#7 content-type
 * reading, a flat SM2 enveloped-key reader, hex escaping, Base58 and a dump of the named OID
 * table. Each ZR_API entry checks its pointers inside zr::Guarded and passes its result through
 * ZR_LOGGED. ZrHexEscape is the exception: it returns a character count, with 0 for failure.
 * Variable-length results mostly go out through ReturnData with the out/outLenInOut convention,
 * while the enveloped-key reader hands the caller ZrMemAlloc blocks that HeapBlock releases to it.
 */
#include "setup/ZrDerSetup.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZrDer.h"
#include "ZrError.h"
#include "ZrMem.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrDerKey.h"
#include "asn1/ZrOid.h"
#include "base/DerReader.h"
#include "base/DerWriter.h"
#include "core/ZrGuarded.h"
#include "log/ZrLogInternal.h"
#include "log/ZrOutputInternal.h"
#include "p7/ZrP7Internal.h"
#include "setup/ZrDerNodeSetup.h"

namespace zr {
namespace {

// The flat envelope's area: x, y and the hash (32 octets each) and the
// ciphertext.
constexpr size_t kFlatArea = 512;
// 416 octets: the 512-octet area minus 96 for x, y and the hash.
constexpr size_t kFlatMaxCipher = kFlatArea - 96;

// A block of the library heap that is freed unless handed out.
struct HeapBlock {
    uint8_t* p = nullptr;
    ~HeapBlock() { ZrMemFree(&p); }
    // Release passes ownership on and leaves p null, so the destructor then frees nothing.
    uint8_t* Release() {
        uint8_t* out = p;
        p = nullptr;
        return out;
    }
};

// The DER signature is parsed into r || s, each half is padded to half octets, and the result is
// copied out under ReturnData's size convention.
uint32_t DecodeFixed(ByteView der, uint32_t half, uint8_t* out, uint32_t* outLenInOut) {
    std::vector<uint8_t> rs;
    uint32_t rc = RelaxedSignatureFromDer(der, &rs);
    if (rc == ZR_OK) rc = PadSignatureHalves(rs, half, &rs);
    if (rc != ZR_OK) return rc;
    return ReturnData(rs, out, outLenInOut);
}

// 32 octets whole, or 33 without the first; other lengths leave the slot.
void TakeCoordinate(ByteView v, uint8_t* slot) {
    // A 33-octet value drops its first octet, whatever that octet is.
    if (v.size() == 32) std::memcpy(slot, v.data(), 32);
    if (v.size() == 33) std::memcpy(slot, v.data() + 1, 32);
}

// The input must be exactly seven primitive elements in a row: OID, x, y, hash, ciphertext, public
// key and private key.
uint32_t ReadFlat(ByteView in, uint32_t* symAlgOut, HeapBlock* area, uint32_t* areaLen,
                  HeapBlock* pub, HeapBlock* priv, uint32_t* privLen) {
    DerReader r(in);
    ByteView v[7];
    for (auto& content : v) {
        DerHeader h;
        // A failed read or any constructed element ends parsing with ZR_ERR_BAD_DATA. The element
        // tags themselves are not checked here.
        if (!r.ReadAny(&h, &content) || h.constructed) return ZR_ERR_BAD_DATA;
    }
    // Trailing bytes after the seventh element are refused.
    if (!r.AtEnd()) return ZR_ERR_BAD_DATA;
    std::string oid;
    if (ZrDerOidContentToText(v[0], &oid) != ZR_OK) return ZR_ERR_BAD_DATA;
    // Of the OID, only the symmetric algorithm id is kept.
    uint32_t rc = OidTextToAlgIds(oid, nullptr, symAlgOut);
    if (rc != ZR_OK) return rc;

    // An odd-length ciphertext loses its first octet, so 101 octets become 100, while 100 octets
    // stay as they are.
    ByteView cipher = v[4].size() % 2 == 0 ? v[4] : v[4].Sub(1);
    // The area has room for 416 octets of ciphertext behind x, y and the hash.
    if (cipher.size() > kFlatMaxCipher) return ZR_ERR_BAD_DATA;
    // The public key is a BIT STRING's content: no unused bits, 04, X, Y.
    if (v[5].size() != 66 || v[5][0] != 0 || v[5][1] != 0x04) return ZR_ERR_BAD_DATA;

    // The area is always allocated at the full 512 octets, even for a short ciphertext. pub is
    // filled from the 64 octets that follow the 00 04 prefix.
    rc = ZrMemAlloc(&area->p, nullptr, kFlatArea);
    if (rc == ZR_OK) rc = ZrMemAlloc(&pub->p, v[5].data() + 2, 64);
    // On an early return the HeapBlocks still own whatever was allocated and free it when the
    // caller's blocks go out of scope.
    if (rc != ZR_OK) return rc;
    // C1 || C2 || C3: x, y, the ciphertext, the hash.
    TakeCoordinate(v[1], area->p);
    TakeCoordinate(v[2], area->p + 32);
    if (!cipher.empty()) std::memcpy(area->p + 64, cipher.data(), cipher.size());
    // The hash goes right after the ciphertext. With 100 octets of ciphertext it lands at offset
    // 164, and areaLen is 196.
    TakeCoordinate(v[3], area->p + 64 + cipher.size());
    *areaLen = static_cast<uint32_t>(96 + cipher.size());

    *privLen = 0;
    // The private key is optional: 32 octets, or the last 32 of 33. Any other length leaves
    // privLen at 0 and priv null.
    if (v[6].size() == 32 || v[6].size() == 33) {
        rc = ZrMemAlloc(&priv->p, v[6].data() + v[6].size() - 32, 32);
        if (rc != ZR_OK) return rc;
        *privLen = 32;
    }
    return ZR_OK;
}

// The identifiers the library knows by name, as source lines. No operation
// reads the table; it serves whoever maintains identifier lists.
struct NamedOid {
    const char* name;
    const char* dotted;
};
constexpr NamedOid kNamedOids[] = {
    {"PKCS_1", "1.2.840.113549.1.1"},
    {"PKCS_1_rsaEncryption", "1.2.840.113549.1.1.1"},
    {"PKCS_1_md5WithRSA", "1.2.840.113549.1.1.4"},
    {"PKCS_1_sha1WithRSA", "1.2.840.113549.1.1.5"},
    {"PKCS_1_sha256WithRSA", "1.2.840.113549.1.1.11"},
    {"PKCS_1_sha384WithRSA", "1.2.840.113549.1.1.12"},
    {"PKCS_1_sha512WithRSA", "1.2.840.113549.1.1.13"},
    {"PKCS_5_pbes2", "1.2.840.113549.1.5.13"},
    {"PKCS_5_pbkdf2", "1.2.840.113549.1.5.12"},
    {"PKCS_7_data", "1.2.840.113549.1.7.1"},
    {"PKCS_7_signedData", "1.2.840.113549.1.7.2"},
    {"PKCS_7_envelopedData", "1.2.840.113549.1.7.3"},
    {"PKCS_7_signedAndEnvelopedData", "1.2.840.113549.1.7.4"},
    {"PKCS_7_digestedData", "1.2.840.113549.1.7.5"},
    {"PKCS_7_encryptedData", "1.2.840.113549.1.7.6"},
    {"PKCS_9_localKeyID", "1.2.840.113549.1.9.21"},
    {"PKCS_9_x509Certificate", "1.2.840.113549.1.9.22.1"},
    {"PKCS_12_keyBag", "1.2.840.113549.1.12.10.1.1"},
    {"PKCS_12_shroudedKeyBag", "1.2.840.113549.1.12.10.1.2"},
    {"PKCS_12_certBag", "1.2.840.113549.1.12.10.1.3"},
    {"X9_62_ecPublicKey", "1.2.840.10045.2.1"},
    {"X9_62_prime192v1", "1.2.840.10045.3.1.1"},
    {"X9_62_prime256v1", "1.2.840.10045.3.1.7"},
    {"X9_62_ecdsaWithSHA1", "1.2.840.10045.4.1"},
    {"X9_62_ecdsaWithSHA256", "1.2.840.10045.4.3.2"},
    {"SECG_secp224r1", "1.3.132.0.33"},
    {"SECG_secp384r1", "1.3.132.0.34"},
    {"SECG_secp521r1", "1.3.132.0.35"},
    {"SECG_secp256k1", "1.3.132.0.10"},
    {"OIW_sha1", "1.3.14.3.2.26"},
    {"NIST_sha256", "2.16.840.1.101.3.4.2.1"},
    {"NIST_sha384", "2.16.840.1.101.3.4.2.2"},
    {"NIST_sha512", "2.16.840.1.101.3.4.2.3"},
    {"SM2", "1.2.156.10197.1.301"},
    {"SM3", "1.2.156.10197.1.401"},
    {"SM2_SM3", "1.2.156.10197.1.501"},
    {"RSA_SM2", "1.2.156.10197.1.504"},
};

uint32_t DumpOidTable(const char* path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "we"), &std::fclose);
    if (!file) return ZR_ERR_FAILED;
    for (const auto& row : kNamedOids) {
        std::vector<uint8_t> tlv;
        const uint32_t rc = ZrDerOidTextToTlv(row.dotted, &tlv);
        if (rc != ZR_OK) return rc;
        // {"name", at column 0, "dotted", at 48, "\x06..." from 96.
        std::string line(96, ' ');
        const std::string name = std::string("{\"") + row.name + "\",";
        const std::string dotted = std::string("\"") + row.dotted + "\",";
        line.replace(0, name.size(), name);
        line.replace(48, dotted.size(), dotted);
        // This holds 32 octets at four characters each plus the terminator. A longer TLV makes
        // ZrHexEscape return 0, and the dump stops with ZR_ERR_BAD_DATA.
        char escaped[4 * 32 + 1];
        if (ZrHexEscape(tlv.data(), static_cast<uint32_t>(tlv.size()), escaped, sizeof escaped) ==
            0) {
            return ZR_ERR_BAD_DATA;
        }
        line += std::string("\"") + escaped + "\"},";
        // Each row is written with \r\n as its line ending. The unique_ptr closes the file on
        // every return.
        if (std::fprintf(file.get(), "%s\r\n", line.c_str()) < 0) return ZR_ERR_SHORT_WRITE;
    }
    // A failed flush at the end is also reported as a short write.
    return std::fflush(file.get()) == 0 ? ZR_OK : ZR_ERR_SHORT_WRITE;
}

constexpr char kBase58Alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

uint32_t Base58Encode(ByteView data, char* out, uint32_t* outLenInOut) {
    // Leading zero octets are counted separately, and each becomes a '1' in front of the digits.
    size_t zeros = 0;
    while (zeros < data.size() && data[zeros] == 0) ++zeros;
    const size_t rest = data.size() - zeros;
    // log(256) / log(58) < 1.38: room for every digit.
    std::vector<uint8_t> digits(rest * 138 / 100 + 1, 0);
    size_t used = 0;  // digits in use, least significant last
    // Each octet multiplies the base-58 number by 256 and adds itself, working from the least
    // significant digit at the back. The inner loop stops once the carry is spent and every used
    // digit has been touched.
    for (size_t i = zeros; i < data.size(); ++i) {
        uint32_t carry = data[i];
        size_t k = 0;
        for (auto it = digits.rbegin(); it != digits.rend() && (carry != 0 || k < used);
             ++it, ++k) {
            // Trace for the octets 01 00. After the first octet the last digit is 1. The second
            // octet turns 256 into digit 24 with carry 4, which fills the next digit, and 4 * 58 +
            // 24 = 256.
            carry += 256u * *it;
            *it = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
        used = k;
    }
    // Capacity is checked against the upper bound, not the exact digit count: rest * 138 / 100 + 1
    // digits plus the zeros plus the terminator. A buffer can therefore be refused even when the
    // exact result would fit.
    if (*outLenInOut < rest * 138 / 100 + zeros + 2) return ZR_ERR_BUFFER_TOO_SMALL;
    size_t n = 0;
    for (size_t i = 0; i < zeros; ++i) out[n++] = '1';
    for (size_t i = digits.size() - used; i < digits.size(); ++i)
        out[n++] = kBase58Alphabet[digits[i]];
    out[n] = '\0';
    *outLenInOut = static_cast<uint32_t>(n + 1);
    return ZR_OK;
}

}  // namespace
}  // namespace zr

using namespace zr;

ZR_API uint32_t ZrDerGetCurveOid(uint32_t curveId, char* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (out == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
        std::string text;
        // This calls the std::string overload of the same name, not this entry point.
        const uint32_t rc = ZrDerGetCurveOid(curveId, &text);
        if (rc != ZR_OK) return ZR_LOGGED(rc);
        // text.size() + 1 bytes are copied, so the terminator is included.
        std::memcpy(out, text.c_str(), text.size() + 1);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrDerDecodeAlgorithmId(const uint8_t* der, uint32_t len, uint32_t* keyTypeOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (der == nullptr || keyTypeOut == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
        ByteView element;
        // Only the first element has to be a SEQUENCE; any bytes after it are not looked at.
        if (!DerReader(ByteView(der, len)).ReadElement(kTagSequence, &element)) {
            return ZR_LOGGED(ZR_ERR_BAD_DATA);
        }
        BerNodePtr node;
        // element is decoded into a node tree for ZrDerClassifyAlgorithmIdNode to walk.
        uint32_t rc = BerDecode(element, &node);
        if (rc == ZR_OK) rc = ZrDerClassifyAlgorithmIdNode(node.get(), keyTypeOut);
        return ZR_LOGGED(rc);
    });
}

ZR_API uint32_t ZrDerEncodeAlgorithmId(const char* oidText, const uint8_t* params,
                                       uint32_t paramsLen, uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (oidText == nullptr || outLenInOut == nullptr || (params == nullptr && paramsLen != 0)) {
            return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
        }
        std::vector<uint8_t> oid;
        uint32_t rc = ZrDerOidTextToTlv(oidText, &oid);
        if (rc != ZR_OK) return ZR_LOGGED(rc);
        // A null params writes NULL (05 00). A non-null params with paramsLen 0 writes no
        // parameter field at all.
        static constexpr uint8_t kNull[] = {0x05, 0x00};
        const ByteView p =
            params == nullptr ? ByteView(kNull, sizeof kNull) : ByteView(params, paramsLen);
        ByteWriter w;
        // The SEQUENCE length covers the OID TLV and the parameter bytes, which are copied in
        // unchanged.
        DerPutHeader(&w, kTagSequence, static_cast<uint32_t>(oid.size() + p.size()));
        w.PutBytes(oid);
        w.PutBytes(p);
        return ZR_LOGGED(ReturnData(w.bytes(), out, outLenInOut));
    });
}

ZR_API uint32_t ZrDerEncodeSignature(const uint8_t* rs, uint32_t rsLen, uint8_t* out,
                                     uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        return ZR_LOGGED(ZrDerEncodeSm2Signature(rs, rsLen, out, outLenInOut));
    });
}

ZR_API uint32_t ZrDerDecodeSignature(const uint8_t* der, uint32_t len, uint8_t* out,
                                     uint32_t* outLenInOut) {
    // The halves are fixed at 32 octets, giving a 64-octet r || s.
    return zr::Guarded(
        [&]() -> uint32_t { return ZrDerDecodeSignatureFixed(der, len, 32, out, outLenInOut); });
}

ZR_API uint32_t ZrDerDecodeSignatureFixed(const uint8_t* der, uint32_t len, uint32_t half,
                                          uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (der == nullptr || outLenInOut == nullptr || half == 0 || half > kMaxSignatureHalf) {
            return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
        }
        return ZR_LOGGED(DecodeFixed(ByteView(der, len), half, out, outLenInOut));
    });
}

ZR_API uint32_t ZrSignaturePadRS(uint32_t half, const uint8_t* src, uint32_t srcLen, uint8_t* out,
                                 uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (half == 0 || src == nullptr || outLenInOut == nullptr) {
            return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
        }
        std::vector<uint8_t> padded;
        const uint32_t rc = PadSignatureHalves(ByteView(src, srcLen), half, &padded);
        if (rc != ZR_OK) return ZR_LOGGED(rc);
        return ZR_LOGGED(ReturnData(padded, out, outLenInOut));
    });
}

ZR_API uint32_t ZrMemEnsure(uint8_t** bufRef, uint32_t* sizeInOut, uint32_t need) {
    return zr::Guarded([&]() -> uint32_t {
        if (bufRef == nullptr || sizeInOut == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
        // A large enough existing buffer is kept as it is. On growth the old contents are lost,
        // because the old block is freed before the new one is allocated.
        if (*bufRef != nullptr && *sizeInOut >= need) return ZR_OK;
        ZrMemFree(bufRef);
        *sizeInOut = 0;
        const uint32_t rc = ZrMemAlloc(bufRef, nullptr, need);
        if (rc != ZR_OK) return ZR_LOGGED(rc);
        *sizeInOut = need;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrP7GetDerContentType(const uint8_t* der, uint32_t len, uint32_t* numberOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (der == nullptr || len == 0 || numberOut == nullptr)
            return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
        BerNodePtr root;
        uint32_t rc = BerDecode(ByteView(der, len), &root);
        if (rc != ZR_OK) return ZR_LOGGED(rc);
        const ZrBerNode* type = root->firstChild;
        // The input must have the ContentInfo shape: a SEQUENCE holding an OID followed by a [0]
        // constructed element (0xA0). Any other shape is reported as an invalid parameter, not as
        // bad data.
        if (root->tag != kTagSequence || type == nullptr || type->tag != kTagOid ||
            type->next == nullptr || type->next->tag != 0xA0) {
            return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
        }
        return ZR_LOGGED(ZrP7GetContentType(type, numberOut));
    });
}

ZR_API uint32_t ZrSm2EnvelopedKeyReadFlat(const uint8_t* der, uint32_t len, uint32_t* symAlgOut,
                                          uint8_t** cipherOut, uint32_t* cipherLenOut,
                                          uint8_t** pubOut, uint32_t* pubLenOut, uint8_t** privOut,
                                          uint32_t* privLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (der == nullptr || len == 0 || symAlgOut == nullptr || cipherOut == nullptr ||
            cipherLenOut == nullptr || pubOut == nullptr || pubLenOut == nullptr ||
            privOut == nullptr || privLenOut == nullptr) {
            return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
        }
        // The blocks free themselves on any early return; only after success are they released
        // into the out pointers.
        HeapBlock area, pub, priv;
        uint32_t symAlg = 0, areaLen = 0, privLen = 0;
        const uint32_t rc =
            ReadFlat(ByteView(der, len), &symAlg, &area, &areaLen, &pub, &priv, &privLen);
        if (rc != ZR_OK) return ZR_LOGGED(rc);
        *symAlgOut = symAlg;
        *cipherLenOut = areaLen;
        *cipherOut = area.Release();
        *pubLenOut = 64;
        *pubOut = pub.Release();
        *privLenOut = privLen;
        *privOut = priv.Release();
        return ZR_OK;
    });
}

ZR_API uint32_t ZrHexEscape(const uint8_t* data, uint32_t len, char* out, uint32_t outCapacity) {
    // Failure is reported as 0, the same value given to GuardedOr as its first argument.
    return zr::GuardedOr<uint32_t>(0, [&]() -> uint32_t {
        if ((data == nullptr && len != 0) || out == nullptr) return 0;
        // Four characters per octet plus the terminator, computed in 64 bits so that len * 4
        // cannot wrap. For example, 3 octets need a capacity of 13.
        if (uint64_t{len} * 4 + 1 > outCapacity) return 0;
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (uint32_t i = 0; i < len; ++i) {
            out[4 * i] = '\\';
            out[4 * i + 1] = 'x';
            out[4 * i + 2] = kHex[data[i] >> 4];
            out[4 * i + 3] = kHex[data[i] & 0x0F];
        }
        out[4 * size_t{len}] = '\0';
        // The count leaves out the terminator, so an empty input returns 0, the same value as
        // failure.
        return len * 4;
    });
}

ZR_API uint32_t ZrDumpOidTable(const char* path) {
    return zr::Guarded([&]() -> uint32_t {
        if (path == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
        return ZR_LOGGED(DumpOidTable(path));
    });
}

ZR_API uint32_t ZrBase58Encode(const uint8_t* data, uint32_t len, char* out,
                               uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        // Empty data is refused here, though Base58Encode on its own would produce just the empty
        // string.
        if (data == nullptr || len == 0 || out == nullptr || outLenInOut == nullptr) {
            return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
        }
        return ZR_LOGGED(Base58Encode(ByteView(data, len), out, outLenInOut));
    });
}
