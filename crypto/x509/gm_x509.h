// Certificate signatures through OpenSSL's generic interface, with the GM
// rule for SM2: an sm3WithSM2 signature is checked with Z over the default
// identity of GM/T 0009. Every other signature (ECDSA, RSA) is checked as
// OpenSSL checks it: elliptic-curve keys are not all SM2 keys.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace zr::gm {

// 1 when the issuer's key verifies the certificate's signature, 0 when it
// does not, -1 on error. A certificate with an sm3WithSM2 signature and no
// distinguishing ID of its own is given the default identity.
int gm_x509_verify(X509* cert, EVP_PKEY* issuerKey);

}  // namespace zr::gm
