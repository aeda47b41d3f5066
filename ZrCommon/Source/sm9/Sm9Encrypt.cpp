// Public-key encryption, ciphertext C1 || C3 || C2, with the KDF stream or
// SM4 (ECB or CBC) for C2 and C3 = SM3(C2 || K2).
#include <openssl/crypto.h>

#include <cstring>

#include "cipher/Sm4.h"
#include "hash/Sm3.h"
#include "sm9/Sm9Core.h"
#include "sm9/Sm9Params.h"

namespace zr::sm9 {

namespace {

constexpr size_t kC3Len = 32;
constexpr size_t kOverhead = kG1Len + kC3Len;
// Encryption type 1 named a block cipher the library never had: its C2 was
// not an encryption of the message, so it is refused on both sides.
constexpr uint32_t kEncTypeNone = 1;
// The KDF's 32-bit counter bounds its output.
constexpr uint64_t kMaxKdfLen = 0xFFFFFFFFull * 32;

// The checks both directions share; the KDF length of the stream form is
// checked by the caller, which knows the message length.
bool ModeOk(const EncMode& mode) {
    if (mode.k2Len == 0 || mode.encType == kEncTypeNone) return false;
    return mode.encType == ZR_SM9_ENC_STREAM || mode.k1Len == kSm4KeyLen;
}

// C3 = SM3(C2 || K2), with 16 zero bytes in front in the CBC mode.
void Mac(const EncMode& mode, ByteView c2, const uint8_t* k2, uint8_t* c3) {
    Sm3SmallCtx ctx;
    Sm3SmallInit(&ctx);
    if (mode.encType != ZR_SM9_ENC_STREAM && mode.cbc) {
        const uint8_t zeros[kSm4BlockLen] = {};
        Sm3SmallUpdate(sizeof zeros, &ctx, zeros);
    }
    Sm3SmallUpdate(c2.size(), &ctx, c2.data());
    Sm3SmallUpdate(mode.k2Len, &ctx, k2);
    Sm3SmallFinal(&ctx, c3);
    OPENSSL_cleanse(&ctx, sizeof ctx);
}

}  // namespace

uint32_t Encrypt(uint8_t hid, const uint8_t* ppubE, ByteView id, ByteView msg, const EncMode& mode,
                 std::vector<uint8_t>& ct) {
    if (!ModeOk(mode) || msg.empty()) return ZR_ERR_INVALID_PARAM;
    const bool stream = mode.encType == ZR_SM9_ENC_STREAM;
    // The block form pads with 1 to 16 bytes of value n to whole blocks.
    const uint64_t c2Len = stream ? msg.size() : (msg.size() / kSm4BlockLen + 1) * kSm4BlockLen;
    const uint64_t kLen = (stream ? msg.size() : mode.k1Len) + uint64_t{mode.k2Len};
    if (c2Len + kOverhead > 0xFFFFFFFFull || kLen > kMaxKdfLen) return ZR_ERR_INVALID_PARAM;
    G1 ppub;
    if (!G1FromBytes(ppub, ppubE)) return ZR_ERR_INVALID_PARAM;
    G1 qb;
    if (!IdPoint(qb, id, hid, ppub)) return ZR_ERR_INVALID_PARAM;
    ct.assign(kOverhead + c2Len, 0);
    SecureBytes k(kLen);
    const size_t k1Len = stream ? msg.size() : mode.k1Len;
    const uint32_t rc = DrawAndDerive(ppub, qb, id, ct.data(), k, k1Len);
    if (rc != ZR_OK) return rc;
    uint8_t* c2 = ct.data() + kOverhead;
    if (stream) {
        for (size_t i = 0; i < msg.size(); ++i) c2[i] = msg[i] ^ k[i];
    } else {
        std::memcpy(c2, msg.data(), msg.size());
        const uint8_t pad = static_cast<uint8_t>(c2Len - msg.size());
        std::memset(c2 + msg.size(), pad, pad);
        size_t outLen = 0;
        if (!Sm4Crypt(mode.iv, c2, k.data(), c2Len, c2, &outLen, mode.cbc ? 1 : 0, 0)) {
            return ZR_ERR_FAILED;
        }
    }
    Mac(mode, ByteView(c2, c2Len), k.data() + k1Len, ct.data() + kG1Len);
    return ZR_OK;
}

uint32_t Decrypt(const uint8_t* deB, ByteView id, ByteView ct, const EncMode& mode,
                 SecureBytes& plain) {
    if (!ModeOk(mode)) return ZR_ERR_INVALID_PARAM;
    const bool stream = mode.encType == ZR_SM9_ENC_STREAM;
    if (ct.size() <= kOverhead) return ZR_ERR_BAD_DATA;
    const size_t c2Len = ct.size() - kOverhead;
    if (!stream && c2Len % kSm4BlockLen != 0) return ZR_ERR_BAD_DATA;
    const uint64_t kLen = (stream ? c2Len : mode.k1Len) + uint64_t{mode.k2Len};
    if (kLen > kMaxKdfLen) return ZR_ERR_INVALID_PARAM;
    G2 de;
    if (!G2FromBytes(de, deB)) return ZR_ERR_INVALID_PARAM;
    G1 c1;
    if (!G1FromBytes(c1, ct.data())) return ZR_SM9_ERR_C1;
    SecretFp12 w;
    const uint32_t rc = CheckedPairing(w, c1, de);
    if (rc != ZR_OK) return rc;
    SecureBytes k(kLen);
    DeriveKey(ct.data(), w, id, k);
    const size_t k1Len = stream ? c2Len : mode.k1Len;
    if (AllZero(k.data(), k1Len)) return ZR_SM9_ERR_K_ZERO;
    const ByteView c2(ct.data() + kOverhead, c2Len);
    uint8_t u[kC3Len];
    Mac(mode, c2, k.data() + k1Len, u);
    if (CRYPTO_memcmp(u, ct.data() + kG1Len, kC3Len) != 0) return ZR_SM9_ERR_C3;
    SecureBytes m(c2Len);
    if (stream) {
        for (size_t i = 0; i < c2Len; ++i) m[i] = c2[i] ^ k[i];
    } else {
        size_t outLen = 0;
        if (!Sm4Crypt(mode.iv, c2.data(), k.data(), c2Len, m.data(), &outLen, mode.cbc ? 1 : 0,
                      1)) {
            return ZR_ERR_BAD_DATA;
        }
        // C3 has matched, so a bad padding was made by the sender itself;
        // it can teach an attacker nothing.
        const uint8_t pad = m[c2Len - 1];
        if (pad == 0 || pad > kSm4BlockLen) return ZR_ERR_BAD_DATA;
        for (size_t i = c2Len - pad; i < c2Len; ++i) {
            if (m[i] != pad) return ZR_ERR_BAD_DATA;
        }
        m.resize(c2Len - pad);
    }
    plain.swap(m);
    return ZR_OK;
}

}  // namespace zr::sm9
