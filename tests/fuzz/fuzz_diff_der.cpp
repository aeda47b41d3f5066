// Our DER decoders of keys, SM2 signatures and validity times against
// OpenSSL's d2i functions and ASN1_TIME_to_tm on the same octets. The first
// octet picks the decoder:
//   0 ZrDerDecodePubKey       d2i_RSAPublicKey, or a point of the SM2 curve
//   1 ZrDerDecodePriKey       d2i_RSAPrivateKey, or d2i_ASN1_INTEGER (SM2 d)
//   2 ZrDerDecodeSm2Signature d2i_ECDSA_SIG
//   3 SubjectPublicKeyInfo    d2i_PUBKEY
//   4 a validity time         d2i_ASN1_TIME and ASN1_TIME_to_tm
// What one side reads the other must read, with the same values; where we
// differ on purpose, Allowed() below says so and why. Anything else stops
// the run.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <string>

#include "ZrAsym.h"
#include "ZrDer.h"
#include "ZrError.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrDerKey.h"
#include "pki/ZrCertFields.h"
#include "tests/fuzz/FuzzOpenssl.h"

namespace {

using zr::fuzz::BnBytes;
using zr::fuzz::Bytes;
using zr::fuzz::Disagree;
using zr::fuzz::ReencodesTo;
using zr::fuzz::Trim;

// What a side read: whether it took the input, and the values it found.
struct Reading {
    bool ok = false;
    std::vector<Bytes> values;  // big-endian numbers without leading zeros, or text
};

// OpenSSL's reading, and whether its own DER of what it read is the input
// (when it is not, the input was not DER).
struct Theirs : Reading {
    bool der = false;
    std::string kind;    // what it read, for the rules
    size_t longest = 0;  // octets of its longest number
};

// An RSA key's numbers as OpenSSL holds them: n, e and, for a private key,
// d, p, q, dp, dq, qinv (missing ones as empty).
std::vector<Bytes> RsaValues(const EVP_PKEY* key, bool priv) {
    static const char* const kNames[] = {
        OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
        OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
        OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
        OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    std::vector<Bytes> v;
    for (size_t i = 0; i < (priv ? 8u : 2u); ++i) {
        BIGNUM* bn = nullptr;
        v.push_back(EVP_PKEY_get_bn_param(key, kNames[i], &bn) == 1 ? BnBytes(bn) : Bytes());
        BN_free(bn);
    }
    return v;
}

// The first INTEGER of a SEQUENCE (an RSAPrivateKey's version), by OpenSSL's
// generic reader; -1 when there is none.
long FirstInteger(const uint8_t* data, size_t size) {
    const unsigned char* p = data;
    ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(size));
    long version = -1;
    if (seq != nullptr && sk_ASN1_TYPE_num(seq) > 0) {
        const ASN1_TYPE* first = sk_ASN1_TYPE_value(seq, 0);
        if (first->type == V_ASN1_INTEGER) version = ASN1_INTEGER_get(first->value.integer);
    }
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return version;
}

std::vector<Bytes> OurRsaValues(const ZrAsymKey& k, bool priv) {
    std::vector<Bytes> v = {Trim(k.rsa.n, k.len), Trim(k.rsa.e, k.rsa.eLen)};
    if (!priv) return v;
    v.push_back(Trim(k.rsa.d, k.len));
    for (const uint8_t* f : {k.rsa.p, k.rsa.q, k.rsa.dp, k.rsa.dq, k.rsa.qinv}) {
        v.push_back(Trim(f, k.len / 2));
    }
    return v;
}

std::vector<Bytes> Sm2PointValues(const uint8_t* X, const uint8_t* Y) {
    return {Trim(X, 32), Trim(Y, 32)};
}

size_t Longest(const std::vector<Bytes>& v) {
    size_t m = 0;
    for (const Bytes& b : v) m = b.size() > m ? b.size() : m;
    return m;
}

// The SM2 point of 04 X Y, when it lies on the curve.
bool Sm2Point(const uint8_t* data, size_t size, Theirs* t) {
    zr::EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
    zr::EcPointPtr pt(EC_POINT_new(group.get()));
    zr::BnPtr x(BN_new()), y(BN_new());
    if (!group || !pt || !x || !y) abort();
    if (EC_POINT_oct2point(group.get(), pt.get(), data, size, nullptr) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), pt.get(), x.get(), y.get(), nullptr) != 1) {
        return false;
    }
    t->values = {BnBytes(x.get()), BnBytes(y.get())};
    t->kind = data[0] == 0x04 ? "sm2" : "sm2 compressed";
    return true;
}

// ---- The decoders, ours and OpenSSL's ----

void PublicKey(const uint8_t* data, size_t size, Reading* ours, Theirs* theirs) {
    ZrAsymKey key{};
    ours->ok = ZrDerDecodePubKey(data, static_cast<uint32_t>(size), &key) == ZR_OK;
    if (ours->ok) {
        ours->values = key.type == ZR_KEY_SM2 ? Sm2PointValues(key.sm2.X, key.sm2.Y)
                                              : OurRsaValues(key, false);
    }
    if (size == 65 && data[0] == 0x04) {
        theirs->ok = theirs->der = Sm2Point(data, size, theirs);
        return;
    }
    const unsigned char* p = data;
    zr::EvpPkeyPtr rsa(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(size)));
    if (!rsa || p != data + size) return;
    theirs->ok = true;
    theirs->der = ReencodesTo(rsa.get(), i2d_PublicKey, data, size);
    theirs->values = RsaValues(rsa.get(), false);
    theirs->kind = "rsa";
}

void PrivateKey(const uint8_t* data, size_t size, Reading* ours, Theirs* theirs) {
    ZrAsymKey key{};
    ours->ok = ZrDerDecodePriKey(data, static_cast<uint32_t>(size), &key) == ZR_OK;
    if (ours->ok) {
        ours->values = key.type == ZR_KEY_SM2 ? std::vector<Bytes>{Trim(key.sm2.d, 32)}
                                              : OurRsaValues(key, true);
    }
    const unsigned char* p = data;
    if (size > 0 && data[0] == 0x02) {
        zr::OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free> d(
            d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(size)));
        if (!d || p != data + size) return;
        theirs->ok = true;
        theirs->der = ReencodesTo(d.get(), i2d_ASN1_INTEGER, data, size);
        theirs->values = {
            Trim(ASN1_STRING_get0_data(d.get()), static_cast<size_t>(ASN1_STRING_length(d.get())))};
        theirs->kind = ASN1_STRING_type(d.get()) == V_ASN1_NEG_INTEGER ? "negative" : "sm2 d";
        return;
    }
    zr::EvpPkeyPtr rsa(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(size)));
    if (!rsa || p != data + size) return;
    theirs->ok = true;
    theirs->der = ReencodesTo(rsa.get(), i2d_PrivateKey, data, size);
    theirs->values = RsaValues(rsa.get(), true);
    BIGNUM* third = nullptr;
    const bool morePrimes = EVP_PKEY_get_bn_param(rsa.get(), OSSL_PKEY_PARAM_RSA_FACTOR3, &third);
    BN_free(third);
    theirs->kind = morePrimes || FirstInteger(data, size) != 0 ? "rsa multi-prime" : "rsa";
}

void Signature(const uint8_t* data, size_t size, Reading* ours, Theirs* theirs) {
    uint8_t rs[64];
    uint32_t rsLen = sizeof rs;
    ours->ok = ZrDerDecodeSm2Signature(data, static_cast<uint32_t>(size), rs, &rsLen) == ZR_OK;
    if (ours->ok) ours->values = {Trim(rs, 32), Trim(rs + 32, 32)};
    const unsigned char* p = data;
    zr::EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size)));
    if (!sig || p != data + size) return;
    theirs->ok = true;
    theirs->der = ReencodesTo(sig.get(), i2d_ECDSA_SIG, data, size);
    theirs->values = {BnBytes(ECDSA_SIG_get0_r(sig.get())), BnBytes(ECDSA_SIG_get0_s(sig.get()))};
    theirs->kind = "signature";
}

void Spki(const uint8_t* data, size_t size, Reading* ours, Theirs* theirs) {
    ZrAsymKey key{};
    ours->ok = zr::ZrDerDecodeSpki(zr::ByteView(data, size), &key) == ZR_OK;
    if (ours->ok) {
        ours->values = key.type == ZR_KEY_SM2 ? Sm2PointValues(key.sm2.X, key.sm2.Y)
                                              : OurRsaValues(key, false);
    }
    const unsigned char* p = data;
    zr::EvpPkeyPtr pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(size)));
    if (!pkey || p != data + size) return;
    theirs->ok = true;
    // Its DER of the algorithm and bits it read (d2i_PUBKEY's own writer
    // writes the key anew, in a form of its choosing).
    p = data;
    zr::OsslPtr<X509_PUBKEY, X509_PUBKEY_free> read(
        d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(size)));
    FUZZ_CHECK(read != nullptr);
    theirs->der =
        ReencodesTo(read.get(), i2d_X509_PUBKEY, data, size) && zr::fuzz::KeyBitsAreDer(read.get());
    if (EVP_PKEY_is_a(pkey.get(), "RSA")) {
        BIGNUM *n = nullptr, *e = nullptr;
        EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &e);
        FUZZ_CHECK(n != nullptr && e != nullptr);
        theirs->values = {BnBytes(n), BnBytes(e)};
        theirs->kind = "rsa";
        BN_free(n);
        BN_free(e);
    } else if (EVP_PKEY_is_a(pkey.get(), "SM2")) {
        uint8_t point[133];
        size_t len = 0;
        FUZZ_CHECK(EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, point,
                                                   sizeof point, &len) == 1);
        FUZZ_CHECK(Sm2Point(point, len, theirs));
        if (point[0] != 0x04) theirs->kind = "sm2 compressed";
    } else {
        theirs->kind = "other key";
    }
    // Curve parameters written out rather than named.
    p = data;
    zr::OsslPtr<X509_PUBKEY, X509_PUBKEY_free> spki(
        d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(size)));
    X509_ALGOR* alg = nullptr;
    int paramType = V_ASN1_UNDEF;
    if (spki && X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, spki.get()) == 1) {
        X509_ALGOR_get0(nullptr, &paramType, nullptr, alg);
        if (paramType == V_ASN1_SEQUENCE && theirs->kind != "rsa") theirs->kind = "explicit curve";
    }
    if (zr::fuzz::KeyBitsDeclareUnusedBits(read.get())) theirs->kind = "partial octets";
}

// The time as YYYYMMDDhhmmss, as each side reads it.
void Time(const uint8_t* data, size_t size, Reading* ours, Theirs* theirs) {
    zr::BerNodePtr node;
    std::string text;
    ours->ok = zr::BerDecode(zr::ByteView(data, size), &node) == ZR_OK &&
               zr::ZrValidityTimeToText(node.get(), &text) == ZR_OK;
    if (ours->ok) {
        FUZZ_CHECK(text.size() == 17);
        ours->values = {Bytes(text.begin(), text.begin() + 14)};
        // The UTC+8 text of a UTCTime is the same time eight hours on.
        std::string utc8;
        if (node->tag == zr::kTagUtcTime) {
            FUZZ_CHECK(zr::ZrTimeToUtc8Text(zr::ByteView(data, size), &utc8) == ZR_OK);
            std::tm tm{};
            tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
            tm.tm_mon = std::stoi(text.substr(4, 2)) - 1;
            tm.tm_mday = std::stoi(text.substr(6, 2));
            tm.tm_hour = std::stoi(text.substr(8, 2)) + 8;
            tm.tm_min = std::stoi(text.substr(10, 2));
            tm.tm_sec = std::stoi(text.substr(12, 2));
            const time_t t = timegm(&tm);
            std::tm later{};
            FUZZ_CHECK(gmtime_r(&t, &later) != nullptr);
            char want[16];
            std::snprintf(want, sizeof want, "%02d%02d%02d%02d%02d%02d", later.tm_year % 100,
                          later.tm_mon + 1, later.tm_mday, later.tm_hour, later.tm_min,
                          later.tm_sec);
            FUZZ_CHECK(utc8 == want);
        } else {
            FUZZ_CHECK(zr::ZrTimeToUtc8Text(zr::ByteView(data, size), &utc8) != ZR_OK);
        }
    }
    const unsigned char* p = data;
    zr::OsslPtr<ASN1_TIME, ASN1_TIME_free> t(d2i_ASN1_TIME(nullptr, &p, static_cast<long>(size)));
    std::tm tm{};
    if (!t || p != data + size || ASN1_TIME_to_tm(t.get(), &tm) != 1) return;
    theirs->ok = true;
    theirs->der = ReencodesTo(t.get(), i2d_ASN1_TIME, data, size);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    theirs->values = {Bytes(buf, buf + std::strlen(buf))};
    theirs->kind = "time";
}

// ---- Where we differ from OpenSSL on purpose ----

// Whether our answer may differ from OpenSSL's on this input. Every rule is
// here, with its reason; the values of what both read must always agree.
bool Allowed(int which, const uint8_t* data, size_t size, const Reading& ours,
             const Theirs& theirs) {
    if (theirs.ok && !ours.ok) {
        // We read DER only (base/DerReader.h): one encoding per value, so a
        // signed or stored encoding cannot be altered and still read.
        // OpenSSL also reads BER, and its BIGNUM fields take INTEGERs with
        // superfluous or sign octets; its own DER of what it read tells.
        if (!theirs.der) return true;
        // Uncompressed points only: the key record holds X and Y, and none
        // of our writers or peers compress them.
        if (theirs.kind == "sm2 compressed") return true;
        // A key of a kind or curve the library has no key type for
        // (ZR_ERR_UNSUPPORTED for id-ecPublicKey on another curve), and
        // curves given by their parameters rather than by name, which
        // RFC 5480 leaves out of certificates and none of our peers write.
        if (theirs.kind == "other key" || theirs.kind == "explicit curve") return true;
        // Key bits that declare unused bits: a key is whole octets.
        if (theirs.kind == "partial octets") return true;
        // RSAPrivateKey of two primes only (version 0): the key record has
        // no room for more (OpenSSL also takes other version numbers).
        if (theirs.kind == "rsa multi-prime") return true;
        // A private scalar is a number from 1 to n - 1: a negative INTEGER
        // is no SM2 key.
        if (theirs.kind == "negative") return true;
        // Numbers the key record cannot hold, and keys that are none: r and
        // s lie below the 256-bit order, d within 32 octets, RSA numbers
        // within 512 octets (d within n's length, the CRT numbers within
        // half of it), and a modulus and exponent above zero.
        if (which == 2 || (which == 1 && theirs.kind == "sm2 d")) return theirs.longest > 32;
        if (theirs.kind == "rsa") {
            const size_t nLen = theirs.values[0].size();
            bool fits = !theirs.values[0].empty() && !theirs.values[1].empty() && nLen <= 512 &&
                        theirs.values[1].size() <= 512;
            for (size_t i = 2; i < theirs.values.size(); ++i) {
                fits = fits && theirs.values[i].size() <= (i == 2 ? nLen : nLen / 2);
            }
            if (!fits) return true;
            // A SubjectPublicKeyInfo's RSA modulus has at least 1024 bits.
            if (which == 3 && (nLen < 128 || (theirs.values[0][0] & 0x80) == 0)) return true;
        }
        return false;
    }
    if (ours.ok && !theirs.ok) {
        // The identifier of the SM2 algorithm itself as a key's algorithm,
        // and nothing else OpenSSL could not read (Sm2KeyUnderEcIdentifier).
        std::vector<Bytes> values;
        if (which == 3) {
            return zr::fuzz::Sm2KeyUnderEcIdentifier(zr::ByteView(data, size), &values) &&
                   values == ours.values;
        }
        // A time that an offset moves before 1900 (TimeBefore1900ByOffset).
        zr::DerHeader h;
        zr::ByteView content;
        if (which == 4 && zr::DerReader(zr::ByteView(data, size)).ReadAny(&h, &content)) {
            return zr::fuzz::TimeBefore1900ByOffset(
                content, std::string(ours.values[0].begin(), ours.values[0].end()));
        }
        return false;
    }
    return true;
}

const char* const kNames[] = {"public key", "private key", "sm2 signature", "spki", "time"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int which = zr::fuzz::TakeSelector(&data, &size) % 5;
    if (size == 0 || size > 0xFFFFFF) return 0;
    Reading ours;
    Theirs theirs;
    switch (which) {
        case 0:
            PublicKey(data, size, &ours, &theirs);
            break;
        case 1:
            PrivateKey(data, size, &ours, &theirs);
            break;
        case 2:
            Signature(data, size, &ours, &theirs);
            break;
        case 3:
            Spki(data, size, &ours, &theirs);
            break;
        default:
            Time(data, size, &ours, &theirs);
            break;
    }
    theirs.longest = Longest(theirs.values);
    if (ours.ok && theirs.ok) {
        // Both read it: the same values, from DER.
        if (!theirs.der || ours.values != theirs.values) {
            Disagree(kNames[which], true, true);
        }
        return 0;
    }
    if (ours.ok != theirs.ok && !Allowed(which, data, size, ours, theirs)) {
        Disagree(kNames[which], ours.ok, theirs.ok);
    }
    return 0;
}
