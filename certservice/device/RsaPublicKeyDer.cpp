// The external RSA library works on the crypto library's RSA object, which
// OpenSSL 3 keeps only as a deprecated interface; this file alone uses it.
#include <openssl/rsa.h>

#include <climits>

#include "ZrError.h"
#include "certservice/device/EnrolSupport.h"
#include "platform/tovalink/Tovalink.h"

namespace zr::device {

using RsaPtr = OsslPtr<RSA, RSA_free>;

uint32_t RsaPublicKeyDer(ByteView modulus, ByteView exponent, std::vector<uint8_t>* der) {
    if (modulus.size() > INT_MAX || exponent.size() > INT_MAX) return ZR_ERR_INVALID_PARAM;
    RsaPtr rsa(RSA_new());
    BnPtr n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    BnPtr e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    if (!rsa || !n || !e) return ZR_ERR_NO_MEMORY;
    const uint32_t rc = RSA_setKey(rsa.get(), n.get(), e.get(), nullptr);
    if (rc != 0) return rc;
    *der = DerOf(rsa.get(), i2d_RSAPublicKey);
    return ZR_OK;
}

}  // namespace zr::device
