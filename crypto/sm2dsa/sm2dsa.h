// SM2 signatures (GM/T 0003.2) and the signer's Z value, over the SM2 keys of
// sm2_key.h. Signatures travel as DER SEQUENCE { r INTEGER, s INTEGER }, the
// same structure as ECDSA_SIG, whose OpenSSL type and codec they use.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/ByteReader.h"
#include "base/Sm2ZValue.h"
#include "crypto/sm3/sm3.h"

namespace zr::gm {

// The default signer identity of GM/T 0009, used for every Z in the system.
constexpr char SM2_DEFAULT_ID[] = "1234567812345678";
constexpr size_t SM2_DEFAULT_ID_LENGTH = 16;

// The ENTL field holds the identity's length in bits in 16 bits.
constexpr size_t SM2_MAX_ID_LENGTH = kSm2MaxIdLength;

using SM2DSA_SIG = ECDSA_SIG;

// DER size of the largest signature for the key's group (72 for a 256-bit
// order); 0 when the key is not an elliptic-curve key.
int SM2DSA_size(const EVP_PKEY* key);

// Signs a digest (normally SM3(Z || message)) with the private key. A fresh
// nonce is drawn for every signature. Null when the key is not an SM2 private
// key or the arithmetic fails.
SM2DSA_SIG* SM2DSA_do_sign(const unsigned char* dgst, int dlen, const EVP_PKEY* key);

// The nonce of a signature drawn ahead: k and r = (e + x1) mod n, where
// (x1, y1) = [k]G and e is the digest. *kp and *rp receive new numbers (what
// they held before is freed; k is allocated as a secret). ctx may be null.
// 1, or 0 when the key is not an SM2 key or the arithmetic fails.
int SM2DSA_sign_setup(const EVP_PKEY* key, BN_CTX* ctx, const unsigned char* dgst, int dlen,
                      BIGNUM** kp, BIGNUM** rp);

// SM2DSA_do_sign with a pair from SM2DSA_sign_setup (k and r both null: a
// fresh nonce). With a pair the digest is not used, r carries it; a pair
// that gives s = 0 fails (null), it needs a new set-up.
SM2DSA_SIG* SM2DSA_do_sign_ex(const unsigned char* dgst, int dlen, const BIGNUM* k, const BIGNUM* r,
                              const EVP_PKEY* key);

// 1 valid, 0 invalid, -1 error (no SM2 key, r + s = 0 mod n, ...).
int SM2DSA_do_verify(const unsigned char* dgst, int dlen, const SM2DSA_SIG* sig,
                     const EVP_PKEY* key);

// SM2DSA_do_sign with the DER signature written to sig, which must hold
// SM2DSA_size(key) bytes. type is not used (it names the digest, as in
// ECDSA_sign). 1, or 0 with *siglen set to 0.
int SM2DSA_sign(int type, const unsigned char* dgst, int dlen, unsigned char* sig,
                unsigned int* siglen, const EVP_PKEY* key);

// SM2DSA_sign with a precomputed pair, as SM2DSA_do_sign_ex.
int SM2DSA_sign_ex(int type, const unsigned char* dgst, int dlen, unsigned char* sig,
                   unsigned int* siglen, const BIGNUM* k, const BIGNUM* r, const EVP_PKEY* key);

// Verifies a DER signature through the key's method (SM2DSA_do_verify): 1
// valid, 0 invalid, -1 when the DER does not decode (or has bytes after it)
// or on error.
int SM2DSA_verify(int type, const unsigned char* dgst, int dlen, const unsigned char* sig,
                  int siglen, const EVP_PKEY* key);

// Z = H(ENTL || id || a || b || xG || yG || xA || yA) of the signer, with the
// curve parameters of the key's group. id is zero-terminated (at most
// SM2_MAX_ID_LENGTH bytes); md null means SM3. *outlen is the capacity of
// out; on success it receives the digest length and 1 is returned; 0 when
// the capacity is below the digest length, the key is not an SM2 key, or on
// error.
int sm2_compute_za(const char* id, const EVP_MD* md, const EVP_PKEY* key, unsigned char* out,
                   size_t* outlen);

// Message-level helpers, always with the default identity and SM3.
// e = SM3(Z || msg).
bool sm2_digest_za(const EVP_PKEY* key, ByteView msg, Sm3Digest* e);
// DER signature over msg; nullopt on failure.
std::optional<std::vector<uint8_t>> sm2_sign_message(const EVP_PKEY* key, ByteView msg);
// 1, 0 or -1 as SM2DSA_verify.
int sm2_verify_message(const EVP_PKEY* key, ByteView msg, ByteView der);

// The raw r || s form (32 bytes each) that keys and SKF devices use.
std::optional<std::array<uint8_t, 64>> sm2_sig_der_to_rs(ByteView der);
std::optional<std::vector<uint8_t>> sm2_sig_rs_to_der(ByteView rs);

}  // namespace zr::gm
