// The external RSA library "Tovalink.dll" (libTovalink.so here): it fills a
// crypto-library RSA object from the parts of a key, so the key-device layer
// can encode a public key that it received as a modulus and an exponent.
#pragma once

#include <openssl/bn.h>
#include <openssl/types.h>

#include <cstdint>

// Results of RSA_setKey: 0 success, else one of these.
#define TOVALINK_ERR_INVALID_PARAM 0xE0600007u  // rsa, n or e missing, or n or e zero
#define TOVALINK_ERR_NO_MEMORY 0xE0600002u      // a copy of a part could not be made

// Stores copies of n and e (and of d when given) in rsa, replacing what it
// held; the caller keeps its own numbers. Returns 0 on success.
extern "C" uint32_t RSA_setKey(RSA* rsa, const BIGNUM* n, const BIGNUM* e, const BIGNUM* d);
