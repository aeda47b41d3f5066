// SM2 (GM/T 0003) on the recommended 256-bit curve: keys, signatures of a
// digest, encryption in both ciphertext orders, the signer's Z value.
// Scalars and coordinates are 32 bytes, big-endian; C1 is x1 || y1 without a
// point-format byte; a ciphertext is always the plaintext length + 96 bytes.
#pragma once

#include "ZrApi.h"

// Ciphertext orders; a decryption mode is a set of them as bits (3: both,
// C1C3C2 tried first).
#define ZR_SM2_C1C2C3 1u
#define ZR_SM2_C1C3C2 2u

// Results of the SM2 core, passed through unchanged by the exports.
#define ZR_SM2_ERR_FAILED 0xFFFFFFFFu  // verification or decryption failed
#define ZR_SM2_ERR_POINT 0xFFFFFFFEu   // a point that is not on the curve

// Room for the SM3 state inside ZrSm2EncCtx.
#define ZR_SM2_SM3_STATE_LEN 112

// State of a streamed encryption: zero-filled by the caller for a new
// message and kept between the calls of one message.
typedef struct ZrSm2EncCtx {
    uint32_t started;                        // 0 until C1 has been written
    uint8_t xy2[64];                         // x2 || y2, the shared point
    uint32_t counter;                        // key-derivation counter of the next block
    uint8_t sm3State[ZR_SM2_SM3_STATE_LEN];  // SM3 over x2 || M || y2 so far
} ZrSm2EncCtx;

#ifdef __cplusplus
static_assert(sizeof(ZrSm2EncCtx) == 184 && offsetof(ZrSm2EncCtx, xy2) == 4 &&
                  offsetof(ZrSm2EncCtx, counter) == 68 && offsetof(ZrSm2EncCtx, sm3State) == 72,
              "ZrSm2EncCtx layout");
#endif

ZR_API uint32_t ZrSm2GenKey(uint8_t* d, uint8_t* X, uint8_t* Y);
// Signs the 32-byte digest e (which already holds the Z value when wanted).
ZR_API uint32_t ZrSm2Sign(const uint8_t* d, const uint8_t* digest, uint8_t* r, uint8_t* s);
ZR_API uint32_t ZrSm2Verify(const uint8_t* X, const uint8_t* Y, const uint8_t* digest,
                            const uint8_t* r, const uint8_t* s);
// ZrSm2EncWithMode with ZR_SM2_C1C3C2.
ZR_API uint32_t ZrSm2Enc(const uint8_t* X, const uint8_t* Y, const uint8_t* in, uint32_t inLen,
                         uint8_t* out, uint32_t* outLenInOut);
ZR_API uint32_t ZrSm2EncWithMode(const uint8_t* X, const uint8_t* Y, const uint8_t* in,
                                 uint32_t inLen, uint8_t* out, uint32_t* outLenInOut,
                                 uint32_t mode);
// One step of a streamed encryption in the order C1 || C2 || C3. A non-final
// step carries a multiple of 64 bytes; the first step with data also writes
// C1 (64 bytes), the final one C3 (32 bytes). An empty step before any data
// writes nothing; a final step may carry no data when the message has
// started: it then writes C3 alone.
ZR_API uint32_t ZrSm2EncEx(const uint8_t* X, const uint8_t* Y, uint32_t final, ZrSm2EncCtx* ctx,
                           const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLenInOut);
// ZrSm2DecWithMode with both orders.
ZR_API uint32_t ZrSm2Dec(const uint8_t* d, const uint8_t* in, uint32_t inLen, uint8_t* out,
                         uint32_t* outLenInOut);
ZR_API uint32_t ZrSm2DecWithMode(const uint8_t* d, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                 uint32_t* outLenInOut, uint32_t mode);
// Z_A = SM3(ENTL || id || a || b || xG || yG || X || Y) for a zero-terminated,
// non-empty id.
ZR_API uint32_t ZrSm2GetZa(const char* id, const uint8_t* X, const uint8_t* Y, uint8_t* za);
// Signs SM3(Z_A || msg) with the default signer identity; sig must hold 64
// bytes (r || s), *sigLenOut receives 64. An empty message is refused
// (ZR_ERR_INVALID_PARAM), as it has always been.
ZR_API uint32_t ZrSm2SignMsg(const uint8_t* d, const uint8_t* msg, uint32_t msgLen, uint8_t* sig,
                             uint32_t* sigLenOut);
