// Ids owned by the hash, symmetric and key-record families, for the PKI code
// until those families' headers are in this tree.
#pragma once

#include "ZrAsym.h"

#ifndef ZR_HASH_MD5
#define ZR_HASH_MD5 0x80000001u
#define ZR_HASH_SHA1 0x80000002u
#define ZR_HASH_SHA256 0x80000003u
#define ZR_HASH_SHA384 0x80000004u
#define ZR_HASH_SHA512 0x80000005u
#define ZR_HASH_SM3 0x80000006u
#endif
#ifndef ZR_SYMM_3DES_3KEY
#define ZR_SYMM_3DES_3KEY 4u
#define ZR_SYMM_SM4 1024u
#endif
