// The installer build's elliptic-curve layer: contexts for the nine named
// curves or for explicit parameters, and the operations its crypto
// interface offers on them. A context holds its curve (a named curve is
// shared and immutable, an explicit one owned); every operation makes its
// own big-number scratch, so contexts need no lock. Failures are logged.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdint>
#include <memory>

#include "ZrEcc.h"
#include "pubkey/EcCore.h"

struct EccCtx {
    std::unique_ptr<zr::ec::Curve> owned;  // explicit parameters
    const zr::ec::Curve* curve = nullptr;  // named or owned
    uint32_t curveId = 0;
    uint16_t keyBytes = 0;
    uint16_t keyBits = 0;
    uint16_t form = 0;
    uint8_t cofactor = 0;
    char description[65] = {};
};

namespace zr {

uint32_t ecc_key_bytes(uint32_t curveId);
uint32_t ecc_key_bits(uint32_t curveId);

// ZR_ERR_UNSUPPORTED for an unknown id.
uint32_t ecc_ctx_init(uint32_t curveId, EccCtx& ctx);
// Explicit parameters as hexadecimal texts; the context gets the id of the
// named curve they equal, else ZR_ECC_CUSTOM.
uint32_t ecc_ctx_init_custom(uint32_t keyBytes, uint32_t keyBits, uint32_t form, uint32_t cofactor,
                             const char* p, const char* a, const char* b, const char* Gx,
                             const char* Gy, const char* n, const char* description, EccCtx& ctx);
void ecc_ctx_free(EccCtx& ctx);

// A hexadecimal text of an even number of digits (at most 2 * maxBytes when
// maxBytes is not 0) into right-aligned bytes of out (outLen long).
uint32_t ecc_hex_to_big(const char* text, size_t maxBytes, uint8_t* out, size_t outLen);
// byteLen bytes as 2 * byteLen upper-case digits and a zero.
uint32_t ecc_big_to_hex(const uint8_t* big, size_t byteLen, char* text, size_t capacity);

// ZR_ERR_BAD_DATA unless the point is not at infinity and [n]P is.
uint32_t ecc_point_validate(const ec::Curve& curve, const EC_POINT* point, BN_CTX* bn);
// ZR_ERR_BAD_DATA unless XY is a point of the curve (ec::ecc_point_from_bytes:
// coordinates below p) that ecc_point_validate takes.
uint32_t ecc_check_public_key(const EccCtx& ctx, const uint8_t* XY);
uint32_t ecc_point_mul(const EccCtx& ctx, const uint8_t* k, const uint8_t* XY, uint8_t* out);
uint32_t ecc_point_add(const EccCtx& ctx, const uint8_t* XY1, const uint8_t* XY2, uint8_t* out);
uint32_t ecc_public_from_private(const EccCtx& ctx, const uint8_t* d, uint8_t* out);
// d uniform in [1, n-2].
uint32_t ecc_gen_key_pair(const EccCtx& ctx, uint8_t* dOut, uint8_t* XYOut);
uint32_t ecc_sign(const EccCtx& ctx, const uint8_t* d, const uint8_t* e, uint8_t* sigOut);
uint32_t ecc_verify(const EccCtx& ctx, const uint8_t* XY, const uint8_t* e, const uint8_t* sig);
// X and Y may both be null (no Z value on curve 2).
uint32_t ecc_digest_for_sign(const EccCtx& ctx, uint32_t hashId, const uint8_t* X, const uint8_t* Y,
                             const uint8_t* msg, size_t msgLen, uint8_t* eOut);
void ecc_split_point(const uint8_t* XY, size_t keyBytes, uint8_t* XOut, uint8_t* YOut);
void ecc_join_point(const uint8_t* X, const uint8_t* Y, size_t keyBytes, uint8_t* XYOut);

// Curve 2: SM2 encryption in the order C1C3C2; other curves: the point
// encryption (the message is a point; C1 || C2, 4 * key bytes). The output
// capacity is *outLenInOut.
uint32_t ecc_encrypt(const EccCtx& ctx, const uint8_t* XY, const uint8_t* in, size_t inLen,
                     uint8_t* out, size_t* outLenInOut);
uint32_t ecc_decrypt(const EccCtx& ctx, const uint8_t* d, const uint8_t* in, size_t inLen,
                     uint8_t* out, size_t* outLenInOut);
// The SM3 key derivation from counterStart.
uint32_t ecc_kdf(const uint8_t* Z, size_t zLen, uint32_t counterStart, size_t kLen, uint8_t* out);

}  // namespace zr
