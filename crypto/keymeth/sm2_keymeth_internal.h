// What the two SM2 key methods share.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

namespace zr::gm::keymeth {

// The group of a built-in curve by OpenSSL's number: OpenSSL's own curves,
// and the GM example curve (sm2-256v1) by the number its registration gave,
// as an explicit group. Null for any other number.
EC_GROUP* GroupByCurveNid(int nid);

// The elliptic-curve key inside a key (a legacy key's own, or OpenSSL's
// legacy copy of a provider key); null for another key type.
const EC_KEY* EcKeyOf(const EVP_PKEY* pkey);

// The methods; made once, registered by gm_add_sm2_key_methods.
EVP_PKEY_METHOD* MakePkeyMethod(int id);
EVP_PKEY_ASN1_METHOD* MakeAsn1Method();

}  // namespace zr::gm::keymeth
