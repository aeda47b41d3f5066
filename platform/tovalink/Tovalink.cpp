// RSA_setKey over OpenSSL's C functions: it cannot throw (its one owning
// type only frees), so it needs no guard against exceptions.
#include "platform/tovalink/Tovalink.h"

#include <openssl/rsa.h>

#include "base/OsslPtr.h"

namespace {

using zr::BnSecretPtr;

BnSecretPtr Copy(const BIGNUM* v) {
    return BnSecretPtr(v == nullptr ? nullptr : BN_dup(v));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t RSA_setKey(RSA* rsa, const BIGNUM* n,
                                                                      const BIGNUM* e,
                                                                      const BIGNUM* d) {
    if (rsa == nullptr || n == nullptr || e == nullptr || BN_is_zero(n) || BN_is_zero(e)) {
        return TOVALINK_ERR_INVALID_PARAM;
    }
    BnSecretPtr nCopy = Copy(n), eCopy = Copy(e), dCopy = Copy(d);
    if (!nCopy || !eCopy || (d != nullptr && !dCopy)) return TOVALINK_ERR_NO_MEMORY;
    // RSA_set0_key takes the copies only when it succeeds.
    if (RSA_set0_key(rsa, nCopy.get(), eCopy.get(), dCopy.get()) != 1) {
        return TOVALINK_ERR_INVALID_PARAM;
    }
    nCopy.release();
    eCopy.release();
    dCopy.release();
    return 0;
}
