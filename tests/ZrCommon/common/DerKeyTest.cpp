/*
 * Tests DER encoding and decoding of RSA and SM2 keys, SM2 signatures, SubjectPublicKeyInfo and
 * signature BIT STRINGs. EncodePri and EncodePub follow the size-query pattern: one call with a
 * null buffer for the length, then one that fills the buffer. Most tests are tables of hand-built
 * DER from Tlv, Hex and Cat, each with its expected return code. Keys are filled with 0xCC first,
 * so a field the decoder leaves alone stays visible. Fixtures and the openssl command supply the
 * reference bytes and numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PkiTestUtil.h"
#include "ZrCommon.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrDerKey.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::BerNodePtr;
using zr::test::Bytes;
using zr::test::Cat;
using zr::test::FixturePath;
using zr::test::Hex;
using zr::test::ReadFileBytes;
using zr::test::Tlv;
using zr::test::ToHex;

Bytes EncodePri(const ZrAsymKey& key) {
    uint32_t len = 0;
    EXPECT_EQ(ZrDerEncodePriKey(&key, nullptr, &len), ZR_OK);
    Bytes out(len);
    EXPECT_EQ(ZrDerEncodePriKey(&key, out.data(), &len), ZR_OK);
    // The buffer is trimmed to the length the second call reports.
    out.resize(len);
    return out;
}

Bytes EncodePub(const ZrAsymKey& key) {
    uint32_t len = 0;
    EXPECT_EQ(ZrDerEncodePubKey(&key, nullptr, &len), ZR_OK);
    Bytes out(len);
    EXPECT_EQ(ZrDerEncodePubKey(&key, out.data(), &len), ZR_OK);
    out.resize(len);
    return out;
}

// OpenSSL's PKCS#1 DER of a key comes back byte for byte.
TEST(DerKey, RsaRoundTripsWithOpenssl) {
    for (const char* name : {"rsa1024", "rsa2048"}) {
        SCOPED_TRACE(name);
        const Bytes pri = zr::test::PkiFixture(std::string(name) + ".key.der");
        const Bytes pub = zr::test::PkiFixture(std::string(name) + ".pub.der");
        ZrAsymKey key;
        std::memset(&key, 0xCC, sizeof key);
        ASSERT_EQ(ZrDerDecodePriKey(pri.data(), static_cast<uint32_t>(pri.size()), &key), ZR_OK);
        EXPECT_EQ(key.type, ZR_KEY_RSA);
        // Each fixture's public exponent encodes in three octets.
        EXPECT_EQ(key.rsa.eLen, 3u);
        EXPECT_EQ(ToHex(EncodePri(key)), ToHex(pri));
        EXPECT_EQ(ToHex(EncodePub(key)), ToHex(pub));

        // The same numbers as OpenSSL's own reading of the PEM key.
        const ZrAsymKey ref = zr::test::PkiKey(name);
        EXPECT_EQ(key.len, ref.len);
        EXPECT_EQ(0, std::memcmp(key.rsa.n, ref.rsa.n, key.len));
        EXPECT_EQ(0, std::memcmp(key.rsa.d, ref.rsa.d, key.len));
        // The CRT value qinv takes half the modulus length, so only len / 2 octets are compared.
        EXPECT_EQ(0, std::memcmp(key.rsa.qinv, ref.rsa.qinv, key.len / 2));

        ZrAsymKey pubKey;
        ASSERT_EQ(ZrDerDecodePubKey(pub.data(), static_cast<uint32_t>(pub.size()), &pubKey), ZR_OK);
        EXPECT_EQ(pubKey.len, key.len);
        EXPECT_EQ(0, std::memcmp(pubKey.rsa.n, key.rsa.n, key.len));
        EXPECT_EQ(ToHex(EncodePub(pubKey)), ToHex(pub));
    }
    const Bytes pri = zr::test::PkiFixture("rsa1024.key.der");
    ZrAsymKey key{};
    ASSERT_EQ(ZrDerDecodePriKey(pri.data(), static_cast<uint32_t>(pri.size()), &key), ZR_OK);
    // 30 82 025? is a SEQUENCE with a two-octet length; the digit at index 7 is skipped. Next come
    // version INTEGER 0 (020100) and a modulus INTEGER of 0x81 = 129 octets starting with 00: a
    // 128-octet modulus plus its sign octet.
    const std::string head = ToHex(EncodePri(key)).substr(0, 22);
    EXPECT_EQ(head.substr(0, 7), "3082025");
    EXPECT_EQ(head.substr(8), "02010002818100");
}

TEST(DerKey, PublicKeyDecodeTable) {
    // For a success, len, eLen, n and e give the expected fields; a len of 32 marks the SM2 case.
    struct Case {
        Bytes der;
        uint32_t rc;
        uint32_t len = 0, eLen = 0;
        const char* n = "";
        const char* e = "";
    };
    const ZrAsymKey sm2 = zr::test::PkiKey("sm2");
    // point is 04, X and Y: 65 octets. notPoint changes the 04 prefix, and offCurve flips a bit in
    // the last octet of Y.
    const Bytes point = Cat({Hex("04"), Bytes(sm2.sm2.X, sm2.sm2.X + 32),
                             Bytes(sm2.sm2.Y, sm2.sm2.Y + 32)});
    Bytes notPoint = point, offCurve = point;
    notPoint[0] = 0x30;
    offCurve[64] ^= 1;
    // In the first case, n's content 00C50F loses its sign octet, giving len 2 and n "C50F", while
    // e 010001 gives eLen 3. In the second, e is 00810001: the 00 is kept only for the sign, and e
    // reads back as "810001".
    const Case cases[] = {
        {Hex("300A 020300C50F 0203010001"), ZR_OK, 2, 3, "C50F", "010001"},
        {Hex("300B 020300C50F 020400810001"), ZR_OK, 2, 3, "C50F", "810001"},
        {point, ZR_OK, 32, 0, "", ""},
        {notPoint, ZR_ERR_BAD_DATA},
        {offCurve, ZR_ERR_BAD_DATA},  // no point of the SM2 curve
        // DER only: shortest lengths, INTEGERs positive and without a
        // needless first octet, nothing behind e or the SEQUENCE.
        {Hex("308300000A 020300C50F 0203010001"), ZR_ERR_BAD_DATA},
        {Hex("300A 020105 020103 020200FF"), ZR_ERR_BAD_DATA},
        {Hex("300B 020300C50F 020400010001"), ZR_ERR_BAD_DATA},
        {Hex("3009 0202C50F 0203010001"), ZR_ERR_BAD_DATA},
        {Hex("3008 0200 020300C50F"), ZR_ERR_BAD_DATA},
        {Hex("300A 020300C50F 0203010001 00"), ZR_ERR_BAD_DATA},  // trailing octet
        {Hex("300A 020300C50F 0403010001"), ZR_ERR_BAD_DATA},
        {Hex("3005 020300C50F"), ZR_ERR_BAD_DATA},
        {Hex("3008 020300C50F 0202 01"), ZR_ERR_BAD_DATA},  // e runs past its SEQUENCE
        {Hex("3007 0201 00 0202 0101"), ZR_ERR_BAD_DATA},   // empty modulus
        {Cat({Hex("30820208 02820201"), Bytes(513, 0x7F), Hex("020101")}), ZR_ERR_BAD_DATA},
        {Hex("020101"), ZR_ERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToHex(c.der).substr(0, 40));
        ZrAsymKey key;
        std::memset(&key, 0xCC, sizeof key);
        const uint32_t rc =
            ZrDerDecodePubKey(c.der.data(), static_cast<uint32_t>(c.der.size()), &key);
        EXPECT_EQ(rc, c.rc);
        // Fields are checked only when both the decoder and the table report success; a mismatch
        // of codes has already failed above.
        if (rc != ZR_OK || c.rc != ZR_OK) continue;
        EXPECT_EQ(key.len, c.len);
        if (c.len == 32) {
            EXPECT_EQ(key.type, ZR_KEY_SM2);
            // The SM2 key must encode back to the same 65-octet point.
            EXPECT_EQ(ToHex(EncodePub(key)), ToHex(point));
            continue;
        }
        EXPECT_EQ(key.type, ZR_KEY_RSA);
        EXPECT_EQ(key.rsa.eLen, c.eLen);
        EXPECT_EQ(ToHex(Bytes(key.rsa.n, key.rsa.n + key.len)), c.n);
        EXPECT_EQ(ToHex(Bytes(key.rsa.e, key.rsa.e + key.rsa.eLen)), c.e);
    }
    ZrAsymKey key{};
    // A null pointer and a zero length are parameter errors, not bad data.
    EXPECT_EQ(ZrDerDecodePubKey(nullptr, 3, &key), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrDerDecodePubKey(point.data(), 0, &key), ZR_ERR_INVALID_PARAM);
    // A record whose lengths overrun its fields is refused, not read past.
    key.type = ZR_KEY_RSA;
    key.len = 513;
    key.rsa.eLen = 3;
    uint32_t len = 0;
    EXPECT_EQ(ZrDerEncodePubKey(&key, nullptr, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrDerEncodePriKey(&key, nullptr, &len), ZR_ERR_INVALID_PARAM);
    key.type = ZR_KEY_SM2;
    key.len = 64;
    EXPECT_EQ(ZrDerEncodePubKey(&key, nullptr, &len), ZR_ERR_INVALID_PARAM);
    // A type that is neither RSA nor SM2 gives an empty public encoding with ZR_OK, but the
    // private encoder refuses it.
    key.type = 7;
    EXPECT_EQ(ZrDerEncodePubKey(&key, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(ZrDerEncodePriKey(&key, nullptr, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrDerEncodePriKey(nullptr, nullptr, &len), ZR_ERR_INVALID_PARAM);
}

TEST(DerKey, PrivateKeyDecodeTable) {
    const Bytes i2 = Tlv(2, Hex("0102"));
    // n = 01020304 (len 4), so d is right-aligned to 4 and the halves to 2.
    auto numbers = [&](const Bytes& d, const Bytes& dp, const Bytes& dq) {
        // PKCS#1 field order: n, e, d, p, q, dp, dq, qinv, with p, q and qinv all set to i2.
        return Cat({Tlv(2, Hex("01020304")), Tlv(2, Hex("010001")), Tlv(2, d), i2, i2, Tlv(2, dp),
                    Tlv(2, dq), i2});
    };
    auto rsa = [&](const Bytes& d, const Bytes& dp, const Bytes& dq) {
        // Adds version INTEGER 0 and wraps everything in a SEQUENCE.
        return Tlv(0x30, Cat({Tlv(2, Hex("00")), numbers(d, dp, dq)}));
    };
    // The field list without version or SEQUENCE, for building wrappers that must fail.
    const Bytes plain = numbers(Hex("0A"), Hex("05"), Hex("0607"));
    struct Case {
        Bytes der;
        uint32_t rc;
    };
    // In the first case, d 0A0B0C right-aligns into 4 octets as 000A0B0C, and dp 05 into 2 as
    // 0005. A d of 5 octets or a dp of 3 does not fit and gives ZR_ERR_INVALID_PARAM. A 257-octet
    // dp gives ZR_ERR_BUFFER_TOO_SMALL instead.
    const Case cases[] = {
        {rsa(Hex("0A0B0C"), Hex("05"), Hex("0607")), ZR_OK},
        {rsa(Hex("0A0B0C0D0E"), Hex("05"), Hex("0607")), ZR_ERR_INVALID_PARAM},  // d > len
        {rsa(Hex("0A"), Hex("050505"), Hex("0607")), ZR_ERR_INVALID_PARAM},      // dp > len/2
        {rsa(Hex("0A"), Cat({Hex("01"), Bytes(256, 5)}), Hex("0607")), ZR_ERR_BUFFER_TOO_SMALL},
        {Tlv(0x30, Cat({Tlv(2, Hex("00")), Tlv(4, Hex("01"))})), ZR_ERR_BAD_DATA},
        {Tlv(0x30, Cat({Tlv(2, Hex("00")), Tlv(2, Hex("01020304"))})), ZR_ERR_BAD_DATA},
        // Two primes (version 0), DER INTEGERs, nothing behind qinv or the key.
        {Cat({rsa(Hex("0A0B0C"), Hex("05"), Hex("0607")), Hex("00")}), ZR_ERR_BAD_DATA},
        {rsa(Hex("0A0B0C"), Hex("0005"), Hex("0607")), ZR_ERR_BAD_DATA},
        {rsa(Hex("8A0B0C"), Hex("05"), Hex("0607")), ZR_ERR_BAD_DATA},
        {Tlv(0x30, Cat({Tlv(2, Hex("00")), plain, Tlv(0x30, {})})), ZR_ERR_BAD_DATA},
        {Tlv(0x30, Cat({Tlv(2, Hex("01")), plain})), ZR_ERR_BAD_DATA},
        {Tlv(0x04, Hex("01")), ZR_ERR_BAD_DATA},
        {Hex("3082"), ZR_ERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToHex(c.der).substr(0, 60));
        ZrAsymKey key;
        std::memset(&key, 0xCC, sizeof key);
        const uint32_t rc =
            ZrDerDecodePriKey(c.der.data(), static_cast<uint32_t>(c.der.size()), &key);
        EXPECT_EQ(rc, c.rc);
        if (rc != ZR_OK || c.rc != ZR_OK) continue;
        EXPECT_EQ(key.len, 4u);
        EXPECT_EQ(ToHex(Bytes(key.rsa.d, key.rsa.d + 4)), "000A0B0C");
        EXPECT_EQ(ToHex(Bytes(key.rsa.dp, key.rsa.dp + 2)), "0005");
        EXPECT_EQ(ToHex(Bytes(key.rsa.dq, key.rsa.dq + 2)), "0607");
    }

    // A bare SM2 private INTEGER only replaces d, right-aligned.
    struct Sm2Case {
        Bytes value;
        uint32_t rc;
        const char* d;
    };
    // b31 fits in 32 octets with one zero in front. The high bit of b32 forces a 00 sign octet,
    // which the decoder strips. 0001 followed by b32 leaves 33 significant octets.
    const Bytes b31(31, 0x5A), b32(32, 0xA5);
    const std::string h31 = "00" + ToHex(b31), h32 = ToHex(b32);
    const Sm2Case sm2[] = {
        {b31, ZR_OK, h31.c_str()},
        {Cat({Hex("00"), b32}), ZR_OK, h32.c_str()},
        {Cat({Hex("0001"), b32}), ZR_ERR_BAD_DATA, ""},
        {Hex("0001"), ZR_ERR_BAD_DATA, ""},  // not DER
        {Hex("FF"), ZR_ERR_BAD_DATA, ""},    // negative
        {{}, ZR_ERR_BAD_DATA, ""},
    };
    for (const auto& c : sm2) {
        ZrAsymKey key;
        std::memset(&key, 0xCC, sizeof key);
        const Bytes der = Tlv(2, c.value);
        // Even a valid INTEGER must be refused when one octet follows it.
        const Bytes trailing = Cat({der, Hex("00")});
        EXPECT_EQ(ZrDerDecodePriKey(trailing.data(), static_cast<uint32_t>(trailing.size()), &key),
                  ZR_ERR_BAD_DATA);
        const uint32_t rc = ZrDerDecodePriKey(der.data(), static_cast<uint32_t>(der.size()), &key);
        EXPECT_EQ(rc, c.rc);
        if (rc != ZR_OK || c.rc != ZR_OK) continue;
        EXPECT_EQ(key.type, ZR_KEY_SM2);
        EXPECT_EQ(key.len, 32u);
        EXPECT_EQ(ToHex(Bytes(key.sm2.d, key.sm2.d + 32)), c.d);
        // Only d is written, so X keeps the 0xCC fill.
        EXPECT_EQ(key.sm2.X[0], 0xCC);  // the point stays as it was
    }
    ZrAsymKey key{};
    EXPECT_EQ(ZrDerDecodePriKey(nullptr, 3, &key), ZR_ERR_INVALID_PARAM);
}

TEST(DerKey, Sm2Signature) {
    Bytes rs(64);
    // r runs 0x80 to 0x9F, so its high bit needs a sign octet.
    for (size_t i = 0; i < 64; ++i) rs[i] = static_cast<uint8_t>(0x80 + i);
    rs[32] = 0;  // s has a leading zero: 31 content octets
    uint32_t len = 0;
    ASSERT_EQ(ZrDerEncodeSm2Signature(rs.data(), 64, nullptr, &len), ZR_OK);
    Bytes der(len);
    ASSERT_EQ(ZrDerEncodeSm2Signature(rs.data(), 64, der.data(), &len), ZR_OK);
    EXPECT_EQ(ToHex(der), ToHex(zr::test::Sm2SigToDer(rs)));
    // r is 02 21 00 plus 32 octets, 35 in all. s keeps its zero as the sign for A1, 34 octets in
    // all. 35 + 34 = 69 = 0x45.
    EXPECT_EQ(ToHex(der).substr(0, 10), "3045022100");
    // A length other than 64 and a null rs both give ZR_ERR_BAD_DATA.
    EXPECT_EQ(ZrDerEncodeSm2Signature(rs.data(), 63, der.data(), &len), ZR_ERR_BAD_DATA);
    EXPECT_EQ(ZrDerEncodeSm2Signature(nullptr, 64, der.data(), &len), ZR_ERR_BAD_DATA);

    uint8_t out[64];
    uint32_t outLen = 0;
    ASSERT_EQ(ZrDerDecodeSm2Signature(der.data(), len, nullptr, &outLen), ZR_OK);
    EXPECT_EQ(outLen, 64u);
    outLen = 63;
    // When the buffer is too small, the needed 64 is written back to outLen.
    EXPECT_EQ(ZrDerDecodeSm2Signature(der.data(), len, out, &outLen), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(outLen, 64u);
    ASSERT_EQ(ZrDerDecodeSm2Signature(der.data(), len, out, &outLen), ZR_OK);
    EXPECT_EQ(ToHex(Bytes(out, out + 64)), ToHex(rs));

    struct Case {
        Bytes der;
        uint32_t rc;
    };
    // A 34-octet r, or 33 octets with a nonzero first octet, is too long. 00 before 32 octets of
    // 0x81 is a sign octet and passes.
    const Case cases[] = {
        {Tlv(0x30, Cat({Tlv(2, Bytes(34, 1)), Tlv(2, Hex("01"))})), ZR_ERR_BAD_DATA},
        {Tlv(0x30, Cat({Tlv(2, Bytes(33, 1)), Tlv(2, Hex("01"))})), ZR_ERR_BAD_DATA},
        {Tlv(0x30, Cat({Tlv(2, Cat({Hex("00"), Bytes(32, 0x81)})), Tlv(2, Hex("01"))})), ZR_OK},
        {Tlv(0x30, Cat({Tlv(2, Hex("01"))})), ZR_ERR_BAD_DATA},
        {Tlv(0x30, Cat({Tlv(2, Hex("01")), Tlv(4, Hex("01"))})), ZR_ERR_BAD_DATA},
        {Tlv(0x31, Cat({Tlv(2, Hex("01")), Tlv(2, Hex("01"))})), ZR_ERR_BAD_DATA},
        {Hex("3006 0201"), ZR_ERR_BAD_DATA},
        {Tlv(0x30, Cat({Tlv(2, Hex("01")), Tlv(2, Hex("02"))})), ZR_OK},
        // DER, and nothing else: no empty INTEGER, nothing behind s or
        // behind the SEQUENCE, no needless first octet, no negative number.
        {Hex("3006 020202020200"), ZR_ERR_BAD_DATA},
        {Hex("3008 020101 020102 0500"), ZR_ERR_BAD_DATA},
        {Hex("3006 020101 020102 00FF"), ZR_ERR_BAD_DATA},
        {Cat({der, Hex("0500")}), ZR_ERR_BAD_DATA},
        {Hex("3007 02020001 020102"), ZR_ERR_BAD_DATA},
        {Hex("3006 020181 020102"), ZR_ERR_BAD_DATA},
        {Hex("308106 020101 020102"), ZR_ERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        // Reset on each loop, since a call can write outLen.
        outLen = 64;
        EXPECT_EQ(ZrDerDecodeSm2Signature(c.der.data(), static_cast<uint32_t>(c.der.size()), out,
                                          &outLen),
                  c.rc)
            << ToHex(c.der);
    }
    // The last success was SEQUENCE {1, 2}, with r and s each right-aligned into 32 octets, so
    // octets 28 to 35 are 00000001 00000000. The failing cases after it must leave out unchanged.
    EXPECT_EQ(ToHex(Bytes(out + 28, out + 36)), "0000000100000000");
    // A null outLen is a parameter error.
    EXPECT_EQ(ZrDerDecodeSm2Signature(der.data(), len, out, nullptr), ZR_ERR_INVALID_PARAM);
}

// SubjectPublicKeyInfo: ours equals OpenSSL's, and OpenSSL's decodes.
TEST(DerKey, SpkiAgreesWithOpenssl) {
    zr::test::TempDir dir;
    for (const char* name : {"rsa1024", "rsa2048", "sm2"}) {
        SCOPED_TRACE(name);
        const std::string pem = FixturePath(std::string("pki/") + name + ".key.pem");
        // openssl writes the public key as DER SPKI into the temporary directory. That file is the
        // reference for our encoding and also an input to decode.
        zr::test::OpenSsl(
            {"pkey", "-in", pem, "-pubout", "-outform", "DER", "-out", dir.Join("spki.der")});
        const Bytes theirs = ReadFileBytes(dir.Join("spki.der"));
        const ZrAsymKey key = zr::test::KeyFromPem(pem);
        BerNodePtr spki;
        // ZrDerNewSpki builds a BER node tree, and BerEncode turns it into bytes.
        ASSERT_EQ(zr::ZrDerNewSpki(key, &spki), ZR_OK);
        Bytes ours;
        ASSERT_EQ(zr::BerEncode(spki.get(), &ours), ZR_OK);
        EXPECT_EQ(ToHex(ours), ToHex(theirs));

        ZrAsymKey fromNode, fromBytes;
        ASSERT_EQ(zr::ZrDerDecodeSpkiNode(&fromNode, spki.get()), ZR_OK);
        ASSERT_EQ(zr::ZrDerDecodeSpki(theirs, &fromBytes), ZR_OK);
        // Both routes, from our node and from OpenSSL's bytes, must give the PEM key's type,
        // length and numbers.
        for (const ZrAsymKey* k : {&fromNode, &fromBytes}) {
            EXPECT_EQ(k->type, key.type);
            EXPECT_EQ(k->len, key.len);
            if (key.type == ZR_KEY_RSA) {
                EXPECT_EQ(0, std::memcmp(k->rsa.n, key.rsa.n, key.len));
            } else {
                EXPECT_EQ(0, std::memcmp(k->sm2.X, key.sm2.X, 64));
            }
        }
    }
}

TEST(DerKey, SpkiShapes) {
    const Bytes rsaAlg = Hex("300D06092A864886F70D0101010500");
    const Bytes sm2Alg = Hex("301306072A8648CE3D020106082A811CCF5501822D");
    const Bytes p256Alg = Hex("301306072A8648CE3D020106082A8648CE3D030107");
    const ZrAsymKey sm2 = zr::test::PkiKey("sm2");
    // Unlike the other test, point here has no 04 prefix; sm2Bits adds the unused-bits octet 00
    // and then 04.
    const Bytes point = Cat({Bytes(sm2.sm2.X, sm2.sm2.X + 32), Bytes(sm2.sm2.Y, sm2.sm2.Y + 32)});
    Bytes offCurve = point;
    offCurve[63] ^= 1;
    const Bytes sm2Bits = Tlv(3, Cat({Hex("0004"), point}));
    const Bytes rsaKey =
        Tlv(0x30, Cat({Tlv(2, Cat({Hex("00"), Bytes(128, 0x81)})), Tlv(2, Hex("03"))}));
    const Bytes smallRsa =
        Tlv(0x30, Cat({Tlv(2, Cat({Hex("00"), Bytes(100, 0x81)})), Tlv(2, Hex("03"))}));
    struct Case {
        Bytes spki;
        uint32_t rc;
    };
    // In the BIT STRING, 0104 declares one unused bit and 0003 gives a wrong point prefix. A
    // 100-octet modulus is refused. Trailing 0500 after the key gives ZR_ERR_BUFFER_TOO_SMALL
    // rather than bad data.
    const Case cases[] = {
        {Tlv(0x30, Cat({sm2Alg, sm2Bits})), ZR_OK},
        {Tlv(0x30, Cat({rsaAlg, Tlv(3, Cat({Hex("00"), rsaKey}))})), ZR_OK},
        // The RSAPublicKey in a longer length form than needed, or with
        // something behind e.
        {Tlv(0x30, Cat({rsaAlg, Tlv(3, Cat({Hex("00 30 82 00"),
                                            Bytes(rsaKey.begin() + 2, rsaKey.end())}))})),
         ZR_ERR_BAD_DATA},
        {Tlv(0x30,
             Cat({rsaAlg, Tlv(3, Cat({Hex("00"), Tlv(0x30, Cat({Bytes(rsaKey.begin() + 3,
                                                                      rsaKey.end()),
                                                                Hex("0500")}))}))})),
         ZR_ERR_BAD_DATA},
        // The key its curve says: a point of another curve is no SM2 key,
        // nor are octets off the SM2 curve.
        {Tlv(0x30, Cat({p256Alg, sm2Bits})), ZR_ERR_UNSUPPORTED},
        {Tlv(0x30, Cat({sm2Alg, Tlv(3, Cat({Hex("0004"), offCurve}))})), ZR_ERR_BAD_DATA},
        // A signature's algorithm names no key.
        {Tlv(0x30, Cat({Hex("300D06092A864886F70D01010B0500"),
                        Tlv(3, Cat({Hex("00"), rsaKey}))})),
         ZR_ERR_BAD_DATA},
        {Tlv(0x30, Cat({rsaAlg, sm2Bits})), ZR_ERR_BAD_DATA},  // algorithm and key differ
        {Tlv(0x30, Cat({rsaAlg, Tlv(3, Cat({Hex("00"), smallRsa}))})), ZR_ERR_BAD_DATA},
        {Tlv(0x30, Cat({sm2Alg, Tlv(3, Cat({Hex("0104"), point}))})), ZR_ERR_BAD_DATA},
        {Tlv(0x30, Cat({sm2Alg, Tlv(3, Cat({Hex("0003"), point}))})), ZR_ERR_BAD_DATA},
        {Tlv(0x30, Cat({sm2Alg})), ZR_ERR_BAD_DATA},
        {Tlv(0x30, Cat({sm2Alg, sm2Bits, Hex("0500")})), ZR_ERR_BUFFER_TOO_SMALL},
        {Tlv(0x30, Cat({Hex("300806062A8648CE3D04"), sm2Bits})), ZR_ERR_BAD_DATA},
        {Tlv(0x31, Cat({sm2Alg, sm2Bits})), ZR_ERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToHex(c.spki).substr(0, 60));
        BerNodePtr node;
        // Each input must parse as BER, so any failure comes from ZrDerDecodeSpkiNode itself.
        ASSERT_EQ(zr::BerDecode(c.spki, &node), ZR_OK);
        ZrAsymKey key;
        EXPECT_EQ(zr::ZrDerDecodeSpkiNode(&key, node.get()), c.rc);
    }
}

TEST(DerKey, SignatureBits) {
    struct Case {
        Bytes bits;
        uint32_t keyType;
        uint32_t rc;
        size_t len;
    };
    const Bytes rs(64, 0x33);
    // An SM2 BIT STRING holds SEQUENCE { r, s } and yields 64 octets of r and s. An RSA one holds
    // raw octets: 128 is kept, while 62 and 513 are refused. Seventy plain octets are no SM2
    // SEQUENCE, and tag 4 is no BIT STRING.
    const Case cases[] = {
        {Tlv(3, Cat({Hex("00"), zr::test::Sm2SigToDer(rs)})), ZR_KEY_SM2, ZR_OK, 64},
        {Tlv(3, Cat({Hex("00"), Bytes(128, 1)})), ZR_KEY_RSA, ZR_OK, 128},
        {Tlv(3, Cat({Hex("00"), Bytes(62, 1)})), ZR_KEY_RSA, ZR_ERR_BAD_DATA, 0},
        {Tlv(3, Cat({Hex("00"), Bytes(513, 1)})), ZR_KEY_RSA, ZR_ERR_BAD_DATA, 0},
        {Tlv(4, Cat({Hex("00"), Bytes(128, 1)})), ZR_KEY_RSA, ZR_ERR_BAD_DATA, 0},
        {Tlv(3, Cat({Hex("00"), Bytes(70, 1)})), ZR_KEY_SM2, ZR_ERR_BAD_DATA, 0},
        // A signature is whole octets: no unused bits declared.
        {Tlv(3, Cat({Hex("01"), zr::test::Sm2SigToDer(rs)})), ZR_KEY_SM2, ZR_ERR_BAD_DATA, 0},
        {Tlv(3, Cat({Hex("07"), Bytes(128, 1)})), ZR_KEY_RSA, ZR_ERR_BAD_DATA, 0},
        // SEQUENCE { r, s } and nothing behind it.
        {Tlv(3, Cat({Hex("00"), zr::test::Sm2SigToDer(rs), Hex("0500")})), ZR_KEY_SM2,
         ZR_ERR_BAD_DATA, 0},
    };
    for (const auto& c : cases) {
        BerNodePtr node;
        ASSERT_EQ(zr::BerDecode(c.bits, &node), ZR_OK);
        Bytes sig;
        EXPECT_EQ(zr::ZrDerParseSignatureBits(node.get(), c.keyType, &sig), c.rc);
        // sig stays empty on every failure.
        EXPECT_EQ(sig.size(), c.len);
    }
}

}  // namespace
