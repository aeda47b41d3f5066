// The SM2 signature method record with its per-key data, and the SM3 digest
// record that hashes Z first under a signing key.
#include <gtest/gtest.h>

#include <string>

#include "crypto/objects/gm_objects.h"
#include "crypto/sm2dsa/sm2_key.h"
#include "crypto/sm2dsa/sm2dsa.h"
#include "crypto/sm2dsa/sm2dsa_meth.h"
#include "crypto/sm3/sm3_md.h"
#include "tests/crypto/GmTestSupport.h"

namespace zr::gm {
namespace {

using zr::test::Hex;
using zr::test::ToHex;

int g_signCalls = 0;
SM2DSA_SIG* CountingSign(const unsigned char* dgst, int dlen, const BIGNUM* k, const BIGNUM* r,
                         const EVP_PKEY* key) {
    ++g_signCalls;
    return SM2DSA_OpenSSL()->sm2dsa_do_sign(dgst, dlen, k, r, key);
}

EvpPkeyPtr NewKey() {
    return EvpPkeyPtr(sm2_pkey_new_private(
        GM_NID_sm2_256, Hex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8")));
}

// A method installed on one key signs for that key only; the default method
// reaches keys whose data is made after it is set; a copy of a key starts
// with fresh data.
TEST(Sm2Method, PerKeyAndDefaultMethods) {
    EXPECT_STREQ(SM2DSA_OpenSSL()->name, "OpenSSL SM2DSA method");
    EXPECT_EQ(SM2DSA_get_default_method(), SM2DSA_OpenSSL());
    SM2DSA_METHOD counting = *SM2DSA_OpenSSL();
    counting.name = "counting";
    counting.sm2dsa_do_sign = CountingSign;

    EvpPkeyPtr a = NewKey(), b = NewKey();
    ASSERT_TRUE(a && b);
    const uint8_t dgst[32] = {1, 2, 3};
    uint8_t sig[72];
    unsigned int len = 0;
    g_signCalls = 0;
    ASSERT_EQ(SM2DSA_set_method(a.get(), &counting), 1);
    ASSERT_EQ(SM2DSA_sign(0, dgst, 32, sig, &len, a.get()), 1);
    EXPECT_EQ(SM2DSA_verify(0, dgst, 32, sig, static_cast<int>(len), a.get()), 1);
    ASSERT_EQ(SM2DSA_sign(0, dgst, 32, sig, &len, b.get()), 1);
    EXPECT_EQ(g_signCalls, 1);

    SM2DSA_set_default_method(&counting);
    EvpPkeyPtr c = NewKey();
    EcdsaSigPtr s(SM2DSA_do_sign(dgst, 32, c.get()));
    EXPECT_TRUE(s);
    EXPECT_EQ(g_signCalls, 2);
    SM2DSA_set_default_method(nullptr);
    EXPECT_EQ(SM2DSA_get_default_method(), SM2DSA_OpenSSL());

    const int idx = SM2DSA_get_ex_new_index();
    int value = 7;
    EXPECT_EQ(SM2DSA_set_ex_data(a.get(), idx, &value), 1);
    EXPECT_EQ(SM2DSA_get_ex_data(a.get(), idx), &value);
    EXPECT_EQ(SM2DSA_get_ex_data(b.get(), idx), nullptr);
    EXPECT_EQ(SM2DSA_set_ex_data(a.get(), idx + 1, &value), 0);
    EvpPkeyPtr copy(EVP_PKEY_dup(a.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(SM2DSA_get_ex_data(copy.get(), idx), nullptr);
    EXPECT_EQ(sm2dsa_check(copy.get())->meth, SM2DSA_OpenSSL());
}

std::string Digest(EVP_MD_CTX* ctx, const std::string& msg) {
    uint8_t out[32];
    unsigned int n = 0;
    if (EVP_DigestUpdate(ctx, msg.data(), msg.size()) != 1 ||
        EVP_DigestFinal_ex(ctx, out, &n) != 1) {
        return "failed";
    }
    return ToHex({out, out + n});
}

// Plain initialisation hashes the message alone (the GB/T 32905 examples),
// in pieces and through a copy of a started context. (OpenSSL 3 refuses a
// digest initialisation on a context whose public-key context is a signing
// operation, so the Z-first branch is never reached through it.)
TEST(Sm3ZaRecord, PlainDigestAndCopies) {
    const EVP_MD* md = gm_sm3_za_md();
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(EVP_MD_get_size(md), 32);
    EXPECT_EQ(EVP_MD_get_block_size(md), 64);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), md, nullptr), 1);
    EXPECT_EQ(Digest(ctx.get(), "abc"),
              "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
    ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), md, nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx.get(), "abcdabcdabcdabcdabcdabcdabcdabcd", 32), 1);
    EvpMdCtxPtr copy(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_MD_CTX_copy_ex(copy.get(), ctx.get()), 1);
    const std::string rest = "abcdabcdabcdabcdabcdabcdabcdabcd";
    EXPECT_EQ(Digest(ctx.get(), rest),
              "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732");
    EXPECT_EQ(Digest(copy.get(), rest),
              "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732");
}

}  // namespace
}  // namespace zr::gm
