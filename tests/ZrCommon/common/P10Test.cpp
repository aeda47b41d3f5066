/*
 * Tests PKCS#10 certificate requests built in two steps: ZrP10GenRequestInfo encodes the unsigned
 * info from a public key, an optional second key and a subject, the info is signed separately, and
 * ZrP10GenRequest wraps info, signature algorithm and signature together. ZrP10ParseRequest goes
 * the other way: it returns the key, the second key and the subject, and checks the signature. The
 * openssl command judges the round trips, and requests that openssl made are parsed back.
 * Hand-built DER from the BER helpers probes the parser's error codes and the shape of the
 * second-key attribute.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
using zr::test::Hex;
using zr::test::Tlv;
using zr::test::ToHex;

// Fixture key by name from the shared PKI helpers, private parts included, as the signing and
// InfoLayout checks need them.
ZrAsymKey Key(const std::string& name) {
    return zr::test::PkiKey(name);
}

// Two-call pattern: with a null buffer the first call only reports the needed length, the second
// fills the buffer, and the vector is trimmed to the final len. A null second leaves out the
// second-key attribute.
Bytes RequestInfo(const ZrAsymKey& key, const ZrAsymKey* second, const char* subject) {
    uint32_t len = 0;
    EXPECT_EQ(ZrP10GenRequestInfo(&key, second, subject, nullptr, &len), ZR_OK);
    Bytes info(len);
    EXPECT_EQ(ZrP10GenRequestInfo(&key, second, subject, info.data(), &len), ZR_OK);
    info.resize(len);
    return info;
}

// Signs the info with the key as a key device would and assembles the
// request.
Bytes Request(const ZrAsymKey& key, const Bytes& info, uint32_t hashId) {
    // 512 bytes is room for a 4096-bit RSA signature; sigLen is in/out.
    uint8_t sig[512];
    uint32_t sigLen = sizeof sig;
    EXPECT_EQ(
        ZrAsymSignMsg(&key, hashId, info.data(), static_cast<uint32_t>(info.size()), sig, &sigLen),
        ZR_OK);
    // The signature is passed without a length; the request is sized with the same null-buffer
    // length query as the info.
    uint32_t len = 0;
    EXPECT_EQ(ZrP10GenRequest(info.data(), static_cast<uint32_t>(info.size()), sig, hashId, nullptr,
                              &len),
              ZR_OK);
    Bytes req(len);
    EXPECT_EQ(ZrP10GenRequest(info.data(), static_cast<uint32_t>(info.size()), sig, hashId,
                              req.data(), &len),
              ZR_OK);
    req.resize(len);
    return req;
}

// `openssl req -verify` exits 0 even when the signature is wrong; its text
// tells.
bool OpensslVerifies(const Bytes& req, bool sm2) {
    zr::test::TempDir dir;
    zr::test::WriteFile(dir.Join("r.der"), req);
    std::vector<std::string> argv = {"openssl", "req", "-verify", "-noout",
                                     "-inform", "DER", "-in",     dir.Join("r.der")};
    // SM2 requests are only checked by openssl when the distinguishing ID is given as a verify
    // option.
    if (sm2) argv.insert(argv.end(), {"-vfyopt", "distid:1234567812345678"});
    const auto res = zr::test::Run(argv);
    // stdout and stderr are joined so the phrase is found on either stream.
    return (res.out + res.err).find("verify OK") != std::string::npos;
}

// Everything ZrP10ParseRequest reports for one request: its return code, the first and second
// keys, and the subject as text.
struct Parsed {
    uint32_t rc;
    ZrAsymKey key;
    ZrAsymKey second;
    std::string dn;
};

Parsed Parse(const Bytes& req) {
    // Zero-initialised, so a second key that the parser does not fill reads as type 0.
    Parsed p{};
    // 256 bytes bounds the subjects parsed here, and the zero fill keeps dn NUL-terminated when
    // fewer bytes are written.
    char dn[256] = {};
    uint32_t dnLen = sizeof dn;
    p.rc = ZrP10ParseRequest(req.data(), static_cast<uint32_t>(req.size()), &p.key, &p.second, dn,
                             &dnLen);
    p.dn = dn;
    return p;
}

// Compares public parts only: type and len must match, then SM2 compares the 64 bytes at sm2.X and
// RSA compares the modulus over len bytes. Private halves and the RSA exponent are ignored.
bool SamePublicKey(const ZrAsymKey& a, const ZrAsymKey& b) {
    if (a.type != b.type || a.len != b.len) return false;
    if (a.type == ZR_KEY_SM2) return std::memcmp(a.sm2.X, b.sm2.X, 64) == 0;
    return std::memcmp(a.rsa.n, b.rsa.n, a.len) == 0;
}

// Requests we make pass `openssl req -verify` and parse back.
TEST(P10, RoundTripsVerifiedByOpenssl) {
    struct Case {
        const char* key;
        uint32_t hashId;
        const char* second;  // optional second key
        const char* subject;
    };
    // Both key types appear as the signing key, with several hashes, a subject with non-ASCII
    // bytes, and each key type as the second key under the other.
    const Case cases[] = {
        {"sm2", ZR_HASH_SM3, nullptr, "CN=sm2 user,O=Test,C=CN"},
        {"rsa1024", ZR_HASH_SHA256, nullptr, "CN=rsa user"},
        {"rsa2048", ZR_HASH_SHA1, nullptr, "CN=\xE5\xBC\xA0\xE4\xB8\x89,OU=Dev,O=Acme"},
        {"rsa2048", ZR_HASH_SHA512, "sm2", "CN=dual"},
        {"sm2", ZR_HASH_SM3, "rsa1024", "CN=dual sm2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.subject);
        const ZrAsymKey key = Key(c.key);
        // An absent second key is a zeroed record; only its address, or null, reaches RequestInfo.
        const ZrAsymKey second = c.second ? Key(c.second) : ZrAsymKey{};
        const Bytes req =
            Request(key, RequestInfo(key, c.second ? &second : nullptr, c.subject), c.hashId);
        EXPECT_TRUE(OpensslVerifies(req, key.type == ZR_KEY_SM2));
        // The signature BIT STRING is the request's last element, so five bytes from the end lies
        // inside the signature.
        Bytes bad = req;
        bad[bad.size() - 5] ^= 1;  // the oracle does notice a bad signature
        EXPECT_FALSE(OpensslVerifies(bad, key.type == ZR_KEY_SM2));
        const Parsed p = Parse(req);
        EXPECT_EQ(p.rc, ZR_OK);
        // The subject comes back exactly as given, attribute order and spacing included.
        EXPECT_EQ(p.dn, c.subject);
        EXPECT_TRUE(SamePublicKey(p.key, key));
        if (c.second) {
            EXPECT_TRUE(SamePublicKey(p.second, second));
        } else {
            // Type 0 marks that no second key was found.
            EXPECT_EQ(p.second.type, 0u);
        }
    }
}

// Requests that openssl made from the same fixture keys parse to the expected subject and key and
// never carry a second key.
TEST(P10, RequestsMadeByOpenssl) {
    struct Case {
        const char* file;
        const char* key;
        const char* dn;
    };
    const Case cases[] = {{"rsa1024.req.der", "rsa1024", "CN=rsa user,O=Test"},
                          {"sm2.req.der", "sm2", "CN=sm2 user,O=Test"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Parsed p = Parse(zr::test::PkiFixture(c.file));
        EXPECT_EQ(p.rc, ZR_OK);
        EXPECT_EQ(p.dn, c.dn);
        EXPECT_TRUE(SamePublicKey(p.key, Key(c.key)));
        EXPECT_EQ(p.second.type, 0u);
    }
}

// The info opens with a SEQUENCE whose length takes two octets (30 82). After those four header
// bytes comes the version INTEGER 0, and with no second key the info ends in an empty [0]
// attributes field (A0 00).
TEST(P10, InfoLayout) {
    const ZrAsymKey rsa = Key("rsa2048");
    const Bytes info = RequestInfo(rsa, nullptr, "CN=x");
    EXPECT_EQ(ToHex(Bytes(info.begin(), info.begin() + 2)), "3082");
    EXPECT_EQ(ToHex(Bytes(info.begin() + 4, info.begin() + 7)), "020100");
    EXPECT_EQ(ToHex(Bytes(info.end() - 2, info.end())), "A000");

    const ZrAsymKey sm2 = Key("sm2");
    const Bytes dual = RequestInfo(rsa, &sm2, "CN=x");
    // With a second key the info has four fields: version, subject, key and attributes. The
    // attributes hold one SEQUENCE of an OID and a SET whose first element is the second key's
    // SubjectPublicKeyInfo.
    BerNodePtr root;
    ASSERT_EQ(zr::BerDecode(dual, &root), ZR_OK);
    const auto fields = zr::BerChildren(root.get());
    ASSERT_EQ(fields.size(), 4u);
    const zr::ZrBerNode* attrs = fields[3];
    ASSERT_EQ(attrs->tag, 0xA0);
    const auto attr = zr::BerChildren(attrs);
    ASSERT_EQ(attr.size(), 1u);
    ASSERT_EQ(attr[0]->tag, 0x30);
    // BerContent yields the OID's content octets without tag and length.
    EXPECT_EQ(ToHex(zr::BerContent(attr[0]->firstChild).ToVector()), "2A864886F70D010907");
    const zr::ZrBerNode* set = attr[0]->firstChild->next;
    ASSERT_EQ(set->tag, 0x31);
    ZrAsymKey decoded;
    EXPECT_EQ(zr::ZrDerDecodeSpkiNode(&decoded, set->firstChild), ZR_OK);
    EXPECT_TRUE(SamePublicKey(decoded, sm2));

    // The private parts never enter the info.
    for (const ZrAsymKey* k : {&rsa, &sm2}) {
        const Bytes i = RequestInfo(*k, nullptr, "CN=x");
        const Bytes d =
            k->type == ZR_KEY_RSA ? Bytes(k->rsa.d, k->rsa.d + 16) : Bytes(k->sm2.d, k->sm2.d + 16);
        EXPECT_EQ(std::search(i.begin(), i.end(), d.begin(), d.end()), i.end());
    }
}

// Null key, subject or length pointer are refused. So are an RSA len of 192, an SM2 len of 31, a
// second key of unknown type 3, and a second key whose eLen of 600 overruns its record; each is
// ZR_ERR_INVALID_PARAM.
TEST(P10, ArgumentsAndKeyShapes) {
    ZrAsymKey rsa = Key("rsa1024");
    ZrAsymKey sm2 = Key("sm2");
    uint32_t len = 0;
    EXPECT_EQ(ZrP10GenRequestInfo(nullptr, nullptr, "CN=x", nullptr, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrP10GenRequestInfo(&rsa, nullptr, nullptr, nullptr, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrP10GenRequestInfo(&rsa, nullptr, "CN=x", nullptr, nullptr), ZR_ERR_INVALID_PARAM);
    ZrAsymKey odd = rsa;
    odd.len = 192;
    EXPECT_EQ(ZrP10GenRequestInfo(&odd, nullptr, "CN=x", nullptr, &len), ZR_ERR_INVALID_PARAM);
    odd = sm2;
    odd.len = 31;
    EXPECT_EQ(ZrP10GenRequestInfo(&odd, nullptr, "CN=x", nullptr, &len), ZR_ERR_INVALID_PARAM);
    odd.type = 3;
    EXPECT_EQ(ZrP10GenRequestInfo(&rsa, &odd, "CN=x", nullptr, &len), ZR_ERR_INVALID_PARAM);
    odd = rsa;
    odd.rsa.eLen = 600;  // a second key whose lengths overrun the record
    EXPECT_EQ(ZrP10GenRequestInfo(&rsa, &odd, "CN=x", nullptr, &len), ZR_ERR_INVALID_PARAM);
    // A buffer that is too small is refused, and len comes back as the size needed.
    len = 10;
    uint8_t small[10];
    EXPECT_EQ(ZrP10GenRequestInfo(&rsa, nullptr, "CN=x", small, &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_GT(len, 10u);

    const Bytes sm2Info = RequestInfo(sm2, nullptr, "CN=x");
    // ZrP10GenRequest does not check the signature bytes, so a fixed buffer with one non-zero byte
    // is enough to assemble a request.
    const uint8_t sig[512] = {1};
    const auto info = sm2Info.data();
    const auto infoLen = static_cast<uint32_t>(sm2Info.size());
    // For an SM2 info only SM3 is accepted as the hash. Null info, zero length and null signature
    // are refused too, and an info one byte short is not complete DER (ZR_ERR_BAD_DATA).
    EXPECT_EQ(ZrP10GenRequest(info, infoLen, sig, ZR_HASH_SHA256, nullptr, &len),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrP10GenRequest(nullptr, infoLen, sig, ZR_HASH_SM3, nullptr, &len),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrP10GenRequest(info, 0, sig, ZR_HASH_SM3, nullptr, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrP10GenRequest(info, infoLen, nullptr, ZR_HASH_SM3, nullptr, &len),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrP10GenRequest(info, infoLen - 1, sig, ZR_HASH_SM3, nullptr, &len), ZR_ERR_BAD_DATA);
    ASSERT_EQ(ZrP10GenRequest(info, infoLen, sig, ZR_HASH_SM3, nullptr, &len), ZR_OK);
    Bytes req(len);
    ASSERT_EQ(ZrP10GenRequest(info, infoLen, sig, ZR_HASH_SM3, req.data(), &len), ZR_OK);
    // The request holds the info unchanged, followed immediately by the SM3 signature algorithm
    // identifier given here in hex.
    const std::string sm3AlgId = "300C06082A811CCF550183750500";
    EXPECT_NE(ToHex(req).find(ToHex(sm2Info) + sm3AlgId), std::string::npos);

    const Bytes rsaInfo = RequestInfo(rsa, nullptr, "CN=x");
    // For RSA, RIPEMD-160, MD5+SHA-1 and the unknown id 7 are refused.
    for (uint32_t hash : {ZR_HASH_RIPEMD160, ZR_HASH_MD5_SHA1, 7u}) {
        EXPECT_EQ(ZrP10GenRequest(rsaInfo.data(), static_cast<uint32_t>(rsaInfo.size()), sig, hash,
                                  nullptr, &len),
                  ZR_ERR_INVALID_PARAM);
    }
    // A body beyond the request work area is refused.
    const std::string longSubject = "CN=" + std::string(3800, 'a');
    // ZrP10GenRequestInfo accepts the 3803-character subject; only ZrP10GenRequest applies the
    // limit.
    const Bytes big = RequestInfo(rsa, nullptr, longSubject.c_str());
    EXPECT_EQ(ZrP10GenRequest(big.data(), static_cast<uint32_t>(big.size()), sig, ZR_HASH_SHA256,
                              nullptr, &len),
              ZR_ERR_BAD_LENGTH);
}

TEST(P10, ParseFailuresAndOutputs) {
    const ZrAsymKey key = Key("sm2");
    const Bytes req = Request(key, RequestInfo(key, nullptr, "CN=abc"), ZR_HASH_SM3);

    // dnOut null: the length is reported and the signature still checked.
    ZrAsymKey out, second;
    uint32_t dnLen = 0;
    EXPECT_EQ(ZrP10ParseRequest(req.data(), static_cast<uint32_t>(req.size()), &out, &second,
                                nullptr, &dnLen),
              ZR_OK);
    // Seven is one more than the six characters of CN=abc.
    EXPECT_EQ(dnLen, 7u);
    // A four-byte buffer is too small for that name.
    char dn[4];
    dnLen = sizeof dn;
    EXPECT_EQ(
        ZrP10ParseRequest(req.data(), static_cast<uint32_t>(req.size()), &out, nullptr, dn, &dnLen),
        ZR_ERR_BUFFER_TOO_SMALL);
    // Null request, null key output and null length pointer are invalid, while a null second-key
    // output is accepted above.
    EXPECT_EQ(ZrP10ParseRequest(nullptr, 5, &out, nullptr, nullptr, &dnLen), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrP10ParseRequest(req.data(), static_cast<uint32_t>(req.size()), nullptr, nullptr,
                                nullptr, &dnLen),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrP10ParseRequest(req.data(), static_cast<uint32_t>(req.size()), &out, nullptr,
                                nullptr, nullptr),
              ZR_ERR_INVALID_PARAM);

    // An info changed after signing: key and name come back, the result is
    // the verification failure.
    for (const char* name : {"sm2", "rsa1024"}) {
        const ZrAsymKey k = Key(name);
        // Each key type is signed with its own hash: SM3 for SM2, SHA-256 for RSA.
        const uint32_t hash = k.type == ZR_KEY_SM2 ? ZR_HASH_SM3 : ZR_HASH_SHA256;
        Bytes changed = Request(k, RequestInfo(k, nullptr, "CN=abc"), hash);
        const std::string hex = ToHex(changed);
        // Each byte is two hex digits, so halving the match position gives the byte offset of the
        // subject value, whose first byte then becomes x.
        const size_t at = hex.find("616263") / 2;  // "abc"
        changed[at] = 'x';
        const Parsed p = Parse(changed);
        // Any failure is accepted for SM2; RSA must report ZR_ERR_VERIFY_FAILED.
        EXPECT_NE(p.rc, ZR_OK) << name;
        if (k.type == ZR_KEY_RSA) {
            EXPECT_EQ(p.rc, ZR_ERR_VERIFY_FAILED);
        }
        EXPECT_EQ(p.dn, "CN=xbc");
        EXPECT_TRUE(SamePublicKey(p.key, k));
    }

    // Shapes: a fourth top-level element, a missing signature, fields.
    BerNodePtr root;
    ASSERT_EQ(zr::BerDecode(req, &root), ZR_OK);
    struct Case {
        Bytes der;
        uint32_t rc;
    };
    // Requests are rebuilt in altered shapes from the three re-encoded top-level elements of the
    // good request: info, algorithm and signature BIT STRING.
    auto seq = [](const Bytes& body) { return Tlv(0x30, body); };
    const auto parts = zr::BerChildren(root.get());
    Bytes info, alg, bits;
    ASSERT_EQ(zr::BerEncode(parts[0], &info), ZR_OK);
    ASSERT_EQ(zr::BerEncode(parts[1], &alg), ZR_OK);
    ASSERT_EQ(zr::BerEncode(parts[2], &bits), ZR_OK);
    // A trailing NULL as a fourth element gives ZR_ERR_BUFFER_TOO_SMALL. Each of these gives
    // ZR_ERR_BAD_DATA: a missing signature, algorithm and signature swapped, an info holding only
    // the version, and an algorithm identifier with a different OID.
    const Case cases[] = {
        {seq(Cat({info, alg, bits, Hex("0500")})), ZR_ERR_BUFFER_TOO_SMALL},
        {seq(Cat({info, alg})), ZR_ERR_BAD_DATA},
        {seq(Cat({info, bits, alg})), ZR_ERR_BAD_DATA},
        {seq(Cat({seq(Hex("020100")), alg, bits})), ZR_ERR_BAD_DATA},
        {seq(Cat({info, seq(Hex("0603550403")), bits})), ZR_ERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.der);
        EXPECT_EQ(p.rc, c.rc) << ToHex(c.der).substr(0, 40);
    }
}

// The second-key attribute as the CA reads it.
TEST(P10, SecondKeyAttributeShapes) {
    // Each case keeps the version, subject and RSA key of one info and replaces only the
    // attributes field, so any second key found is that same RSA key.
    const ZrAsymKey key = Key("rsa1024");
    const Bytes info = RequestInfo(key, nullptr, "CN=abc");
    BerNodePtr infoNode;
    ASSERT_EQ(zr::BerDecode(info, &infoNode), ZR_OK);
    const auto fields = zr::BerChildren(infoNode.get());
    Bytes version, name, spki;
    ASSERT_EQ(zr::BerEncode(fields[0], &version), ZR_OK);
    ASSERT_EQ(zr::BerEncode(fields[1], &name), ZR_OK);
    ASSERT_EQ(zr::BerEncode(fields[2], &spki), ZR_OK);
    // cpOid is the OID the second-key attribute is written under, as InfoLayout checks. otherOid
    // differs only in its last octet and must be skipped.
    const Bytes cpOid = Hex("06092A864886F70D010907");
    const Bytes otherOid = Hex("06092A864886F70D01090E");
    struct Case {
        Bytes attrs;
        uint32_t rc;
        uint32_t secondType;
    };
    // Empty attributes, or only an unknown attribute, yield no second key, and an unknown
    // attribute before the known one is skipped. The known attribute must be a SEQUENCE of OID and
    // a SET holding exactly one SubjectPublicKeyInfo. An empty or missing SET, a SEQUENCE in place
    // of the SET, a string inside it, two keys, or a [1] tag instead of [0] each give
    // ZR_ERR_BAD_DATA. A NULL after the SET gives ZR_ERR_BUFFER_TOO_SMALL.
    const Case cases[] = {
        {Tlv(0xA0, {}), ZR_OK, 0},
        {Tlv(0xA0, Tlv(0x30, Cat({otherOid, Tlv(0x31, Hex("0500"))}))), ZR_OK, 0},
        {Tlv(0xA0, Cat({Tlv(0x30, Cat({otherOid, Tlv(0x31, Hex("0500"))})),
                        Tlv(0x30, Cat({cpOid, Tlv(0x31, spki)}))})),
         ZR_OK, ZR_KEY_RSA},
        {Tlv(0xA0, Tlv(0x30, Cat({cpOid, Tlv(0x31, {})}))), ZR_ERR_BAD_DATA, 0},
        {Tlv(0xA0, Tlv(0x30, Cat({cpOid, Tlv(0x31, spki), Hex("0500")}))), ZR_ERR_BUFFER_TOO_SMALL,
         0},
        {Tlv(0xA0, Tlv(0x30, cpOid)), ZR_ERR_BAD_DATA, 0},
        {Tlv(0xA0, Tlv(0x30, Cat({cpOid, Tlv(0x30, spki)}))), ZR_ERR_BAD_DATA, 0},
        {Tlv(0xA0, Tlv(0x30, Cat({cpOid, Tlv(0x31, Tlv(0x0C, Hex("6162")))}))), ZR_ERR_BAD_DATA, 0},
        // One key in the SET, and nothing but the attributes [0] behind the key.
        {Tlv(0xA0, Tlv(0x30, Cat({cpOid, Tlv(0x31, Cat({spki, spki}))}))), ZR_ERR_BAD_DATA, 0},
        {Tlv(0xA1, {}), ZR_ERR_BAD_DATA, 0},
    };
    // sha256WithRSAEncryption, as ZrP10GenRequest writes it.
    const Bytes sigAlg = Hex("300D06092A864886F70D01010B0500");
    for (const auto& c : cases) {
        SCOPED_TRACE(ToHex(c.attrs).substr(0, 60));
        // The BIT STRING holds an unused-bits octet of 0, then 128 zero bytes, the length of a
        // 1024-bit RSA signature.
        const Bytes newInfo = Tlv(0x30, Cat({version, name, spki, c.attrs}));
        // Unsigned: the attribute result comes before the signature check.
        const Bytes req =
            Tlv(0x30, Cat({newInfo, sigAlg, Tlv(0x03, Cat({Hex("00"), Bytes(128, 0)}))}));
        const Parsed p = Parse(req);
        if (c.rc == ZR_OK) {
            EXPECT_NE(p.rc, ZR_OK);  // parsed, then the (zero) signature fails
        } else {
            EXPECT_EQ(p.rc, c.rc);
        }
        // The second key's type is checked whatever the return code, so a rejected attribute must
        // leave type 0.
        EXPECT_EQ(p.second.type, c.secondType);
    }
}

}  // namespace
