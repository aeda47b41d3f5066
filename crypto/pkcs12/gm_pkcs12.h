// PKCS#12 unpacking that accepts the GM content types: sm2-pkcs7-data (933)
// wherever pkcs7-data is accepted and sm2-pkcs7-encryptedData (937)
// wherever pkcs7-encryptedData is. Same results and errors as OpenSSL's
// PKCS12_unpack_* for the standard types.
#pragma once

#include <openssl/pkcs12.h>

namespace zr::gm {

// The authenticated safes of a PFX whose authSafe is pkcs7-data or
// sm2-pkcs7-data; else null with (PKCS12, content type not data) queued.
STACK_OF(PKCS7) * gm_pkcs12_unpack_authsafes(const PKCS12* p12);
// The bags of a pkcs7-data or sm2-pkcs7-data safe; else null with
// (PKCS12, content type not data) queued.
STACK_OF(PKCS12_SAFEBAG) * gm_pkcs12_unpack_p7data(PKCS7* p7);
// The bags of a pkcs7-encryptedData or sm2-pkcs7-encryptedData safe,
// decrypted with the password; else null.
STACK_OF(PKCS12_SAFEBAG) * gm_pkcs12_unpack_p7encdata(PKCS7* p7, const char* pass, int passlen);

}  // namespace zr::gm
