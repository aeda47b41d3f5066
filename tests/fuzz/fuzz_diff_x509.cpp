// Our certificate and request readers against OpenSSL's (d2i_X509 and
// X509_verify, d2i_X509_REQ and X509_REQ_verify) on the same octets. The
// first octet picks:
//   0 a certificate issued by the SM2 CA of tests/fixtures/pki
//   1 a certificate issued by the RSA CA there
//   2 a request, verified under its own key
//   3 a certificate read without verification: both must also find the
//     same names, serial number, validity (and read its times alike) and
//     extensions
// Both must take the same inputs and read the same subject key from them;
// where we refuse on purpose what OpenSSL takes, Allowed() says so and why.
// Anything else stops the run.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ZrCert.h"
#include "ZrError.h"
#include "ZrP10.h"
#include "asn1/ZrBer.h"
#include "pki/ZrCertFields.h"
#include "tests/fuzz/FuzzOpenssl.h"

#ifndef ZR_FUZZ_FIXTURES
#error "ZR_FUZZ_FIXTURES names tests/fixtures"
#endif

namespace {

using zr::fuzz::BnBytes;
using zr::fuzz::Bytes;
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

// What a side found in a certificate read without verification: the TLVs
// of the issuer, subject, serial number, validity and extensions ([3], or
// nothing), then the two times as YYYYMMDDhhmmss (empty when unreadable).
using Fields = std::vector<Bytes>;

struct Outcome {
    bool ours = false, theirs = false;
    uint32_t ourCode = ZR_OK;
    std::vector<Bytes> ourKey;
    TheirKey theirKey;
    bool der = false;         // OpenSSL's own DER of what it read is the input
    bool versionOne = false;  // a certificate without a version element
    Fields ourFields, theirFields;
    bool criticalNotDer = false;    // a BOOLEAN not in DER: CriticalNotDer, BooleanNotDer
    bool signatureNotOurs = false;  // SignatureNotOurs
    bool keyBitsPartial = false;    // KeyBitsDeclareUnusedBits
    bool extensionRepeated = false;  // ExtensionRepeated
    Bytes spki;                     // the SubjectPublicKeyInfo OpenSSL read
};

// Whether der is a run of DER elements all the way down.
bool DerAllTheWay(zr::ByteView der, int depth = 0) {
    zr::DerReader r(der);
    zr::DerHeader h;
    zr::ByteView content;
    while (!r.AtEnd()) {
        if (depth > 64 || !r.ReadAny(&h, &content)) return false;
        if (h.constructed && !DerAllTheWay(content, depth + 1)) return false;
    }
    return true;
}

// Whether a value OpenSSL keeps as the octets it read, without reading them
// (an algorithm's parameters and a name's value of a constructed type), is
// not DER inside: its writer gives those octets back whatever they are.
bool KeptUnreadNotDer(const X509* x) {
    auto notDer = [](const ASN1_STRING* s) {
        return !DerAllTheWay(
            zr::ByteView(ASN1_STRING_get0_data(s), static_cast<size_t>(ASN1_STRING_length(s))));
    };
    const X509_ALGOR* outer = nullptr;
    X509_get0_signature(nullptr, &outer, x);
    X509_ALGOR* key = nullptr;
    X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &key, X509_get_X509_PUBKEY(x));
    for (const X509_ALGOR* alg :
         {outer, X509_get0_tbs_sigalg(x), const_cast<const X509_ALGOR*>(key)}) {
        int type = V_ASN1_UNDEF;
        const void* value = nullptr;
        if (alg == nullptr) continue;
        X509_ALGOR_get0(nullptr, &type, &value, alg);
        if ((type == V_ASN1_SEQUENCE || type == V_ASN1_SET || type == V_ASN1_OTHER) &&
            notDer(static_cast<const ASN1_STRING*>(value))) {
            return true;
        }
    }
    for (const X509_NAME* name : {X509_get_issuer_name(x), X509_get_subject_name(x)}) {
        for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
            const ASN1_STRING* v = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
            if (ASN1_STRING_type(v) == V_ASN1_SEQUENCE && notDer(v)) return true;
        }
    }
    return false;
}

Bytes Encoded(const uint8_t* p, int32_t len) {
    return p == nullptr ? Bytes() : Bytes(p, p + len);
}

template <typename T, typename I2d>
Bytes I2d(T* obj, I2d i2d) {
    unsigned char* der = nullptr;
    const int n = i2d(obj, &der);
    FUZZ_CHECK(n >= 0);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// A validity time as we read it, YYYYMMDDhhmmss; empty when we cannot.
Bytes OurTime(const zr::ZrBerNode* time) {
    std::string text;
    if (zr::ZrValidityTimeToText(time, &text) != ZR_OK) return {};
    return Bytes(text.begin(), text.begin() + 14);
}

Bytes TheirTime(const ASN1_TIME* t) {
    std::tm tm{};
    if (ASN1_TIME_to_tm(t, &tm) != 1) return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return Bytes(buf, buf + std::strlen(buf));
}

// The name written anew from its entries, so in DER whatever it was read
// from (OpenSSL otherwise writes back the octets it read).
zr::X509NamePtr NameAnew(const X509_NAME* name) {
    zr::X509NamePtr out(X509_NAME_new());
    FUZZ_CHECK(out != nullptr);
    int lastSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const int set = X509_NAME_ENTRY_set(e);
        FUZZ_CHECK(X509_NAME_add_entry(out.get(), e, -1, set == lastSet ? -1 : 0) == 1);
        lastSet = set;
    }
    return out;
}

// Whether OpenSSL's DER of the certificate it read, with every part written
// anew from what it read (the signed part and its names too, which it
// otherwise keeps as the octets it was given), is the input.
bool WrittenAnewIsInput(X509* x, const uint8_t* data, size_t size) {
    zr::X509NamePtr issuer = NameAnew(X509_get_issuer_name(x));
    zr::X509NamePtr subject = NameAnew(X509_get_subject_name(x));
    FUZZ_CHECK(X509_set_issuer_name(x, issuer.get()) == 1 &&
               X509_set_subject_name(x, subject.get()) == 1);
    const Bytes tbs = I2d(x, i2d_re_X509_tbs);
    const X509_ALGOR* alg = nullptr;
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, &alg, x);
    zr::ByteWriter body;
    body.PutBytes(zr::ByteView(tbs));
    body.PutBytes(zr::ByteView(I2d(alg, i2d_X509_ALGOR)));
    body.PutBytes(zr::ByteView(I2d(sig, i2d_ASN1_BIT_STRING)));
    zr::ByteWriter whole;
    zr::DerPut(&whole, 0x30, body.bytes());
    return whole.bytes() == Bytes(data, data + size);
}

// Whether a BOOLEAN anywhere in der holds an octet other than 00 and FF,
// the only ones DER writes (X.690, section 11.1). OpenSSL reads any and writes it
// back as it was.
bool BooleanNotDer(zr::ByteView der, int depth = 0) {
    zr::DerReader r(der);
    zr::DerHeader h;
    zr::ByteView content;
    while (depth < 64 && r.ReadAny(&h, &content)) {
        if (h.tag == 0x01 && content.size() == 1 && content[0] != 0x00 && content[0] != 0xFF) {
            return true;
        }
        if (h.constructed && BooleanNotDer(content, depth + 1)) return true;
    }
    return false;
}

// Whether an extension OpenSSL read has a critical flag written out as
// other than TRUE (FF): X.690 writes no DEFAULT FALSE, and TRUE as FF, but
// OpenSSL reads both and writes a BOOLEAN back as the octet it read.
bool CriticalNotDer(const X509* x) {
    const STACK_OF(X509_EXTENSION)* exts = X509_get0_extensions(x);
    for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
        const Bytes der = I2d(sk_X509_EXTENSION_value(exts, i), i2d_X509_EXTENSION);
        zr::DerReader ext;
        zr::ByteView critical;
        if (zr::DerEnterWhole(zr::ByteView(der), 0x30, &ext) && ext.Skip(0x06) &&
            ext.Read(0x01, &critical) && !(critical.size() == 1 && critical[0] == 0xFF)) {
            return true;
        }
    }
    return false;
}

// Whether the certificate OpenSSL read holds an extension twice (the same
// identifier): RFC 5280, section 4.2 allows one instance of each. OpenSSL
// reads it and marks it invalid (EXFLAG_INVALID) where it interprets the
// extension; a reader taking the first and one taking the last would see
// two certificates in one.
bool ExtensionRepeated(const X509* x) {
    const STACK_OF(X509_EXTENSION)* exts = X509_get0_extensions(x);
    std::vector<Bytes> oids;
    for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
        const ASN1_OBJECT* oid = X509_EXTENSION_get_object(sk_X509_EXTENSION_value(exts, i));
        oids.emplace_back(OBJ_get0_data(oid), OBJ_get0_data(oid) + OBJ_length(oid));
    }
    std::sort(oids.begin(), oids.end());
    return std::adjacent_find(oids.begin(), oids.end()) != oids.end();
}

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
    o.versionOne = X509_get_version(x.get()) == X509_VERSION_1;
    o.criticalNotDer = CriticalNotDer(x.get()) || BooleanNotDer(zr::ByteView(data, size));
    o.extensionRepeated = ExtensionRepeated(x.get());
    o.der = zr::fuzz::KeyBitsAreDer(X509_get_X509_PUBKEY(x.get())) && !KeptUnreadNotDer(x.get()) &&
            WrittenAnewIsInput(x.get(), data, size);
    return o;
}

Outcome Request(const uint8_t* data, size_t size) {
    Outcome o;
    ZrAsymKey key{};
    uint32_t dnLen = 0;
    o.ourCode =
        ZrP10ParseRequest(data, static_cast<uint32_t>(size), &key, nullptr, nullptr, &dnLen);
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

// Whether the certificate's signature is one that no key of ours could
// have made: its two algorithm identifiers differ, or name no algorithm of
// ours (RSA with MD5, SHA-1, SHA-2 or SM3; SM2 with SM3); or its value has
// unused bits (a signature is whole octets) or, for SM2, is not one DER
// SEQUENCE { r, s } of numbers within 32 octets. OpenSSL reads such a
// certificate and refuses only its verification; we refuse to read it.
bool SignatureNotOurs(const X509* x) {
    const X509_ALGOR* alg = nullptr;
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, &alg, x);
    if (X509_ALGOR_cmp(alg, X509_get0_tbs_sigalg(x)) != 0) return true;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    int md = NID_undef, pk = NID_undef;
    if (OBJ_find_sigid_algs(OBJ_obj2nid(oid), &md, &pk) != 1) return true;
    static const int kDigests[] = {NID_md5, NID_sha1, NID_sha256, NID_sha384, NID_sha512, NID_sm3};
    if (std::find(std::begin(kDigests), std::end(kDigests), md) == std::end(kDigests) ||
        (pk != NID_rsaEncryption && pk != NID_sm2) || (pk == NID_sm2 && md != NID_sm3)) {
        return true;
    }
    if ((sig->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0 && (sig->flags & 0x07) != 0) return true;
    if (pk != NID_sm2) return false;
    const unsigned char* p = ASN1_STRING_get0_data(sig);
    const auto len = static_cast<size_t>(ASN1_STRING_length(sig));
    zr::EcdsaSigPtr rs(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    return !rs || p != ASN1_STRING_get0_data(sig) + len ||
           !ReencodesTo(rs.get(), i2d_ECDSA_SIG, ASN1_STRING_get0_data(sig), len) ||
           BN_num_bytes(ECDSA_SIG_get0_r(rs.get())) > 32 ||
           BN_num_bytes(ECDSA_SIG_get0_s(rs.get())) > 32;
}

// The certificate read without verification, by both sides.
Outcome Unverified(const uint8_t* data, size_t size) {
    Outcome o;
    ZrCertInfo info{};
    info.wantExtensions = 1;
    o.ourCode = ZrCertParse(data, static_cast<uint32_t>(size), nullptr, 0, &info);
    o.ours = o.ourCode == ZR_OK;
    if (o.ours) {
        o.ourKey = KeyValues(info.publicKey);
        o.ourFields = {Encoded(info.issuer, info.issuerLen), Encoded(info.subject, info.subjectLen),
                       Encoded(info.serial, info.serialLen),
                       Encoded(info.validity, info.validityLen),
                       Encoded(info.extensions, info.extensionsLen)};
        zr::BerNodePtr validity;
        FUZZ_CHECK(zr::BerDecode(zr::ByteView(o.ourFields[3]), &validity) == ZR_OK);
        for (const zr::ZrBerNode* t : zr::BerChildren(validity.get())) {
            o.ourFields.push_back(OurTime(t));
        }
    }
    const unsigned char* p = data;
    zr::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(size)));
    if (!x || p != data + size) return o;
    o.theirs = true;
    o.theirKey = KeyOf(X509_get0_pubkey(x.get()));
    o.versionOne = X509_get_version(x.get()) == X509_VERSION_1;
    o.criticalNotDer = CriticalNotDer(x.get()) || BooleanNotDer(zr::ByteView(data, size));
    o.signatureNotOurs = SignatureNotOurs(x.get());
    o.keyBitsPartial = zr::fuzz::KeyBitsDeclareUnusedBits(X509_get_X509_PUBKEY(x.get()));
    o.extensionRepeated = ExtensionRepeated(x.get());
    o.spki = I2d(X509_get_X509_PUBKEY(x.get()), i2d_X509_PUBKEY);
    zr::ByteWriter times;
    times.PutBytes(zr::ByteView(I2d(X509_get0_notBefore(x.get()), i2d_ASN1_TIME)));
    times.PutBytes(zr::ByteView(I2d(X509_get0_notAfter(x.get()), i2d_ASN1_TIME)));
    zr::ByteWriter validity;
    zr::DerPut(&validity, 0x30, times.bytes());
    Bytes extensions;
    if (const STACK_OF(X509_EXTENSION)* exts = X509_get0_extensions(x.get())) {
        zr::ByteWriter list;
        zr::DerPut(&list, 0x30, [&] {
            zr::ByteWriter all;
            for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
                all.PutBytes(
                    zr::ByteView(I2d(sk_X509_EXTENSION_value(exts, i), i2d_X509_EXTENSION)));
            }
            return all.Take();
        }());
        zr::ByteWriter tagged;
        zr::DerPut(&tagged, 0xA3, list.bytes());
        extensions = tagged.Take();
    }
    o.theirFields = {I2d(X509_get_issuer_name(x.get()), i2d_X509_NAME),
                     I2d(X509_get_subject_name(x.get()), i2d_X509_NAME),
                     I2d(X509_get0_serialNumber(x.get()), i2d_ASN1_INTEGER),
                     validity.Take(),
                     extensions,
                     TheirTime(X509_get0_notBefore(x.get())),
                     TheirTime(X509_get0_notAfter(x.get()))};
    o.der = zr::fuzz::KeyBitsAreDer(X509_get_X509_PUBKEY(x.get())) && !KeptUnreadNotDer(x.get()) &&
            WrittenAnewIsInput(x.get(), data, size);
    return o;
}

// Whether OpenSSL may take what we refuse. Every rule is here, with its
// reason; we never take what OpenSSL refuses.
bool Allowed(const Outcome& o) {
    // We read DER only (base/DerReader.h): an altered encoding of signed
    // octets is not the same certificate. OpenSSL also reads BER; its own
    // DER of what it read tells, and so do its BOOLEANs (CriticalNotDer,
    // BooleanNotDer), which its DER writes back as they were read.
    if (!o.der || o.criticalNotDer) return true;
    // A signature no key of ours could have made (SignatureNotOurs).
    if (o.signatureNotOurs) return true;
    // Key bits that declare unused bits: a key is whole octets.
    if (o.keyBitsPartial) return true;
    // An extension twice (ExtensionRepeated), which OpenSSL marks invalid:
    // refused as malformed (ZR_ERR_BAD_DATA, that code and no other).
    if (o.extensionRepeated) return o.ourCode == ZR_ERR_BAD_DATA;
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

// Read without verification, both sides find the same fields; each time
// the same, or unreadable to both (but TimeBefore1900ByOffset).
bool SameFields(const Outcome& o) {
    for (size_t i = 0; i < 5; ++i) {
        if (o.ourFields[i] != o.theirFields[i]) return false;
    }
    const Bytes& validity = o.ourFields[3];
    zr::BerNodePtr node;
    FUZZ_CHECK(zr::BerDecode(zr::ByteView(validity), &node) == ZR_OK);
    const auto times = zr::BerChildren(node.get());
    for (size_t i = 0; i < 2; ++i) {
        const Bytes &ours = o.ourFields[5 + i], &theirs = o.theirFields[5 + i];
        if (ours == theirs) continue;
        if (!theirs.empty() ||
            !zr::fuzz::TimeBefore1900ByOffset(zr::BerContent(times[i]),
                                              std::string(ours.begin(), ours.end()))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int which = zr::fuzz::TakeSelector(&data, &size) % 4;
    if (size == 0 || size > 0xFFFF) return 0;
    Outcome o = which == 2   ? Request(data, size)
                : which == 3 ? Unverified(data, size)
                             : Certificate(data, size, which == 0 ? Sm2Ca() : RsaCa());
    const char* what = which == 2   ? "request"
                       : which == 3 ? "unverified certificate"
                                    : "certificate";
    if (o.ours && o.theirs) {
        // The same subject key (but where only the identifier of the SM2
        // algorithm kept OpenSSL from reading it), and the same fields,
        // from DER.
        std::vector<Bytes> sm2;
        const bool sameKey =
            o.ourKey == o.theirKey.values ||
            (which == 3 && o.theirKey.kind == "none" &&
             zr::fuzz::Sm2KeyUnderEcIdentifier(zr::ByteView(o.spki), &sm2) && sm2 == o.ourKey);
        const char* part = !o.der                         ? "not DER"
                           : o.extensionRepeated          ? "an extension twice"
                           : !sameKey                     ? "subject key"
                           : which == 3 && !SameFields(o) ? "fields"
                                                          : nullptr;
        if (part != nullptr) Disagree((std::string(what) + ", " + part).c_str(), true, true);
        return 0;
    }
    if (o.ours != o.theirs && (o.ours || !Allowed(o))) {
        char code[64];
        std::snprintf(code, sizeof code, ", our code %08X, their key %s", o.ourCode,
                      o.theirKey.kind.c_str());
        Disagree((std::string(what) + code).c_str(), o.ours, o.theirs);
    }
    return 0;
}
