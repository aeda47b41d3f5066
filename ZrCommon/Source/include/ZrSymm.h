// One-shot block encryption and decryption (ECB, CBC) by numeric symmetric
// id, two slots for the caller's own ciphers, RC4 and a CBC-MAC.
#pragma once

#include "ZrApi.h"

//                              key  block
#define ZR_SYMM_DES 1u        //  8   8
#define ZR_SYMM_3DES_2KEY 2u  // 16   8  EDE with K1, K2, K1
#define ZR_SYMM_3DES_3KEY 4u  // 24   8  EDE with K1, K2, K3
#define ZR_SYMM_AES128 8u     // 16  16
#define ZR_SYMM_AES192 16u    // 24  16
#define ZR_SYMM_AES256 32u    // 32  16
#define ZR_SYMM_EXTERN1 256u  // 16  16  the caller's cipher in slot 256
#define ZR_SYMM_EXTERN2 512u  // 16  16  the caller's cipher in slot 512
#define ZR_SYMM_SM4 1024u     // 16  16
#define ZR_SYMM_RC4 2048u     // 16   1  stream cipher, ECB calls only
// The installer's build only (RC2 of RFC 2268, effective bits = 8 * key):
#define ZR_SYMM_RC4_40 4096u    //  5   1  known to ZrSymmGetInfo only
#define ZR_SYMM_RC2_128 8192u   // 16   8
#define ZR_SYMM_RC2_64 0x4000u  //  8   8
#define ZR_SYMM_RC2_40 0x8000u  //  5   8

// Flag of ZrSymmSetExternImpl: the registered cipher can do CBC.
#define ZR_SYMM_EXTERN_CBC 1u

// A caller's cipher: cbc and encrypt are 0 or 1; iv is null in ECB. Its
// result code is returned unchanged.
typedef uint32_t (*ZrSymmExternFunc)(uint32_t algId, uint32_t cbc, uint32_t encrypt,
                                     const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                                     uint32_t inLen, uint8_t* out, uint32_t* outLenInOut);

// Block and key length of the block ciphers (not RC4).
ZR_API uint32_t ZrSymmGetInfo(uint32_t algId, uint32_t* blockLenOut, uint32_t* keyLenOut);

// inLen must be a non-zero multiple of the block length. The output is as
// long as the input (output-length convention); out may equal in. In CBC a
// null iv counts as zeros; the iv is never written back.
ZR_API uint32_t ZrSymmEncEcb(uint32_t algId, const uint8_t* key, const uint8_t* in, uint32_t inLen,
                             uint8_t* out, uint32_t* outLenInOut);
ZR_API uint32_t ZrSymmDecEcb(uint32_t algId, const uint8_t* key, const uint8_t* in, uint32_t inLen,
                             uint8_t* out, uint32_t* outLenInOut);
ZR_API uint32_t ZrSymmEncCbc(uint32_t algId, const uint8_t* key, const uint8_t* iv,
                             const uint8_t* in, uint32_t inLen, uint8_t* out,
                             uint32_t* outLenInOut);
ZR_API uint32_t ZrSymmDecCbc(uint32_t algId, const uint8_t* key, const uint8_t* iv,
                             const uint8_t* in, uint32_t inLen, uint8_t* out,
                             uint32_t* outLenInOut);

// Registers func (null: unregisters) for ZR_SYMM_EXTERN1 or ZR_SYMM_EXTERN2.
ZR_API uint32_t ZrSymmSetExternImpl(uint32_t algId, uint32_t flags, ZrSymmExternFunc func);

// CBC-MAC of ISO/IEC 9797-1 with padding method 2 and a 4-byte result. With
// ZR_SYMM_3DES_2KEY it is MAC algorithm 3 (single-DES chain, triple-DES
// output step); with the other ids MAC algorithm 1 over their own blocks.
ZR_API uint32_t ZrSymmMac(uint32_t algId, const uint8_t* key, const uint8_t* iv,
                          const uint8_t* data, uint32_t dataLen, uint8_t* mac,
                          uint32_t* macLenInOut);
