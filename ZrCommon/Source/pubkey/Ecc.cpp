/*
 * Puts the context-based ECC API on top of the ec layer. A context either points at a shared named
 * curve from kCurves or owns a curve built from a hex record in ctx.owned. Every operation first
 * resolves the curve through CurveOf, which is null until an init has run. Points travel as X || Y
 * and scalars as single fields, each keyBytes long. Contexts with the SM2 id send signing,
 * verification and encryption to the SM2 code. All other curves use ECDSA and an additive point
 * encryption.
 */
#include "pubkey/Ecc.h"

#include <openssl/crypto.h>
#include <openssl/obj_mac.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "ZrError.h"
#include "ZrHash.h"
#include "base/SecureBuffer.h"
#include "hash/Sm3.h"
#include "hash/ZrHashInternal.h"
#include "log/ZrLogInternal.h"
#include "pubkey/EccSm2.h"
#include "pubkey/Sm2Core.h"

namespace zr {
namespace {

// Describes one supported named curve: its public id, its OpenSSL nid, the lengths reported for
// it, and the text copied into a context.
struct NamedCurve {
    uint32_t id;
    int nid;
    uint16_t keyBytes;
    uint16_t keyBits;
    const char* description;
};

// Each keyBytes must equal the width Curve::Named derives for the nid, or ecc_ctx_init refuses the
// curve. secp224k1 is 29 bytes and 225 bits because its order is one bit wider than its field.
constexpr NamedCurve kCurves[] = {
    {ZR_ECC_SM2, NID_sm2, 32, 256, "SM2 curve over a 256 bit binary field"},
    {ZR_ECC_P192, NID_X9_62_prime192v1, 24, 192, "NIST/X9.62/SECG curve over a 192 bit Fp field"},
    {ZR_ECC_P224, NID_secp224r1, 28, 224, "SECG curve over a 224 bit Fp field"},
    {ZR_ECC_P256, NID_X9_62_prime256v1, 32, 256, "X9.62/SECG curve over a 256 bit Fp field"},
    {ZR_ECC_P384, NID_secp384r1, 48, 384, "NIST/SECG curve over a 384 bit Fp field"},
    {ZR_ECC_P521, NID_secp521r1, 66, 521, "NIST/SECG curve over a 521 bit Fp field"},
    {ZR_ECC_SECP192K1, NID_secp192k1, 24, 192, "SECG curve over a 192 bit Fp field"},
    {ZR_ECC_SECP224K1, NID_secp224k1, 29, 225, "SECG curve over a 224 bit Fp field"},
    {ZR_ECC_SECP256K1, NID_secp256k1, 32, 256, "SECG curve over a 256 bit Fp field"},
};

// Searches the table linearly and returns null for an unknown id, which callers turn into 0 or
// ZR_ERR_UNSUPPORTED.
const NamedCurve* FindCurve(uint32_t id) {
    for (const auto& c : kCurves) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// The context's curve, or null for a context that was never set up.
const ec::Curve* CurveOf(const EccCtx& ctx) {
    return ctx.keyBytes != 0 ? ctx.curve : nullptr;
}

// keyBytes is taken from the curve, not from the caller, so a context's byte forms match its
// curve. The caller sets or clears ctx.owned before calling this.
void SetUp(EccCtx& ctx, const ec::Curve* curve, uint32_t id, uint32_t keyBits, uint32_t form,
           uint32_t cofactor, const char* description) {
    ctx.curve = curve;
    ctx.curveId = id;
    ctx.keyBytes = static_cast<uint16_t>(curve->keyBytes());
    ctx.keyBits = static_cast<uint16_t>(keyBits);
    ctx.form = static_cast<uint16_t>(form);
    ctx.cofactor = static_cast<uint8_t>(cofactor);
    std::strncpy(ctx.description, description, sizeof ctx.description - 1);
}

// SM2 treatment depends on the id alone. A custom record with SM2's parameters also receives this
// id in ecc_ctx_init_custom.
bool IsSm2(const EccCtx& ctx) {
    return ctx.curveId == ZR_ECC_SM2;
}

}  // namespace

// Returns 0 for an unknown id. ecc_key_bits below does the same.
uint32_t ecc_key_bytes(uint32_t curveId) {
    const NamedCurve* c = FindCurve(curveId);
    return c != nullptr ? c->keyBytes : 0;
}

uint32_t ecc_key_bits(uint32_t curveId) {
    const NamedCurve* c = FindCurve(curveId);
    return c != nullptr ? c->keyBits : 0;
}

// Named curves are shared across the process, so a curve this context owned earlier is released.
// Every table curve gets form 1 and cofactor 1.
uint32_t ecc_ctx_init(uint32_t curveId, EccCtx& ctx) {
    const NamedCurve* c = FindCurve(curveId);
    if (c == nullptr) return ZR_LOGGED(ZR_ERR_UNSUPPORTED);
    const ec::Curve* curve = ec::Curve::Named(c->nid);
    // Also refuses the curve when the width derived from the OpenSSL group differs from the
    // table's keyBytes.
    if (curve == nullptr || curve->keyBytes() != c->keyBytes) return ZR_LOGGED(ZR_ERR_UNSUPPORTED);
    ctx.owned.reset();
    SetUp(ctx, curve, c->id, c->keyBits, 1, 1, c->description);
    return ZR_OK;
}

// Parses an even number of hex digits, in either case, into out right-aligned with leading zeros.
// For example, "01FF" with outLen 4 gives 00 00 01 FF. A maxBytes of 0 sets no limit beyond
// outLen.
uint32_t ecc_hex_to_big(const char* text, size_t maxBytes, uint8_t* out, size_t outLen) {
    if (text == nullptr) return ZR_ERR_INVALID_PARAM;
    const size_t digits = std::strlen(text);
    if (digits == 0 || digits % 2 != 0 || (maxBytes != 0 && digits > 2 * maxBytes) ||
        digits / 2 > outLen) {
        return ZR_ERR_INVALID_PARAM;
    }
    const size_t len = digits / 2, lead = outLen - len;
    std::memset(out, 0, lead);
    // A bad digit returns at once and leaves out partly written.
    for (size_t i = 0; i < len; ++i) {
        uint8_t v = 0;
        for (char ch : {text[2 * i], text[2 * i + 1]}) {
            if (!std::isxdigit(static_cast<unsigned char>(ch))) return ZR_ERR_INVALID_PARAM;
            const int d = std::isdigit(static_cast<unsigned char>(ch))
                              ? ch - '0'
                              : std::toupper(static_cast<unsigned char>(ch)) - 'A' + 10;
            v = static_cast<uint8_t>(v << 4 | d);
        }
        out[lead + i] = v;
    }
    return ZR_OK;
}

// Writes upper-case hex, two characters per byte, plus a terminator. The limit is 512 bytes; a
// 66-byte value needs a capacity of 133.
uint32_t ecc_big_to_hex(const uint8_t* big, size_t byteLen, char* text, size_t capacity) {
    if (byteLen > 512 || capacity < 2 * byteLen + 1) return ZR_LOGGED(ZR_ERR_BUFFER_TOO_SMALL);
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < byteLen; ++i) {
        text[2 * i] = kDigits[big[i] >> 4];
        text[2 * i + 1] = kDigits[big[i] & 15];
    }
    text[2 * byteLen] = '\0';
    return ZR_OK;
}

uint32_t ecc_ctx_init_custom(uint32_t keyBytes, uint32_t keyBits, uint32_t form, uint32_t cofactor,
                             const char* p, const char* a, const char* b, const char* Gx,
                             const char* Gy, const char* n, const char* description, EccCtx& ctx) {
    // ecc_curve_setup's checks. Only cofactor 1 is supported: every table
    // curve has it, and the signatures assume a prime-order group.
    if (keyBytes < 1 || keyBytes > 256 || keyBytes != (keyBits + 7) / 8 ||
        (form != 1 && form != 2) || cofactor != 1 || p == nullptr || a == nullptr || b == nullptr ||
        Gx == nullptr || Gy == nullptr || n == nullptr || description == nullptr) {
        return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    }
    // The record is well formed but wider than any curve the ec layer can hold.
    if (keyBytes > ec::kMaxBytes) return ZR_LOGGED(ZR_ERR_UNSUPPORTED);
    std::vector<uint8_t> v(6 * keyBytes);
    const char* texts[6] = {p, a, b, Gx, Gy, n};
    for (int i = 0; i < 6; ++i) {
        // Each value may have at most keyBytes bytes and is right-aligned in its slot of v.
        if (ecc_hex_to_big(texts[i], keyBytes, v.data() + i * keyBytes, keyBytes) != ZR_OK) {
            return ZR_LOGGED(ZR_ERR_BAD_DATA);
        }
    }
    auto part = [&](int i) { return ByteView(v.data() + i * keyBytes, keyBytes); };
    // A record equal to a named curve is that curve (SM2 then signs as SM2).
    for (const auto& c : kCurves) {
        const ec::Curve* named = ec::Curve::Named(c.nid);
        // One memcmp covers all six values, because v and param(0) share the p, a, b, Gx, Gy, n
        // layout. Only form 1 records can match a table curve.
        if (c.keyBytes == keyBytes && c.keyBits == keyBits && form == 1 && named != nullptr &&
            std::memcmp(named->param(0), v.data(), 6 * keyBytes) == 0) {
            ctx.owned.reset();
            SetUp(ctx, named, c.id, keyBits, form, cofactor, description);
            return ZR_OK;
        }
    }
    // FromParams rejects a composite field or order and a generator off the curve.
    std::unique_ptr<ec::Curve> curve =
        ec::Curve::FromParams(part(0), part(1), part(2), part(3), part(4), part(5));
    // The byte forms follow keyBytes, and the digest is cut to keyBits: a
    // record whose lengths do not fit its numbers is malformed.
    if (!curve || curve->keyBytes() != keyBytes ||
        static_cast<uint32_t>(curve->orderBits()) != keyBits) {
        return ZR_LOGGED(ZR_ERR_BAD_DATA);
    }
    // The context owns this curve, so it lives until ecc_ctx_free or the next init of this
    // context.
    ctx.owned = std::move(curve);
    SetUp(ctx, ctx.owned.get(), ZR_ECC_CUSTOM, keyBits, form, cofactor, description);
    return ZR_OK;
}

// Resets every field, so that CurveOf returns null afterwards and any owned curve is released.
void ecc_ctx_free(EccCtx& ctx) {
    ctx.owned.reset();
    ctx.curve = nullptr;
    ctx.curveId = 0;
    ctx.keyBytes = ctx.keyBits = ctx.form = 0;
    ctx.cofactor = 0;
    std::memset(ctx.description, 0, sizeof ctx.description);
}

// Rejects the point at infinity and any point whose order does not divide n, that is, any point
// for which [n]P is not infinity.
uint32_t ecc_point_validate(const ec::Curve& curve, const EC_POINT* point, BN_CTX* bn) {
    EcPointPtr nP(EC_POINT_new(curve.group()));
    if (!nP || EC_POINT_is_at_infinity(curve.group(), point) == 1 ||
        EC_POINT_mul(curve.group(), nP.get(), nullptr, point, curve.order(), bn) != 1 ||
        EC_POINT_is_at_infinity(curve.group(), nP.get()) != 1) {
        return ZR_LOGGED(ZR_ERR_BAD_DATA);
    }
    return ZR_OK;
}

// Decoding checks the coordinate range and the curve equation, and ecc_point_validate then checks
// the order.
uint32_t ecc_check_public_key(const EccCtx& ctx, const uint8_t* XY) {
    const ec::Curve* curve = CurveOf(ctx);
    if (curve == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    BnCtxPtr bn(BN_CTX_new());
    if (!bn) return ZR_LOGGED(ZR_ERR_NO_MEMORY);
    EcPointPtr pt = ec::ecc_point_from_bytes(*curve, XY, XY + curve->keyBytes(), bn.get());
    if (!pt) return ZR_LOGGED(ZR_ERR_BAD_DATA);
    return ecc_point_validate(*curve, pt.get(), bn.get());
}

// k is any keyBytes-long value. A product at infinity, for example when k is zero, fails in
// ecc_point_to_bytes and gives ZR_ERR_BAD_DATA.
uint32_t ecc_point_mul(const EccCtx& ctx, const uint8_t* k, const uint8_t* XY, uint8_t* out) {
    const ec::Curve* curve = CurveOf(ctx);
    if (curve == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    const size_t len = curve->keyBytes();
    BnCtxPtr bn(BN_CTX_new());
    if (!bn) return ZR_LOGGED(ZR_ERR_NO_MEMORY);
    EcPointPtr pt = ec::ecc_point_from_bytes(*curve, XY, XY + len, bn.get());
    EcPointPtr r(EC_POINT_new(curve->group()));
    BnSecretPtr kn = ec::SecretFromBytes(k, len);
    if (!pt || !r || !kn ||
        EC_POINT_mul(curve->group(), r.get(), nullptr, pt.get(), kn.get(), bn.get()) != 1 ||
        !ec::ecc_point_to_bytes(*curve, r.get(), out, out + len, bn.get())) {
        return ZR_LOGGED(ZR_ERR_BAD_DATA);
    }
    return ZR_OK;
}

// Adding a point to its negative gives infinity and so ZR_ERR_BAD_DATA. Two equal points are
// doubled by EC_POINT_add.
uint32_t ecc_point_add(const EccCtx& ctx, const uint8_t* XY1, const uint8_t* XY2, uint8_t* out) {
    const ec::Curve* curve = CurveOf(ctx);
    if (curve == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    const size_t len = curve->keyBytes();
    BnCtxPtr bn(BN_CTX_new());
    if (!bn) return ZR_LOGGED(ZR_ERR_NO_MEMORY);
    EcPointPtr p1 = ec::ecc_point_from_bytes(*curve, XY1, XY1 + len, bn.get());
    EcPointPtr p2 = ec::ecc_point_from_bytes(*curve, XY2, XY2 + len, bn.get());
    EcPointPtr r(EC_POINT_new(curve->group()));
    if (!p1 || !p2 || !r ||
        EC_POINT_add(curve->group(), r.get(), p1.get(), p2.get(), bn.get()) != 1 ||
        !ec::ecc_point_to_bytes(*curve, r.get(), out, out + len, bn.get())) {
        return ZR_LOGGED(ZR_ERR_BAD_DATA);
    }
    return ZR_OK;
}

uint32_t ecc_public_from_private(const EccCtx& ctx, const uint8_t* d, uint8_t* out) {
    const ec::Curve* curve = CurveOf(ctx);
    if (curve == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    uint32_t rc = ec::PublicFromPrivate(*curve, d, out, out + curve->keyBytes());
    // The derived key goes through the same validation as a supplied public key before success is
    // reported.
    if (rc == ZR_OK) rc = ecc_check_public_key(ctx, out);
    return ZR_LOGGED(rc);
}

// dOut receives keyBytes bytes and XYOut receives 2 * keyBytes bytes.
uint32_t ecc_gen_key_pair(const EccCtx& ctx, uint8_t* dOut, uint8_t* XYOut) {
    const ec::Curve* curve = CurveOf(ctx);
    if (curve == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    return ec::GenKey(*curve, dOut, XYOut, XYOut + curve->keyBytes()) ? ZR_OK
                                                                      : ZR_LOGGED(ZR_ERR_BAD_DATA);
}

// sigOut receives r || s, keyBytes each. The SM2 core's own failure code is mapped to
// ZR_ERR_FAILED.
uint32_t ecc_sign(const EccCtx& ctx, const uint8_t* d, const uint8_t* e, uint8_t* sigOut) {
    const ec::Curve* curve = CurveOf(ctx);
    if (curve == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    const size_t len = curve->keyBytes();
    if (IsSm2(ctx)) {
        const uint32_t rc = sm2::Sm2SignCore(*curve, d, e, sigOut, sigOut + len);
        return ZR_LOGGED(rc == ZR_SM2_ERR_FAILED ? ZR_ERR_FAILED : rc);
    }
    return ZR_LOGGED(ec::EcdsaSign(*curve, d, e, sigOut, sigOut + len));
}

uint32_t ecc_verify(const EccCtx& ctx, const uint8_t* XY, const uint8_t* e, const uint8_t* sig) {
    const ec::Curve* curve = CurveOf(ctx);
    if (curve == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    const size_t len = curve->keyBytes();
    if (IsSm2(ctx)) {
        // The SM2 core refuses r or s zero or not below n, as ECDSA does.
        const uint32_t rc = sm2::Sm2VerifyCore(*curve, XY, XY + len, e, sig, sig + len);
        // Of the SM2 codes, only the bad-point code is kept distinct; every other failure becomes
        // a failed verification.
        if (rc == ZR_SM2_ERR_POINT) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
        return ZR_LOGGED(rc == ZR_OK ? ZR_OK : ZR_ERR_VERIFY_FAILED);
    }
    return ZR_LOGGED(ec::EcdsaVerify(*curve, XY, XY + len, e, sig, sig + len));
}

uint32_t ecc_digest_for_sign(const EccCtx& ctx, uint32_t hashId, const uint8_t* X, const uint8_t* Y,
                             const uint8_t* msg, size_t msgLen, uint8_t* eOut) {
    const ec::Curve* curve = CurveOf(ctx);
    if (curve == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    // This check returns without logging, unlike the one above it.
    if ((msg == nullptr && msgLen != 0) || eOut == nullptr) return ZR_ERR_INVALID_PARAM;
    const size_t len = curve->keyBytes();
    if (IsSm2(ctx) && hashId == ZR_HASH_SM3) {
        // With neither coordinate given, e is SM3 of the message alone.
        if (X == nullptr && Y == nullptr) {
            Sm3Hash(msg, msgLen, eOut);
            return ZR_OK;
        }
        // A signature over a digest without a valid Z value would verify
        // nowhere else: an invalid public point is a failure.
        if (X == nullptr || Y == nullptr) return ZR_ERR_INVALID_PARAM;
        uint8_t z[sm2::kLen];
        // Z is built from the default identity and (X, Y), and e is SM3(Z || M).
        const uint32_t rc = sm2_get_za(ctx, z, sm2::kDefaultId.data(), X, Y);
        if (rc != ZR_OK) return ZR_LOGGED(rc);
        return ZrHashTwoParts(ZR_HASH_SM3, z, sizeof z, msg, msgLen, eOut);
    }
    // Every other pairing, SM2 with another hash included, hashes the message alone and ignores X
    // and Y. A digest longer than 64 bytes is refused.
    uint8_t digest[64];
    uint32_t digestLen = 0;
    if (ZrHashGetParam(hashId, nullptr, nullptr, &digestLen) != ZR_OK ||
        digestLen > sizeof digest || HashData(hashId, msg, msgLen, digest) != digestLen) {
        return ZR_ERR_INVALID_PARAM;
    }
    // The leftmost keyBits bits of the digest, right-aligned in len bytes.
    const uint32_t keyBits = ctx.keyBits;
    size_t take = digestLen;
    int shift = 0;
    // With P-224 and SHA-256, 256 > 224, take is 28 and shift is 0. With P-521 and SHA-512, 512 <=
    // 521, so all 64 bytes are copied into the last 64 of 66.
    if (8 * digestLen > keyBits) {
        take = (keyBits + 7) / 8;
        if (8 * take > keyBits) shift = static_cast<int>(8 - keyBits % 8);
    }
    std::memset(eOut, 0, len);
    uint8_t* dst = eOut + len - take;
    if (shift == 0) {
        std::memcpy(dst, digest, take);
    } else {
        // With keyBits 225 and SHA-256, take is 29 and shift is 8 - 1 = 7. dst[0] holds the top
        // bit of digest[0], and each later byte joins the low 7 bits of one byte with the top bit
        // of the next, which gives 1 + 28 * 8 = 225 bits.
        uint8_t carry = 0;
        for (size_t i = 0; i < take; ++i) {
            dst[i] = static_cast<uint8_t>(carry | digest[i] >> shift);
            carry = static_cast<uint8_t>(digest[i] << (8 - shift));
        }
    }
    return ZR_OK;
}

// memmove allows the outputs to overlap XY.
void ecc_split_point(const uint8_t* XY, size_t keyBytes, uint8_t* XOut, uint8_t* YOut) {
    std::memmove(XOut, XY, keyBytes);
    std::memmove(YOut, XY + keyBytes, keyBytes);
}

void ecc_join_point(const uint8_t* X, const uint8_t* Y, size_t keyBytes, uint8_t* XYOut) {
    std::memmove(XYOut, X, keyBytes);
    std::memmove(XYOut + keyBytes, Y, keyBytes);
}

uint32_t ecc_encrypt(const EccCtx& ctx, const uint8_t* XY, const uint8_t* in, size_t inLen,
                     uint8_t* out, size_t* outLenInOut) {
    const ec::Curve* curve = CurveOf(ctx);
    // The checks run in this order: no curve gives ZR_ERR_INVALID_PARAM, and a curve whose context
    // has keyBytes 0 gives ZR_ERR_KEY_NOT_SET.
    if (ctx.curve == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    if (curve == nullptr) return ZR_LOGGED(ZR_ERR_KEY_NOT_SET);
    if (IsSm2(ctx)) return ecc_sm2_encrypt(ctx, XY, in, inLen, out, outLenInOut);
    // Point encryption: C1 = [k]G, C2 = M + [k]P.
    const size_t len = curve->keyBytes();
    // For curves other than SM2, the plaintext must itself be a curve point in X || Y form, and
    // the output is C1 || C2 in 4 * keyBytes bytes.
    if (inLen != 2 * len || *outLenInOut < 4 * len) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    BnCtxPtr bn(BN_CTX_new());
    BnSecretPtr k(BN_secure_new());
    if (!bn || !k) return ZR_LOGGED(ZR_ERR_NO_MEMORY);
    EcPointPtr m = ec::ecc_point_from_bytes(*curve, in, in + len, bn.get());
    EcPointPtr p = ec::ecc_point_from_bytes(*curve, XY, XY + len, bn.get());
    EcPointPtr c1(EC_POINT_new(curve->group())), c2(EC_POINT_new(curve->group()));
    if (!m || !p || !c1 || !c2) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    // k is drawn in [1, n-1]. C1 is written to the first 2 * len bytes of out and C2 to the rest.
    if (!ec::RandomScalar(curve->order(), k.get()) ||
        EC_POINT_mul(curve->group(), c1.get(), k.get(), nullptr, nullptr, bn.get()) != 1 ||
        EC_POINT_mul(curve->group(), c2.get(), nullptr, p.get(), k.get(), bn.get()) != 1 ||
        EC_POINT_add(curve->group(), c2.get(), c2.get(), m.get(), bn.get()) != 1 ||
        !ec::ecc_point_to_bytes(*curve, c1.get(), out, out + len, bn.get()) ||
        !ec::ecc_point_to_bytes(*curve, c2.get(), out + 2 * len, out + 3 * len, bn.get())) {
        return ZR_LOGGED(ZR_ERR_BAD_DATA);
    }
    *outLenInOut = 4 * len;
    return ZR_OK;
}

uint32_t ecc_decrypt(const EccCtx& ctx, const uint8_t* d, const uint8_t* in, size_t inLen,
                     uint8_t* out, size_t* outLenInOut) {
    const ec::Curve* curve = CurveOf(ctx);
    if (ctx.curve == nullptr) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    if (curve == nullptr) return ZR_LOGGED(ZR_ERR_KEY_NOT_SET);
    if (IsSm2(ctx)) return ecc_sm2_decrypt(ctx, d, in, inLen, out, outLenInOut);
    // M = C2 - [d]C1.
    const size_t len = curve->keyBytes();
    // The input must be exactly C1 || C2, and the output receives M as X || Y.
    if (inLen != 4 * len || *outLenInOut < 2 * len) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    BnCtxPtr bn(BN_CTX_new());
    if (!bn) return ZR_LOGGED(ZR_ERR_NO_MEMORY);
    BnSecretPtr dk = ec::LoadPrivate(*curve, d);
    EcPointPtr c1 = ec::ecc_point_from_bytes(*curve, in, in + len, bn.get());
    EcPointPtr c2 = ec::ecc_point_from_bytes(*curve, in + 2 * len, in + 3 * len, bn.get());
    EcPointPtr m(EC_POINT_new(curve->group()));
    // With P = [d]G, C2 = M + [k]P and [d]C1 = [k]P, so adding the negation of [d]C1 to C2 leaves
    // M.
    if (!dk || !c1 || !c2 || !m ||
        EC_POINT_mul(curve->group(), m.get(), nullptr, c1.get(), dk.get(), bn.get()) != 1 ||
        EC_POINT_invert(curve->group(), m.get(), bn.get()) != 1 ||
        EC_POINT_add(curve->group(), m.get(), m.get(), c2.get(), bn.get()) != 1 ||
        !ec::ecc_point_to_bytes(*curve, m.get(), out, out + len, bn.get())) {
        return ZR_LOGGED(ZR_ERR_BAD_DATA);
    }
    *outLenInOut = 2 * len;
    return ZR_OK;
}

// Null pointers are accepted only with zero lengths. Z, counterStart and kLen pass straight to the
// SM2 KDF.
uint32_t ecc_kdf(const uint8_t* Z, size_t zLen, uint32_t counterStart, size_t kLen, uint8_t* out) {
    if ((Z == nullptr && zLen != 0) || (out == nullptr && kLen != 0)) {
        return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    }
    sm2::Sm2Kdf(ByteView(Z, zLen), counterStart, out, kLen);
    return ZR_OK;
}

}  // namespace zr
