// The SM2 algorithms of GM/T 0003 on OpenSSL's elliptic-curve layer. The
// exports (ZrSm2.cpp) check arguments and call these routines on the
// recommended curve, from any number of threads at once (they share only
// tables made once); tests also run them on the example curve of the
// standard.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "ZrSm2.h"
#include "base/ByteReader.h"
#include "base/OsslPtr.h"
#include "base/SecureBuffer.h"
#include "pubkey/EcCore.h"

namespace zr::sm2 {

inline constexpr size_t kLen = 32;       // every scalar and coordinate
inline constexpr size_t kC1Len = 64;     // x1 || y1
inline constexpr size_t kC3Len = 32;     // SM3 value
inline constexpr size_t kOverhead = 96;  // C1 + C3

// The default signer identity of GM/T 0009.
inline constexpr std::string_view kDefaultId = "1234567812345678";

// The SM2 routines run on any 256-bit prime curve of the EC core (the
// standard's example curve in tests); scalars and coordinates are 32 bytes.
using Curve = ec::Curve;

// The recommended 256-bit curve of GM/T 0003.5, made once per process.
const Curve& Recommended();

// 0 when (X, Y) is a point of the curve, ZR_SM2_ERR_POINT when not.
uint32_t Sm2PointCheck(const Curve& curve, const uint8_t* X, const uint8_t* Y);

// d uniform in [1, n-2] and (X, Y) = [d]G. ZR_SM2_ERR_FAILED when the
// generator fails.
uint32_t Sm2GenKeyCore(const Curve& curve, uint8_t* d, uint8_t* X, uint8_t* Y);
// (X, Y) = [d]G; ZR_ERR_INVALID_PARAM for a d outside [1, n-2].
uint32_t Sm2PublicFromPrivate(const Curve& curve, const uint8_t* d, uint8_t* X, uint8_t* Y);

// Signature (r, s) of the digest e. ZR_ERR_INVALID_PARAM for a d outside
// [1, n-2] (also a record without a private part, whose d is zero).
uint32_t Sm2SignCore(const Curve& curve, const uint8_t* d, const uint8_t* e, uint8_t* r,
                     uint8_t* s);
// 0 valid, ZR_SM2_ERR_FAILED invalid, ZR_SM2_ERR_POINT for a public point off
// the curve.
uint32_t Sm2VerifyCore(const Curve& curve, const uint8_t* X, const uint8_t* Y, const uint8_t* e,
                       const uint8_t* r, const uint8_t* s);

// Z_A over the identity id (at most 8191 bytes, so that its bit length fits
// ENTL) and the public point.
uint32_t Sm2ZaCore(const Curve& curve, std::string_view id, const uint8_t* X, const uint8_t* Y,
                   uint8_t* za);

// e = SM3(Z_A || msg) over the default identity.
uint32_t DigestWithZ(const Curve& curve, const uint8_t* X, const uint8_t* Y, ByteView msg,
                     uint8_t* e);

// The key derivation of GM/T 0003 over SM3 with the counter starting at
// `counter`: len bytes into out.
void Sm2Kdf(ByteView z, uint32_t counter, uint8_t* out, size_t len);

// The output length of one encryption step: C1 on the first with data, C3 on
// the final.
size_t EncryptUpdateLen(const ZrSm2EncCtx& ctx, size_t inLen, bool final);
// One step of an encryption in the order C1 || C2 || C3; out holds
// EncryptUpdateLen bytes. The first step with data chooses k and writes C1,
// choosing again until its key stream has a byte that is not zero (so no
// message goes out in the clear); an empty step before it writes nothing.
// ZR_ERR_BAD_DATA for a recipient point off the curve; ZR_ERR_INVALID_PARAM
// for a non-final step that is not a multiple of 64 bytes, and for a final
// step without data on a message that has not started (an empty plaintext
// can never be decrypted). A failed step leaves ctx as it was; the final
// step wipes it.
uint32_t Sm2EncryptUpdate(const Curve& curve, const uint8_t* X, const uint8_t* Y, ZrSm2EncCtx& ctx,
                          ByteView in, bool final, uint8_t* out);
// A whole message in one final step: in.size() + 96 bytes, C1 || C2 || C3.
uint32_t Sm2EncryptOnce(const Curve& curve, const uint8_t* X, const uint8_t* Y, ByteView in,
                        uint8_t* out);

// Decrypts a ciphertext in the orders of mode (ZR_SM2_C1C2C3 and/or
// ZR_SM2_C1C3C2, C1C3C2 tried first). The plaintext is only handed out once
// C3 has matched. ZR_SM2_ERR_FAILED when no order matches (also for an empty
// plaintext), ZR_SM2_ERR_POINT when C1 is off the curve.
uint32_t Sm2DecryptCore(const Curve& curve, const uint8_t* d, ByteView in, uint32_t mode,
                        SecureBytes& plain);

}  // namespace zr::sm2
