// SM9 identity-based cryptography (GM/T 0044) on its 256-bit BN curve:
// master and user keys, signatures, encryption, key encapsulation and the
// two-pass key exchange with confirmation values.
//
// Encodings: scalars 32 bytes big-endian; G1 points x || y (64 bytes, no
// prefix byte); G2 points x1 || x0 || y1 || y0 (128 bytes, x = x0 + x1 u);
// F_q^12 values 384 bytes, the twelve coefficients from the highest to the
// constant one. Identities are zero-terminated texts, hashed without the
// terminator; hid is the byte the caller appends to the identity.
//
// Output buffers take no capacity: each must hold the length stated. All
// functions are safe to call from several threads at once; none needs
// ZrSm9Init to have run (the parameters are made once, on first use).
//
// Results are ZR_OK, the small SM9 codes below, or ZR_ERR_INVALID_PARAM (a
// null pointer, a length out of range, a scalar not in [1, N-1], a key that
// is not a point of its group, encType 1, or a master key for which
// H1(id || hid) + k = 0 mod N), ZR_ERR_BAD_DATA (a ciphertext too short or
// of a shape its mode cannot have, or with bad padding under a valid C3)
// and ZR_ERR_FAILED (the random generator failed). Outputs are meaningful
// only on ZR_OK.
#pragma once

#include "ZrApi.h"
#include "ZrError.h"

#define ZR_SM9_ERR_NO_MEMORY 1u       // a work buffer could not be allocated
#define ZR_SM9_ERR_H_RANGE 2u         // verification: h is not in [1, N-1]
#define ZR_SM9_ERR_VERIFY 3u          // verification: the recomputed h differs
#define ZR_SM9_ERR_NOT_IN_GT 4u       // a pairing value failed the membership test
#define ZR_SM9_ERR_PAIRING 5u         // the pairing degenerated
#define ZR_SM9_ERR_S_NOT_ON_CURVE 6u  // verification: S is not a point of G1
#define ZR_SM9_ERR_P1 7u              // parameters: P1 is not on the curve
#define ZR_SM9_ERR_P2 8u              // parameters: P2 is not of order N on the twist
#define ZR_SM9_ERR_L_ZERO 9u          // signing: l = (r - h) mod N is 0
#define ZR_SM9_ERR_K_ZERO 13u         // the derived key K1 or K is all zero bytes
#define ZR_SM9_ERR_C3 14u             // decryption: C3 does not match
#define ZR_SM9_ERR_C1 16u             // decryption: C1 is not a point of G1
#define ZR_SM9_ERR_POINT 18u          // a received Ce, RA or RB is not a point of G1
#define ZR_SM9_ERR_SB 22u             // key exchange: the responder's SB does not match
#define ZR_SM9_ERR_SA 23u             // key exchange: the initiator's SA does not match

// Encryption types: 0 the KDF stream; any other value but 1 SM4 with K1 of
// 16 bytes (1 named a block cipher without an implementation and is refused).
#define ZR_SM9_ENC_STREAM 0u
#define ZR_SM9_ENC_SM4 2u

// Checks the parameters: ZR_SM9_ERR_P1, ZR_SM9_ERR_P2 or ZR_OK.
ZR_API uint32_t ZrSm9Init(void);

// ks (32 bytes, in and out): all zero bytes asks for a random key, written
// back; otherwise it must be in [1, N-1]. PpubS = [ks]P2 (128 bytes).
ZR_API uint32_t ZrSM9GenMasterSignKey(uint8_t* ks, uint8_t* PpubS);
// dsA = [ks / (H1(id || hid) + ks)]P1 (64 bytes).
ZR_API uint32_t ZrSM9GenUserSignKey(uint8_t hid, const uint8_t* ks, const char* id, uint8_t* dsA);
// ke as ks above; PpubE = [ke]P1 (64 bytes).
ZR_API uint32_t ZrSM9GenMasterEncKey(uint8_t* ke, uint8_t* PpubE);
// deB = [ke / (H1(id || hid) + ke)]P2 (128 bytes).
ZR_API uint32_t ZrSM9GenUserEncKey(uint8_t hid, const uint8_t* ke, const char* id, uint8_t* deB);

// Signature h (32 bytes) and S (64 bytes) of msg.
ZR_API uint32_t ZrSM9Sign(const uint8_t* PpubS, const uint8_t* dsA, const uint8_t* msg,
                          uint32_t msgLen, uint8_t* h, uint8_t* S);
// ZrSM9VerifyPre then ZrSM9Verify2; ZR_OK when the signature verifies.
ZR_API uint32_t ZrSM9Verify(uint8_t hid, const uint8_t* PpubS, const char* id, const uint8_t* msg,
                            uint32_t msgLen, const uint8_t* h, const uint8_t* S);
// P = [H1(id || hid)]P2 + PpubS (128 bytes): the signer's part of
// verification, reusable for every message of that signer.
ZR_API uint32_t ZrSM9VerifyPre(uint8_t hid, const uint8_t* PpubS, const char* id, uint8_t* P);
ZR_API uint32_t ZrSM9Verify2(const uint8_t* PpubS, const uint8_t* P, const uint8_t* msg,
                             uint32_t msgLen, const uint8_t* h, const uint8_t* S);

// ct = C1 || C3 || C2. Stream form (encType 0): C2 is msg XOR K1, ct holds
// msgLen + 96 bytes; k1Len is not used. Block form: msg is padded to whole
// blocks (1 to 16 bytes of value n, as the standard's example does) and
// encrypted with SM4 under K1 (k1Len 16) in CBC mode with iv (cbc non-zero;
// a null iv means zeros) or ECB mode; ct holds (msgLen / 16 + 1) * 16 + 96
// bytes, and C3 covers 16 zero bytes before C2 in CBC mode. k2Len (the MAC
// key) and msgLen are at least 1; ct must fit a 32-bit length.
ZR_API uint32_t ZrSM9Enc(uint8_t hid, const uint8_t* PpubE, const char* id, const uint8_t* msg,
                         uint32_t msgLen, uint32_t encType, uint32_t cbc, const uint8_t* iv,
                         uint32_t k1Len, uint32_t k2Len, uint8_t* ct, uint32_t* ctLenOut);
// M must hold ctLen - 96 bytes. Nothing is written to M unless C3 matches.
ZR_API uint32_t ZrSM9Dec(const uint8_t* deB, const char* id, const uint8_t* ct, uint32_t ctLen,
                         uint32_t encType, uint32_t cbc, const uint8_t* iv, uint32_t k1Len,
                         uint32_t k2Len, uint8_t* M, uint32_t* mLenOut);

// Ce (64 bytes) and K (kLen bytes, kLen >= 1).
ZR_API uint32_t ZrSM9KeyEncap(uint8_t hid, const uint8_t* PpubE, const char* id, uint32_t kLen,
                              uint8_t* Ce, uint8_t* K);
ZR_API uint32_t ZrSM9KeyDecap(const char* id, const uint8_t* deB, const uint8_t* Ce, uint32_t kLen,
                              uint8_t* K);

// Key exchange, A initiating, B responding. rA and rB (32 bytes, in and
// out) as ks above. B1 writes RB (64), SB (32), g1, g2, g3 (384 each, kept
// for B2) and SKB (kLen); A2 checks SB and writes SKA (kLen) and SA (32);
// B2 checks SA.
ZR_API uint32_t ZrSM9KeyExA1(uint8_t hid, const uint8_t* PpubE, const char* idB, uint8_t* rA,
                             uint8_t* RA);
ZR_API uint32_t ZrSM9KeyExB1(uint8_t hid, const uint8_t* PpubE, const char* idA, const uint8_t* RA,
                             const char* idB, const uint8_t* deB, uint32_t kLen, uint8_t* rB,
                             uint8_t* RB, uint8_t* SB, uint8_t* g1, uint8_t* g2, uint8_t* g3,
                             uint8_t* SKB);
ZR_API uint32_t ZrSM9KeyExA2(const uint8_t* PpubE, const char* idA, const uint8_t* deA,
                             const uint8_t* rA, const uint8_t* RA, const char* idB,
                             const uint8_t* RB, const uint8_t* SB, uint32_t kLen, uint8_t* SKA,
                             uint8_t* SA);
ZR_API uint32_t ZrSM9KeyExB2(const char* idA, const char* idB, const uint8_t* g1, const uint8_t* g2,
                             const uint8_t* g3, const uint8_t* RA, const uint8_t* RB,
                             const uint8_t* SA);
