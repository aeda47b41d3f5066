// Every range and shape check of the SM2 exports, each with a row just past
// its bound and one just within it: points (each coordinate below p),
// signature scalars (1 to n - 1), lengths, and the key stream of a
// decryption. The rows within a bound are made to succeed (a signature that
// verifies, a ciphertext that decrypts), so that a check which moved its
// bound, or vanished, fails a row whichever way it went.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "PubKeyTestUtil.h"
#include "ZrCommon.h"
#include "base/OsslPtr.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::test::Bytes;
using zr::test::Hex;

const Bytes kPrimeP = Hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF");
const Bytes kOrderN = Hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");

// Big-endian 32-octet arithmetic and the curve, through OpenSSL.
struct CurveMath {
    zr::EcGroupPtr group{EC_GROUP_new_by_curve_name(NID_sm2)};
    zr::BnCtxPtr bn{BN_CTX_new()};

    static zr::BnPtr Num(const Bytes& v) {
        return zr::BnPtr(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr));
    }
    static Bytes Out(const BIGNUM* v) {
        Bytes b(32);
        EXPECT_EQ(BN_bn2binpad(v, b.data(), 32), 32);
        return b;
    }
    // a + k (k small), as 32 octets (the caller keeps it below 2^256).
    static Bytes Plus(const Bytes& a, const Bytes& b) {
        zr::BnPtr x = Num(a), y = Num(b);
        EXPECT_EQ(BN_add(x.get(), x.get(), y.get()), 1);
        return Out(x.get());
    }
    static Bytes Small(unsigned v) {
        Bytes b(32, 0);
        b[31] = static_cast<uint8_t>(v);
        return b;
    }
    zr::EcPointPtr Point(const Bytes& x, const Bytes& y) {
        zr::EcPointPtr pt(EC_POINT_new(group.get()));
        EXPECT_EQ(EC_POINT_set_affine_coordinates(group.get(), pt.get(), Num(x).get(), Num(y).get(),
                                                  bn.get()),
                  1);
        return pt;
    }
    void Coordinates(const EC_POINT* pt, Bytes* x, Bytes* y) {
        zr::BnPtr bx(BN_new()), by(BN_new());
        ASSERT_EQ(EC_POINT_get_affine_coordinates(group.get(), pt, bx.get(), by.get(), bn.get()),
                  1);
        *x = Out(bx.get());
        *y = Out(by.get());
    }
    // The digest e for which (r, s) is a signature under the public point
    // (X, Y): with t = (r + s) mod n and (x1, y1) = [s]G + [t]P, e = r - x1
    // mod n. r and s are taken mod n, so the value handed to the verifier
    // may lie past n and still be "the same" signature.
    Bytes DigestFor(const Bytes& X, const Bytes& Y, const Bytes& r, const Bytes& s) {
        const BIGNUM* n = EC_GROUP_get0_order(group.get());
        zr::BnPtr rn = Num(r), sn = Num(s), t(BN_new()), x1(BN_new()), e(BN_new());
        EXPECT_EQ(BN_nnmod(rn.get(), rn.get(), n, bn.get()), 1);
        EXPECT_EQ(BN_nnmod(sn.get(), sn.get(), n, bn.get()), 1);
        EXPECT_EQ(BN_mod_add(t.get(), rn.get(), sn.get(), n, bn.get()), 1);
        zr::EcPointPtr pub = Point(X, Y), q(EC_POINT_new(group.get()));
        EXPECT_EQ(EC_POINT_mul(group.get(), q.get(), sn.get(), pub.get(), t.get(), bn.get()), 1);
        EXPECT_EQ(
            EC_POINT_get_affine_coordinates(group.get(), q.get(), x1.get(), nullptr, bn.get()), 1);
        EXPECT_EQ(BN_mod_sub(e.get(), rn.get(), x1.get(), n, bn.get()), 1);
        return Out(e.get());
    }
    // (x2, y2) = [d]C1, the point both sides of an SM2 encryption share.
    void SharedPoint(const Bytes& d, const Bytes& c1x, const Bytes& c1y, Bytes* x2, Bytes* y2) {
        zr::EcPointPtr c1 = Point(c1x, c1y), p2(EC_POINT_new(group.get()));
        EXPECT_EQ(EC_POINT_mul(group.get(), p2.get(), nullptr, c1.get(), Num(d).get(), bn.get()),
                  1);
        Coordinates(p2.get(), x2, y2);
    }
    // The first `size` octets of KDF(x2 || y2) for the private scalar d and C1.
    Bytes KeyStream(const Bytes& d, const Bytes& c1x, const Bytes& c1y, size_t size) {
        Bytes x2, y2;
        SharedPoint(d, c1x, c1y, &x2, &y2);
        Bytes stream;
        for (uint32_t ct = 1; stream.size() < size; ++ct) {
            const uint8_t counter[4] = {static_cast<uint8_t>(ct >> 24),
                                        static_cast<uint8_t>(ct >> 16),
                                        static_cast<uint8_t>(ct >> 8), static_cast<uint8_t>(ct)};
            const Bytes block = Sm3({x2, y2, Bytes(counter, counter + 4)});
            stream.insert(stream.end(), block.begin(), block.end());
        }
        stream.resize(size);
        return stream;
    }
    // A ciphertext C1 || C3 || C2 of msg for the private scalar d with the
    // given C1, made as decryption reads it: (x2, y2) = [d]C1, C2 = msg XOR
    // KDF(x2 || y2), C3 = SM3(x2 || msg || y2).
    Bytes CiphertextWith(const Bytes& d, const Bytes& c1x, const Bytes& c1y, const Bytes& msg) {
        Bytes x2, y2;
        SharedPoint(d, c1x, c1y, &x2, &y2);
        const Bytes stream = KeyStream(d, c1x, c1y, msg.size());
        Bytes out = c1x;
        out.insert(out.end(), c1y.begin(), c1y.end());
        const Bytes c3 = Sm3({x2, msg, y2});
        out.insert(out.end(), c3.begin(), c3.end());
        for (size_t i = 0; i < msg.size(); ++i) out.push_back(msg[i] ^ stream[i]);
        return out;
    }
    static Bytes Sm3(std::initializer_list<Bytes> parts) {
        zr::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        EXPECT_EQ(EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr), 1);
        for (const Bytes& p : parts) EXPECT_EQ(EVP_DigestUpdate(ctx.get(), p.data(), p.size()), 1);
        Bytes out(32);
        unsigned n = 0;
        EXPECT_EQ(EVP_DigestFinal_ex(ctx.get(), out.data(), &n), 1);
        return out;
    }
};

struct Sm2Pair {
    Bytes d = Bytes(32), x = Bytes(32), y = Bytes(32);
    Sm2Pair() { EXPECT_EQ(ZrSm2GenKey(d.data(), x.data(), y.data()), ZR_OK); }
};

uint32_t DecryptC1C3C2(const Sm2Pair& k, const Bytes& ct, Bytes* plain = nullptr) {
    Bytes out(ct.size() + 1);
    auto len = static_cast<uint32_t>(out.size());
    const uint32_t rc = ZrSm2DecWithMode(k.d.data(), ct.data(), static_cast<uint32_t>(ct.size()),
                                         out.data(), &len, ZR_SM2_C1C3C2);
    if (plain != nullptr) plain->assign(out.begin(), out.begin() + (rc == ZR_OK ? len : 0));
    return rc;
}

// Each coordinate of a point lies below p. The rows past the bound are
// points of the curve but for that: their coordinate plus p is the
// coordinate of a point (0 and 1 are), so only the range check refuses them.
TEST(Sm2Bounds, PointCoordinatesBelowP) {
    CurveMath m;
    const Bytes y0 = Hex("FD4511E81736A60F07E88A83D6CF5A167FAE6D1A9C9330E76E232E00F5CDC154");
    const Bytes x1 = Hex("9C17043EFFE1A805A74A9A5E70B9D659705D3242094A566DC016F49311178D1F");
    struct Case {
        const char* what;
        Bytes x, y;
        bool inside;
    };
    const Case cases[] = {
        {"x = 0", CurveMath::Small(0), y0, true},
        {"x = p - 2, the largest x of a point",
         Hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFD"),
         Hex("9F7A091433A81E3F218F405F792355BF2AA98B5FFA95982F03870800065279A3"), true},
        {"y = 1", x1, CurveMath::Small(1), true},
        {"x = p, the point x = 0", kPrimeP, y0, false},
        {"y = p + 1, the point y = 1", x1, CurveMath::Plus(kPrimeP, CurveMath::Small(1)), false},
        {"y changed: off the curve", CurveMath::Small(0), CurveMath::Plus(y0, CurveMath::Small(1)),
         false},
    };
    const Sm2Pair decryptor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Verification with the point as the public key, of a signature
        // that holds for it.
        const Bytes r = CurveMath::Small(7), s = CurveMath::Small(9);
        const Bytes e =
            m.DigestFor(c.inside ? c.x : CurveMath::Small(0), c.inside ? c.y : y0, r, s);
        EXPECT_EQ(ZrSm2Verify(c.x.data(), c.y.data(), e.data(), r.data(), s.data()),
                  c.inside ? ZR_OK : ZR_SM2_ERR_POINT);
        // Encryption to the point.
        const Bytes msg(5, 0x61);
        Bytes ct(msg.size() + 96);
        auto len = static_cast<uint32_t>(ct.size());
        EXPECT_EQ(ZrSm2Enc(c.x.data(), c.y.data(), msg.data(), 5, ct.data(), &len),
                  c.inside ? ZR_OK : ZR_ERR_BAD_DATA);
        // Decryption of a ciphertext whose C1 is the point.
        if (c.inside) {
            Bytes plain;
            EXPECT_EQ(
                DecryptC1C3C2(decryptor, m.CiphertextWith(decryptor.d, c.x, c.y, msg), &plain),
                ZR_OK);
            EXPECT_EQ(plain, msg);
        } else {
            Bytes bad = c.x;
            bad.insert(bad.end(), c.y.begin(), c.y.end());
            bad.resize(96 + 5, 0x33);
            EXPECT_EQ(DecryptC1C3C2(decryptor, bad), ZR_SM2_ERR_POINT);
        }
        // The signer's Z value over the point.
        Bytes z(32);
        EXPECT_EQ(ZrSm2GetZa("1234567812345678", c.x.data(), c.y.data(), z.data()),
                  c.inside ? ZR_OK : ZR_SM2_ERR_POINT);
    }
}

// r and s lie in [1, n - 1]. Every row is a signature by the verification
// equation (its digest made for it), so only the range checks refuse those
// past a bound: s + n and r + n name the same numbers mod n as s and r.
TEST(Sm2Bounds, SignatureScalarsFromOneToNMinusOne) {
    CurveMath m;
    const Sm2Pair k;
    ZrAsymKey record{};
    record.type = ZR_KEY_SM2;
    record.len = 32;
    std::memcpy(record.sm2.X, k.x.data(), 32);
    std::memcpy(record.sm2.Y, k.y.data(), 32);
    const Bytes nMinus1 = Hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122");
    struct Case {
        const char* what;
        Bytes r, s;
        uint32_t expected;
    };
    const Case cases[] = {
        {"r = 1, s = 1", CurveMath::Small(1), CurveMath::Small(1), ZR_OK},
        {"r = n - 1", nMinus1, CurveMath::Small(3), ZR_OK},
        {"s = n - 1", CurveMath::Small(3), nMinus1, ZR_OK},
        {"r = 0", CurveMath::Small(0), CurveMath::Small(3), ZR_SM2_ERR_FAILED},
        {"s = 0", CurveMath::Small(3), CurveMath::Small(0), ZR_SM2_ERR_FAILED},
        {"r = n", kOrderN, CurveMath::Small(3), ZR_SM2_ERR_FAILED},
        {"s = n", CurveMath::Small(3), kOrderN, ZR_SM2_ERR_FAILED},
        {"r + n", CurveMath::Plus(CurveMath::Small(5), kOrderN), CurveMath::Small(3),
         ZR_SM2_ERR_FAILED},
        {"s + n", CurveMath::Small(3), CurveMath::Plus(CurveMath::Small(5), kOrderN),
         ZR_SM2_ERR_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes e = m.DigestFor(k.x, k.y, c.r, c.s);
        EXPECT_EQ(ZrSm2Verify(k.x.data(), k.y.data(), e.data(), c.r.data(), c.s.data()),
                  c.expected);
        Bytes rs = c.r;
        rs.insert(rs.end(), c.s.begin(), c.s.end());
        EXPECT_EQ(ZrAsymVerifySignature(&record, ZR_HASH_SM3, e.data(), rs.data(), 64), c.expected);
    }
}

// A ciphertext holds C1 and C3 (96 octets) and at least one octet of C2;
// one without C2 has an empty key stream, which counts as all zero, so the
// plaintext would be sent as it is: it never decrypts, even with the C3 of
// an empty message.
TEST(Sm2Bounds, CiphertextLengthsAndAZeroKeyStream) {
    CurveMath m;
    const Sm2Pair k;
    // A C1 whose one-octet key stream is not zero (one in 256 is, and would
    // be refused for that).
    Bytes c1x, c1y;
    for (unsigned scalar = 77; c1x.empty() || m.KeyStream(k.d, c1x, c1y, 1)[0] == 0; ++scalar) {
        zr::EcPointPtr c1(EC_POINT_new(m.group.get()));
        ASSERT_EQ(
            EC_POINT_mul(m.group.get(), c1.get(), CurveMath::Num(CurveMath::Small(scalar)).get(),
                         nullptr, nullptr, m.bn.get()),
            1);
        m.Coordinates(c1.get(), &c1x, &c1y);
    }
    const Bytes one = m.CiphertextWith(k.d, c1x, c1y, Bytes{0x5A});
    const Bytes none = m.CiphertextWith(k.d, c1x, c1y, Bytes{});
    ASSERT_EQ(none.size(), 96u);
    Bytes plain;
    EXPECT_EQ(DecryptC1C3C2(k, one, &plain), ZR_OK);
    EXPECT_EQ(plain, Bytes{0x5A});
    EXPECT_EQ(DecryptC1C3C2(k, none), ZR_SM2_ERR_FAILED);
    EXPECT_EQ(DecryptC1C3C2(k, Bytes(none.begin(), none.end() - 1)), ZR_ERR_INVALID_PARAM);
    // Encryption: one octet or more.
    Bytes ct(97);
    auto len = static_cast<uint32_t>(ct.size());
    EXPECT_EQ(ZrSm2Enc(k.x.data(), k.y.data(), one.data(), 1, ct.data(), &len), ZR_OK);
    EXPECT_EQ(ZrSm2Enc(k.x.data(), k.y.data(), one.data(), 0, ct.data(), &len),
              ZR_ERR_INVALID_PARAM);
    // A streamed step that is not the last carries whole 64-octet blocks.
    const Bytes msg(65, 0x42);
    for (uint32_t step : {63u, 64u, 65u}) {
        ZrSm2EncCtx ctx{};
        Bytes out(256);
        len = static_cast<uint32_t>(out.size());
        EXPECT_EQ(ZrSm2EncEx(k.x.data(), k.y.data(), 0, &ctx, msg.data(), step, out.data(), &len),
                  step == 64 ? ZR_OK : ZR_ERR_INVALID_PARAM)
            << step;
    }
}

// The identity of the Z value has a length in bits of two octets: 8191
// octets at most.
TEST(Sm2Bounds, IdentityLengthFitsTwoOctetsOfBits) {
    const Sm2Pair k;
    Bytes z(32);
    for (size_t len : {8191u, 8192u}) {
        const std::string id(len, 'i');
        EXPECT_EQ(ZrSm2GetZa(id.c_str(), k.x.data(), k.y.data(), z.data()),
                  len == 8191 ? ZR_OK : ZR_ERR_INVALID_PARAM)
            << len;
    }
}

// Lengths of the SM2 record's operations: a 32-octet key, a 64-octet
// signature.
TEST(Sm2Bounds, RecordLengths) {
    ZrAsymKey key{};
    key.type = ZR_KEY_SM2;
    key.len = 32;
    ASSERT_EQ(ZrAsymGenKeyPair(&key), ZR_OK);
    const Bytes e(32, 0x11);
    Bytes sig(64);
    uint32_t len = 64;
    ASSERT_EQ(ZrAsymSign(&key, e.data(), sig.data(), &len), ZR_OK);
    for (uint32_t sigLen : {63u, 64u, 65u}) {
        Bytes s = sig;
        s.resize(65);
        EXPECT_EQ(ZrAsymVerifySignature(&key, ZR_HASH_SM3, e.data(), s.data(), sigLen),
                  sigLen == 64 ? ZR_OK : ZR_ERR_INVALID_PARAM)
            << sigLen;
    }
    for (uint32_t keyLen : {31u, 33u}) {
        ZrAsymKey other = key;
        other.len = keyLen;
        len = 64;
        EXPECT_EQ(ZrAsymSign(&other, e.data(), sig.data(), &len), ZR_ERR_INVALID_PARAM) << keyLen;
    }
}

}  // namespace
