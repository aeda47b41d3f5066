/*
 * Verifies a certificate with its issuer's key. An sm3WithSM2 certificate without a distinguishing
 * ID is first given the default identity, and X509_verify's result is folded into 1, 0 or -1.
 */
#include "crypto/x509/gm_x509.h"

#include <openssl/objects.h>

#include "base/OsslPtr.h"
#include "crypto/sm2dsa/sm2dsa.h"

namespace zr::gm {

int gm_x509_verify(X509* cert, EVP_PKEY* issuerKey) {
    if (cert == nullptr || issuerKey == nullptr) return -1;
    if (X509_get_signature_nid(cert) == NID_SM2_with_SM3 &&
        X509_get0_distinguishing_id(cert) == nullptr) {
        Asn1OctetStringPtr id(ASN1_OCTET_STRING_new());
        if (!id ||
            ASN1_OCTET_STRING_set(id.get(), reinterpret_cast<const unsigned char*>(SM2_DEFAULT_ID),
                                  SM2_DEFAULT_ID_LENGTH) != 1) {
            return -1;
        }
        // The certificate takes ownership of the ID and keeps it after this call.
        X509_set0_distinguishing_id(cert, id.release());
    }
    const int rc = X509_verify(cert, issuerKey);
    return rc > 0 ? 1 : rc == 0 ? 0 : -1;
}

}  // namespace zr::gm
