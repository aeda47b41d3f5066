// What the differential targets share: OpenSSL as the oracle that nobody
// here wrote, and the one way a disagreement ends (the run stops, libFuzzer
// keeps the input). Each target states, in one function of its own, where we
// differ from OpenSSL on purpose and why; no other difference passes.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/DerReader.h"
#include "base/DerWriter.h"
#include "base/OsslPtr.h"
#include "tests/fuzz/FuzzCheck.h"

namespace zr::fuzz {

using Bytes = std::vector<uint8_t>;

// Stops the run: our answer and OpenSSL's differ, and no stated rule allows
// it.
[[noreturn]] inline void Disagree(const char* what, bool ours, bool theirs) {
    std::fprintf(stderr, "disagreement with OpenSSL: %s (we %s, OpenSSL %s)\n", what,
                 ours ? "accept" : "refuse", theirs ? "accepts" : "refuses");
    std::abort();
}

// A big-endian number without its leading zero octets.
inline Bytes Trim(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n && p[i] == 0) ++i;
    return Bytes(p + i, p + n);
}

inline Bytes BnBytes(const BIGNUM* bn) {
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    if (!out.empty()) BN_bn2bin(bn, out.data());
    return out;
}

// Whether OpenSSL's own DER of what it read is the input: when it is not,
// the input was not DER (OpenSSL also reads BER and lax INTEGERs).
template <typename T, typename I2d>
bool ReencodesTo(const T* obj, I2d i2d, const uint8_t* data, size_t size) {
    unsigned char* der = nullptr;
    const int n = i2d(obj, &der);
    const bool same = n >= 0 && static_cast<size_t>(n) == size && std::memcmp(der, data, size) == 0;
    OPENSSL_free(der);
    return same;
}

// The identifier of the SM2 algorithm itself (1.2.156.10197.1.301) as a key
// algorithm, without parameters: our identifier table reads it as an SM2
// key, as PKCS#7 signer infos use it; OpenSSL takes only id-ecPublicKey
// with the SM2 curve as its parameter. Whether the SubjectPublicKeyInfo
// spki carries it, and OpenSSL reads the same key once that identifier
// stands in its place: then the identifier alone is what OpenSSL could not
// read, and the key's X and Y (without leading zeros) go to values.
inline bool Sm2KeyUnderEcIdentifier(ByteView spki, std::vector<Bytes>* values) {
    static const uint8_t kSm2Alg[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x81,
                                      0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
    static const uint8_t kEcSm2Alg[] = {0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                        0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A,
                                        0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
    DerReader inner;
    ByteView alg, bits;
    if (!DerEnterWhole(spki, 0x30, &inner) || !inner.ReadElement(0x30, &alg) ||
        alg != ByteView(kSm2Alg, sizeof kSm2Alg) || !inner.ReadElement(0x03, &bits) ||
        !inner.AtEnd()) {
        return false;
    }
    ByteWriter body;
    body.PutBytes(ByteView(kEcSm2Alg, sizeof kEcSm2Alg));
    body.PutBytes(bits);
    ByteWriter rewritten;
    DerPut(&rewritten, 0x30, body.bytes());
    const Bytes der = rewritten.Take();
    const unsigned char* p = der.data();
    EvpPkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    if (!key || p != der.data() + der.size() || !EVP_PKEY_is_a(key.get(), "SM2")) return false;
    uint8_t point[133];
    size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                        &len) != 1 ||
        len != 65 || point[0] != 0x04) {
        return false;
    }
    *values = {Trim(point + 1, 32), Trim(point + 33, 32)};
    return true;
}

// A validity time may be read by us and not by OpenSSL for one reason only:
// an offset (+hhmm or -hhmm) that moves it before 1900, which OpenSSL
// refuses; the text form holds any four-digit year. ours is our reading,
// YYYYMMDDhhmmss...
inline bool TimeBefore1900ByOffset(ByteView content, const std::string& ours) {
    const bool offset = std::memchr(content.data(), '+', content.size()) != nullptr ||
                        std::memchr(content.data(), '-', content.size()) != nullptr;
    return offset && ours.size() >= 4 && ours.compare(0, 4, "1900") < 0;
}

// Whether the key bits of a SubjectPublicKeyInfo are OpenSSL's own DER of
// the key it read from them. OpenSSL keeps the bits as they came, and reads
// an RSAPublicKey in them as BER with lax INTEGERs (a negative modulus as
// its magnitude, octets the value does not need); its writer of the key
// tells. True when it read no key (nothing of it to tell).
inline bool KeyBitsAreDer(X509_PUBKEY* spki) {
    const unsigned char* bits = nullptr;
    int len = 0;
    EVP_PKEY* key = X509_PUBKEY_get0(spki);
    if (key == nullptr || X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, spki) != 1) {
        return true;
    }
    unsigned char* der = nullptr;
    const int n = i2d_PublicKey(key, &der);
    const bool same = n == len && n >= 0 && std::memcmp(der, bits, static_cast<size_t>(n)) == 0;
    OPENSSL_free(der);
    return same;
}

// Whether the key's BIT STRING declares unused bits. A key is whole octets,
// and we refuse one that says otherwise; OpenSSL reads the octets and lets
// the count be.
inline bool KeyBitsDeclareUnusedBits(X509_PUBKEY* spki) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_PUBKEY(spki, &der);
    DerReader seq;
    ByteView bits;
    const bool partial = n > 0 &&
                         DerEnterWhole(ByteView(der, static_cast<size_t>(n)), 0x30, &seq) &&
                         seq.Skip(0x30) && seq.Read(0x03, &bits) && !bits.empty() && bits[0] != 0;
    OPENSSL_free(der);
    return partial;
}

// The SM2 signer identity both sides use (GM/T 0009's default).
inline constexpr char kSm2Id[] = "1234567812345678";

// OpenSSL's SM2 key for a point (and, when d is given, its private scalar).
inline EvpPkeyPtr Sm2Evp(const uint8_t* d, const uint8_t* X, const uint8_t* Y) {
    uint8_t point[65] = {0x04};
    for (int i = 0; i < 32; ++i) {
        point[1 + i] = X[i];
        point[33 + i] = Y[i];
    }
    OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> bld(OSSL_PARAM_BLD_new());
    BnPtr priv(d == nullptr ? nullptr : BN_bin2bn(d, 32, nullptr));
    FUZZ_CHECK(bld != nullptr && (d == nullptr || priv != nullptr));
    FUZZ_CHECK(OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0));
    FUZZ_CHECK(
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point));
    if (priv) FUZZ_CHECK(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()));
    OsslPtr<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(bld.get()));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    FUZZ_CHECK(params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
               EVP_PKEY_fromdata(ctx.get(), &key,
                                 d == nullptr ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR,
                                 params.get()) == 1);
    return EvpPkeyPtr(key);
}

// A digest-sign or digest-verify context for key with SM3 and the SM2
// signer identity (RSA keys: the digest alone).
inline EvpMdCtxPtr SignCtx(EVP_PKEY* key, const EVP_MD* md, bool verify) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    FUZZ_CHECK(ctx != nullptr);
    const int rc = verify ? EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key)
                          : EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key);
    FUZZ_CHECK(rc == 1);
    if (EVP_PKEY_is_a(key, "SM2")) {
        FUZZ_CHECK(EVP_PKEY_CTX_set1_id(pctx, kSm2Id, sizeof kSm2Id - 1) == 1);
    }
    return ctx;
}

// The input split into pieces whose sizes the input itself gives: each
// octet of `plan` is one piece of (octet % modulo) * unit octets, taken
// while data lasts; the rest is the last piece.
inline std::vector<size_t> PieceSizes(ByteView plan, size_t total, size_t unit, size_t modulo) {
    std::vector<size_t> sizes;
    size_t used = 0;
    for (uint8_t b : plan) {
        const size_t n = (b % modulo) * unit;
        if (used + n > total) break;
        sizes.push_back(n);
        used += n;
    }
    sizes.push_back(total - used);
    return sizes;
}

}  // namespace zr::fuzz
