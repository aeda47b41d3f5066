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

// What the ex-data callbacks saw (argp points at it; argl is 7).
struct ExCounts {
    int made = 0, copied = 0, freed = 0;
    void* lastParent = nullptr;
    void* lastFreed = nullptr;
};

void CountNew(void* parent, void*, CRYPTO_EX_DATA*, int, long argl, void* argp) {
    auto* c = static_cast<ExCounts*>(argp);
    if (argl != 7) return;
    ++c->made;
    c->lastParent = parent;
}

int CountDup(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void**, int, long, void* argp) {
    ++static_cast<ExCounts*>(argp)->copied;
    return 1;
}

void CountFree(void*, void* ptr, CRYPTO_EX_DATA*, int, long argl, void* argp) {
    auto* c = static_cast<ExCounts*>(argp);
    if (argl != 7) return;
    ++c->freed;
    c->lastFreed = ptr;
}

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

    // Application data with its callbacks in OpenSSL's application class.
    // The index lives as long as the process, and every key's data runs
    // its callbacks from now on: the counts are kept as long, and only
    // their changes are read.
    static ExCounts counts;
    const int idx = SM2DSA_get_ex_new_index(7, &counts, CountNew, CountDup, CountFree);
    ASSERT_GE(idx, 0);
    int value = 7;
    EvpPkeyPtr d = NewKey();
    ASSERT_TRUE(d);
    const ExCounts before = counts;
    EXPECT_EQ(SM2DSA_get_ex_data(d.get(), idx), nullptr);  // made on first use
    EXPECT_EQ(counts.made, before.made + 1);
    EXPECT_EQ(counts.lastParent, sm2dsa_check(d.get()));
    EXPECT_EQ(SM2DSA_set_ex_data(d.get(), idx, &value), 1);
    EXPECT_EQ(SM2DSA_get_ex_data(d.get(), idx), &value);
    EXPECT_EQ(SM2DSA_get_ex_data(b.get(), idx), nullptr);
    EXPECT_EQ(SM2DSA_set_ex_data(d.get(), -1, &value), 0);
    // A copy of the key gets fresh data: made anew, nothing copied.
    EvpPkeyPtr copy(EVP_PKEY_dup(d.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(counts.made, before.made + 2);
    EXPECT_EQ(counts.copied, 0);
    EXPECT_EQ(SM2DSA_get_ex_data(copy.get(), idx), nullptr);
    EXPECT_NE(sm2dsa_check(copy.get()), sm2dsa_check(d.get()));
    EXPECT_EQ(sm2dsa_check(copy.get())->meth, SM2DSA_OpenSSL());
    // Freed with the key, its value handed to the free callback.
    d.reset();
    EXPECT_EQ(counts.freed, before.freed + 1);
    EXPECT_EQ(counts.lastFreed, &value);
    copy.reset();
    EXPECT_EQ(counts.freed, before.freed + 2);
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
