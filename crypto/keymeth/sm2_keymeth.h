// The SM2 key methods: a public-key operation method and an ASN.1 key
// method for key id 408 (id-ecPublicKey) that take the place of OpenSSL's
// elliptic-curve methods, so that every elliptic-curve key used through the
// generic key interface (EVP_PKEY_sign, EVP_DigestSign, X509_verify, ...) is
// an SM2 key: its PEM name is "SM2", its default digest SM3 (with the
// signer's Z first, through the module's SM3 record), and signatures are
// SM2 signatures. OpenSSL 3 gives elliptic-curve keys on the SM2 curve a
// type of their own (1172); the operation method is registered under that
// id as well, so they take the same road.
//
// The registration is process-wide and cannot be undone, and it takes
// every elliptic-curve key away from OpenSSL's methods, an ECDSA key of a
// TLS server included: only a process that wants that world makes the call.
// The SM2 arithmetic itself works on the GM curves only; any other curve's
// key fails to sign or verify through these methods.
#pragma once

#include <openssl/evp.h>

namespace zr::gm {

// Makes the extension's start-up call (gm_add_all_algorithms) and registers
// both methods, once per process. 1, or 0 when OpenSSL refused a step.
int gm_add_sm2_key_methods();

// The methods (null before registration).
const EVP_PKEY_METHOD* sm2_pkey_method();
const EVP_PKEY_ASN1_METHOD* sm2_asn1_method();

// The control of the operation method that makes the paramgen group from a
// built-in curve's OpenSSL number (the GM example curve by its registered
// number); "sm2_paramgen_curve" is its text form, taking a short or long
// curve name.
constexpr int EVP_PKEY_CTRL_SM2_PARAMGEN_CURVE_NID = EVP_PKEY_ALG_CTRL + 1;

}  // namespace zr::gm
