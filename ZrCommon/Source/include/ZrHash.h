// Digests by numeric hash id: streamed through a context or one-shot, with
// size questions, PKCS#1 DigestInfo prefixes and mid values (the chaining
// state of an unfinished hash, to continue it elsewhere).
#pragma once

#include "ZrApi.h"

#define ZR_HASH_MD5 0x80000001u
#define ZR_HASH_SHA1 0x80000002u
#define ZR_HASH_SHA256 0x80000003u
#define ZR_HASH_SHA384 0x80000004u
#define ZR_HASH_SHA512 0x80000005u
#define ZR_HASH_SM3 0x80000006u
#define ZR_HASH_MD5_SHA1 0x80000007u  // MD5 || SHA-1 (36 bytes): sizes only
#define ZR_HASH_RIPEMD160 0x80000008u
// SHA-3 (FIPS 202) and the original Keccak (padding byte 0x01): the
// installer's build only. Their mid value is the 200-byte state.
#define ZR_HASH_SHA3_224 0x80000009u
#define ZR_HASH_SHA3_256 0x8000000Au
#define ZR_HASH_SHA3_384 0x8000000Bu
#define ZR_HASH_SHA3_512 0x8000000Cu
#define ZR_HASH_KECCAK_224 0x8000000Du
#define ZR_HASH_KECCAK_256 0x8000000Eu
#define ZR_HASH_KECCAK_384 0x8000000Fu
#define ZR_HASH_KECCAK_512 0x80000010u
#define ZR_HASH_EXTERNAL 0x800000FFu  // a digest computed elsewhere, stored as mid value

// Longest value a ZR_HASH_EXTERNAL context stores.
#define ZR_HASH_EXTERNAL_MAX 716u

// Opaque; created by ZrHashInit, freed by ZrHashRelease.
struct ZrHashCtx;

// Creates a context in the standard initial state, or (midValue not null)
// with the chaining state taken from midValue and a count of 0.
ZR_API uint32_t ZrHashInit(ZrHashCtx** ctxOut, const uint8_t* midValue, uint32_t hashId);
ZR_API uint32_t ZrHashUpdate(ZrHashCtx* ctx, const uint8_t* data, uint32_t len);
// Writes the digest; the context is spent until re-seeded by
// ZrHashSetMidValue.
ZR_API uint32_t ZrHashFinal(ZrHashCtx* ctx, uint8_t* out);
// Writes the chaining state and the number of bytes it stands for. Only at a
// block boundary: while bytes wait for a whole block it fails with
// ZR_ERR_BAD_LENGTH and changes nothing. For ZR_HASH_EXTERNAL, *countOut is
// the capacity of buf on entry and the stored length on return.
ZR_API uint32_t ZrHashGetMidValue(ZrHashCtx* ctx, uint8_t* buf, uint32_t* countOut);
// Replaces the chaining state and sets the count of bytes already hashed
// (SM3 keeps whole blocks). For ZR_HASH_EXTERNAL: stores count bytes.
ZR_API uint32_t ZrHashSetMidValue(ZrHashCtx* ctx, const uint8_t* data, uint32_t count);
ZR_API uint32_t ZrHashRelease(ZrHashCtx* ctx);
ZR_API uint32_t ZrHashGetInfo(ZrHashCtx* ctx, uint32_t* blockLenOut, uint32_t* stateLenOut,
                              uint32_t* digestLenOut);
ZR_API uint32_t ZrHashGetParam(uint32_t hashId, uint32_t* blockLenOut, uint32_t* stateLenOut,
                               uint32_t* digestLenOut);
// Length of the DER DigestInfo prefix of PKCS#1 v1.5 for MD5, SHA-1 and
// SHA-2, in the installer's build also SHA-3 and SM3 (copied to out when not
// null); 0 for every other id.
ZR_API uint8_t ZrHashGetOid(uint32_t hashId, uint8_t* out);
// One-shot digest; returns its length, or 0 (nothing written) for null or
// empty data, null out, and ids that cannot be fed.
ZR_API uint8_t ZrHashData(uint32_t hashId, const uint8_t* data, uint32_t len, uint8_t* out);
