// The SM2 arithmetic on extracted keys, shared by the signature, Z and
// encryption units of this module.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <vector>

#include "base/ByteReader.h"
#include "crypto/sm2dsa/sm2_key.h"
#include "crypto/sm3/sm3.h"

namespace zr::gm::detail {

// Z of the key's public point; out receives EVP_MD_get_size(md) bytes.
bool Sm2Za(const Sm2Key& key, ByteView id, const EVP_MD* md, std::vector<uint8_t>* out);

// e = SM3(Z || msg) with the default identity.
bool Sm2DigestZa(const Sm2Key& key, ByteView msg, Sm3Digest* e);

// A fresh nonce k and r = (e + x1) mod n with r != 0 and r + k != n.
bool Sm2SignSetup(const Sm2Key& key, ByteView dgst, BN_CTX* ctx, BIGNUM* k, BIGNUM* r);

// Signature (r, s) over the digest; null on failure. With k and r (both or
// neither, each in [1, n-1]) from Sm2SignSetup the signature uses them and
// ignores the digest; s = 0 then fails instead of drawing again.
ECDSA_SIG* Sm2Sign(const Sm2Key& key, ByteView dgst, const BIGNUM* k = nullptr,
                   const BIGNUM* r = nullptr);

// 1 valid, 0 invalid, -1 error.
int Sm2Verify(const Sm2Key& key, ByteView dgst, const ECDSA_SIG* sig);

}  // namespace zr::gm::detail
