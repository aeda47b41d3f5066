#include "crypto/pkcs12/gm_pkcs12.h"

#include <openssl/asn1t.h>
#include <openssl/err.h>

#include <climits>
#include <vector>

#include "base/OsslPtr.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/pkcs7/gm_pkcs7.h"

namespace zr::gm {
namespace {

// The outer PFX structure, to reach its authSafe ContentInfo: OpenSSL
// keeps PKCS12 opaque and gives the authSafe only through its own unpack,
// which takes pkcs7-data alone.
struct GmPfx {
    ASN1_INTEGER* version;
    PKCS7* authsafes;
    ASN1_STRING* mac;
};

ASN1_SEQUENCE(GmPfx) =
    {
        ASN1_SIMPLE(GmPfx, version, ASN1_INTEGER),
        ASN1_SIMPLE(GmPfx, authsafes, PKCS7),
        ASN1_OPT(GmPfx, mac, ASN1_SEQUENCE),
} ASN1_SEQUENCE_END(GmPfx)

        void FreePfx(GmPfx * p) {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(p), ASN1_ITEM_rptr(GmPfx));
}
using GmPfxPtr = OsslPtr<GmPfx, FreePfx>;

// The standard twin of a content of GM type `gm`; null when p7 is not of
// that type or does not have its twin's structure.
Pkcs7Ptr StandardTwin(const PKCS7* p7, int gm) {
    if (p7 == nullptr || gm_obj_obj2nid(p7->type) != gm) return nullptr;
    const int len = i2d_PKCS7(p7, nullptr);
    if (len <= 0) return nullptr;
    std::vector<uint8_t> der(static_cast<size_t>(len));
    unsigned char* p = der.data();
    if (i2d_PKCS7(p7, &p) != len) return nullptr;
    int type = GM_NID_undef;
    return Pkcs7Ptr(gm_pkcs7_decode(ByteView(der), &type));
}

STACK_OF(PKCS7) * NotData() {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_CONTENT_TYPE_NOT_DATA);
    return nullptr;
}

}  // namespace

STACK_OF(PKCS7) * gm_pkcs12_unpack_authsafes(const PKCS12* p12) {
    if (p12 == nullptr) return NotData();
    unsigned char* der = nullptr;
    const int len = i2d_PKCS12(p12, &der);
    const OsslBytesPtr owned(der);
    if (len <= 0) return NotData();
    const unsigned char* p = der;
    GmPfxPtr pfx(reinterpret_cast<GmPfx*>(ASN1_item_d2i(nullptr, &p, len, ASN1_ITEM_rptr(GmPfx))));
    if (!pfx) return NotData();
    if (OBJ_obj2nid(pfx->authsafes->type) == NID_pkcs7_data) return PKCS12_unpack_authsafes(p12);
    Pkcs7Ptr twin = StandardTwin(pfx->authsafes, GM_NID_sm2_pkcs7_data);
    if (!twin || twin->d.data == nullptr) return NotData();
    return static_cast<STACK_OF(PKCS7)*>(
        ASN1_item_unpack(twin->d.data, ASN1_ITEM_rptr(PKCS12_AUTHSAFES)));
}

STACK_OF(PKCS12_SAFEBAG) * gm_pkcs12_unpack_p7data(PKCS7* p7) {
    if (p7 == nullptr) {
        ERR_raise(ERR_LIB_PKCS12, PKCS12_R_CONTENT_TYPE_NOT_DATA);
        return nullptr;
    }
    Pkcs7Ptr twin = StandardTwin(p7, GM_NID_sm2_pkcs7_data);
    return PKCS12_unpack_p7data(twin ? twin.get() : p7);
}

STACK_OF(PKCS12_SAFEBAG) * gm_pkcs12_unpack_p7encdata(PKCS7* p7, const char* pass, int passlen) {
    if (p7 == nullptr) return nullptr;
    Pkcs7Ptr twin = StandardTwin(p7, GM_NID_sm2_pkcs7_encryptedData);
    return PKCS12_unpack_p7encdata(twin ? twin.get() : p7, pass, passlen);
}

}  // namespace zr::gm
