/*
 * Checks this module's SM2 signing against the standard's worked examples, against the openssl
 * command line and against broken or out-of-range signatures. Keys are either built from fixed
 * private scalars or loaded from files made by test::KeyFiles. A digest e = SM3(Z || message) is
 * computed first and then signed, with test::FixedRandom pinning the nonce k only inside the block
 * that holds it. Signatures travel as DER and are turned into 64 bytes of r || s by
 * sm2_sig_der_to_rs for comparison with the published values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "crypto/objects/gm_objects.h"
#include "crypto/sm2dsa/sm2_key.h"
#include "crypto/sm2dsa/sm2dsa.h"
#include "crypto/x509/gm_x509.h"
#include "tests/crypto/GmTestSupport.h"

namespace zr::gm {
namespace {

using zr::test::Hex;
using zr::test::ToHex;

// Reads the key without its private part and writes the public point as 32 bytes of x then 32 of
// y, giving 128 hex digits. Failures come back as short marker strings, so a broken key shows up
// as a mismatch in EXPECT_EQ rather than a crash.
std::string PublicXY(const EVP_PKEY* key) {
    auto k = sm2_key_get(key, false);
    if (!k) return "no key";
    uint8_t xy[64];
    BnCtxPtr ctx(BN_CTX_new());
    if (!sm2_point_to_xy(k->group.get(), k->pub.get(), xy, xy + 32, ctx.get())) return "bad";
    return ToHex({xy, xy + 64});
}

// The worked examples of the standard: Z, e and (r, s) with the example's k,
// on the example curve with its own identity and on the recommended curve
// with the default identity.
TEST(Sm2Sign, KnownAnswers) {
    // pxy is x followed by y in one string, the same layout PublicXY returns. d, k, r and s are
    // 32-byte big-endian hex.
    const struct {
        int curve;
        const char* id;
        const char* d;
        const char* pxy;
        const char* z;
        const char* e;  // empty: not given by the example
        const char* k;
        const char* r;
        const char* s;
    } cases[] = {
        {GM_NID_sm2_256v1, "ALICE123@YAHOO.COM",
         "128B2FA8BD433C6C068C8D803DFF79792A519A55171B1B650C23661D15897263",
         "0AE4C7798AA0F119471BEE11825BE46202BB79E2A5844495E97C04FF4DF2548A"
         "7C0240F88F1CD4E16352A73C17B7F16F07353E53A176D684A9FE0C6BB798E857",
         "F4A38489E32B45B6F876E3AC2168CA392362DC8F23459C1D1146FC3DBFB7BC9A",
         "B524F552CD82B8B028476E005C377FB19A87E6FC682D48BB5D42E3D9B9EFFE76",
         "6CB28D99385C175C94F94E934817663FC176D925DD72B727260DBAAE1FB2F96F",
         "40F1EC59F793D9F49E09DCEF49130D4194F79FB1EED2CAA55BACDB49C4E755D1",
         "6FC6DAC32C5D5CF10C77DFB20F7C2EB667A457872FB09EC56327A67EC7DEEBE7"},
        {GM_NID_sm2_256, SM2_DEFAULT_ID,
         "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8",
         "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
         "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13",
         "B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3", "",
         "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21",
         "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3",
         "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA"},
    };
    const std::string msg = "message digest";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EvpPkeyPtr key(sm2_pkey_new_private(c.curve, Hex(c.d)));
        ASSERT_TRUE(key);
        EXPECT_TRUE(sm2_pkey_is_sm2(key.get()));
        EXPECT_EQ(PublicXY(key.get()), c.pxy);

        uint8_t z[32];
        size_t zlen = sizeof z;
        // zlen goes in as the buffer size and comes back as the length written. ZValueLimits shows
        // that a buffer of 31 bytes is refused.
        ASSERT_EQ(sm2_compute_za(c.id, nullptr, key.get(), z, &zlen), 1);
        ASSERT_EQ(zlen, 32u);
        EXPECT_EQ(ToHex({z, z + 32}), c.z);

        Sm3Digest e;
        // The two pieces hash as one stream, so e is SM3 over Z followed by the message bytes.
        ASSERT_TRUE(sm3_digest({ByteView(z, 32), ByteView(msg)}, &e));
        if (*c.e) {
            EXPECT_EQ(ToHex({e.begin(), e.end()}), c.e);
        }

        // 72 is the largest DER form for a 256-bit order: a SEQUENCE header of 2 bytes plus two
        // INTEGERs, each with a 2-byte header and up to 33 bytes, since a leading 0x00 is added
        // when the top bit is set.
        std::vector<uint8_t> sig(static_cast<size_t>(SM2DSA_size(key.get())));
        ASSERT_EQ(sig.size(), 72u);
        unsigned int siglen = 0;
        {
            // The scope ends before verification, so only this one signing call draws the
            // example's k.
            test::FixedRandom k(Hex(c.k));
            ASSERT_EQ(SM2DSA_sign(0, e.data(), 32, sig.data(), &siglen, key.get()), 1);
        }
        // The real DER length depends on how many leading zero bytes r and s have and whether
        // their top bits need a 0x00, so it can be under 72.
        sig.resize(siglen);
        auto rs = sm2_sig_der_to_rs(sig);
        ASSERT_TRUE(rs);
        EXPECT_EQ(ToHex({rs->begin(), rs->begin() + 32}), c.r);
        EXPECT_EQ(ToHex({rs->begin() + 32, rs->end()}), c.s);
        EXPECT_EQ(
            SM2DSA_verify(0, e.data(), 32, sig.data(), static_cast<int>(sig.size()), key.get()), 1);
        // sm2_verify_message takes no identity argument, so it is checked only for the case that
        // uses SM2_DEFAULT_ID.
        if (std::strcmp(c.id, SM2_DEFAULT_ID) == 0) {
            EXPECT_EQ(sm2_verify_message(key.get(), ByteView(msg), sig), 1);
        }
    }
}

// A pair drawn ahead by SM2DSA_sign_setup under the example's k signs to the
// same (r, s) as the one-step signature under that k, on both curves; the
// pair needs no digest any more, and a pair that gives s = 0 fails.
TEST(Sm2Sign, PrecomputedPairSignsAsOneStep) {
    // The same two examples as KnownAnswers, but with Z given directly instead of computed from an
    // identity.
    const struct {
        int curve;
        const char* d;
        const char* z;
        const char* k;
        const char* r;
        const char* s;
    } cases[] = {
        {GM_NID_sm2_256v1, "128B2FA8BD433C6C068C8D803DFF79792A519A55171B1B650C23661D15897263",
         "F4A38489E32B45B6F876E3AC2168CA392362DC8F23459C1D1146FC3DBFB7BC9A",
         "6CB28D99385C175C94F94E934817663FC176D925DD72B727260DBAAE1FB2F96F",
         "40F1EC59F793D9F49E09DCEF49130D4194F79FB1EED2CAA55BACDB49C4E755D1",
         "6FC6DAC32C5D5CF10C77DFB20F7C2EB667A457872FB09EC56327A67EC7DEEBE7"},
        {GM_NID_sm2_256, "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8",
         "B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3",
         "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21",
         "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3",
         "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r);
        EvpPkeyPtr key(sm2_pkey_new_private(c.curve, Hex(c.d)));
        ASSERT_TRUE(key);
        Sm3Digest e;
        ASSERT_TRUE(sm3_digest({ByteView(Hex(c.z)), ByteView(std::string("message digest"))}, &e));

        BIGNUM* k = nullptr;
        BIGNUM* r = nullptr;
        {
            test::FixedRandom fixed(Hex(c.k));
            // In SM2, r = (e + x1) mod n, where x1 comes from [k]G, so the set-up needs the
            // digest. It hands back both k and r through the out-parameters.
            ASSERT_EQ(SM2DSA_sign_setup(key.get(), nullptr, e.data(), 32, &k, &r), 1);
        }
        // From here both numbers are owned, so every ASSERT that returns early still frees them.
        BnSecretPtr kOwn(k);
        BnPtr rOwn(r);
        std::vector<uint8_t> kBytes(32), rBytes(32);
        // BN_bn2binpad returns 32 only when the value fits in 32 bytes, padding on the left with
        // zeros.
        ASSERT_EQ(BN_bn2binpad(k, kBytes.data(), 32), 32);
        ASSERT_EQ(BN_bn2binpad(r, rBytes.data(), 32), 32);
        EXPECT_EQ(ToHex(kBytes), c.k);
        EXPECT_EQ(ToHex(rBytes), c.r);

        std::vector<uint8_t> oneStep(72), ahead(72);
        unsigned int oneLen = 0, aheadLen = 0;
        {
            test::FixedRandom fixed(Hex(c.k));
            ASSERT_EQ(SM2DSA_sign(0, e.data(), 32, oneStep.data(), &oneLen, key.get()), 1);
        }
        // The digest given now is not used: r carries the one of the set-up.
        const uint8_t other[32] = {1};
        // other differs from e, yet the DER must match the one-step signature byte for byte, which
        // shows the digest is not read again here.
        ASSERT_EQ(SM2DSA_sign_ex(0, other, 32, ahead.data(), &aheadLen, k, r, key.get()), 1);
        oneStep.resize(oneLen);
        ahead.resize(aheadLen);
        EXPECT_EQ(ahead, oneStep);
        auto rs = sm2_sig_der_to_rs(ahead);
        ASSERT_TRUE(rs);
        EXPECT_EQ(ToHex({rs->begin() + 32, rs->end()}), c.s);
        EXPECT_EQ(
            SM2DSA_verify(0, e.data(), 32, ahead.data(), static_cast<int>(ahead.size()), key.get()),
            1);

        // The signature object carries the given r unchanged.
        EcdsaSigPtr sig(SM2DSA_do_sign_ex(e.data(), 32, k, r, key.get()));
        ASSERT_TRUE(sig);
        EXPECT_EQ(BN_cmp(ECDSA_SIG_get0_r(sig.get()), r), 0);

        // k = r * d mod n makes s = 0; half a pair is no pair.
        auto sk = sm2_key_get(key.get(), true);
        ASSERT_TRUE(sk);
        BnCtxPtr ctx(BN_CTX_new());
        BnPtr bad(BN_new());
        // With s = (1 + d)^-1 (k - r·d) mod n, choosing k = r·d mod n makes k - r·d = 0, so s = 0
        // and the signature must be refused.
        ASSERT_TRUE(BN_mod_mul(bad.get(), r, sk->priv.get(), EC_GROUP_get0_order(sk->group.get()),
                               ctx.get()));
        EXPECT_EQ(SM2DSA_do_sign_ex(e.data(), 32, bad.get(), r, key.get()), nullptr);
        // A null r fails even though k is a good nonce.
        EXPECT_EQ(SM2DSA_do_sign_ex(e.data(), 32, k, nullptr, key.get()), nullptr);
        EXPECT_EQ(SM2DSA_sign_ex(0, e.data(), 32, ahead.data(), &aheadLen, bad.get(), r, key.get()),
                  0);
        // On failure the output length is left at 0, not at the length of the earlier signature.
        EXPECT_EQ(aheadLen, 0u);
    }
}

// The recommended-curve example checked by OpenSSL: our public key and the
// example signature verify with the default identity.
TEST(Sm2Sign, KnownAnswerVerifiedByOpenssl) {
    EvpPkeyPtr key(sm2_pkey_new_private(
        GM_NID_sm2_256, Hex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8")));
    ASSERT_TRUE(key);
    zr::test::TempDir dir;
    // openssl reads the key as PEM, the message as raw bytes and the signature as the DER built
    // below.
    ASSERT_TRUE(test::WritePublicKeyPem(key.get(), dir.Join("pub.pem")));
    zr::test::WriteFile(dir.Join("msg"), std::string("message digest"));
    auto der =
        sm2_sig_rs_to_der(Hex("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
                              "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA"));
    ASSERT_TRUE(der);
    zr::test::WriteFile(dir.Join("sig"), *der);
    std::string out;
    // distid sets the identity openssl hashes into Z. Its output text is compared exactly,
    // including the newline.
    EXPECT_TRUE(
        test::Openssl({"dgst", "-sm3", "-verify", dir.Join("pub.pem"), "-sigopt",
                       "distid:1234567812345678", "-signature", dir.Join("sig"), dir.Join("msg")},
                      &out));
    EXPECT_EQ(out, "Verified OK\n");
}

// A public key from raw coordinates (as key devices hand them out) verifies
// the example signature; coordinates off the curve or not below p do not
// make a key.
TEST(Sm2Sign, PublicKeyFromCoordinates) {
    const auto x = Hex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020");
    const auto y = Hex("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
    EvpPkeyPtr pub(sm2_pkey_new_public(GM_NID_sm2_256, x, y));
    ASSERT_TRUE(pub);
    EXPECT_TRUE(EVP_PKEY_is_a(pub.get(), "SM2"));
    auto der =
        sm2_sig_rs_to_der(Hex("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
                              "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA"));
    ASSERT_TRUE(der);
    EXPECT_EQ(sm2_verify_message(pub.get(), ByteView(std::string("message digest")), *der), 1);

    auto yOff = y;
    // Changing the last bit of y leaves a pair that must not be accepted as a curve point.
    yOff[31] ^= 1;
    EXPECT_EQ(sm2_pkey_new_public(GM_NID_sm2_256, x, yOff), nullptr);
    // On the example curve x + p still fits 32 bytes: the same point modulo p,
    // but not its canonical form.
    const auto ex = Hex("0AE4C7798AA0F119471BEE11825BE46202BB79E2A5844495E97C04FF4DF2548A");
    const auto ey = Hex("7C0240F88F1CD4E16352A73C17B7F16F07353E53A176D684A9FE0C6BB798E857");
    EXPECT_TRUE(EvpPkeyPtr(sm2_pkey_new_public(GM_NID_sm2_256v1, ex, ey)));
    // p here is the prime the comment above refers to. Adding it to ex still gives a value that
    // BN_bn2binpad packs into exactly 32 bytes, so the call below is refused for size only if the
    // range check fails.
    BnPtr xp(BN_bin2bn(ex.data(), 32, nullptr)), p(nullptr);
    BIGNUM* praw = nullptr;
    ASSERT_TRUE(
        BN_hex2bn(&praw, "8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3"));
    p.reset(praw);
    ASSERT_TRUE(BN_add(xp.get(), xp.get(), p.get()));
    std::vector<uint8_t> exPlusP(32);
    ASSERT_EQ(BN_bn2binpad(xp.get(), exPlusP.data(), 32), 32);
    EXPECT_EQ(sm2_pkey_new_public(GM_NID_sm2_256v1, exPlusP, ey), nullptr);
    // Sub(1) drops the first byte, leaving a 31-byte x.
    EXPECT_EQ(sm2_pkey_new_public(GM_NID_sm2_256, ByteView(x).Sub(1), y), nullptr);
    // GM_NID_sm3 in place of a curve makes no key.
    EXPECT_EQ(sm2_pkey_new_public(GM_NID_sm3, x, y), nullptr);
    // d = n - 1 has no signature inverse; d = 0 is no key.
    EXPECT_EQ(sm2_pkey_new_private(
                  GM_NID_sm2_256,
                  Hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122")),
              nullptr);
    EXPECT_EQ(sm2_pkey_new_private(GM_NID_sm2_256, std::vector<uint8_t>(32, 0)), nullptr);
}

// Signatures cross between OpenSSL and this module in both directions, for
// messages of several lengths; OpenSSL's default (empty) identity does not.
TEST(Sm2Sign, InteropWithOpenssl) {
    // KeyFiles supplies a key pair and a certificate in a temporary directory, and the loaded
    // private and public keys come from it.
    test::KeyFiles files("SM2");
    EvpPkeyPtr priv = test::LoadPrivateKey(files.key);
    EvpPkeyPtr pub = test::LoadPublicKey(files.pub);
    ASSERT_TRUE(priv && pub);
    // Lengths include the empty message and exactly one 64-byte SM3 block.
    for (size_t len : {0, 1, 64, 1000}) {
        SCOPED_TRACE(len);
        std::string msg(len, '\0');
        // Byte i is (i·7 + 1) truncated to 8 bits, so the messages are not all one repeated value.
        for (size_t i = 0; i < len; ++i) msg[i] = static_cast<char>(i * 7 + 1);
        const std::string msgFile = files.dir.Join("msg");
        zr::test::WriteFile(msgFile, msg);

        auto ours = sm2_sign_message(priv.get(), ByteView(msg));
        ASSERT_TRUE(ours);
        EXPECT_LE(ours->size(), 72u);
        zr::test::WriteFile(files.dir.Join("ours.sig"), *ours);
        std::string out;
        // openssl must accept our DER with the identity given through distid.
        EXPECT_TRUE(test::Openssl(
            {"dgst", "-sm3", "-verify", files.pub, "-sigopt", "distid:1234567812345678",
             "-signature", files.dir.Join("ours.sig"), msgFile},
            &out));

        ASSERT_TRUE(
            test::Openssl({"dgst", "-sm3", "-sign", files.key, "-sigopt", "distid:1234567812345678",
                           "-out", files.dir.Join("theirs.sig"), msgFile}));
        const auto theirs = zr::test::ReadFileBytes(files.dir.Join("theirs.sig"));
        EXPECT_EQ(sm2_verify_message(pub.get(), ByteView(msg), theirs), 1);
        // The same signature over the message with one byte appended must verify as invalid (0),
        // not as an error.
        EXPECT_EQ(sm2_verify_message(pub.get(), ByteView(msg + "x"), theirs), 0);

        // Without -sigopt openssl hashes its own default identity into Z, so a different Z makes
        // the signature invalid for us.
        ASSERT_TRUE(test::Openssl(
            {"dgst", "-sm3", "-sign", files.key, "-out", files.dir.Join("noid.sig"), msgFile}));
        const auto noId = zr::test::ReadFileBytes(files.dir.Join("noid.sig"));
        EXPECT_EQ(sm2_verify_message(pub.get(), ByteView(msg), noId), 0);
    }
}

// Verification of broken signatures over a valid digest: 0 for an invalid
// signature, -1 where the arithmetic refuses (t = 0) or the DER is bad.
TEST(Sm2Sign, VerifyRejects) {
    test::KeyFiles files("SM2");
    EvpPkeyPtr key = test::LoadPrivateKey(files.key);
    ASSERT_TRUE(key);
    Sm3Digest e;
    // e is computed with the key's Z, so only the changed r and s values below make a signature
    // wrong.
    ASSERT_TRUE(sm2_digest_za(key.get(), ByteView(std::string("text")), &e));
    EcdsaSigPtr good(SM2DSA_do_sign(e.data(), 32, key.get()));
    ASSERT_TRUE(good);
    EcGroupPtr group(gm_group_new(GM_NID_sm2_256));
    const BIGNUM* n = EC_GROUP_get0_order(group.get());
    const BIGNUM* r = ECDSA_SIG_get0_r(good.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(good.get());
    // BN_new yields zero, which is the value the "r = 0" row uses.
    BnPtr nMinusR(BN_new()), zero(BN_new());
    ASSERT_TRUE(BN_sub(nMinusR.get(), n, r));

    auto flipped = e;
    flipped[31] ^= 1;
    const struct {
        const char* name;
        const BIGNUM* r;
        const BIGNUM* s;
        const Sm3Digest* digest;
        int expect;
    } cases[] = {
        {"valid", r, s, &e, 1},
        {"digest bit", r, s, &flipped, 0},
        {"r = 0", zero.get(), s, &e, 0},
        {"s = n", r, n, &e, 0},
        {"r + s = n", r, nMinusR.get(), &e, -1},
        {"r = s swapped", s, r, &e, 0},
    };
    // Each row builds a fresh signature from copies of r and s, because ECDSA_SIG_set0 takes
    // ownership of what it is given.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EcdsaSigPtr sig(ECDSA_SIG_new());
        ASSERT_EQ(ECDSA_SIG_set0(sig.get(), BN_dup(c.r), BN_dup(c.s)), 1);
        EXPECT_EQ(SM2DSA_do_verify(c.digest->data(), 32, sig.get(), key.get()), c.expect);
    }

    // i2d_ECDSA_SIG allocates the buffer, which is copied into d and freed at once.
    unsigned char* der = nullptr;
    const int len = i2d_ECDSA_SIG(good.get(), &der);
    std::vector<uint8_t> d(der, der + len);
    OPENSSL_free(der);
    auto trailing = d;
    trailing.push_back(0);
    auto truncated = d;
    truncated.pop_back();
    // One extra trailing byte and one missing byte are both parse errors (-1), not invalid
    // signatures.
    for (const auto* bad : {&trailing, &truncated}) {
        EXPECT_EQ(
            SM2DSA_verify(0, e.data(), 32, bad->data(), static_cast<int>(bad->size()), key.get()),
            -1);
    }
    // The untouched DER still verifies, so the -1 results above come from the changes alone.
    EXPECT_EQ(SM2DSA_verify(0, e.data(), 32, d.data(), static_cast<int>(d.size()), key.get()), 1);
}

// r and s lie in [1, n - 1]. Each row is a signature by the verification
// equation, its digest made for it (e = r - x1 mod n with (x1, y1) =
// [s]G + [t]P, t = r + s): only the range checks refuse those past a bound,
// which name the same numbers mod n as the rows within them.
TEST(Sm2Sign, ScalarsFromOneToNMinusOne) {
    test::KeyFiles files("SM2");
    EvpPkeyPtr key = test::LoadPrivateKey(files.key);
    ASSERT_TRUE(key);
    const std::optional<Sm2Key> k = sm2_key_get(key.get(), false);
    ASSERT_TRUE(k);
    const EC_GROUP* group = k->group.get();
    const BIGNUM* n = EC_GROUP_get0_order(group);
    BnCtxPtr ctx(BN_CTX_new());
    // Builds a BIGNUM from a signed long by setting its magnitude and sign separately.
    auto num = [](long v) {
        BnPtr b(BN_new());
        BN_set_word(b.get(), static_cast<BN_ULONG>(v < 0 ? -v : v));
        BN_set_negative(b.get(), v < 0);
        return b;
    };
    // With subtract set, computes a - b, which can go negative, as in 5 - n.
    auto plus = [&](const BIGNUM* a, const BIGNUM* b, bool subtract = false) {
        BnPtr out(BN_new());
        EXPECT_EQ(subtract ? BN_sub(out.get(), a, b) : BN_add(out.get(), a, b), 1);
        return out;
    };
    const BnPtr one = num(1), five = num(5);
    const BnPtr nMinus1 = plus(n, one.get(), true);
    const struct {
        const char* name;
        BnPtr r, s;
        int expect;
    } cases[] = {
        {"r = 1, s = 1", num(1), num(1), 1},
        {"r = n - 1", BnPtr(BN_dup(nMinus1.get())), num(3), 1},
        {"s = n - 1", num(3), BnPtr(BN_dup(nMinus1.get())), 1},
        {"r = 0", num(0), num(3), 0},
        {"s = 0", num(3), num(0), 0},
        {"r + n", plus(five.get(), n), num(3), 0},
        {"s + n", num(3), plus(five.get(), n), 0},
        {"r - n", plus(five.get(), n, true), num(3), 0},
        {"s - n", num(3), plus(five.get(), n, true), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BnPtr r(BN_new()), s(BN_new()), t(BN_new()), x1(BN_new()), e(BN_new());
        // Reduced into [0, n): for example 5 + n and 5 - n both become 5, the same as an in-range
        // row.
        ASSERT_EQ(BN_nnmod(r.get(), c.r.get(), n, ctx.get()), 1);
        ASSERT_EQ(BN_nnmod(s.get(), c.s.get(), n, ctx.get()), 1);
        // t = (r + s) mod n, the multiplier of the public point in the verification equation.
        ASSERT_EQ(BN_mod_add(t.get(), r.get(), s.get(), n, ctx.get()), 1);
        EcPointPtr q(EC_POINT_new(group));
        // Computes [s]G + [t]P: the first scalar multiplies the generator, the second the public
        // key point.
        ASSERT_EQ(EC_POINT_mul(group, q.get(), s.get(), k->pub.get(), t.get(), ctx.get()), 1);
        ASSERT_EQ(EC_POINT_get_affine_coordinates(group, q.get(), x1.get(), nullptr, ctx.get()), 1);
        // Choosing e = (r - x1) mod n makes (e + x1) mod n equal r, so the reduced pair passes the
        // equation by construction.
        ASSERT_EQ(BN_mod_sub(e.get(), r.get(), x1.get(), n, ctx.get()), 1);
        uint8_t digest[32];
        // The digest is e as 32 big-endian bytes.
        ASSERT_EQ(BN_bn2binpad(e.get(), digest, 32), 32);
        EcdsaSigPtr sig(ECDSA_SIG_new());
        // The signature keeps the unreduced values, so any refusal has to come from the range
        // checks.
        ASSERT_EQ(ECDSA_SIG_set0(sig.get(), BN_dup(c.r.get()), BN_dup(c.s.get())), 1);
        EXPECT_EQ(SM2DSA_do_verify(digest, 32, sig.get(), key.get()), c.expect);
    }
}

// ECDSA keys are not SM2 keys: the SM2 functions refuse them, and
// certificates signed with them keep verifying as ECDSA, next to SM2
// certificates verified with the default identity.
TEST(Sm2Sign, EcdsaKeysStayEcdsa) {
    // A P-256 key from the same file helper, used only for contrast.
    test::KeyFiles ec("P-256");
    EvpPkeyPtr ecKey = test::LoadPrivateKey(ec.key);
    ASSERT_TRUE(ecKey);
    EXPECT_FALSE(sm2_pkey_is_sm2(ecKey.get()));
    // The size comes from the group's order alone.
    EXPECT_EQ(SM2DSA_size(ecKey.get()), 72);
    const uint8_t digest[32] = {1};
    // Signing with a non-SM2 key yields no signature.
    EXPECT_EQ(SM2DSA_do_sign(digest, 32, ecKey.get()), nullptr);
    uint8_t z[32];
    size_t zlen = sizeof z;
    // Z cannot be computed for a key on another curve.
    EXPECT_EQ(sm2_compute_za(SM2_DEFAULT_ID, nullptr, ecKey.get(), z, &zlen), 0);

    test::KeyFiles sm2("SM2");
    X509Ptr ecCert = test::LoadCert(ec.cert);
    X509Ptr smCert = test::LoadCert(sm2.cert);
    EvpPkeyPtr smKey = test::LoadPublicKey(sm2.pub);
    ASSERT_TRUE(ecCert && smCert && smKey);
    // Each certificate verifies with its own key and with neither crossed pairing; EXPECT_NE
    // admits either 0 or an error.
    EXPECT_EQ(gm_x509_verify(ecCert.get(), ecKey.get()), 1);
    EXPECT_EQ(gm_x509_verify(smCert.get(), smKey.get()), 1);
    EXPECT_NE(gm_x509_verify(smCert.get(), ecKey.get()), 1);
    EXPECT_NE(gm_x509_verify(ecCert.get(), smKey.get()), 1);

    // The same SM2 certificate signed with OpenSSL's empty identity fails.
    const std::string noId = sm2.dir.Join("noid.pem");
    // A self-signed certificate made by openssl without a distinguishing identity option.
    ASSERT_TRUE(test::Openssl({"req", "-new", "-x509", "-key", sm2.key, "-sm3", "-subj",
                               "/CN=No Id", "-days", "30", "-out", noId}));
    X509Ptr noIdCert = test::LoadCert(noId);
    ASSERT_TRUE(noIdCert);
    EXPECT_NE(gm_x509_verify(noIdCert.get(), smKey.get()), 1);
}

// Z needs 32 bytes of output and has a limit on identity length.
TEST(Sm2Sign, ZValueLimits) {
    test::KeyFiles files("SM2");
    EvpPkeyPtr key = test::LoadPublicKey(files.pub);
    ASSERT_TRUE(key);
    uint8_t z[32];
    // One byte short of an SM3 digest, so computing Z must fail.
    size_t zlen = 31;
    EXPECT_EQ(sm2_compute_za(SM2_DEFAULT_ID, nullptr, key.get(), z, &zlen), 0);
    // ENTL holds 16 bits: an identity of 8192 bytes would wrap.
    const std::string longId(SM2_MAX_ID_LENGTH + 1, 'a');
    zlen = sizeof z;
    EXPECT_EQ(sm2_compute_za(longId.c_str(), nullptr, key.get(), z, &zlen), 0);
    zlen = sizeof z;
    // Skipping the first character gives an identity exactly SM2_MAX_ID_LENGTH bytes long, which
    // is accepted.
    EXPECT_EQ(sm2_compute_za(longId.c_str() + 1, nullptr, key.get(), z, &zlen), 1);
    // A public key signs nothing.
    const uint8_t digest[32] = {1};
    // A key with no private scalar cannot sign.
    EXPECT_EQ(SM2DSA_do_sign(digest, 32, key.get()), nullptr);
}

// r starts with a zero byte, so its DER INTEGER is shorter; the round trip must still give back 32
// bytes each for r and s.
TEST(Sm2Sign, RawSignatureForm) {
    const auto rs =
        Hex("00A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
            "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA");
    auto der = sm2_sig_rs_to_der(rs);
    ASSERT_TRUE(der);
    auto back = sm2_sig_der_to_rs(*der);
    ASSERT_TRUE(back);
    EXPECT_EQ(ToHex({back->begin(), back->end()}), ToHex(rs));
    // 63 bytes is not a whole r || s pair.
    EXPECT_FALSE(sm2_sig_rs_to_der(ByteView(rs).Sub(0, 63)));
    der->push_back(0);
    // A trailing byte after the DER is refused.
    EXPECT_FALSE(sm2_sig_der_to_rs(*der));
}

}  // namespace
}  // namespace zr::gm
