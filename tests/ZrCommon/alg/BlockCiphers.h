// The block ciphers of the dispatcher with OpenSSL's names for them, for the
// tests and the differential fuzz target alike.
#pragma once

#include <cstdint>

#include "ZrSymm.h"

namespace zr::test {

struct BlockCipher {
    uint32_t id;
    uint32_t block;
    uint32_t keyLen;
    const char* ecb;
    const char* cbc;
};
inline constexpr BlockCipher kBlockCiphers[] = {
    {ZR_SYMM_DES, 8, 8, "DES-ECB", "DES-CBC"},
    {ZR_SYMM_3DES_2KEY, 8, 16, "DES-EDE-ECB", "DES-EDE-CBC"},
    {ZR_SYMM_3DES_3KEY, 8, 24, "DES-EDE3-ECB", "DES-EDE3-CBC"},
    {ZR_SYMM_AES128, 16, 16, "AES-128-ECB", "AES-128-CBC"},
    {ZR_SYMM_AES192, 16, 24, "AES-192-ECB", "AES-192-CBC"},
    {ZR_SYMM_AES256, 16, 32, "AES-256-ECB", "AES-256-CBC"},
    {ZR_SYMM_SM4, 16, 16, "SM4-ECB", "SM4-CBC"},
};

}  // namespace zr::test
