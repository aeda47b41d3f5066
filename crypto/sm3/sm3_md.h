// The SM3 digest as a digest record of its own, built with OpenSSL's method
// constructors: when its context carries a public-key context whose key is
// an SM2 key (as a digest-sign or digest-verify set-up gives it), init
// hashes the signer's Z value (default identity) first, so the digest is
// SM3(Z || message); a plain digest context hashes only what it is given.
// Size 32, block 64; the hashing is the module's SM3 core (sm3.h). The
// extension's start-up call registers it by name ("SM3", "sm3" and the
// signature names "SM3-SM2", "sm3WithSM2"), replacing OpenSSL's record there.
#pragma once

#include <openssl/evp.h>

namespace zr::gm {

// Made once; null when OpenSSL cannot make it.
const EVP_MD* gm_sm3_za_md();

}  // namespace zr::gm
