// SM2 on the installer build's EC contexts (curve 2): resumable and one-call
// encryption (C1 || C2 || C3), decryption and encryption in the order
// C1 || C3 || C2, the Z value and the value t of the key exchange. The
// algorithms are those of the SM2 core; what differs is the checks and the
// result codes of this build. Failures are logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZrSm2.h"
#include "pubkey/Ecc.h"

namespace zr {

// One step of a streamed encryption, output C1 || C2 || C3; size query on
// out. The recipient point must pass ecc_check_public_key.
uint32_t sm2_encrypt_update(const EccCtx& ctx, uint8_t* out, uint32_t* outLenInOut,
                            const uint8_t* X, const uint8_t* Y, bool final, ZrSm2EncCtx& state,
                            const uint8_t* in, size_t inLen);
uint32_t sm2_encrypt_once(const EccCtx& ctx, uint8_t* out, uint32_t* outLenInOut, const uint8_t* X,
                          const uint8_t* Y, const uint8_t* in, size_t inLen);
// C1 || C3 || C2 in, plaintext out (capacity *outLenInOut). inLen must exceed
// 96 (ZR_ERR_INVALID_PARAM); a C1 off the curve or a C3 that does not match
// is ZR_ERR_BAD_DATA, and nothing is written before C3 has matched.
uint32_t ecc_sm2_decrypt(const EccCtx& ctx, const uint8_t* d, const uint8_t* in, size_t inLen,
                         uint8_t* out, size_t* outLenInOut);
// The inverse: inLen + 96 bytes, C1 || C3 || C2.
uint32_t ecc_sm2_encrypt(const EccCtx& ctx, const uint8_t* XY, const uint8_t* in, size_t inLen,
                         uint8_t* out, size_t* outLenInOut);
// Z_A for the identity and a valid public point (ecc_check_public_key).
uint32_t sm2_get_za(const EccCtx& ctx, uint8_t* zaOut, const char* id, const uint8_t* X,
                    const uint8_t* Y);
// t = (d + x' * r) mod n with x' = 2^127 + (x mod 2^127), x the first
// coordinate in XY: the key-exchange value of GM/T 0003.3 (w = 127).
uint32_t sm2_kx_t(const ec::Curve& curve, const uint8_t* d, const uint8_t* XY, const uint8_t* r,
                  uint8_t* tOut);
// 1 when some byte of bytes differs from value (0 also for len 0).
int sm2_bytes_differ(const uint8_t* bytes, uint8_t value, size_t len);

}  // namespace zr

namespace zr {

// The shared key of the key exchange, seen from one side: U = [t](P + [x']R)
// for the peer's public point P and ephemeral point R, then the first block
// of the key derivation over x_U || y_U || Z_A || Z_B (32 bytes). A peer
// point off the curve is ZR_ERR_BAD_DATA, U at infinity ZR_ERR_FAILED.
uint32_t sm2_kx_shared(const ec::Curve& curve, const uint8_t* t, const uint8_t* peerXY,
                       const uint8_t* peerRXY, const uint8_t* zA, const uint8_t* zB,
                       uint8_t* keyOut);

}  // namespace zr
