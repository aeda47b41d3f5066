// This executable never makes the extension's start-up call: the module
// must leave OpenSSL as it is (the started behaviour is tested by
// crypto_started_test and crypto_keymeth_test, each a process of its own).
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <gtest/gtest.h>

#include "crypto/ec/sm2_enc.h"
#include "crypto/engine/gm_engine.h"
#include "crypto/err/gm_err.h"
#include "crypto/gm_start.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/sm2dsa/sm2_key.h"
#include "crypto/sm3/sm3_md.h"
#include "crypto/sm4/sm4.h"
#include "tests/crypto/GmTestSupport.h"

namespace zr::gm {
namespace {

using zr::test::Hex;
void FreeEngine(ENGINE* e) {
    ENGINE_free(e);
}
using EnginePtr = OsslPtr<ENGINE, FreeEngine>;

TEST(GmStock, OpenSslUntouchedWithoutStartUp) {
    ASSERT_FALSE(gm_started());
    for (const char* name : {"SM1", "SSF33", "SM2DH", "sm2-256v1", "sm2-256", "sm3WithSM2",
                             "SM3-SM2", "sm2-pkcs7-data", "SM4"}) {
        EXPECT_EQ(OBJ_sn2nid(name), NID_undef) << name;
        EXPECT_EQ(OBJ_ln2nid(name), NID_undef) << name;
    }
    EXPECT_EQ(gm_nid_to_ossl(GM_NID_sm2_pkcs7_data), NID_undef);
    // OpenSSL's own records keep their names.
    const EVP_CIPHER* sm4 = EVP_get_cipherbyname("sm4");
    ASSERT_NE(sm4, nullptr);
    EXPECT_EQ(EVP_CIPHER_get_nid(sm4), NID_sm4_cbc);
    EXPECT_EQ(EVP_sm4(), nullptr);
    EXPECT_EQ(EVP_get_digestbyname("sm3WithSM2"), nullptr);
    EXPECT_NE(EVP_get_digestbyname("SM3"), gm_sm3_za_md());

    // No error library, so a failure queues nothing.
    EXPECT_EQ(gm_err_lib(GmErrLib::kSm2Dsa), 0);
    EXPECT_EQ(gm_err_lib(GmErrLib::kSm2Ec), 0);
    EvpPkeyPtr key(sm2_pkey_new_private(
        GM_NID_sm2_256, Hex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8")));
    ASSERT_TRUE(key);
    ERR_clear_error();
    uint8_t out[112];
    size_t len = sizeof out;
    EXPECT_EQ(sm2_encrypt(out, 16, out, &len, key.get()), 0);
    EXPECT_EQ(ERR_peek_last_error(), 0u);

    // No engine carries an SM2 method.
    EnginePtr e(ENGINE_new());
    ASSERT_TRUE(e);
    EXPECT_EQ(ENGINE_set_SM2DSA(e.get(), SM2DSA_OpenSSL()), 0);
    EXPECT_EQ(ENGINE_get_SM2DSA(e.get()), nullptr);
    EXPECT_EQ(ENGINE_get_default_SM2DSA(), nullptr);
}

}  // namespace
}  // namespace zr::gm
