// PKCS#7 with the GM content types, the SM2 envelope and the DER form of an
// SM2 ciphertext. The first octet picks one. What the PKCS#7 codec decodes
// must encode to DER that decodes and encodes to itself.
#include <openssl/pkcs7.h>

#include "base/OsslPtr.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/pkcs7/gm_envelope.h"
#include "crypto/pkcs7/gm_pkcs7.h"
#include "crypto/pkcs7/wrapchip.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Pkcs7Ptr = zr::OsslPtr<PKCS7, PKCS7_free>;

void ContentInfo(zr::ByteView der) {
    int gmType = zr::gm::GM_NID_undef;
    Pkcs7Ptr p7(zr::gm::gm_pkcs7_decode(der, &gmType));
    if (!p7) return;
    const auto once = zr::gm::gm_pkcs7_encode(p7.get(), gmType);
    if (!once) return;  // OpenSSL reads some contents it will not write
    int gmAgain = zr::gm::GM_NID_undef;
    Pkcs7Ptr again(zr::gm::gm_pkcs7_decode(zr::ByteView(once->data(), once->size()), &gmAgain));
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(gmAgain == gmType);
    const auto twice = zr::gm::gm_pkcs7_encode(again.get(), gmAgain);
    FUZZ_CHECK(twice && *twice == *once);
}

void Ciphertext(zr::ByteView der) {
    const auto raw = zr::gm::sm2_ciphertext_from_der(der);
    if (!raw) return;
    const auto back = zr::gm::sm2_ciphertext_to_der(zr::ByteView(raw->data(), raw->size()));
    FUZZ_CHECK(back.has_value());
    const auto rawAgain = zr::gm::sm2_ciphertext_from_der(zr::ByteView(back->data(), back->size()));
    FUZZ_CHECK(rawAgain && *rawAgain == *raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t which = zr::fuzz::TakeSelector(&data, &size);
    const zr::ByteView der(data, size);
    switch (which % 3) {
        case 0:
            ContentInfo(der);
            break;
        case 1:
            zr::gm::gm_envelope_decode(der);
            break;
        default:
            Ciphertext(der);
            break;
    }
    return 0;
}
