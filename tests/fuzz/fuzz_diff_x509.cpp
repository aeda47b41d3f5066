// Our certificate and request readers, verification included, against
// OpenSSL's (d2i_X509 and X509_verify, d2i_X509_REQ and X509_REQ_verify) on
// the same octets. The first octet picks:
//   0 a certificate issued by the SM2 CA of tests/fixtures/pki
//   1 a certificate issued by the RSA CA there
//   2 a request, verified under its own key
// Both must take the same inputs and read the same subject key from them;
// where we refuse on purpose what OpenSSL takes, Allowed() says so and why.
// Anything else stops the run.
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "ZrCert.h"
#include "ZrError.h"
#include "ZrP10.h"
#include "tests/fuzz/FuzzOpenssl.h"

#ifndef ZR_FUZZ_FIXTURES
#error "ZR_FUZZ_FIXTURES names tests/fixtures"
#endif

namespace {

using zr::fuzz::Bytes;
using zr::fuzz::BnBytes;
using zr::fuzz::Disagree;
using zr::fuzz::ReencodesTo;
using zr::fuzz::Trim;

Bytes ReadFixture(const char* name) {
    const std::string path = std::string(ZR_FUZZ_FIXTURES) + "/pki/" + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    Bytes out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
}

// An issuing CA as each side holds it.
struct Issuer {
    ZrAsymKey ours{};
    zr::EvpPkeyPtr theirs;
};

Issuer LoadIssuer(const char* name) {
    const Bytes der = ReadFixture(name);
    Issuer ca;
    ZrCertInfo info{};
    FUZZ_CHECK(ZrCertParse(der.data(), static_cast<uint32_t>(der.size()), nullptr, 1, &info) ==
               ZR_OK);
    ca.ours = info.publicKey;
    const unsigned char* p = der.data();
    zr::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    FUZZ_CHECK(x != nullptr);
    ca.theirs.reset(X509_get_pubkey(x.get()));
    FUZZ_CHECK(ca.theirs != nullptr);
    return ca;
}

const Issuer& Sm2Ca() {
    static const Issuer ca = LoadIssuer("sm2-ca.crt.der");
    return ca;
}
const Issuer& RsaCa() {
    static const Issuer ca = LoadIssuer("rsa-ca.crt.der");
    return ca;
}

// A subject key as numbers: RSA n and e, SM2 X and Y; empty for another key.
std::vector<Bytes> KeyValues(const ZrAsymKey& k) {
    if (k.type == ZR_KEY_RSA) return {Trim(k.rsa.n, k.len), Trim(k.rsa.e, k.rsa.eLen)};
    if (k.type == ZR_KEY_SM2) return {Trim(k.sm2.X, 32), Trim(k.sm2.Y, 32)};
    return {};
}

// OpenSSL's reading of a subject key, and what kind it is.
struct TheirKey {
    std::vector<Bytes> values;
    std::string kind;  // "rsa", "sm2", or what our rules name
    size_t modulusBits = 0;
};

TheirKey KeyOf(EVP_PKEY* key) {
    TheirKey k;
    if (key == nullptr) {
        k.kind = "none";
    } else if (EVP_PKEY_is_a(key, "RSA")) {
        BIGNUM *n = nullptr, *e = nullptr;
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
        FUZZ_CHECK(n != nullptr && e != nullptr);
        k.values = {BnBytes(n), BnBytes(e)};
        k.modulusBits = static_cast<size_t>(BN_num_bits(n));
        k.kind = "rsa";
        BN_free(n);
        BN_free(e);
    } else if (EVP_PKEY_is_a(key, "SM2")) {
        uint8_t point[133];
        size_t len = 0;
        FUZZ_CHECK(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point,
                                                   sizeof point, &len) == 1);
        k.kind = point[0] == 0x04 && len == 65 ? "sm2" : "sm2 compressed";
        if (k.kind == "sm2") k.values = {Trim(point + 1, 32), Trim(point + 33, 32)};
    } else if (EVP_PKEY_is_a(key, "EC")) {
        k.kind = "other curve";
    } else {
        k.kind = "other key";
    }
    return k;
}

void SetSm2Id(ASN1_OCTET_STRING** id) {
    *id = ASN1_OCTET_STRING_new();
    FUZZ_CHECK(*id != nullptr &&
               ASN1_OCTET_STRING_set(*id, reinterpret_cast<const unsigned char*>(zr::fuzz::kSm2Id),
                                     sizeof zr::fuzz::kSm2Id - 1) == 1);
}

struct Outcome {
    bool ours = false, theirs = false;
    uint32_t ourCode = ZR_OK;
    std::vector<Bytes> ourKey;
    TheirKey theirKey;
    bool der = false;         // OpenSSL's own DER of what it read is the input
    bool versionOne = false;  // a certificate without a version element
};

Outcome Certificate(const uint8_t* data, size_t size, const Issuer& ca) {
    Outcome o;
    ZrCertInfo info{};
    o.ourCode = ZrCertParse(data, static_cast<uint32_t>(size), &ca.ours, 1, &info);
    o.ours = o.ourCode == ZR_OK;
    if (o.ours) o.ourKey = KeyValues(info.publicKey);
    const unsigned char* p = data;
    zr::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(size)));
    if (!x || p != data + size) return o;
    if (EVP_PKEY_is_a(ca.theirs.get(), "SM2")) {
        ASN1_OCTET_STRING* id = nullptr;
        SetSm2Id(&id);
        X509_set0_distinguishing_id(x.get(), id);
    }
    o.theirs = X509_verify(x.get(), ca.theirs.get()) == 1;
    o.theirKey = KeyOf(X509_get0_pubkey(x.get()));
    o.der = ReencodesTo(x.get(), i2d_X509, data, size);
    o.versionOne = X509_get_version(x.get()) == X509_VERSION_1;
    return o;
}

Outcome Request(const uint8_t* data, size_t size) {
    Outcome o;
    ZrAsymKey key{};
    uint32_t dnLen = 0;
    o.ourCode = ZrP10ParseRequest(data, static_cast<uint32_t>(size), &key, nullptr, nullptr, &dnLen);
    o.ours = o.ourCode == ZR_OK;
    if (o.ours) o.ourKey = KeyValues(key);
    const unsigned char* p = data;
    zr::X509ReqPtr req(d2i_X509_REQ(nullptr, &p, static_cast<long>(size)));
    if (!req || p != data + size) return o;
    EVP_PKEY* pub = X509_REQ_get0_pubkey(req.get());
    if (pub == nullptr) return o;
    if (EVP_PKEY_is_a(pub, "SM2")) {
        ASN1_OCTET_STRING* id = nullptr;
        SetSm2Id(&id);
        X509_REQ_set0_distinguishing_id(req.get(), id);
    }
    o.theirs = X509_REQ_verify(req.get(), pub) == 1;
    o.theirKey = KeyOf(pub);
    o.der = ReencodesTo(req.get(), i2d_X509_REQ, data, size);
    return o;
}

// Whether OpenSSL may take (verified) what we refuse. Every rule is here,
// with its reason; we never take what OpenSSL refuses.
bool Allowed(const Outcome& o) {
    // We read DER only (base/DerReader.h): an altered encoding of signed
    // octets is not the same certificate. OpenSSL also reads BER outside
    // the signed octets; its own DER of what it read tells.
    if (!o.der) return true;
    // A subject key on another curve than SM2's: the library has no key
    // type for it, and reading its point as an SM2 key would give a key
    // nobody holds (ZR_ERR_UNSUPPORTED, that code and no other).
    if (o.theirKey.kind == "other curve") return o.ourCode == ZR_ERR_UNSUPPORTED;
    // Other kinds of key, and compressed points, which neither our key
    // record nor our peers use.
    if (o.theirKey.kind != "rsa" && o.theirKey.kind != "sm2") return true;
    // RSA keys below 1024 bits are no keys of ours.
    if (o.theirKey.kind == "rsa" && o.theirKey.modulusBits < 1024) return true;
    // Version 1 certificates (no version element) are not read: every
    // certificate of this system is version 3.
    if (o.versionOne) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int which = zr::fuzz::TakeSelector(&data, &size) % 3;
    if (size == 0 || size > 0xFFFF) return 0;
    const Outcome o = which == 2 ? Request(data, size)
                                 : Certificate(data, size, which == 0 ? Sm2Ca() : RsaCa());
    const char* what = which == 2 ? "request" : "certificate";
    if (o.ours && o.theirs) {
        // The same subject key, from DER.
        if (!o.der || o.ourKey != o.theirKey.values) Disagree(what, true, true);
        return 0;
    }
    if (o.ours != o.theirs && (o.ours || !Allowed(o))) Disagree(what, o.ours, o.theirs);
    return 0;
}
