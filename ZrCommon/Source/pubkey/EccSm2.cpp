/*
 * Runs SM2 on EC contexts whose key size equals sm2::kLen: streamed and one-call encryption giving
 * C1 || C2 || C3, one-call encryption reordered to C1 || C3 || C2 and its decryption, the Z value,
 * and both halves of the key exchange. Each entry point first takes the curve through Sm2Curve
 * and, where it is handed a public point, runs ecc_check_public_key. Buffer sizes are settled
 * here, and the sm2 core does the arithmetic. ecc_sm2_encrypt calls sm2_encrypt_once, which is
 * sm2_encrypt_update with fresh state and final set.
 */
#include "pubkey/EccSm2.h"

#include <openssl/crypto.h>

#include <cstring>

#include "ZrError.h"
#include "base/SecureBuffer.h"
#include "log/ZrLogInternal.h"
#include "pubkey/Sm2Core.h"

namespace zr {
namespace {

// The context's curve when it is an SM2-sized one, else null.
const ec::Curve* Sm2Curve(const EccCtx& ctx) {
    // Only the key size is compared, so any curve of that size passes here.
    return ctx.curve != nullptr && ctx.keyBytes == sm2::kLen ? ctx.curve : nullptr;
}

// x' = 2^127 + (x mod 2^127): the low 16 bytes of x with the top bit set.
BnPtr XBar(const uint8_t* x) {
    uint8_t low[16];
    // x is big-endian, so its last 16 bytes are x mod 2^128; setting the top bit of the first of
    // them adds 2^127, e.g. low bytes 00…01 become 80…01, that is 2^127 + 1.
    std::memcpy(low, x + sm2::kLen - sizeof low, sizeof low);
    low[0] |= 0x80;
    return ec::FromBytes(low, sizeof low);
}

}  // namespace

uint32_t sm2_encrypt_update(const EccCtx& ctx, uint8_t* out, uint32_t* outLenInOut,
                            const uint8_t* X, const uint8_t* Y, bool final, ZrSm2EncCtx& state,
                            const uint8_t* in, size_t inLen) {
    const ec::Curve* curve = Sm2Curve(ctx);
    if (curve == nullptr || outLenInOut == nullptr || X == nullptr || Y == nullptr ||
        (in == nullptr && inLen != 0)) {
        return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    }
    uint8_t XY[2 * sm2::kLen];
    ecc_join_point(X, Y, sm2::kLen, XY);
    uint32_t rc = ecc_check_public_key(ctx, XY);
    if (rc != ZR_OK) return ZR_LOGGED(rc);
    // Non-final steps must carry whole 64-byte blocks. A final step with no input is refused only
    // while state.started is 0, so a stream may end on an empty step but an empty message is never
    // encrypted.
    if ((!final && inLen % 64 != 0) || (final && inLen == 0 && state.started == 0)) {
        return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    }
    // The size the output length reports must fit the uint32_t it is written through.
    const size_t need = sm2::EncryptUpdateLen(state, inLen, final);
    if (need > UINT32_MAX) return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    // With out null this is a size query that returns ZR_OK; a buffer that is too small gets the
    // same size back along with an error.
    if (out == nullptr || *outLenInOut < need) {
        *outLenInOut = static_cast<uint32_t>(need);
        return out == nullptr ? ZR_OK : ZR_LOGGED(ZR_ERR_BUFFER_TOO_SMALL);
    }
    rc = sm2::Sm2EncryptUpdate(*curve, X, Y, state, ByteView(in, inLen), final, out);
    if (rc == ZR_OK) *outLenInOut = static_cast<uint32_t>(need);
    return ZR_LOGGED(rc);
}

uint32_t sm2_encrypt_once(const EccCtx& ctx, uint8_t* out, uint32_t* outLenInOut, const uint8_t* X,
                          const uint8_t* Y, const uint8_t* in, size_t inLen) {
    // Zeroed state has started 0, so empty input is refused by the check in sm2_encrypt_update.
    ZrSm2EncCtx state{};
    return sm2_encrypt_update(ctx, out, outLenInOut, X, Y, true, state, in, inLen);
}

uint32_t ecc_sm2_decrypt(const EccCtx& ctx, const uint8_t* d, const uint8_t* in, size_t inLen,
                         uint8_t* out, size_t* outLenInOut) {
    // The ciphertext must hold at least one plaintext byte beyond the fixed overhead.
    if (in == nullptr || d == nullptr || outLenInOut == nullptr || inLen <= sm2::kOverhead) {
        return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    }
    const ec::Curve* curve = Sm2Curve(ctx);
    if (curve == nullptr) return ZR_LOGGED(ZR_ERR_KEY_NOT_SET);
    const size_t len = inLen - sm2::kOverhead;
    // The capacity is checked before any decryption, so out is left untouched on this error.
    if (out == nullptr || *outLenInOut < len) return ZR_LOGGED(ZR_ERR_BUFFER_TOO_SMALL);
    SecureBytes plain;
    // The core compares C3 in constant time and hands the plaintext out only
    // when it matches.
    const uint32_t rc = sm2::Sm2DecryptCore(*curve, d, ByteView(in, inLen), ZR_SM2_C1C3C2, plain);
    // Every core failure other than a bad parameter becomes ZR_ERR_BAD_DATA, whether C1 is off the
    // curve or C3 does not match.
    if (rc == ZR_ERR_INVALID_PARAM) return ZR_LOGGED(rc);
    if (rc != ZR_OK) return ZR_LOGGED(ZR_ERR_BAD_DATA);
    std::memcpy(out, plain.data(), len);
    *outLenInOut = len;
    return ZR_OK;
}

uint32_t ecc_sm2_encrypt(const EccCtx& ctx, const uint8_t* XY, const uint8_t* in, size_t inLen,
                         uint8_t* out, size_t* outLenInOut) {
    if (XY == nullptr || in == nullptr || inLen == 0 || outLenInOut == nullptr ||
        inLen > UINT32_MAX - sm2::kOverhead) {
        return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    }
    if (Sm2Curve(ctx) == nullptr) return ZR_LOGGED(ZR_ERR_KEY_NOT_SET);
    const size_t need = inLen + sm2::kOverhead;
    if (out == nullptr || *outLenInOut < need) return ZR_LOGGED(ZR_ERR_BUFFER_TOO_SMALL);
    uint32_t len = static_cast<uint32_t>(need);
    // XY holds X in its first kLen bytes and Y after them. The callee has already logged any
    // failure.
    const uint32_t rc = sm2_encrypt_once(ctx, out, &len, XY, XY + sm2::kLen, in, inLen);
    if (rc != ZR_OK) return rc;
    // C1 || C2 || C3 -> C1 || C3 || C2
    uint8_t c3[sm2::kC3Len];
    // C3 follows C2, e.g. at kC1Len + 5 for a 5-byte message. It is saved, C2 is moved up by
    // kC3Len with memmove because the ranges overlap, and C3 is written back directly after C1.
    std::memcpy(c3, out + sm2::kC1Len + inLen, sm2::kC3Len);
    std::memmove(out + sm2::kC1Len + sm2::kC3Len, out + sm2::kC1Len, inLen);
    std::memcpy(out + sm2::kC1Len, c3, sm2::kC3Len);
    *outLenInOut = need;
    return ZR_OK;
}

uint32_t sm2_get_za(const EccCtx& ctx, uint8_t* zaOut, const char* id, const uint8_t* X,
                    const uint8_t* Y) {
    const ec::Curve* curve = Sm2Curve(ctx);
    if (curve == nullptr || zaOut == nullptr || X == nullptr || Y == nullptr) {
        return ZR_LOGGED(ZR_ERR_INVALID_PARAM);
    }
    uint8_t XY[2 * sm2::kLen];
    ecc_join_point(X, Y, sm2::kLen, XY);
    uint32_t rc = ecc_check_public_key(ctx, XY);
    if (rc != ZR_OK) return ZR_LOGGED(rc);
    // A null or empty identity falls back to sm2::kDefaultId.
    const std::string_view ident = id == nullptr || id[0] == '\0' ? sm2::kDefaultId : id;
    return ZR_LOGGED(sm2::Sm2ZaCore(*curve, ident, X, Y, zaOut));
}

uint32_t sm2_kx_t(const ec::Curve& curve, const uint8_t* d, const uint8_t* XY, const uint8_t* r,
                  uint8_t* tOut) {
    BnCtxPtr bn(BN_CTX_new());
    BnSecretPtr dn = ec::SecretFromBytes(d, sm2::kLen), rn = ec::SecretFromBytes(r, sm2::kLen),
                t(BN_secure_new());
    BnPtr xBar = XBar(XY);
    if (!bn || !dn || !rn || !t || !xBar) return ZR_LOGGED(ZR_ERR_NO_MEMORY);
    // t holds a secret result, so it is flagged constant-time like the secret inputs dn and rn.
    BN_set_flags(t.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_mul(t.get(), xBar.get(), rn.get(), curve.order(), bn.get()) ||
        !BN_mod_add(t.get(), t.get(), dn.get(), curve.order(), bn.get()) ||
        !ec::ToBytes(t.get(), tOut, sm2::kLen)) {
        return ZR_LOGGED(ZR_ERR_FAILED);
    }
    return ZR_OK;
}

uint32_t sm2_kx_shared(const ec::Curve& curve, const uint8_t* t, const uint8_t* peerXY,
                       const uint8_t* peerRXY, const uint8_t* zA, const uint8_t* zB,
                       uint8_t* keyOut) {
    const EC_GROUP* group = curve.group();
    BnCtxPtr bn(BN_CTX_new());
    if (!bn) return ZR_LOGGED(ZR_ERR_NO_MEMORY);
    // The peer points are decoded and checked here, and a point off the curve is reported as
    // ZR_ERR_BAD_DATA.
    EcPointPtr p = ec::ecc_point_from_bytes(curve, peerXY, peerXY + sm2::kLen, bn.get());
    EcPointPtr r = ec::ecc_point_from_bytes(curve, peerRXY, peerRXY + sm2::kLen, bn.get());
    if (!p || !r) return ZR_LOGGED(ZR_ERR_BAD_DATA);
    BnSecretPtr tn = ec::SecretFromBytes(t, sm2::kLen);
    BnPtr xBar = XBar(peerRXY);
    EcPointPtr u(EC_POINT_new(group));
    // z is laid out as x_U, y_U, Z_A and Z_B, each kLen bytes.
    SecureBytes z(4 * sm2::kLen);
    // U = [t](P + [x']R); the cofactor is 1.
    if (!tn || !xBar || !u ||
        EC_POINT_mul(group, u.get(), nullptr, r.get(), xBar.get(), bn.get()) != 1 ||
        EC_POINT_add(group, u.get(), u.get(), p.get(), bn.get()) != 1 ||
        EC_POINT_mul(group, u.get(), nullptr, u.get(), tn.get(), bn.get()) != 1 ||
        !ec::ecc_point_to_bytes(curve, u.get(), z.data(), z.data() + sm2::kLen, bn.get())) {
        return ZR_LOGGED(ZR_ERR_FAILED);
    }
    std::memcpy(z.data() + 2 * sm2::kLen, zA, sm2::kLen);
    std::memcpy(z.data() + 3 * sm2::kLen, zB, sm2::kLen);
    // The derivation counter starts at 1, and it produces exactly kLen key bytes.
    sm2::Sm2Kdf(ByteView(z.data(), z.size()), 1, keyOut, sm2::kLen);
    return ZR_OK;
}

int sm2_bytes_differ(const uint8_t* bytes, uint8_t value, size_t len) {
    uint8_t acc = 0;
    // All len bytes are always read with no early exit, so the running time does not depend on
    // where a difference lies.
    for (size_t i = 0; i < len; ++i) acc |= static_cast<uint8_t>(bytes[i] ^ value);
    return acc != 0 ? 1 : 0;
}

}  // namespace zr
