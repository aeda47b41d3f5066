// SM2 on the arithmetic specialised for the recommended curve (Sm2Core)
// against OpenSSL's generic EC code and its EVP interface, both ways.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <string>

#include "PubKeyTestUtil.h"
#include "Sm2TestRounds.h"
#include "ZrCommon.h"
#include "base/OsslPtr.h"
#include "pubkey/Sm2Core.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::test::Bytes;
namespace sm2 = zr::sm2;

// Reads the count from Sm2Rounds(): the ZR_SM2_ROUNDS environment variable if set, else 100,000,
// or 800 in a sanitized build.
int Rounds() {
    return zr::test::Sm2Rounds();
}

// Draws n bytes from OpenSSL's RAND_bytes; a failed draw fails the test, but the buffer is still
// returned.
Bytes Random(size_t n) {
    return zr::test::RandomBytes(n);
}

// With the same nonce, the specialised code and OpenSSL's generic EC code
// (the same curve held by another Curve object) give the same signature and
// the same ciphertext.
TEST(Sm2Fast, SameNonceSameOutputAsGenericCode) {
    const sm2::Curve& fast = sm2::Recommended();
    // A second Curve object for the same curve; if Named handed back the recommended object
    // itself, the test would compare the fast code with itself, which the next assertion rules
    // out.
    const sm2::Curve* generic = sm2::Curve::Named(NID_sm2);
    ASSERT_NE(generic, nullptr);
    ASSERT_NE(generic, &fast);
    // A fixed 50 rounds rather than Rounds(), so message lengths run from 1 to 50 bytes.
    for (int i = 0; i < 50; ++i) {
        Bytes d(32), x(32), y(32), gxv(32), gyv(32);
        // The key pair comes from the fast code, and the generic code recomputes the public point
        // from the same d, so equal coordinates show that both scalar multiplications agree.
        ASSERT_EQ(sm2::Sm2GenKeyCore(fast, d.data(), x.data(), y.data()), ZR_OK);
        ASSERT_EQ(sm2::Sm2PublicFromPrivate(*generic, d.data(), gxv.data(), gyv.data()), ZR_OK);
        EXPECT_EQ(x, gxv);
        EXPECT_EQ(y, gyv);
        const Bytes e = Random(32), k = Random(32), msg = Random(1 + i);
        // Each ciphertext buffer holds the message plus 96 bytes for C1's two coordinates and C3.
        Bytes r1(32), s1(32), r2(32), s2(32), c1(msg.size() + 96), c2(msg.size() + 96);
        {
            // While this block runs, the signing and encryption calls draw their nonce from k, so
            // both implementations use the same one; the source goes away at the closing brace.
            zr::test::FixedRandom fixed(k);
            const uint32_t rc1 = sm2::Sm2SignCore(fast, d.data(), e.data(), r1.data(), s1.data());
            const uint32_t rc2 =
                sm2::Sm2SignCore(*generic, d.data(), e.data(), r2.data(), s2.data());
            // A k at or above n is drawn again forever: both give up alike.
            ASSERT_EQ(rc1, rc2);
            // The return codes are compared with each other, not with ZR_OK, so a k that makes
            // both fail still counts as agreement.
            ASSERT_EQ(sm2::Sm2EncryptOnce(fast, x.data(), y.data(), msg, c1.data()),
                      sm2::Sm2EncryptOnce(*generic, x.data(), y.data(), msg, c2.data()));
        }
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(s1, s2);
        EXPECT_EQ(c1, c2);
        // Each implementation verifies the other's signature.
        EXPECT_EQ(sm2::Sm2VerifyCore(fast, x.data(), y.data(), e.data(), r2.data(), s2.data()),
                  ZR_OK);
        EXPECT_EQ(sm2::Sm2VerifyCore(*generic, x.data(), y.data(), e.data(), r1.data(), s1.data()),
                  ZR_OK);
    }
}

// OpenSSL signs e as given and returns DER. The 80-byte buffer holds the at most 72 bytes of a DER
// pair of two 32-byte integers. The result is turned into raw r || s, 64 bytes.
Bytes EvpSign(EVP_PKEY* key, const Bytes& e) {
    zr::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    uint8_t sig[80];
    size_t len = sizeof sig;
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig, &len, e.data(), e.size()), 1);
    return zr::test::Sm2SigFromDer(Bytes(sig, sig + len));
}

// Our raw r || s is converted to DER first; verify runs only if init succeeded.
bool EvpVerify(EVP_PKEY* key, const Bytes& e, const Bytes& rs) {
    zr::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    const Bytes der = zr::test::Sm2SigToDer(rs);
    return EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der.data(), der.size(), e.data(), e.size()) == 1;
}

// The 200 extra bytes leave room for the DER wrapping when encrypting. On failure the output is
// emptied, so the caller's comparison fails instead of reading stale bytes.
Bytes EvpCrypt(EVP_PKEY* key, const Bytes& in, bool encrypt) {
    zr::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    Bytes out(in.size() + 200);
    size_t len = out.size();
    EXPECT_EQ(encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get()), 1);
    const int rc = encrypt ? EVP_PKEY_encrypt(ctx.get(), out.data(), &len, in.data(), in.size())
                           : EVP_PKEY_decrypt(ctx.get(), out.data(), &len, in.data(), in.size());
    EXPECT_EQ(rc, 1);
    out.resize(rc == 1 ? len : 0);
    return out;
}

// Keys, signatures and ciphertexts of ours are accepted by OpenSSL and the
// other way round; the count is Rounds().
TEST(Sm2Fast, RoundTripsWithOpenSslBothWays) {
    const int rounds = Rounds();
    for (int i = 0; i < rounds; ++i) {
        ZrAsymKey key{};
        key.type = ZR_KEY_SM2;
        key.len = 32;
        ASSERT_EQ(ZrAsymGenKeyPair(&key), ZR_OK);
        // The OpenSSL key is used to sign and decrypt below, so it carries the private scalar as
        // well as the point.
        zr::EvpPkeyPtr evp = zr::test::ToEvp(key, true);
        ASSERT_TRUE(evp);
        const Bytes e = Random(32);
        Bytes rs(64);
        uint32_t rsLen = 64;
        ASSERT_EQ(ZrAsymSign(&key, e.data(), rs.data(), &rsLen), ZR_OK);
        ASSERT_TRUE(EvpVerify(evp.get(), e, rs)) << "round " << i;
        const Bytes theirs = EvpSign(evp.get(), e);
        ASSERT_EQ(ZrAsymVerifySignature(&key, ZR_HASH_SM3, e.data(), theirs.data(), 64), ZR_OK)
            << "round " << i;
        Bytes bad = theirs;
        // The flipped position cycles through all 64 bytes of r || s as i grows.
        bad[i % 64] ^= 0x10;
        ASSERT_NE(ZrAsymVerifySignature(&key, ZR_HASH_SM3, e.data(), bad.data(), 64), ZR_OK);

        // Message length cycles from 1 to 80 bytes.
        const Bytes msg = Random(1 + i % 80);
        Bytes c(msg.size() + 96);
        uint32_t cLen = static_cast<uint32_t>(c.size());
        ASSERT_EQ(ZrSm2Enc(key.sm2.X, key.sm2.Y, msg.data(), static_cast<uint32_t>(msg.size()),
                           c.data(), &cLen),
                  ZR_OK);  // C1 || C3 || C2
        // Our C1 || C3 || C2 output is wrapped in DER for OpenSSL, and OpenSSL's DER output is
        // unwrapped for us on the next line.
        ASSERT_EQ(EvpCrypt(evp.get(), zr::test::Sm2CipherToDer(c), false), msg) << "round " << i;
        const Bytes c2 = zr::test::Sm2CipherFromDer(EvpCrypt(evp.get(), msg, true));
        Bytes plain(msg.size());
        uint32_t plainLen = static_cast<uint32_t>(plain.size());
        ASSERT_EQ(ZrSm2Dec(key.sm2.d, c2.data(), static_cast<uint32_t>(c2.size()), plain.data(),
                           &plainLen),
                  ZR_OK)
            << "round " << i;
        ASSERT_EQ(plain, msg);
    }
}

}  // namespace
