// What the two SM2 key methods share.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

#include "base/OsslPtr.h"

namespace zr::gm::keymeth {

using EcKeyPtr = OsslPtr<EC_KEY, EC_KEY_free>;

// Gives the key its elliptic-curve key; 1 when the key took it over.
inline int AssignKey(EVP_PKEY* pkey, EcKeyPtr ec) {
    if (EVP_PKEY_assign_EC_KEY(pkey, ec.get()) != 1) return 0;
    ec.release();
    return 1;
}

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
