/*
 * Converts between the library's ZrAsymKey record and OpenSSL's EVP_PKEY, and between SM2's raw
 * byte layouts and the DER forms the openssl command reads and writes. ToEvp builds a key from
 * OSSL_PARAMs and feeds WritePrivatePem and WritePublicPem; KeyFromPem goes the other way through
 * the named key parameters. The SM2 signature and ciphertext converters share DerInteger, PutTlv,
 * GetTlv and Fixed32, so every integer goes in without extra leading zeros and comes out as
 * exactly 32 bytes. Failures are reported through gtest assertions rather than return codes, so
 * callers still get a value after a failed check.
 */
#include "PubKeyTestUtil.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>

#include "base/DerReader.h"
#include "base/DerWriter.h"
#include "base/OsslPtr.h"
#include "core/ZrRandom.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

using ParamBldPtr = OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = OsslPtr<OSSL_PARAM, OSSL_PARAM_free>;

// Reads the bytes as a big-endian unsigned number, so leading zero bytes only shorten the value.
BnPtr Bn(const uint8_t* p, size_t n) {
    return BnPtr(BN_bin2bn(p, static_cast<int>(n), nullptr));
}

// Writes the named parameter left-padded to exactly len bytes; BN_bn2binpad returns -1 when the
// value needs more than len, which fails the assertion.
void PutBn(EVP_PKEY* key, const char* name, uint8_t* out, size_t len) {
    BIGNUM* v = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, name, &v), 1) << name;
    ASSERT_EQ(BN_bn2binpad(v, out, static_cast<int>(len)), static_cast<int>(len)) << name;
    BN_free(v);
}

// priv selects an unencrypted PKCS#8 private key (no cipher, no passphrase) or a
// SubjectPublicKeyInfo public key.
void WritePem(EVP_PKEY* key, const std::string& path, bool priv) {
    BioPtr bio(BIO_new_file(path.c_str(), "w"));
    ASSERT_TRUE(bio);
    ASSERT_EQ(priv ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                   : PEM_write_bio_PUBKEY(bio.get(), key),
              1);
}

// Minimal DER for the two SM2 structures.
void PutTlv(Bytes& out, uint8_t tag, const Bytes& content) {
    // DerPut writes tag, length and content into a fresh writer, whose bytes are then appended, so
    // several TLVs can be chained into one buffer.
    zr::ByteWriter w;
    zr::DerPut(&w, tag, content);
    out.insert(out.end(), w.bytes().begin(), w.bytes().end());
}

// Strips leading zeros but keeps at least one byte, then prepends a zero when the top bit is set
// so the INTEGER stays positive. Example: a 32-byte r of 00 00 9A … becomes 30 bytes from 9A, then
// 00 9A … as a 31-byte content.
Bytes DerInteger(const uint8_t* p, size_t n) {
    while (n > 1 && p[0] == 0) ++p, --n;
    Bytes v;
    if (p[0] & 0x80) v.push_back(0);
    v.insert(v.end(), p, p + n);
    Bytes out;
    PutTlv(out, 0x02, v);
    return out;
}

// Reads one TLV at pos; returns its content.
Bytes GetTlv(const Bytes& in, size_t& pos, uint8_t tag) {
    // element covers header plus content, so adding its size moves pos past the whole TLV to the
    // next one; failed reads and wrong tags are non-fatal EXPECTs.
    zr::DerReader r(zr::ByteView(in).Sub(pos));
    zr::DerHeader h;
    zr::ByteView content, element;
    EXPECT_TRUE(r.ReadAny(&h, &content, &element));
    EXPECT_EQ(h.tag, tag);
    pos += element.size();
    return content.ToVector();
}

// Undoes DerInteger: drops extra leading zeros (such as a sign byte) and left-pads to 32. Example:
// 33 bytes 00 9A … become 32 bytes; a 31-byte value gets one 00 in front.
Bytes Fixed32(Bytes v) {
    while (v.size() > 32 && v[0] == 0) v.erase(v.begin());
    Bytes out(32 - v.size(), 0);
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

}  // namespace

EvpPkeyPtr ToEvp(const ZrAsymKey& key, bool withPrivate) {
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    // OSSL_PARAM_BLD_push_BN keeps only the pointer, so each BIGNUM must outlive
    // OSSL_PARAM_BLD_to_param below; keep holds them until the function returns.
    std::vector<BnPtr> keep;
    auto push = [&](const char* name, const uint8_t* p, size_t n) {
        keep.push_back(Bn(p, n));
        OSSL_PARAM_BLD_push_BN(bld.get(), name, keep.back().get());
    };
    const char* type = nullptr;
    uint8_t pub[65];
    if (key.type == ZR_KEY_RSA) {
        type = "RSA";
        // n and d take the full modulus length and the five CRT values half of it; e takes its own
        // eLen bytes.
        const size_t len = key.len, half = len / 2;
        push(OSSL_PKEY_PARAM_RSA_N, key.rsa.n, len);
        push(OSSL_PKEY_PARAM_RSA_E, key.rsa.e, key.rsa.eLen);
        if (withPrivate) {
            push(OSSL_PKEY_PARAM_RSA_D, key.rsa.d, len);
            push(OSSL_PKEY_PARAM_RSA_FACTOR1, key.rsa.p, half);
            push(OSSL_PKEY_PARAM_RSA_FACTOR2, key.rsa.q, half);
            push(OSSL_PKEY_PARAM_RSA_EXPONENT1, key.rsa.dp, half);
            push(OSSL_PKEY_PARAM_RSA_EXPONENT2, key.rsa.dq, half);
            push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.rsa.qinv, half);
        }
    } else {
        type = "SM2";
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        // The public key goes in as an uncompressed point, 04 followed by X and Y, 65 bytes in
        // all.
        pub[0] = 0x04;
        std::memcpy(pub + 1, key.sm2.X, 32);
        std::memcpy(pub + 33, key.sm2.Y, 32);
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub);
        if (withPrivate) push(OSSL_PKEY_PARAM_PRIV_KEY, key.sm2.d, 32);
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* out = nullptr;
    // withPrivate selects a full key pair or the public part only; on failure out stays null and
    // the test has already been marked failed.
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &out,
                                withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()),
              1);
    return EvpPkeyPtr(out);
}

std::unique_ptr<sm2::Curve> Sm2ExampleCurve() {
    return sm2::Curve::FromParams(
        Hex("8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3"),
        Hex("787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498"),
        Hex("63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A"),
        Hex("421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D"),
        Hex("0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2"),
        Hex("8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7"));
}

FixedRandom::FixedRandom(Bytes value) {
    // The lambda keeps its own copy of value and repeats it cyclically: a 3-byte value filling 7
    // bytes gives v0 v1 v2 v0 v1 v2 v0.
    zr::testing::SetRandomSource([value](uint8_t* buf, size_t len) {
        for (size_t i = 0; i < len; ++i) buf[i] = value[i % value.size()];
        return true;
    });
}

FixedRandom::~FixedRandom() {
    // Passing nullptr ends the source set by the constructor, so the fixed bytes apply only while
    // this object lives.
    zr::testing::SetRandomSource(nullptr);
}

ZrAsymKey KeyFromPem(const std::string& pemPath) {
    ZrAsymKey key{};
    BioPtr bio(BIO_new_file(pemPath.c_str(), "r"));
    EvpPkeyPtr pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    EXPECT_TRUE(pkey) << pemPath;
    // A file that is not a readable private key (a public-only PEM, for example) yields a zeroed
    // record with its type unset.
    if (!pkey) return key;
    if (EVP_PKEY_is_a(pkey.get(), "RSA")) {
        key.type = ZR_KEY_RSA;
        // For RSA this is the modulus size in bytes: 2048 bits gives 256, and half is 128 for p,
        // q, dp, dq and qinv.
        key.len = static_cast<uint32_t>(EVP_PKEY_get_size(pkey.get()));
        const size_t half = key.len / 2;
        // e is always stored in four bytes, 65537 as 00 01 00 01; a wider exponent fails PutBn.
        key.rsa.eLen = 4;
        PutBn(pkey.get(), OSSL_PKEY_PARAM_RSA_E, key.rsa.e, 4);
        PutBn(pkey.get(), OSSL_PKEY_PARAM_RSA_N, key.rsa.n, key.len);
        PutBn(pkey.get(), OSSL_PKEY_PARAM_RSA_D, key.rsa.d, key.len);
        PutBn(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, key.rsa.p, half);
        PutBn(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, key.rsa.q, half);
        PutBn(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, key.rsa.dp, half);
        PutBn(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, key.rsa.dq, half);
        PutBn(pkey.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.rsa.qinv, half);
    } else {
        // Any key that is not RSA is taken as SM2.
        key.type = ZR_KEY_SM2;
        key.len = 32;
        PutBn(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, key.sm2.d, 32);
        uint8_t pub[65];
        size_t pubLen = 0;
        EXPECT_EQ(EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, pub,
                                                  sizeof pub, &pubLen),
                  1);
        // Only the uncompressed form is accepted; byte 0 holds the 04 marker, so X starts at 1 and
        // Y at 33.
        EXPECT_EQ(pubLen, 65u);
        std::memcpy(key.sm2.X, pub + 1, 32);
        std::memcpy(key.sm2.Y, pub + 33, 32);
    }
    return key;
}

void WritePrivatePem(const ZrAsymKey& key, const std::string& path) {
    WritePem(ToEvp(key, true).get(), path, true);
}

void WritePublicPem(const ZrAsymKey& key, const std::string& path) {
    WritePem(ToEvp(key, false).get(), path, false);
}

Bytes Sm2SigToDer(const Bytes& rs) {
    // rs is r in its first 32 bytes and s in the next 32.
    Bytes content = DerInteger(rs.data(), 32), s = DerInteger(rs.data() + 32, 32), out;
    content.insert(content.end(), s.begin(), s.end());
    PutTlv(out, 0x30, content);
    return out;
}

Bytes Sm2SigFromDer(const Bytes& der) {
    size_t pos = 0;
    Bytes seq = GetTlv(der, pos, 0x30);
    // GetTlv returned the SEQUENCE's content, so parsing restarts at 0 inside it.
    pos = 0;
    Bytes r = Fixed32(GetTlv(seq, pos, 0x02)), s = Fixed32(GetTlv(seq, pos, 0x02));
    r.insert(r.end(), s.begin(), s.end());
    return r;
}

Bytes Sm2CipherToDer(const Bytes& c) {
    Bytes content = DerInteger(c.data(), 32), y = DerInteger(c.data() + 32, 32), out;
    content.insert(content.end(), y.begin(), y.end());
    // C1 is X||Y in bytes 0 to 64, C3 the 32 bytes after, and C2 the rest; DER puts them as x, y,
    // C3, C2.
    PutTlv(content, 0x04, Bytes(c.begin() + 64, c.begin() + 96));
    PutTlv(content, 0x04, Bytes(c.begin() + 96, c.end()));
    PutTlv(out, 0x30, content);
    return out;
}

Bytes Sm2CipherFromDer(const Bytes& der) {
    size_t pos = 0;
    Bytes seq = GetTlv(der, pos, 0x30);
    pos = 0;
    // The output is rebuilt as X||Y||C3||C2, the C1C3C2 order.
    Bytes out = Fixed32(GetTlv(seq, pos, 0x02)), y = Fixed32(GetTlv(seq, pos, 0x02));
    Bytes c3 = GetTlv(seq, pos, 0x04), c2 = GetTlv(seq, pos, 0x04);
    out.insert(out.end(), y.begin(), y.end());
    out.insert(out.end(), c3.begin(), c3.end());
    out.insert(out.end(), c2.begin(), c2.end());
    return out;
}

std::string OpenSsl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // A nonzero exit is a non-fatal failure that shows stderr; stdout is returned either way.
    CommandResult r = Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

}  // namespace zr::test
