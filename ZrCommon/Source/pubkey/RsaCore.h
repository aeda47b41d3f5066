// Raw RSA on OpenSSL's big numbers. The private operations run in constant
// time (Montgomery exponentiation with BN_FLG_CONSTTIME).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ByteReader.h"

namespace zr::rsa {

// 128, 256 or 512 bytes (1024, 2048, 4096 bits).
inline bool ValidModLen(uint32_t modLen) {
    return modLen == 128 || modLen == 256 || modLen == 512;
}

// A key pair of bits bits with e = 65537; p and q get exactly bits / 2 bits
// and n exactly bits. Buffers as for ZrRsaGen.
uint32_t Generate(uint32_t bits, uint8_t* n, uint8_t* e, uint8_t* d, uint8_t* p, uint8_t* q,
                  uint8_t* dp, uint8_t* dq, uint8_t* qinv);

// e from 1 to 4 big-endian bytes as a 32-bit number.
uint32_t ExponentFromBytes(const uint8_t* e, uint32_t eLen);

// out = in^e mod n, n.size() bytes. With belowN, an input not below n is
// refused (ZR_ERR_VERIFY_FAILED), as a signature must be.
uint32_t Public(ByteView n, uint32_t e, const uint8_t* in, uint8_t* out, bool belowN = false);
// out = in^d mod n.
uint32_t PrivateD(ByteView n, const uint8_t* d, const uint8_t* in, uint8_t* out);
// The private operation by the CRT (Garner); p, q, dp, dq, qinv are
// modLen / 2 bytes. ZR_ERR_INVALID_PARAM when p or q is zero or even (a
// record without its private part).
uint32_t PrivateCrt(uint32_t modLen, const uint8_t* p, const uint8_t* q, const uint8_t* dp,
                    const uint8_t* dq, const uint8_t* qinv, const uint8_t* in, uint8_t* out);

// Checks that block is exactly 00 01, at least eight FF, 00, content.
bool IsPkcs1Type1Block(ByteView block, ByteView content);

}  // namespace zr::rsa
