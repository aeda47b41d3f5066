// PKCS#12 unpacking with the GM content types: a PFX made by OpenSSL, its
// safes rewritten as sm2-pkcs7-data / sm2-pkcs7-encryptedData and its
// authSafe as sm2-pkcs7-data, unpacked to the same bags.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <vector>

#include "GmTestSupport.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/pkcs12/gm_pkcs12.h"
#include "crypto/pkcs7/gm_pkcs7.h"

namespace zr::gm {
namespace {

using Der = std::vector<uint8_t>;
constexpr const char* kPass = "gm-pass";

void FreeAny(STACK_OF(ASN1_TYPE) * s) {
    sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free);
}
using AnySeqPtr = OsslPtr<STACK_OF(ASN1_TYPE), FreeAny>;

Der CertDer(X509* x) {
    unsigned char* p = nullptr;
    const int len = i2d_X509(x, &p);
    Der d(p, p + (len > 0 ? len : 0));
    OPENSSL_free(p);
    return d;
}

// A content rewritten with the GM type, as the decoder reads it from DER
// (an opaque "other" content to OpenSSL).
Pkcs7Ptr AsGm(const PKCS7* p7, int gm) {
    auto der = gm_pkcs7_encode(p7, gm);
    EXPECT_TRUE(der);
    if (!der) return nullptr;
    const unsigned char* p = der->data();
    return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der->size())));
}

// PFX DER: SEQUENCE { INTEGER 3, authSafe } without a MAC.
Pkcs12Ptr PfxWithAuthSafe(const Der& authSafeDer) {
    AnySeqPtr seq(sk_ASN1_TYPE_new_null());
    ASN1_TYPE* version = ASN1_TYPE_new();
    ASN1_INTEGER* three = ASN1_INTEGER_new();
    ASN1_INTEGER_set(three, 3);
    ASN1_TYPE_set(version, V_ASN1_INTEGER, three);
    sk_ASN1_TYPE_push(seq.get(), version);
    const unsigned char* p = authSafeDer.data();
    sk_ASN1_TYPE_push(seq.get(), d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(authSafeDer.size())));
    unsigned char* der = nullptr;
    const int len = i2d_ASN1_SEQUENCE_ANY(seq.get(), &der);
    const unsigned char* q = der;
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &q, len));
    OPENSSL_free(der);
    return p12;
}

// The authSafe ContentInfo holding `safes`, as data of type `gm` (or the
// standard pkcs7-data for GM_NID_undef).
Der AuthSafe(STACK_OF(PKCS7) * safes, int gm) {
    Pkcs7Ptr data(PKCS7_new());
    PKCS7_set_type(data.get(), NID_pkcs7_data);
    ASN1_OCTET_STRING_free(data->d.data);
    data->d.data = ASN1_item_pack(safes, ASN1_ITEM_rptr(PKCS12_AUTHSAFES), nullptr);
    return *gm_pkcs7_encode(data.get(), gm);
}

bool LastErrorIsNotData() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return ERR_GET_LIB(e) == ERR_LIB_PKCS12 && ERR_GET_REASON(e) == PKCS12_R_CONTENT_TYPE_NOT_DATA;
}

TEST(GmPkcs12, UnpacksGmSafesAndAuthSafes) {
    test::KeyFiles files("P-256");
    X509Ptr cert = test::LoadCert(files.cert);
    EvpPkeyPtr key = test::LoadPrivateKey(files.key);
    // Certificates in an AES-encrypted safe, the key in a data safe.
    Pkcs12Ptr p12(PKCS12_create(kPass, "gm", key.get(), cert.get(), nullptr, NID_aes_256_cbc,
                                NID_aes_256_cbc, 2048, 2048, 0));
    ASSERT_TRUE(p12);
    Pkcs7StackPtr safes(gm_pkcs12_unpack_authsafes(p12.get()));
    ASSERT_TRUE(safes);
    ASSERT_EQ(sk_PKCS7_num(safes.get()), 2);
    PKCS7* encrypted = sk_PKCS7_value(safes.get(), 0);
    PKCS7* data = sk_PKCS7_value(safes.get(), 1);
    ASSERT_EQ(OBJ_obj2nid(encrypted->type), NID_pkcs7_encrypted);
    ASSERT_EQ(OBJ_obj2nid(data->type), NID_pkcs7_data);

    // The standard and the GM forms give the same bags.
    Pkcs7Ptr gmEncrypted = AsGm(encrypted, GM_NID_sm2_pkcs7_encryptedData);
    Pkcs7Ptr gmData = AsGm(data, GM_NID_sm2_pkcs7_data);
    ASSERT_TRUE(gmEncrypted && gmData);
    EXPECT_EQ(gm_obj_obj2nid(gmData->type), GM_NID_sm2_pkcs7_data);
    for (PKCS7* safe : {encrypted, gmEncrypted.get()}) {
        SafeBagStackPtr bags(gm_pkcs12_unpack_p7encdata(safe, kPass, -1));
        ASSERT_TRUE(bags);
        ASSERT_EQ(sk_PKCS12_SAFEBAG_num(bags.get()), 1);
        X509Ptr back(PKCS12_SAFEBAG_get1_cert(sk_PKCS12_SAFEBAG_value(bags.get(), 0)));
        ASSERT_TRUE(back);
        EXPECT_EQ(CertDer(back.get()), CertDer(cert.get()));
        EXPECT_FALSE(gm_pkcs12_unpack_p7encdata(safe, "wrong", -1));
        ERR_clear_error();
        EXPECT_FALSE(gm_pkcs12_unpack_p7data(safe));
        EXPECT_TRUE(LastErrorIsNotData());
    }
    for (PKCS7* safe : {data, gmData.get()}) {
        SafeBagStackPtr bags(gm_pkcs12_unpack_p7data(safe));
        ASSERT_TRUE(bags);
        ASSERT_EQ(sk_PKCS12_SAFEBAG_num(bags.get()), 1);
        EXPECT_EQ(PKCS12_SAFEBAG_get_nid(sk_PKCS12_SAFEBAG_value(bags.get(), 0)),
                  NID_pkcs8ShroudedKeyBag);
        EXPECT_FALSE(gm_pkcs12_unpack_p7encdata(safe, kPass, -1));
        ERR_clear_error();
    }

    // An authSafe of sm2-pkcs7-data holding the GM safes.
    Pkcs7StackPtr gmSafes(sk_PKCS7_new_null());
    sk_PKCS7_push(gmSafes.get(), gmEncrypted.release());
    sk_PKCS7_push(gmSafes.get(), gmData.release());
    Pkcs12Ptr gmPfx = PfxWithAuthSafe(AuthSafe(gmSafes.get(), GM_NID_sm2_pkcs7_data));
    ASSERT_TRUE(gmPfx);
    EXPECT_FALSE(PKCS12_unpack_authsafes(gmPfx.get())) << "OpenSSL alone refuses it";
    ERR_clear_error();
    Pkcs7StackPtr back(gm_pkcs12_unpack_authsafes(gmPfx.get()));
    ASSERT_TRUE(back);
    ASSERT_EQ(sk_PKCS7_num(back.get()), 2);
    SafeBagStackPtr certBags(gm_pkcs12_unpack_p7encdata(sk_PKCS7_value(back.get(), 0), kPass, -1));
    ASSERT_TRUE(certBags);
    X509Ptr again(PKCS12_SAFEBAG_get1_cert(sk_PKCS12_SAFEBAG_value(certBags.get(), 0)));
    EXPECT_EQ(CertDer(again.get()), CertDer(cert.get()));
    EXPECT_TRUE(SafeBagStackPtr(gm_pkcs12_unpack_p7data(sk_PKCS7_value(back.get(), 1))));

    // An authSafe of (standard) encrypted data is not data.
    std::optional<Der> encryptedDer = gm_pkcs7_encode(encrypted, GM_NID_undef);
    ASSERT_TRUE(encryptedDer);
    Pkcs12Ptr wrongType = PfxWithAuthSafe(*encryptedDer);
    ASSERT_TRUE(wrongType);
    ERR_clear_error();
    EXPECT_FALSE(gm_pkcs12_unpack_authsafes(wrongType.get()));
    EXPECT_TRUE(LastErrorIsNotData());
}

}  // namespace
}  // namespace zr::gm
