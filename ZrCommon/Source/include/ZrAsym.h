// The key record shared by every deliverable, and the algorithm-neutral
// asymmetric operations over it (RSA and SM2).
#pragma once

#include "ZrApi.h"

#define ZR_KEY_RSA 1u
#define ZR_KEY_SM2 2u
// The installer's build: a key on a named curve of ZrEcc.h (ECDSA) has the
// curve id as its type, which carries this bit (0x101 P-192 ... 0x113).
#define ZR_KEY_EC_FLAG 0x100u

// RSA components, big-endian. n and d use the first len bytes, p, q, dp, dq
// and qinv the first len / 2 bytes (right-aligned), e the first eLen bytes.
typedef struct ZrRsaKeyPart {
    uint32_t eLen;
    uint8_t e[512];
    uint8_t n[512];
    uint8_t d[512];
    uint8_t p[256];
    uint8_t q[256];
    uint8_t dp[256];    // d mod (p - 1)
    uint8_t dq[256];    // d mod (q - 1)
    uint8_t qinv[256];  // q^-1 mod p
} ZrRsaKeyPart;

// SM2 public point and private scalar, 32 bytes each, big-endian.
typedef struct ZrSm2KeyPart {
    uint8_t X[32];
    uint8_t Y[32];
    uint8_t d[32];
} ZrSm2KeyPart;

// EC public point and private scalar, len bytes each from the start of
// their fields, big-endian.
typedef struct ZrEccKeyPart {
    uint8_t X[256];
    uint8_t Y[256];
    uint8_t d[256];
} ZrEccKeyPart;

// Passed by pointer between separately built libraries, so the layout is
// fixed (2828 bytes). A record holding only a public key leaves the private
// fields zero.
typedef struct ZrAsymKey {
    uint32_t type;  // ZR_KEY_RSA, ZR_KEY_SM2, or an EC curve id
    uint32_t len;   // RSA: modulus bytes (128, 256, 512); SM2: 32; EC: key bytes
    union {
        ZrRsaKeyPart rsa;
        ZrSm2KeyPart sm2;
        ZrEccKeyPart ec;
    };
} ZrAsymKey;

#ifdef __cplusplus
static_assert(sizeof(ZrRsaKeyPart) == 2820, "ZrRsaKeyPart layout");
static_assert(sizeof(ZrAsymKey) == 2828, "ZrAsymKey layout");
static_assert(offsetof(ZrAsymKey, len) == 4, "ZrAsymKey layout");
static_assert(offsetof(ZrAsymKey, rsa) == 8 && offsetof(ZrAsymKey, sm2) == 8 &&
                  offsetof(ZrAsymKey, ec) == 8,
              "ZrAsymKey layout");
static_assert(offsetof(ZrAsymKey, rsa.e) == 12 && offsetof(ZrAsymKey, rsa.n) == 524 &&
                  offsetof(ZrAsymKey, rsa.d) == 1036 && offsetof(ZrAsymKey, rsa.p) == 1548 &&
                  offsetof(ZrAsymKey, rsa.q) == 1804 && offsetof(ZrAsymKey, rsa.dp) == 2060 &&
                  offsetof(ZrAsymKey, rsa.dq) == 2316 && offsetof(ZrAsymKey, rsa.qinv) == 2572,
              "ZrAsymKey RSA layout");
static_assert(offsetof(ZrAsymKey, sm2.X) == 8 && offsetof(ZrAsymKey, sm2.Y) == 40 &&
                  offsetof(ZrAsymKey, sm2.d) == 72,
              "ZrAsymKey SM2 layout");
#endif

// RSA: the caller sets type and len (128, 256 or 512); e becomes 00 01 00 01.
// SM2: fills X, Y and d; len is left to the caller (32).
ZR_API uint32_t ZrAsymGenKeyPair(ZrAsymKey* key);
// Raw private-key operation. RSA: in is len bytes, already padded; SM2: in is
// the 32-byte digest e, the output r || s (64 bytes). Size query on out.
ZR_API uint32_t ZrAsymSign(const ZrAsymKey* key, const uint8_t* in, uint8_t* out,
                           uint32_t* outLenInOut);
// Public-key encryption. RSA: inLen must equal len (raw operation, the caller
// pads); SM2: ciphertext C1 || C3 || C2 (inLen + 96 bytes).
ZR_API uint32_t ZrAsymEnc(const ZrAsymKey* key, const uint8_t* in, uint32_t inLen, uint8_t* out,
                          uint32_t* outLenInOut);
// Private-key decryption. RSA: the raw block, padding not removed; SM2:
// either ciphertext order.
ZR_API uint32_t ZrAsymDec(const ZrAsymKey* key, const uint8_t* in, uint32_t inLen, uint8_t* out,
                          uint32_t* outLenInOut);
// Checks a signature over a digest. RSA: PKCS#1 v1.5 with the DigestInfo of
// hashId (bare digest for ZR_HASH_MD5_SHA1 and ZR_HASH_SM3); SM2: r || s.
ZR_API uint32_t ZrAsymVerifySignature(const ZrAsymKey* key, uint32_t hashId, const uint8_t* digest,
                                      const uint8_t* sig, uint32_t sigLen);
// Hashes msg (SM3 with the signer's Z value first when zMode is 1 and the key
// is SM2), then ZrAsymVerifySignature. An empty message (msgLen 0) is
// refused with ZR_ERR_INVALID_PARAM, as this interface has always refused
// it, although the empty string has a digest: callers hash and call
// ZrAsymVerifySignature for a signature over nothing.
ZR_API uint32_t ZrAsymVerifySignatureMsg(const ZrAsymKey* key, uint32_t zMode, uint32_t hashId,
                                         const uint8_t* msg, uint32_t msgLen, const uint8_t* sig,
                                         uint32_t sigLen);
// Hashes and signs: RSA PKCS#1 v1.5 with hashId (MD5, SHA-1, SHA-256/384/512);
// SM2 over SM3(Z || msg) whatever hashId is. An empty message is refused
// (ZR_ERR_INVALID_PARAM), as ZrAsymVerifySignatureMsg refuses it.
ZR_API uint32_t ZrAsymSignMsg(const ZrAsymKey* key, uint32_t hashId, const uint8_t* msg,
                              uint32_t msgLen, uint8_t* out, uint32_t* outLenInOut);
// PKCS#1 v1.5 signature of a ready digest with an RSA record. out must hold
// len bytes; *outLenOut receives len.
ZR_API uint32_t ZrRsaSign(const ZrAsymKey* key, uint32_t hashId, const uint8_t* digest,
                          uint8_t* out, uint32_t* outLenOut);
// SM3(msg), or SM3(Z || msg) with zMode 1 and an SM2 record (default signer
// identity). Returns the digest length 32, or 0 on failure; an empty message
// (msgLen 0) is a failure, as it has always been.
ZR_API uint32_t ZrSm3Hash(uint32_t zMode, const ZrAsymKey* key, const uint8_t* msg, uint32_t msgLen,
                          uint8_t* out);
