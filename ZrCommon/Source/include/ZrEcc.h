// The curves of the installer build's elliptic-curve toolkit (its functions:
// setup/ZrEccToolkit.h): nine named prime curves (SM2 and eight NIST/SECG
// curves) by numeric id, which EC key records also use as their type, and the
// record of explicit curve parameters.
#pragma once

#include "ZrApi.h"

#define ZR_ECC_SM2 0x002u
#define ZR_ECC_P192 0x101u
#define ZR_ECC_P224 0x102u
#define ZR_ECC_P256 0x103u
#define ZR_ECC_P384 0x104u
#define ZR_ECC_P521 0x105u
#define ZR_ECC_SECP192K1 0x111u
#define ZR_ECC_SECP224K1 0x112u
#define ZR_ECC_SECP256K1 0x113u
// A context made from explicit parameters that match no named curve.
#define ZR_ECC_CUSTOM 0x1FFu

// A curve record: the parameters as upper-case hexadecimal texts with
// exactly 2 * keyBytes digits and a terminating zero.
typedef struct EccCurveParams {
    uint32_t curveId;
    uint16_t form;  // 1: prime field
    uint16_t keyBytes;
    uint16_t keyBits;
    char p[257];
    char a[257];
    char b[257];
    char Gx[257];
    char Gy[257];
    char n[513];
    uint8_t cofactor;
    char description[71];
} EccCurveParams;

#ifdef __cplusplus
static_assert(sizeof(EccCurveParams) == 1880 && offsetof(EccCurveParams, p) == 10 &&
                  offsetof(EccCurveParams, n) == 1295 && offsetof(EccCurveParams, cofactor) == 1808,
              "EccCurveParams layout");
#endif

// Opaque; made by ZrEccCtxNew or ZrEccCtxNewFromParams.
typedef struct EccCtx ZrEccCtx;
