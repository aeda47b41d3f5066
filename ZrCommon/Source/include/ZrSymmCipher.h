// A cipher context over the block ciphers of ZrSymm.h: encrypts or decrypts
// a message given in pieces of any size, carries the CBC chaining value from
// call to call, and adds or removes PKCS#5 padding at the end.
#pragma once

#include "ZrApi.h"

#define ZR_SYMM_MODE_ECB 0u
#define ZR_SYMM_MODE_CBC 1u

// Opaque; created by ZrSymmCipherInit, wiped and freed by ZrSymmCipherRelease.
struct ZrSymmCipherCtx;

// blockLen and keyLen must be those of algId (RC4: ZR_ERR_UNSUPPORTED); an
// IV (up to 64 bytes) shorter than the block is zero-extended; padding is
// on when non-zero.
ZR_API uint32_t ZrSymmCipherInit(uint32_t reserved, uint32_t algId, uint32_t blockLen,
                                 const uint8_t* key, uint32_t keyLen, const uint8_t* iv,
                                 uint32_t ivLen, uint32_t mode, uint32_t padding,
                                 ZrSymmCipherCtx** ctxOut);
// Accepts null; always ZR_OK.
ZR_API uint32_t ZrSymmCipherRelease(ZrSymmCipherCtx* ctx);

// In every call encrypt is a flag (non-zero encrypts) and the output follows
// the output-length convention. A failed call changes nothing.

// One whole message with the stored IV; the streaming state is untouched.
ZR_API uint32_t ZrSymmCipherOperation(ZrSymmCipherCtx* ctx, uint32_t encrypt, uint8_t* out,
                                      uint32_t* outLenInOut, const uint8_t* in, uint32_t inLen);
// One streaming step: whole blocks go through, the rest waits. Decrypting
// with padding on holds the last whole block back until the final call.
ZR_API uint32_t ZrSymmCipherUpdate(ZrSymmCipherCtx* ctx, uint32_t encrypt, uint8_t* out,
                                   uint32_t* outLenInOut, const uint8_t* in, uint32_t inLen);
// The end of a streamed message; a context serves one message.
ZR_API uint32_t ZrSymmCipherFinal(ZrSymmCipherCtx* ctx, uint32_t encrypt, uint8_t* out,
                                  uint32_t* outLenInOut);
// Output length of a further update of inLen bytes, or (final non-zero) of
// such an update followed by the final call (for decryption an upper bound).
ZR_API uint32_t ZrSymCipherEncryptGetOutLen(ZrSymmCipherCtx* ctx, uint32_t* outLenOut,
                                            uint32_t inLen, uint32_t final);
ZR_API uint32_t ZrSymCipherDecryptGetOutLen(ZrSymmCipherCtx* ctx, uint32_t* outLenOut,
                                            uint32_t inLen, uint32_t final);
