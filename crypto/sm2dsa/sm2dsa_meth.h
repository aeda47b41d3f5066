// The SM2 signature method record and the per-key data that binds a key to
// a method: the default method is this module's own arithmetic; a caller may
// install another for one key or for every key that has none yet, or make an
// engine carrying one the default (engine/gm_engine.h). Keys carry their
// data as OpenSSL ex data of the EVP_PKEY.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/types.h>

#include <openssl/crypto.h>

#include <cstddef>

#include "crypto/sm2dsa/sm2dsa.h"

namespace zr::gm {

struct SM2DSA_METHOD {
    const char* name;
    // With k and r from sign_setup, or both null for a fresh nonce.
    SM2DSA_SIG* (*sm2dsa_do_sign)(const unsigned char* dgst, int dlen, const BIGNUM* k,
                                  const BIGNUM* r, const EVP_PKEY* key);
    int (*sm2dsa_sign_setup)(const EVP_PKEY* key, BN_CTX* ctx, const unsigned char* dgst, int dlen,
                             BIGNUM** kp, BIGNUM** rp);
    int (*sm2dsa_do_verify)(const unsigned char* dgst, int dlen, const SM2DSA_SIG* sig,
                            const EVP_PKEY* key);
    int (*sm2_encrypt)(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                       const EVP_PKEY* key);
    int (*sm2_decrypt)(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                       const EVP_PKEY* key);
    int flags;
    char* app_data;
};

// The per-key data: made on first use, made fresh (nothing copied) for a
// copy of the key, freed with the key.
struct SM2DSA_DATA {
    int init = 0;
    ENGINE* engine = nullptr;  // functional reference, finished with the data
    int flags = 0;
    const SM2DSA_METHOD* meth = nullptr;
    CRYPTO_EX_DATA ex_data{};  // OpenSSL's application class (CRYPTO_EX_INDEX_APP)
};

// "OpenSSL SM2DSA method": this module's signature arithmetic and
// sm2_encrypt / sm2_decrypt.
const SM2DSA_METHOD* SM2DSA_OpenSSL();
// The method new key data takes; SM2DSA_OpenSSL() until set (null restores
// it).
void SM2DSA_set_default_method(const SM2DSA_METHOD* meth);
const SM2DSA_METHOD* SM2DSA_get_default_method();

// The key's data, made and attached on first use with the default engine's
// method (ENGINE_get_default_SM2DSA) or else the default method; null when
// the key is null, the default engine has no method, or the data cannot be
// attached.
SM2DSA_DATA* sm2dsa_check(const EVP_PKEY* key);
// Drops the data's engine and sets the method; 1, or 0 when the key's data
// cannot be made.
int SM2DSA_set_method(const EVP_PKEY* key, const SM2DSA_METHOD* meth);

// Application data slots on a key's data: OpenSSL's ex data of its
// application class (its class numbers are fixed, and the class of this
// data's own has no number there), with its callbacks: new_func runs for
// each key's data when it is made (first use, or a copy of the key),
// free_func when the key is freed; since a copy of a key starts with fresh
// data, nothing is copied and dup_func is not called. Other users of the
// application class share its indexes and see their callbacks run for this
// data too (the parent is the SM2DSA_DATA).
int SM2DSA_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func,
                            CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func);
int SM2DSA_set_ex_data(const EVP_PKEY* key, int idx, void* arg);
void* SM2DSA_get_ex_data(const EVP_PKEY* key, int idx);

}  // namespace zr::gm
