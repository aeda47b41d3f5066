// The SM2 exports: argument checks, both ciphertext orders, and what a
// changed signature or ciphertext does.
#include <gtest/gtest.h>

#include <cstring>

#include "PubKeyTestUtil.h"
#include "ZrCommon.h"
#include "core/ZrRandom.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::test::Bytes;
using zr::test::Hex;

const Bytes kOrder = Hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");

struct Sm2Key {
    Bytes d = Bytes(32), x = Bytes(32), y = Bytes(32);
    Sm2Key() { EXPECT_EQ(ZrSm2GenKey(d.data(), x.data(), y.data()), ZR_OK); }
    Sm2Key(const char* dHex, const char* xHex, const char* yHex)
        : d(Hex(dHex)), x(Hex(xHex)), y(Hex(yHex)) {}
};

Bytes Encrypt(const Sm2Key& k, const Bytes& msg, uint32_t mode) {
    Bytes out(msg.size() + 96);
    uint32_t len = static_cast<uint32_t>(out.size());
    EXPECT_EQ(ZrSm2EncWithMode(k.x.data(), k.y.data(), msg.data(),
                               static_cast<uint32_t>(msg.size()), out.data(), &len, mode),
              ZR_OK);
    EXPECT_EQ(len, out.size());
    return out;
}

uint32_t Decrypt(const Sm2Key& k, const Bytes& ct, uint32_t mode, Bytes* plain = nullptr) {
    Bytes out(ct.size() > 96 ? ct.size() - 96 : 1, 0xAA);
    uint32_t len = static_cast<uint32_t>(out.size());
    const uint32_t rc = ZrSm2DecWithMode(k.d.data(), ct.data(), static_cast<uint32_t>(ct.size()),
                                         out.data(), &len, mode);
    if (rc == ZR_OK) {
        out.resize(len);
    } else {
        // Nothing of the plaintext is handed out before C3 has matched.
        EXPECT_EQ(out, Bytes(out.size(), 0xAA));
    }
    if (plain != nullptr) *plain = out;
    return rc;
}

TEST(Sm2, KeyGenerationGivesACurvePointAndSignaturesVerify) {
    Sm2Key k;
    Bytes e = Hex("B524F552CD82B8B028476E005C377FB19A87E6FC682D48BB5D42E3D9B9EFFE76");
    Bytes r(32), s(32);
    ASSERT_EQ(ZrSm2Sign(k.d.data(), e.data(), r.data(), s.data()), ZR_OK);
    EXPECT_EQ(ZrSm2Verify(k.x.data(), k.y.data(), e.data(), r.data(), s.data()), ZR_OK);
    // Two signatures of one digest differ: k is fresh each time.
    Bytes r2(32), s2(32);
    ASSERT_EQ(ZrSm2Sign(k.d.data(), e.data(), r2.data(), s2.data()), ZR_OK);
    EXPECT_NE(r, r2);
}

// Each row changes one input of a valid verification.
TEST(Sm2, VerificationMutationTable) {
    Sm2Key k;
    const Bytes e = Hex("0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20");
    Bytes r(32), s(32);
    ASSERT_EQ(ZrSm2Sign(k.d.data(), e.data(), r.data(), s.data()), ZR_OK);
    struct Case {
        const char* what;
        int field;  // 0 e, 1 r, 2 s, 3 X, 4 Y
        Bytes value;
        uint32_t expected;
    };
    auto flip = [](Bytes v, size_t i) {
        v[i] ^= 0x01;
        return v;
    };
    const Case cases[] = {
        {"digest first byte", 0, flip(e, 0), ZR_SM2_ERR_FAILED},
        {"digest last byte", 0, flip(e, 31), ZR_SM2_ERR_FAILED},
        {"r changed", 1, flip(r, 17), ZR_SM2_ERR_FAILED},
        {"s changed", 2, flip(s, 5), ZR_SM2_ERR_FAILED},
        {"r zero", 1, Bytes(32, 0), ZR_SM2_ERR_FAILED},
        {"s zero", 2, Bytes(32, 0), ZR_SM2_ERR_FAILED},
        {"r = n", 1, kOrder, ZR_SM2_ERR_FAILED},
        {"s = n", 2, kOrder, ZR_SM2_ERR_FAILED},
        {"r = all FF", 1, Bytes(32, 0xFF), ZR_SM2_ERR_FAILED},
        {"Y changed: point off the curve", 4, flip(k.y, 31), ZR_SM2_ERR_POINT},
        {"X changed: point off the curve", 3, flip(k.x, 0), ZR_SM2_ERR_POINT},
        {"zero point", 3, Bytes(32, 0), ZR_SM2_ERR_POINT},
    };
    for (const Case& c : cases) {
        Bytes v[5] = {e, r, s, k.x, k.y};
        v[c.field] = c.value;
        if (c.field == 3 && c.value == Bytes(32, 0)) v[4] = Bytes(32, 0);
        EXPECT_EQ(ZrSm2Verify(v[3].data(), v[4].data(), v[0].data(), v[1].data(), v[2].data()),
                  c.expected)
            << c.what;
    }
}

TEST(Sm2, BothCiphertextOrdersAndDecryptionModes) {
    Sm2Key k;
    const Bytes one{0x5A};
    const Bytes c132 = Encrypt(k, one, ZR_SM2_C1C3C2);
    const Bytes c123 = Encrypt(k, one, ZR_SM2_C1C2C3);
    ASSERT_EQ(c132.size(), 97u);
    struct Case {
        const Bytes* ct;
        uint32_t mode;
        uint32_t expected;
    };
    const Case cases[] = {
        {&c132, 3, ZR_OK},
        {&c132, 2, ZR_OK},
        {&c132, 1, ZR_SM2_ERR_FAILED},
        {&c132, 0, ZR_SM2_ERR_FAILED},
        {&c123, 3, ZR_OK},
        {&c123, 1, ZR_OK},
        {&c123, 2, ZR_SM2_ERR_FAILED},
    };
    for (const Case& c : cases) {
        Bytes plain;
        EXPECT_EQ(Decrypt(k, *c.ct, c.mode, &plain), c.expected)
            << (c.ct == &c132 ? "C1C3C2" : "C1C2C3") << " mode " << c.mode;
        if (c.expected == ZR_OK) {
            EXPECT_EQ(plain, one);
        }
    }
    // ZrSm2Enc is C1C3C2: the same rearrangement of C1C2C3.
    Bytes out(97);
    uint32_t len = 97;
    ASSERT_EQ(ZrSm2Enc(k.x.data(), k.y.data(), one.data(), 1, out.data(), &len), ZR_OK);
    EXPECT_EQ(Decrypt(k, out, ZR_SM2_C1C3C2), ZR_OK);
    // Longer messages, across key-stream block boundaries.
    for (size_t n : {31u, 32u, 33u, 64u, 1000u}) {
        Bytes msg(n);
        for (size_t i = 0; i < n; ++i) msg[i] = static_cast<uint8_t>(i * 7);
        Bytes plain;
        EXPECT_EQ(Decrypt(k, Encrypt(k, msg, ZR_SM2_C1C2C3), 3, &plain), ZR_OK) << n;
        EXPECT_EQ(plain, msg) << n;
    }
}

TEST(Sm2, ArgumentChecksAndSizeQueries) {
    Sm2Key k;
    const Bytes msg(10, 1);
    uint32_t len = 0;
    EXPECT_EQ(ZrSm2EncWithMode(k.x.data(), k.y.data(), msg.data(), 10, nullptr, &len, 1), ZR_OK);
    EXPECT_EQ(len, 106u);
    Bytes small(105);
    len = 105;
    EXPECT_EQ(ZrSm2EncWithMode(k.x.data(), k.y.data(), msg.data(), 10, small.data(), &len, 2),
              ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 106u);
    EXPECT_EQ(ZrSm2EncWithMode(k.x.data(), k.y.data(), msg.data(), 10, nullptr, &len, 3),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSm2EncWithMode(k.x.data(), k.y.data(), msg.data(), 0, nullptr, &len, 1),
              ZR_ERR_INVALID_PARAM);
    Bytes badY = k.y;
    badY[0] ^= 1;
    Bytes ct(106);
    len = 106;
    EXPECT_EQ(ZrSm2EncWithMode(k.x.data(), badY.data(), msg.data(), 10, ct.data(), &len, 1),
              ZR_ERR_BAD_DATA);

    const Bytes c = Encrypt(k, msg, ZR_SM2_C1C2C3);
    len = 0;
    EXPECT_EQ(ZrSm2Dec(k.d.data(), c.data(), 106, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(ZrSm2DecWithMode(k.d.data(), c.data(), 95, nullptr, &len, 3), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSm2DecWithMode(k.d.data(), c.data(), 106, nullptr, &len, 4), ZR_ERR_INVALID_PARAM);
    // An empty plaintext never decrypts.
    Bytes empty(c.begin(), c.begin() + 96);
    EXPECT_EQ(Decrypt(k, empty, 3), ZR_SM2_ERR_FAILED);

    Bytes z(32);
    EXPECT_EQ(ZrSm2GetZa("", k.x.data(), k.y.data(), z.data()), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSm2GetZa("1234567812345678", k.x.data(), badY.data(), z.data()), ZR_SM2_ERR_POINT);
}

// Signing or decrypting needs a private scalar in [1, n-2]; a public-only
// record (d all zero) is refused instead of signing with d = 0.
TEST(Sm2, PrivateScalarOutOfRangeIsRefused) {
    Sm2Key k;
    const Bytes e(32, 0x33);
    Bytes nMinus1 = kOrder;
    nMinus1[31] -= 1;
    Bytes nMinus2 = kOrder;
    nMinus2[31] -= 2;
    const Bytes ct = Encrypt(k, Bytes(5, 1), ZR_SM2_C1C2C3);
    for (const Bytes& d : {Bytes(32, 0), nMinus1, kOrder, Bytes(32, 0xFF)}) {
        Bytes r(32), s(32), sig(64), plain(5);
        uint32_t len = 5;
        EXPECT_EQ(ZrSm2Sign(d.data(), e.data(), r.data(), s.data()), ZR_ERR_INVALID_PARAM);
        EXPECT_EQ(ZrSm2SignMsg(d.data(), e.data(), 32, sig.data(), &len), ZR_ERR_INVALID_PARAM);
        len = 5;
        EXPECT_EQ(ZrSm2DecWithMode(d.data(), ct.data(), 101, plain.data(), &len, 3),
                  ZR_ERR_INVALID_PARAM);
    }
    Bytes r(32), s(32);
    EXPECT_EQ(ZrSm2Sign(nMinus2.data(), e.data(), r.data(), s.data()), ZR_OK);
}

// Each row changes the ciphertext; none may decrypt, and none may write
// plaintext.
TEST(Sm2, DecryptionMutationTable) {
    Sm2Key k;
    const Bytes msg(40, 0x42);
    const Bytes c = Encrypt(k, msg, ZR_SM2_C1C3C2);  // C1 0..63, C3 64..95, C2 96..135
    struct Case {
        const char* what;
        size_t index;
        uint32_t expected;
    };
    const Case cases[] = {
        {"C1 x", 3, ZR_SM2_ERR_POINT},       {"C1 y", 40, ZR_SM2_ERR_POINT},
        {"C3 first", 64, ZR_SM2_ERR_FAILED}, {"C3 last", 95, ZR_SM2_ERR_FAILED},
        {"C2 first", 96, ZR_SM2_ERR_FAILED}, {"C2 last", 135, ZR_SM2_ERR_FAILED},
    };
    for (const Case& cs : cases) {
        Bytes bad = c;
        bad[cs.index] ^= 0x80;
        EXPECT_EQ(Decrypt(k, bad, 3), cs.expected) << cs.what;
    }
    // Truncated, extended, and with the other recipient's key.
    EXPECT_EQ(Decrypt(k, Bytes(c.begin(), c.end() - 1), 3), ZR_SM2_ERR_FAILED);
    Bytes longer = c;
    longer.push_back(0);
    EXPECT_EQ(Decrypt(k, longer, 3), ZR_SM2_ERR_FAILED);
    Sm2Key other;
    EXPECT_EQ(Decrypt(other, c, 3), ZR_SM2_ERR_FAILED);
}

// One streamed message: the steps' sizes and inputs, final last.
Bytes Stream(const Sm2Key& k, const Bytes& msg, const std::vector<size_t>& steps,
             std::vector<uint32_t>* sizes = nullptr) {
    ZrSm2EncCtx ctx{};
    Bytes all;
    size_t off = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const uint32_t final = i + 1 == steps.size();
        uint32_t len = 0;
        EXPECT_EQ(ZrSm2EncEx(k.x.data(), k.y.data(), final, &ctx, msg.data() + off,
                             static_cast<uint32_t>(steps[i]), nullptr, &len),
                  ZR_OK);
        Bytes out(len);
        EXPECT_EQ(ZrSm2EncEx(k.x.data(), k.y.data(), final, &ctx, msg.data() + off,
                             static_cast<uint32_t>(steps[i]), out.data(), &len),
                  ZR_OK);
        EXPECT_EQ(len, out.size());
        if (sizes != nullptr) sizes->push_back(len);
        all.insert(all.end(), out.begin(), out.end());
        off += steps[i];
    }
    // The final step leaves a zero state, ready for a new message.
    EXPECT_EQ(ZrMemCmpValue(&ctx, 0, sizeof ctx), 0);
    return all;
}

TEST(Sm2, StreamedEncryptionEqualsOneShot) {
    Sm2Key k;
    Bytes msg(138);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i ^ 0x5A);
    const Bytes fixedK = Hex("59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21");
    std::vector<uint32_t> sizes;
    Bytes streamed, once;
    {
        zr::test::FixedRandom rnd(fixedK);
        streamed = Stream(k, msg, {64, 64, 10}, &sizes);
        once = Encrypt(k, msg, ZR_SM2_C1C2C3);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{128, 64, 42}));
    EXPECT_EQ(streamed, once);

    struct Case {
        size_t len;
        std::vector<size_t> steps;
        std::vector<uint32_t> sizes;
    };
    const Case cases[] = {
        {129, {64, 64, 1}, {128, 64, 33}},
        {1, {1}, {97}},
        {128, {128, 0}, {192, 32}},  // a final step without data writes C3 alone
        // Empty steps before the first data choose nothing and write nothing.
        {64, {0, 64, 0}, {0, 128, 32}},
        {1, {0, 0, 1}, {0, 0, 97}},
    };
    for (const Case& c : cases) {
        Bytes m(c.len, 0x61);
        sizes.clear();
        const Bytes ct = Stream(k, m, c.steps, &sizes);
        EXPECT_EQ(sizes, c.sizes) << c.len;
        Bytes plain;
        EXPECT_EQ(Decrypt(k, ct, ZR_SM2_C1C2C3, &plain), ZR_OK) << c.len;
        EXPECT_EQ(plain, m) << c.len;
    }
}

// Under the standard's example key, k = 470 (01D6) makes a key stream whose
// first byte is zero: a one-byte message under it would go out in the
// clear. Whatever steps lead to the byte, k must be drawn again (the
// source's second value, 471, 01D7), and the result must decrypt; the fault
// this guards against would show once in 256 messages.
TEST(Sm2, StreamedEncryptionNeverSendsTheClear) {
    const Sm2Key k("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8",
                   "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020",
                   "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
    struct Case {
        size_t len;
        std::vector<size_t> steps;
        int draws;  // values taken from the random source
    };
    const Case cases[] = {
        {1, {1}, 2},
        {1, {0, 1}, 2},
        {1, {0, 0, 0, 1}, 2},
        {2, {0, 2}, 1},  // its second key-stream byte is not zero: k stays
        {65, {64, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps.size());
        int draws = 0;
        zr::testing::SetRandomSource([&draws](uint8_t* buf, size_t len) {
            std::memset(buf, 0, len);
            buf[len - 2] = 0x01;
            buf[len - 1] = static_cast<uint8_t>(draws++ == 0 ? 0xD6 : 0xD7);
            return true;
        });
        const Bytes msg(c.len, 0x5A);
        const Bytes ct = Stream(k, msg, c.steps);
        zr::testing::SetRandomSource(nullptr);
        EXPECT_EQ(draws, c.draws);
        Bytes plain;
        EXPECT_EQ(Decrypt(k, ct, ZR_SM2_C1C2C3, &plain), ZR_OK);
        EXPECT_EQ(plain, msg);
    }
}

TEST(Sm2, StreamedEncryptionChecks) {
    Sm2Key k;
    const Bytes msg(200, 7);
    ZrSm2EncCtx ctx{};
    uint32_t len = 1000;
    Bytes out(1000);
    for (uint32_t n : {65u, 100u, 1u}) {
        EXPECT_EQ(ZrSm2EncEx(k.x.data(), k.y.data(), 0, &ctx, msg.data(), n, out.data(), &len),
                  ZR_ERR_INVALID_PARAM)
            << n;
    }
    // No message at all: an empty plaintext could never be decrypted.
    EXPECT_EQ(ZrSm2EncEx(k.x.data(), k.y.data(), 1, &ctx, nullptr, 0, out.data(), &len),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSm2EncEx(k.x.data(), k.y.data(), 1, &ctx, nullptr, 5, out.data(), &len),
              ZR_ERR_INVALID_PARAM);
    // A recipient point off the curve; the state stays untouched.
    Bytes badY = k.y;
    badY[7] ^= 4;
    EXPECT_EQ(ZrSm2EncEx(k.x.data(), badY.data(), 0, &ctx, msg.data(), 64, out.data(), &len),
              ZR_ERR_BAD_DATA);
    EXPECT_EQ(ZrMemCmpValue(&ctx, 0, sizeof ctx), 0);
    // Too little room: the length, and no change of state.
    len = 127;
    EXPECT_EQ(ZrSm2EncEx(k.x.data(), k.y.data(), 0, &ctx, msg.data(), 64, out.data(), &len),
              ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 128u);
    EXPECT_EQ(ZrMemCmpValue(&ctx, 0, sizeof ctx), 0);
}

}  // namespace
