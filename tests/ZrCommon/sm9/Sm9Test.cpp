// SM9 through the exports: round trips, tampered inputs, argument checks,
// and what they hold to where a looser reading would not (randomness from
// the library's source, padded block form, refused encType 1, plaintext held
// back until C3 matches, bounded lengths, t1 = 0, shared parameters).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "Sm9TestUtil.h"
#include "ZrSm9.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::test::Bytes;
using zr::test::Hex;
using zr::test::Sm9FixedRandom;

const char* const kN = "B640000002A3A6F1D603AB4FF58EC74449F2934B18EA8BEEE56EE19CD69ECF25";

// One signing and one encryption master key with users, made once (the
// keys are the standard's examples, so the values are known to be sound).
struct Keys {
    Bytes ks = Hex("000130E78459D78545CB54C587E02CF480CE0B66340F319F348A1D5B1F2DC5F4");
    Bytes ke = Hex("0001EDEE3778F441F8DEA3D9FA0ACC4E07EE36C93F9A08618AF4AD85CEDE1C22");
    Bytes ppubS = Bytes(128), dsA = Bytes(64), ppubE = Bytes(64);
    Bytes deAlice = Bytes(128), deBob = Bytes(128);
    Keys() {
        EXPECT_EQ(ZrSM9GenMasterSignKey(ks.data(), ppubS.data()), ZR_OK);
        EXPECT_EQ(ZrSM9GenUserSignKey(1, ks.data(), "Alice", dsA.data()), ZR_OK);
        EXPECT_EQ(ZrSM9GenMasterEncKey(ke.data(), ppubE.data()), ZR_OK);
        EXPECT_EQ(ZrSM9GenUserEncKey(3, ke.data(), "Alice", deAlice.data()), ZR_OK);
        EXPECT_EQ(ZrSM9GenUserEncKey(3, ke.data(), "Bob", deBob.data()), ZR_OK);
    }
};

const Keys& K() {
    static const Keys keys;
    return keys;
}

Bytes Msg(size_t n) {
    Bytes m(n);
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 7 + 1);
    return m;
}

TEST(Sm9, InitChecksParameters) {
    EXPECT_EQ(ZrSm9Init(), ZR_OK);
    EXPECT_EQ(ZrSm9Init(), ZR_OK);
}

TEST(Sm9, SignVerifyAndTampering) {
    const Keys& k = K();
    const Bytes msg = Msg(40);
    Bytes h(32), S(64), h2(32), S2(64), P(128);
    ASSERT_EQ(ZrSM9Sign(k.ppubS.data(), k.dsA.data(), msg.data(), 40, h.data(), S.data()), ZR_OK);
    // r is drawn afresh: a second signature differs.
    ASSERT_EQ(ZrSM9Sign(k.ppubS.data(), k.dsA.data(), msg.data(), 40, h2.data(), S2.data()), ZR_OK);
    EXPECT_NE(h, h2);
    ASSERT_EQ(ZrSM9VerifyPre(1, k.ppubS.data(), "Alice", P.data()), ZR_OK);

    Bytes hFlip = h, sFlip = S, sOther = S2, hN = Hex(kN), msgFlip = msg;
    hFlip[31] ^= 1;
    sFlip[10] ^= 1;
    msgFlip[0] ^= 1;
    struct Case {
        const char* name;
        uint8_t hid;
        const char* id;
        const Bytes& m;
        const Bytes& h;
        const Bytes& s;
        uint32_t rc;
    };
    const Bytes zero(32, 0);
    const Case cases[] = {
        {"genuine", 1, "Alice", msg, h, S, ZR_OK},
        {"second genuine", 1, "Alice", msg, h2, S2, ZR_OK},
        {"changed message", 1, "Alice", msgFlip, h, S, ZR_SM9_ERR_VERIFY},
        {"changed h", 1, "Alice", msg, hFlip, S, ZR_SM9_ERR_VERIFY},
        {"h = 0", 1, "Alice", msg, zero, S, ZR_SM9_ERR_H_RANGE},
        {"h = N", 1, "Alice", msg, hN, S, ZR_SM9_ERR_H_RANGE},
        {"S off the curve", 1, "Alice", msg, h, sFlip, ZR_SM9_ERR_S_NOT_ON_CURVE},
        {"S of the other signature", 1, "Alice", msg, h, sOther, ZR_SM9_ERR_VERIFY},
        {"wrong identity", 1, "Alicf", msg, h, S, ZR_SM9_ERR_VERIFY},
        {"wrong hid", 2, "Alice", msg, h, S, ZR_SM9_ERR_VERIFY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZrSM9Verify(c.hid, k.ppubS.data(), c.id, c.m.data(), 40, c.h.data(), c.s.data()),
                  c.rc)
            << c.name;
        // The precomputed signer part gives the same answers for Alice.
        if (c.hid == 1 && std::strcmp(c.id, "Alice") == 0) {
            EXPECT_EQ(
                ZrSM9Verify2(k.ppubS.data(), P.data(), c.m.data(), 40, c.h.data(), c.s.data()),
                c.rc)
                << c.name << " (precomputed)";
        }
    }
    // An empty message signs and verifies too.
    ASSERT_EQ(ZrSM9Sign(k.ppubS.data(), k.dsA.data(), nullptr, 0, h.data(), S.data()), ZR_OK);
    EXPECT_EQ(ZrSM9Verify(1, k.ppubS.data(), "Alice", nullptr, 0, h.data(), S.data()), ZR_OK);
}

struct EncCase {
    const char* name;
    uint32_t encType, cbc;
    const uint8_t* iv;
    uint32_t msgLen;
    uint32_t ctLen;
};

const uint8_t kIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The block form pads to whole blocks (a whole block gains one more), so
// no message byte is lost; the stream form adds nothing.
const EncCase kEncCases[] = {
    {"stream 1", ZR_SM9_ENC_STREAM, 0, nullptr, 1, 97},
    {"stream 20", ZR_SM9_ENC_STREAM, 0, nullptr, 20, 116},
    {"stream 1000", ZR_SM9_ENC_STREAM, 0, nullptr, 1000, 1096},
    {"ECB 15", ZR_SM9_ENC_SM4, 0, nullptr, 15, 112},
    {"ECB 16", ZR_SM9_ENC_SM4, 0, nullptr, 16, 128},
    {"ECB 20", ZR_SM9_ENC_SM4, 0, nullptr, 20, 128},
    {"CBC 20, iv", ZR_SM9_ENC_SM4, 1, kIv, 20, 128},
    {"CBC 33, zero iv", ZR_SM9_ENC_SM4, 1, nullptr, 33, 144},
    {"other block type", 7, 1, kIv, 32, 144},
};

TEST(Sm9, EncryptDecryptRoundTrips) {
    const Keys& k = K();
    for (const EncCase& c : kEncCases) {
        const Bytes msg = Msg(c.msgLen);
        Bytes ct(c.msgLen + 16 + 96), back(ct.size());
        uint32_t ctLen = 0, backLen = 0;
        ASSERT_EQ(ZrSM9Enc(3, k.ppubE.data(), "Bob", msg.data(), c.msgLen, c.encType, c.cbc, c.iv,
                           16, 32, ct.data(), &ctLen),
                  ZR_OK)
            << c.name;
        EXPECT_EQ(ctLen, c.ctLen) << c.name;
        ASSERT_EQ(ZrSM9Dec(k.deBob.data(), "Bob", ct.data(), ctLen, c.encType, c.cbc, c.iv, 16, 32,
                           back.data(), &backLen),
                  ZR_OK)
            << c.name;
        back.resize(backLen);
        EXPECT_EQ(back, msg) << c.name;
    }
}

// r = 63 gives Bob a key whose first byte is zero: a one-byte message (or a
// one-byte encapsulated key) would have no key at all, so the sender draws
// r again, where it used to fail one time in 256. A generator that keeps
// giving that r is refused after a few draws instead of looping.
TEST(Sm9, ZeroKeyDrawsAgain) {
    const Keys& k = K();
    const Bytes msg = Msg(1);
    Bytes zeroKeyR(32, 0), otherR(32, 0);
    zeroKeyR[31] = 63;
    otherR[31] = 1;
    Bytes ct(1 + 96), back(ct.size()), ce(64), key(1);
    uint32_t ctLen = 0, backLen = 0;
    const auto encrypt = [&] {
        return ZrSM9Enc(3, k.ppubE.data(), "Bob", msg.data(), 1, ZR_SM9_ENC_STREAM, 0, nullptr, 16,
                        32, ct.data(), &ctLen);
    };
    const auto encapsulate = [&] {
        return ZrSM9KeyEncap(3, k.ppubE.data(), "Bob", 1, ce.data(), key.data());
    };
    {
        Sm9FixedRandom always(zeroKeyR);
        EXPECT_EQ(encrypt(), ZR_SM9_ERR_K_ZERO);
        EXPECT_EQ(encapsulate(), ZR_SM9_ERR_K_ZERO);
    }
    for (int which = 0; which < 2; ++which) {
        int draws = 0;
        zr::testing::SetRandomSource([&](uint8_t* buf, size_t len) {
            const Bytes& r = draws++ == 0 ? zeroKeyR : otherR;
            for (size_t i = 0; i < len; ++i) buf[i] = r[i % r.size()];
            return true;
        });
        const uint32_t rc = which == 0 ? encrypt() : encapsulate();
        zr::testing::SetRandomSource(nullptr);
        ASSERT_EQ(rc, ZR_OK) << which;
        EXPECT_EQ(draws, 2) << which;
    }
    ASSERT_EQ(ZrSM9Dec(k.deBob.data(), "Bob", ct.data(), ctLen, ZR_SM9_ENC_STREAM, 0, nullptr, 16,
                       32, back.data(), &backLen),
              ZR_OK);
    back.resize(backLen);
    EXPECT_EQ(back, msg);
    Bytes opened(1);
    ASSERT_EQ(ZrSM9KeyDecap("Bob", k.deBob.data(), ce.data(), 1, opened.data()), ZR_OK);
    EXPECT_EQ(opened, key);
}

// Every change to a ciphertext fails, and the output buffer is not touched.
TEST(Sm9, DecryptRejectsTampering) {
    const Keys& k = K();
    const Bytes msg = Msg(20);
    for (const EncCase& c : {kEncCases[1], kEncCases[6]}) {
        Bytes ct(20 + 16 + 96);
        uint32_t ctLen = 0;
        ASSERT_EQ(ZrSM9Enc(3, k.ppubE.data(), "Bob", msg.data(), 20, c.encType, c.cbc, c.iv, 16, 32,
                           ct.data(), &ctLen),
                  ZR_OK);
        ct.resize(ctLen);
        struct Tamper {
            const char* name;
            size_t flip;  // byte to flip, or none
            const char* id;
            const Bytes& de;
            uint32_t len;
            uint32_t rc;
        };
        const size_t none = SIZE_MAX;
        const Tamper tampers[] = {
            {"C1", 5, "Bob", k.deBob, ctLen, ZR_SM9_ERR_C1},
            {"C3", 64 + 3, "Bob", k.deBob, ctLen, ZR_SM9_ERR_C3},
            {"C2 first byte", 96, "Bob", k.deBob, ctLen, ZR_SM9_ERR_C3},
            {"C2 last byte", ctLen - 1u, "Bob", k.deBob, ctLen, ZR_SM9_ERR_C3},
            {"wrong identity", none, "Bobb", k.deBob, ctLen, ZR_SM9_ERR_C3},
            {"another user's key", none, "Bob", k.deAlice, ctLen, ZR_SM9_ERR_C3},
            {"cut short", none, "Bob", k.deBob, ctLen - 16, ZR_SM9_ERR_C3},
            {"C1 and C3 only", none, "Bob", k.deBob, 96, ZR_ERR_BAD_DATA},
        };
        for (const Tamper& t : tampers) {
            Bytes bad = ct;
            if (t.flip != none) bad[t.flip] ^= 0x01;
            Bytes out(ctLen, 0xEE);
            uint32_t outLen = 0xABCD;
            EXPECT_EQ(ZrSM9Dec(t.de.data(), t.id, bad.data(), t.len, c.encType, c.cbc, c.iv, 16, 32,
                               out.data(), &outLen),
                      t.rc)
                << c.name << ": " << t.name;
            EXPECT_EQ(out, Bytes(ctLen, 0xEE)) << c.name << ": " << t.name;
            EXPECT_EQ(outLen, 0xABCDu) << c.name << ": " << t.name;
        }
    }
}

TEST(Sm9, EncryptionArgumentsChecked) {
    const Keys& k = K();
    const Bytes msg = Msg(32);
    Bytes ct(32 + 16 + 96), out(ct.size());
    uint32_t len = 0;
    struct Case {
        const char* name;
        uint32_t encType, msgLen, k1Len, k2Len;
    };
    const Case cases[] = {
        {"encType 1", 1, 32, 16, 32},
        {"block K1 not 16 bytes", ZR_SM9_ENC_SM4, 32, 24, 32},
        {"no MAC key", ZR_SM9_ENC_STREAM, 32, 16, 0},
        {"empty message", ZR_SM9_ENC_STREAM, 0, 16, 32},
        // Lengths whose ciphertext length would not fit 32 bits: refused
        // before anything is derived or written.
        {"stream message of 4 GiB", ZR_SM9_ENC_STREAM, 0xFFFFFFF0u, 16, 32},
        {"block message of 4 GiB", ZR_SM9_ENC_SM4, 0xFFFFFFA0u, 16, 32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZrSM9Enc(3, k.ppubE.data(), "Bob", msg.data(), c.msgLen, c.encType, 0, nullptr,
                           c.k1Len, c.k2Len, ct.data(), &len),
                  ZR_ERR_INVALID_PARAM)
            << c.name;
    }
    // Decryption refuses encType 1 and a block ciphertext of partial blocks.
    ASSERT_EQ(ZrSM9Enc(3, k.ppubE.data(), "Bob", msg.data(), 32, ZR_SM9_ENC_SM4, 0, nullptr, 16, 32,
                       ct.data(), &len),
              ZR_OK);
    EXPECT_EQ(
        ZrSM9Dec(k.deBob.data(), "Bob", ct.data(), len, 1, 0, nullptr, 16, 32, out.data(), &len),
        ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSM9Dec(k.deBob.data(), "Bob", ct.data(), len - 1, ZR_SM9_ENC_SM4, 0, nullptr, 16,
                       32, out.data(), &len),
              ZR_ERR_BAD_DATA);
}

TEST(Sm9, KeyEncapsulation) {
    const Keys& k = K();
    for (uint32_t kLen : {1u, 32u, 100u}) {
        Bytes ce(64), key(kLen), back(kLen), other(kLen);
        ASSERT_EQ(ZrSM9KeyEncap(3, k.ppubE.data(), "Bob", kLen, ce.data(), key.data()), ZR_OK);
        ASSERT_EQ(ZrSM9KeyDecap("Bob", k.deBob.data(), ce.data(), kLen, back.data()), ZR_OK);
        EXPECT_EQ(back, key) << kLen;
        // Another identity derives another key (encapsulation carries no
        // MAC). Not for one byte: that key is zero, and refused as such, in
        // one run of 256.
        if (kLen > 1) {
            ASSERT_EQ(ZrSM9KeyDecap("Alice", k.deAlice.data(), ce.data(), kLen, other.data()),
                      ZR_OK);
            EXPECT_NE(other, key) << kLen;
        }
        ce[63] ^= 1;
        EXPECT_EQ(ZrSM9KeyDecap("Bob", k.deBob.data(), ce.data(), kLen, back.data()),
                  ZR_SM9_ERR_POINT);
    }
    Bytes ce(64), key(1);
    EXPECT_EQ(ZrSM9KeyEncap(3, k.ppubE.data(), "Bob", 0, ce.data(), key.data()),
              ZR_ERR_INVALID_PARAM);
}

TEST(Sm9, KeyExchangeAndTampering) {
    const Keys& k = K();
    const uint32_t kLen = 24;
    Bytes rA(32, 0), rB(32, 0), RA(64), RB(64), SB(32), SA(32), skA(kLen), skB(kLen);
    Bytes g1(384), g2(384), g3(384);
    // Zero randoms are drawn and written back.
    ASSERT_EQ(ZrSM9KeyExA1(3, k.ppubE.data(), "Bob", rA.data(), RA.data()), ZR_OK);
    EXPECT_NE(rA, Bytes(32, 0));
    ASSERT_EQ(
        ZrSM9KeyExB1(3, k.ppubE.data(), "Alice", RA.data(), "Bob", k.deBob.data(), kLen, rB.data(),
                     RB.data(), SB.data(), g1.data(), g2.data(), g3.data(), skB.data()),
        ZR_OK);
    EXPECT_NE(rB, Bytes(32, 0));
    auto a2 = [&](const char* idB, const Bytes& rb, const Bytes& sb) {
        return ZrSM9KeyExA2(k.ppubE.data(), "Alice", k.deAlice.data(), rA.data(), RA.data(), idB,
                            rb.data(), sb.data(), kLen, skA.data(), SA.data());
    };
    Bytes sbFlip = SB, rbOff = RB;
    sbFlip[0] ^= 1;
    rbOff[63] ^= 1;
    EXPECT_EQ(a2("Bob", RB, sbFlip), ZR_SM9_ERR_SB);
    EXPECT_EQ(a2("Carol", RB, SB), ZR_SM9_ERR_SB);
    EXPECT_EQ(a2("Bob", rbOff, SB), ZR_SM9_ERR_POINT);
    ASSERT_EQ(a2("Bob", RB, SB), ZR_OK);
    EXPECT_EQ(skA, skB);
    auto b2 = [&](const Bytes& sa, const Bytes& g1x) {
        return ZrSM9KeyExB2("Alice", "Bob", g1x.data(), g2.data(), g3.data(), RA.data(), RB.data(),
                            sa.data());
    };
    Bytes saFlip = SA, g1Flip = g1;
    saFlip[31] ^= 1;
    g1Flip[0] ^= 1;
    EXPECT_EQ(b2(SA, g1), ZR_OK);
    EXPECT_EQ(b2(saFlip, g1), ZR_SM9_ERR_SA);
    EXPECT_EQ(b2(SA, g1Flip), ZR_SM9_ERR_SA);
    // The responder refuses an RA off the curve.
    Bytes raOff = RA;
    raOff[1] ^= 1;
    EXPECT_EQ(
        ZrSM9KeyExB1(3, k.ppubE.data(), "Alice", raOff.data(), "Bob", k.deBob.data(), kLen,
                     rB.data(), RB.data(), SB.data(), g1.data(), g2.data(), g3.data(), skB.data()),
        ZR_SM9_ERR_POINT);
}

// Master keys: zero asks for one from the library's random source (here an
// injected value), a key outside [1, N-1] is refused, and a master key
// with H1(id || hid) + k = 0 (mod N) gives no user key for that identity
// instead of dividing by zero.
TEST(Sm9, MasterAndUserKeys) {
    const Bytes injected = Hex("000130E78459D78545CB54C587E02CF480CE0B66340F319F348A1D5B1F2DC5F4");
    Bytes ks(32, 0), ppub(128), ppubAgain(128), ke(32, 0), ppubE(64);
    {
        Sm9FixedRandom fixed(injected);
        ASSERT_EQ(ZrSM9GenMasterSignKey(ks.data(), ppub.data()), ZR_OK);
        ASSERT_EQ(ZrSM9GenMasterEncKey(ke.data(), ppubE.data()), ZR_OK);
    }
    EXPECT_EQ(ks, injected);
    EXPECT_EQ(ke, injected);
    EXPECT_EQ(ppub, K().ppubS);
    ASSERT_EQ(ZrSM9GenMasterSignKey(ks.data(), ppubAgain.data()), ZR_OK);
    EXPECT_EQ(ppubAgain, ppub);

    // N - H1(Alice || 01) as the master key.
    const Bytes killer = Hex("8B73B973C97CF634238D2CB5F667E6BF6B55A5BD5C6D2C2FA3EEB9E66F189F7A");
    Bytes nKey = Hex(kN), out(128);
    EXPECT_EQ(ZrSM9GenUserSignKey(1, killer.data(), "Alice", out.data()), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSM9GenUserEncKey(1, killer.data(), "Alice", out.data()), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSM9GenUserSignKey(2, killer.data(), "Alice", out.data()), ZR_OK);
    EXPECT_EQ(ZrSM9GenMasterSignKey(nKey.data(), out.data()), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSM9GenUserSignKey(1, nKey.data(), "Alice", out.data()), ZR_ERR_INVALID_PARAM);

    // A generator that fails makes the operation fail.
    zr::testing::SetRandomSource([](uint8_t*, size_t) { return false; });
    Bytes zero(32, 0), h(32), S(64);
    EXPECT_EQ(ZrSM9GenMasterSignKey(zero.data(), out.data()), ZR_ERR_FAILED);
    EXPECT_EQ(ZrSM9Sign(K().ppubS.data(), K().dsA.data(), nullptr, 0, h.data(), S.data()),
              ZR_ERR_FAILED);
    zr::testing::SetRandomSource(nullptr);
}

TEST(Sm9, NullArgumentsRefused) {
    const Keys& k = K();
    Bytes b(512);
    uint8_t* p = b.data();
    uint32_t len = 0;
    const std::pair<const char*, std::function<uint32_t()>> calls[] = {
        {"GenMasterSignKey", [&] { return ZrSM9GenMasterSignKey(nullptr, p); }},
        {"GenUserSignKey", [&] { return ZrSM9GenUserSignKey(1, k.ks.data(), nullptr, p); }},
        {"GenMasterEncKey", [&] { return ZrSM9GenMasterEncKey(p, nullptr); }},
        {"GenUserEncKey", [&] { return ZrSM9GenUserEncKey(1, nullptr, "Bob", p); }},
        {"Sign", [&] { return ZrSM9Sign(k.ppubS.data(), k.dsA.data(), nullptr, 5, p, p); }},
        {"Verify", [&] { return ZrSM9Verify(1, k.ppubS.data(), "Alice", p, 1, nullptr, p); }},
        {"VerifyPre", [&] { return ZrSM9VerifyPre(1, k.ppubS.data(), "Alice", nullptr); }},
        {"Verify2", [&] { return ZrSM9Verify2(nullptr, p, p, 1, p, p); }},
        {"Enc",
         [&] {
             return ZrSM9Enc(3, k.ppubE.data(), "Bob", p, 1, 0, 0, nullptr, 16, 32, p, nullptr);
         }},
        {"Dec",
         [&] {
             return ZrSM9Dec(k.deBob.data(), "Bob", p, 200, 0, 0, nullptr, 16, 32, nullptr, &len);
         }},
        {"KeyEncap", [&] { return ZrSM9KeyEncap(3, k.ppubE.data(), nullptr, 16, p, p); }},
        {"KeyDecap", [&] { return ZrSM9KeyDecap("Bob", k.deBob.data(), nullptr, 16, p); }},
        {"KeyExA1", [&] { return ZrSM9KeyExA1(3, k.ppubE.data(), "Bob", nullptr, p); }},
        {"KeyExB1",
         [&] {
             return ZrSM9KeyExB1(3, k.ppubE.data(), "Alice", p, "Bob", k.deBob.data(), 16, p, p, p,
                                 p, p, nullptr, p);
         }},
        {"KeyExA2",
         [&] {
             return ZrSM9KeyExA2(k.ppubE.data(), "Alice", k.deAlice.data(), p, p, "Bob", p, p, 16,
                                 nullptr, p);
         }},
        {"KeyExB2", [&] { return ZrSM9KeyExB2("Alice", nullptr, p, p, p, p, p, p); }},
    };
    for (const auto& c : calls) EXPECT_EQ(c.second(), ZR_ERR_INVALID_PARAM) << c.first;
    // A key that is not a point of its group is refused too.
    Bytes badPpub = k.ppubS;
    badPpub[127] ^= 1;
    EXPECT_EQ(ZrSM9VerifyPre(1, badPpub.data(), "Alice", p), ZR_ERR_INVALID_PARAM);
}

// The parameters are made once and only read afterwards: operations on
// several threads at once all succeed.
TEST(Sm9, ThreadsShareParameters) {
    const Keys& k = K();
    std::vector<std::thread> threads;
    std::vector<uint32_t> results(4, 0xFFFFFFFFu);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            const Bytes msg = Msg(8 + i);
            Bytes h(32), S(64);
            uint32_t rc = ZrSM9Sign(k.ppubS.data(), k.dsA.data(), msg.data(),
                                    static_cast<uint32_t>(msg.size()), h.data(), S.data());
            if (rc == ZR_OK) {
                rc = ZrSM9Verify(1, k.ppubS.data(), "Alice", msg.data(),
                                 static_cast<uint32_t>(msg.size()), h.data(), S.data());
            }
            results[i] = rc;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(results, std::vector<uint32_t>(4, ZR_OK));
}

}  // namespace
