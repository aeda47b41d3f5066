/*
 * Checks the certificate code in ZrCommon.h against OpenSSL as a second reader. It covers parsing
 * fixture certificates and requests, strict DER and key-kind checks on edited copies, the
 * single-field parsers, issuing with ZrCertConstruct and ZrCertConstructEx, and ZrCertGetParam.
 * Edits go through the BER tree: TopParts splits an encoding into its re-encoded elements, and
 * WithTbsField and WithExtensions rebuild a certificate with one TBS field swapped. OpensslReads,
 * or the openssl command line, then reports how OpenSSL takes the result. Issuing with
 * ZrCertConstruct uses the CA settings stored through ZrCaSetParam, which Ca does. Tests that pin
 * the clock with SetNowForTesting reset it to nullopt afterwards.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "PkiTestUtil.h"
#include "ZrCommon.h"
#include "asn1/ZrBer.h"
#include "platform/clock/Clock.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::BerNodePtr;
using zr::test::Bytes;
using zr::test::Hex;
using zr::test::ToHex;

Bytes Fixture(const std::string& name) {
    return zr::test::PkiFixture(name);
}

ZrAsymKey Key(const std::string& name) {
    return zr::test::PkiKey(name);
}

// Always passes 1 as the zMode argument, the mode under which the SM2 fixtures verify with their
// CA key. Rows that give a null issuer key expect parsing to succeed without one.
uint32_t Parse(const Bytes& der, const ZrAsymKey* issuerKey, ZrCertInfo* info) {
    return ZrCertParse(der.data(), static_cast<uint32_t>(der.size()), issuerKey, 1, info);
}

// Reads a certificate with no issuer key only to take its subject public key. The result serves as
// the CA key for the leaves that CA issued.
ZrAsymKey PublicKeyOf(const Bytes& cert) {
    ZrCertInfo info{};
    EXPECT_EQ(Parse(cert, nullptr, &info), ZR_OK);
    return info.publicKey;
}

Bytes Field(const uint8_t* p, int32_t len) {
    return Bytes(p, p + len);
}

// What OpenSSL reads out of the same certificate.
struct OsslView {
    Bytes issuer, subject, serial;
};
// Returns the DER of the issuer name, the subject name and the serial INTEGER as OpenSSL
// re-encodes them. If d2i_X509 refuses the input, the fields stay empty and the EXPECT_NE above
// reports the failure.
OsslView ReadWithOpenssl(const Bytes& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(x, nullptr);
    OsslView v;
    if (x == nullptr) return v;
    // Each i2d function is given a null *buf, so it allocates the buffer itself. The n octets are
    // copied out and the buffer is released with OPENSSL_free.
    auto take = [](const auto& i2d, const auto* obj) {
        unsigned char* buf = nullptr;
        const int n = i2d(obj, &buf);
        Bytes b(buf, buf + n);
        OPENSSL_free(buf);
        return b;
    };
    v.issuer = take(i2d_X509_NAME, X509_get_issuer_name(x));
    v.subject = take(i2d_X509_NAME, X509_get_subject_name(x));
    v.serial = take(i2d_ASN1_INTEGER, X509_get_serialNumber(x));
    X509_free(x);
    return v;
}

TEST(CertParse, FixturesMadeByOpenssl) {
    struct Case {
        const char* cert;
        const char* ca;
        uint32_t keyType;
        uint32_t usage;
        const char* subject;
    };
    // The usage column is what ZrCertParseKeyUsage must write. For the CAs it equals the preset
    // 0xDEAD, which shows that nothing was written.
    const Case cases[] = {
        {"rsa-leaf.crt.der", "rsa-ca.crt.der", ZR_KEY_RSA, 0x005, "CN=rsa user,O=Test"},
        {"sm2-leaf.crt.der", "sm2-ca.crt.der", ZR_KEY_SM2, 0x005, "CN=sm2 user,O=Test"},
        // OpenSSL's CAs carry no keyUsage: the bits are left as they were.
        {"rsa-ca.crt.der", "rsa-ca.crt.der", ZR_KEY_RSA, 0xDEAD, "C=CN,O=Test,CN=RSA CA"},
        {"sm2-ca.crt.der", "sm2-ca.crt.der", ZR_KEY_SM2, 0xDEAD, "C=CN,O=Test,CN=SM2 CA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        const Bytes der = Fixture(c.cert);
        const ZrAsymKey caKey = PublicKeyOf(Fixture(c.ca));
        ZrCertInfo info{};
        // wantExtensions is set so that info.extensions is filled; ZrCertParseKeyUsage reads them
        // below.
        info.wantExtensions = 1;
        ASSERT_EQ(Parse(der, &caKey, &info), ZR_OK);
        const OsslView ossl = ReadWithOpenssl(der);
        EXPECT_EQ(ToHex(Field(info.issuer, info.issuerLen)), ToHex(ossl.issuer));
        EXPECT_EQ(ToHex(Field(info.subject, info.subjectLen)), ToHex(ossl.subject));
        EXPECT_EQ(ToHex(Field(info.serial, info.serialLen)), ToHex(ossl.serial));
        EXPECT_EQ(info.publicKey.type, c.keyType);

        char dn[128];
        uint32_t dnLen = sizeof dn;
        ASSERT_EQ(ZrCertParseDn(info.subject, info.subjectLen, dn, &dnLen), ZR_OK);
        EXPECT_EQ(std::string(dn), c.subject);
        // The reported length counts the terminating NUL. For example, "CN=rsa user,O=Test" has 18
        // characters, so dnLen is 19.
        EXPECT_EQ(dnLen, std::strlen(c.subject) + 1);

        ASSERT_NE(info.extensions, nullptr);
        // Preset so that a certificate without keyUsage shows the value untouched.
        uint32_t usage = 0xDEAD;
        ASSERT_EQ(ZrCertParseKeyUsage(info.extensions, info.extensionsLen, &usage), ZR_OK);
        EXPECT_EQ(usage, c.usage);

        char before[32], after[32];
        uint32_t beforeLen = sizeof before, afterLen = sizeof after;
        ASSERT_EQ(ZrCertParseValidity(info.validity, info.validityLen, before, &beforeLen, after,
                                      &afterLen),
                  ZR_OK);
        // A time comes out as 17 digits plus a NUL, 18 in all. SingleFields below shows
        // 20250101120000000: a four-digit year through the seconds, then three zero digits.
        EXPECT_EQ(beforeLen, 18u);
        EXPECT_EQ(std::string(before).substr(0, 2), "20");
        EXPECT_EQ(std::string(after).substr(14), "000");
    }
}

TEST(CertParse, WrongIssuerAndVersionOne) {
    const Bytes leaf = Fixture("rsa-leaf.crt.der");
    ZrAsymKey otherKey{};  // of the issuer's size, but not the issuer's
    otherKey.type = ZR_KEY_RSA;
    otherKey.len = 256;
    ASSERT_EQ(ZrAsymGenKeyPair(&otherKey), ZR_OK);
    ZrCertInfo info{};
    // A key of the right type that did not sign the leaf gives ZR_ERR_VERIFY_FAILED, not a data
    // error.
    EXPECT_EQ(Parse(leaf, &otherKey, &info), ZR_ERR_VERIFY_FAILED);
    EXPECT_NE(info.subject, nullptr);  // fields are filled first
    EXPECT_EQ(info.publicKey.type, ZR_KEY_RSA);

    const Bytes sm2Leaf = Fixture("sm2-leaf.crt.der");
    const ZrAsymKey sm2Other = Key("sm2");
    // A wrong SM2 key must fail; any non-OK code passes here.
    EXPECT_NE(Parse(sm2Leaf, &sm2Other, &info), ZR_OK);
    // zMode 0 leaves the Z value out, so the right key fails as well.
    const ZrAsymKey sm2Ca = PublicKeyOf(Fixture("sm2-ca.crt.der"));
    EXPECT_NE(ZrCertParse(sm2Leaf.data(), static_cast<uint32_t>(sm2Leaf.size()), &sm2Ca, 0, &info),
              ZR_OK);

    // A version-one certificate is refused as bad data, even with no issuer key to check.
    EXPECT_EQ(Parse(Fixture("rsa-v1.crt.der"), nullptr, &info), ZR_ERR_BAD_DATA);
    // A null input, a zero length and a null info are each parameter errors.
    EXPECT_EQ(ZrCertParse(nullptr, 5, nullptr, 1, &info), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrCertParse(leaf.data(), 0, nullptr, 1, &info), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrCertParse(leaf.data(), static_cast<uint32_t>(leaf.size()), nullptr, 1, nullptr),
              ZR_ERR_INVALID_PARAM);
}

// The encodings of the top SEQUENCE's elements, and a SEQUENCE of them.
std::vector<Bytes> TopParts(const Bytes& der) {
    // Decodes the encoding and re-encodes each top-level child on its own. For a certificate,
    // parts[0] is the TBS, parts[1] the outer signature algorithm and parts[2] the signature BIT
    // STRING; the edits below index them that way.
    BerNodePtr root;
    EXPECT_EQ(zr::BerDecode(der, &root), ZR_OK);
    std::vector<Bytes> parts;
    for (const zr::ZrBerNode* c : zr::BerChildren(root.get())) {
        parts.emplace_back();
        EXPECT_EQ(zr::BerEncode(c, &parts.back()), ZR_OK);
    }
    return parts;
}
// Concatenates the parts and wraps them in a tag 0x30 TLV. Unchanged parts therefore come out
// exactly as they went in.
Bytes Seq(const std::vector<Bytes>& parts) {
    Bytes content;
    for (const Bytes& p : parts) content.insert(content.end(), p.begin(), p.end());
    return zr::test::Tlv(0x30, content);
}

// Each row changes a certificate or request that verifies in a way that
// leaves the signed octets as they are: only DER, signed the way it says,
// with a key of the kind it names, may be read.
TEST(CertParse, WhatIsNotDerOrNotTheKeyItSaysIsRefused) {
    using Edit = std::function<Bytes(const Bytes&)>;
    // 30 8n ... gains one length octet: 30 8(n+1) 00 ...
    const Edit longer = [](const Bytes& der) {
        // Traced: 30 82 L1 L2 becomes 30 83 00 L1 L2. The copy starts at der[2] but lands at
        // out[3], and the vector starts zero-filled, so out[2] stays 00. The same length is thus
        // written with a redundant leading zero octet, and the signed octets are untouched.
        Bytes out(der.size() + 1);
        out[0] = 0x30;
        out[1] = static_cast<uint8_t>(der[1] + 1);
        std::copy(der.begin() + 2, der.end(), out.begin() + 3);
        return out;
    };
    // The signature BIT STRING declares unused bits, or carries more than
    // the signature.
    auto editBits = [](const Bytes& der, const std::function<void(Bytes*)>& change) {
        // parts[2] is the signature BIT STRING, and its first content octet is the count of unused
        // bits. unusedBits sets that count to 1. sigAndNull keeps it at 0 and appends 05 00 after
        // the signature.
        auto parts = TopParts(der);
        BerNodePtr bits;
        EXPECT_EQ(zr::BerDecode(parts[2], &bits), ZR_OK);
        Bytes content = zr::BerContent(bits.get()).ToVector();
        change(&content);
        parts[2] = zr::test::Tlv(0x03, content);
        return Seq(parts);
    };
    const Edit unusedBits = [&](const Bytes& der) {
        return editBits(der, [](Bytes* b) { (*b)[0] = 0x01; });
    };
    const Edit sigAndNull = [&](const Bytes& der) {
        return editBits(der, [](Bytes* b) { b->insert(b->end(), {0x05, 0x00}); });
    };
    // The outer signature algorithm is not the signed one.
    const Edit otherAlg = [](const Bytes& der) {
        // Only the outer AlgorithmIdentifier changes, so it no longer matches the copy inside the
        // TBS.
        auto parts = TopParts(der);
        parts[1] = Hex("300B06092A864886F70D01010B");  // sha256WithRSAEncryption, no NULL
        return Seq(parts);
    };
    // An element behind the extensions.
    const Edit tbsTail = [](const Bytes& der) {
        // Rebuilds the TBS from its re-encoded children and appends a NULL (05 00) after the last
        // one. The signature is left as it was, so it no longer covers the new TBS.
        auto parts = TopParts(der);
        BerNodePtr tbs;
        EXPECT_EQ(zr::BerDecode(parts[0], &tbs), ZR_OK);
        Bytes content;
        for (const zr::ZrBerNode* c : zr::BerChildren(tbs.get())) {
            Bytes one;
            EXPECT_EQ(zr::BerEncode(c, &one), ZR_OK);
            content.insert(content.end(), one.begin(), one.end());
        }
        content.insert(content.end(), {0x05, 0x00});
        parts[0] = zr::test::Tlv(0x30, content);
        return Seq(parts);
    };
    // Leaves the input unchanged, for the row whose refusal comes from the key's curve alone.
    const Edit same = [](const Bytes& der) { return der; };
    struct Case {
        const char* file;
        const char* ca;  // empty: a request, verified under its own key
        Edit edit;
        uint32_t rc;
    };
    const Case cases[] = {
        {"rsa-leaf.crt.der", "rsa-ca.crt.der", longer, ZR_ERR_BAD_DATA},
        {"sm2-leaf.crt.der", "sm2-ca.crt.der", longer, ZR_ERR_BAD_DATA},
        {"sm2.req.der", "", longer, ZR_ERR_BAD_DATA},
        {"sm2-leaf.crt.der", "sm2-ca.crt.der", unusedBits, ZR_ERR_BAD_DATA},
        {"rsa-leaf.crt.der", "rsa-ca.crt.der", unusedBits, ZR_ERR_BAD_DATA},
        {"sm2.req.der", "", unusedBits, ZR_ERR_BAD_DATA},
        {"rsa1024.req.der", "", unusedBits, ZR_ERR_BAD_DATA},
        {"sm2-leaf.crt.der", "sm2-ca.crt.der", sigAndNull, ZR_ERR_BAD_DATA},
        {"sm2.req.der", "", sigAndNull, ZR_ERR_BAD_DATA},
        {"rsa-leaf.crt.der", "rsa-ca.crt.der", otherAlg, ZR_ERR_BAD_DATA},
        {"rsa-leaf.crt.der", "rsa-ca.crt.der", tbsTail, ZR_ERR_BAD_DATA},
        // A prime256v1 key, validly certified by the SM2 CA: no SM2 key.
        {"p256-leaf.crt.der", "sm2-ca.crt.der", same, ZR_ERR_UNSUPPORTED},
    };
    for (const auto& c : cases) {
        const Bytes der = Fixture(c.file);
        // The trace shows the first eight octets of the edited encoding, which tells the length
        // edit apart from the others.
        SCOPED_TRACE(std::string(c.file) + " -> " + ToHex(c.edit(der)).substr(0, 16));
        auto parse = [&](const Bytes& in) {
            ZrCertInfo info{};
            // An empty ca selects ZrP10ParseRequest with null name outputs and a zero dnLen. Only
            // the request's structure and its own signature then decide the code.
            if (*c.ca == '\0') {
                ZrAsymKey key;
                uint32_t dnLen = 0;
                return ZrP10ParseRequest(in.data(), static_cast<uint32_t>(in.size()), &key, nullptr,
                                         nullptr, &dnLen);
            }
            // The CA certificate is reparsed on every call, so the lambda serves both the original
            // and the edited input.
            const ZrAsymKey caKey = PublicKeyOf(Fixture(c.ca));
            return Parse(in, &caKey, &info);
        };
        // The fixture as made verifies, so the refusal is the edit's (the
        // prime256v1 leaf's code is the curve check's alone).
        if (c.rc != ZR_ERR_UNSUPPORTED) {
            ASSERT_EQ(parse(der), ZR_OK);
        }
        EXPECT_EQ(parse(c.edit(der)), c.rc);
    }
}

// The certificate without its last TBS element (the extensions).
Bytes WithoutExtensions(const Bytes& der) {
    BerNodePtr root;
    EXPECT_EQ(zr::BerDecode(der, &root), ZR_OK);
    zr::ZrBerNode* tbs = root->firstChild;
    // The loop below stops at the second-to-last TBS child, which needs at least two children.
    // prev->next is then the last child, the extensions.
    zr::ZrBerNode* prev = tbs->firstChild;
    while (prev->next->next != nullptr) prev = prev->next;
    zr::ZrBerNode* ext = prev->next;
    prev->next = nullptr;
    // The removed element's full size, header included, is the amount to subtract from the TBS
    // content length.
    const uint32_t cut = static_cast<uint32_t>(zr::BerTotalLen(ext));
    zr::ZrBerFreeTree(ext);
    // BerEncode refuses a tree whose stored lengths disagree with its children (see the
    // stale-length BER test). The TBS length and header length are therefore lowered here.
    tbs->contentLen -= cut;
    zr::ZrBerUpdateHeaderLen(tbs);
    // The root's content is recomputed from its children, since the TBS header may itself have
    // shrunk.
    root->contentLen = 0;
    for (auto* c : zr::BerChildren(root.get())) root->contentLen += zr::BerTotalLen(c);
    zr::ZrBerUpdateHeaderLen(root.get());
    Bytes out;
    EXPECT_EQ(zr::BerEncode(root.get(), &out), ZR_OK);
    return out;
}

// With wantExtensions left at 0, the parser leaves both extension fields alone, so the marker
// pointer and 77 survive. Asking for extensions on a certificate that has none sets them to null
// and 0.
TEST(CertParse, ExtensionsOnlyWhenAsked) {
    const Bytes leaf = Fixture("rsa-leaf.crt.der");
    const uint8_t marker = 0;
    ZrCertInfo info{};
    info.extensions = &marker;
    info.extensionsLen = 77;
    ASSERT_EQ(Parse(leaf, nullptr, &info), ZR_OK);
    EXPECT_EQ(info.extensions, &marker);
    EXPECT_EQ(info.extensionsLen, 77);

    const Bytes bare = WithoutExtensions(leaf);
    info.wantExtensions = 1;
    ASSERT_EQ(Parse(bare, nullptr, &info), ZR_OK);
    EXPECT_EQ(info.extensions, nullptr);
    EXPECT_EQ(info.extensionsLen, 0);
}

// The certificate with its TBS element at index (0 the version) replaced by
// the given octets (none: left out).
Bytes WithTbsField(const Bytes& der, size_t index, const Bytes& replacement) {
    // Rebuilds the TBS from its children and writes replacement in place of the child at index; an
    // empty replacement drops that child. With the explicit version at 0, index 7 is the
    // extensions in these fixtures, which is what WithExtensions passes.
    auto parts = TopParts(der);
    BerNodePtr tbs;
    EXPECT_EQ(zr::BerDecode(parts[0], &tbs), ZR_OK);
    const auto fields = zr::BerChildren(tbs.get());
    Bytes content;
    for (size_t i = 0; i < fields.size(); ++i) {
        // Each slot starts as the replacement and is overwritten by the original field whenever it
        // is not the one being replaced.
        Bytes one = replacement;
        if (i != index) {
            EXPECT_EQ(zr::BerEncode(fields[i], &one), ZR_OK);
        }
        content.insert(content.end(), one.begin(), one.end());
    }
    parts[0] = zr::test::Tlv(0x30, content);
    return Seq(parts);
}

// The certificate with its extensions [3] (its last TBS element) replaced by
// the given octets (none: no extensions).
Bytes WithExtensions(const Bytes& der, const Bytes& extensions) {
    return WithTbsField(der, 7, extensions);
}

// Whether OpenSSL reads a certificate (d2i_X509, all of it), and whether
// it then marks it invalid (EXFLAG_INVALID: an extension it interprets is
// malformed or there twice). It also reads what is not DER, and writes a
// name or a BOOLEAN back as it read it.
enum class Openssl { Refuses, Reads, ReadsAsInvalid };
Openssl OpensslReads(const Bytes& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    Openssl result = Openssl::Refuses;
    // The certificate counts as read only if d2i_X509 succeeded and consumed every octet. d2i
    // advances p, so trailing data leaves p short of the end.
    if (x != nullptr && p == der.data() + der.size()) {
        result = (X509_get_extension_flags(x) & EXFLAG_INVALID) != 0 ? Openssl::ReadsAsInvalid
                                                                     : Openssl::Reads;
    }
    // X509_free does nothing on null, so a refused input needs no separate branch.
    X509_free(x);
    return result;
}

// Every extension has the shape DER gives it, read as OpenSSL reads it,
// whether or not the caller asks for the extensions or gives an issuer key:
// SEQUENCE { OBJECT IDENTIFIER, BOOLEAN critical (present only as TRUE),
// OCTET STRING }.
TEST(CertParse, ExtensionShapesAsOpensslReadsThem) {
    using zr::test::Cat;
    using zr::test::Tlv;
    const Bytes oid = Hex("0603551D13");       // basicConstraints
    const Bytes keyUsage = Hex("0603551D0F");  // keyUsage
    const Bytes ski = Hex("0603551D0E");       // subjectKeyIdentifier
    // The extension values: for subjectKeyIdentifier, an OCTET STRING wrapping the two-octet OCTET
    // STRING 01 02; for basicConstraints, an OCTET STRING wrapping an empty SEQUENCE (30 00).
    const Bytes skiValue = Tlv(0x04, Hex("04020102"));
    const Bytes value = Tlv(0x04, Hex("3000"));
    // wrap adds the explicit [3] tag (A3) around the Extensions SEQUENCE. ext builds one Extension
    // SEQUENCE from its already encoded parts.
    auto wrap = [](const Bytes& exts) { return Tlv(0xA3, Tlv(0x30, exts)); };
    auto ext = [](std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); };
    struct Case {
        const char* what;
        Bytes extensions;
        bool ok;
        Openssl openssl;
    };
    // Each row's extensions replace TBS field 7 as given. An empty list removes the field, and
    // both readers accept that.
    const Case cases[] = {
        {"no extensions", {}, true, Openssl::Reads},
        {"one extension", wrap(ext({oid, value})), true, Openssl::Reads},
        {"critical TRUE", wrap(ext({oid, Hex("0101FF"), value})), true, Openssl::Reads},
        {"two extensions", wrap(Cat({ext({oid, value}), ext({ski, skiValue})})), true,
         Openssl::Reads},
        {"critical not a BOOLEAN", wrap(ext({oid, Hex("020101"), value})), false, Openssl::Refuses},
        {"critical of two octets", wrap(ext({oid, Hex("0102FFFF"), value})), false,
         Openssl::Refuses},
        {"critical empty", wrap(ext({oid, Hex("0100"), value})), false, Openssl::Refuses},
        // Not DER (X.690, sections 11.1 and 11.5: a DEFAULT FALSE is never
        // written, TRUE is FF), which OpenSSL also reads.
        {"critical FALSE written out", wrap(ext({oid, Hex("010100"), value})), false,
         Openssl::Reads},
        {"critical TRUE as 01", wrap(ext({oid, Hex("010101"), value})), false, Openssl::Reads},
        {"critical behind the value", wrap(ext({oid, value, Hex("0101FF")})), false,
         Openssl::Refuses},
        {"no value", wrap(ext({oid})), false, Openssl::Refuses},
        {"value not an OCTET STRING", wrap(ext({oid, Tlv(0x03, Hex("003000"))})), false,
         Openssl::Refuses},
        {"an element too many", wrap(ext({oid, Hex("0101FF"), value, Hex("0500")})), false,
         Openssl::Refuses},
        {"identifier with a padded arc", wrap(ext({Hex("0604558080"), value})), false,
         Openssl::Refuses},
        {"identifier unended", wrap(ext({Hex("0603551D93"), value})), false, Openssl::Refuses},
        {"identifier empty", wrap(ext({Hex("0600"), value})), false, Openssl::Refuses},
        {"a malformed extension behind a good one",
         wrap(Cat({ext({oid, value}), ext({Hex("0603551D0E"), Hex("020101"), value})})), false,
         Openssl::Refuses},
        {"extensions not a SEQUENCE", Tlv(0xA3, Tlv(0x31, ext({oid, value}))), false,
         Openssl::Refuses},
        {"two lists", Tlv(0xA3, Cat({Tlv(0x30, ext({oid, value})), Tlv(0x30, ext({oid, value}))})),
         false, Openssl::Refuses},
        // One instance of an extension at most (RFC 5280, section 4.2).
        {"an extension twice", wrap(Cat({ext({oid, value}), ext({oid, value})})), false,
         Openssl::ReadsAsInvalid},
        {"keyUsage twice, another between",
         wrap(Cat({ext({keyUsage, Tlv(0x04, Hex("03020780"))}), ext({ski, skiValue}),
                   ext({keyUsage, Hex("0101FF"), Tlv(0x04, Hex("03020204"))})})),
         false, Openssl::ReadsAsInvalid},
    };
    const Bytes leaf = Fixture("rsa-leaf.crt.der");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes der = WithExtensions(leaf, c.extensions);
        EXPECT_EQ(OpensslReads(der), c.openssl);
        // The same code is expected whether or not the extensions are requested.
        for (int32_t want : {0, 1}) {
            ZrCertInfo info{};
            info.wantExtensions = want;
            EXPECT_EQ(Parse(der, nullptr, &info), c.ok ? ZR_OK : ZR_ERR_BAD_DATA) << want;
        }
        // ZrCertParseKeyUsage reads the extensions by the same rules.
        if (!c.extensions.empty()) {
            // c.extensions still carries the A3 wrapper. ZrCertParseKeyUsage is handed exactly
            // that form, the same form ParseKeyUsage receives from info.extensions in the fixture
            // test.
            uint32_t usage = 0;
            EXPECT_EQ(
                ZrCertParseKeyUsage(c.extensions.data(), static_cast<uint32_t>(c.extensions.size()),
                                    &usage) == ZR_OK,
                c.ok);
        }
    }
}

// The names, validity and algorithm parameters of a certificate as DER has
// them and OpenSSL reads them, with or without an issuer key: each row
// changes one of them in a certificate that reads.
TEST(CertParse, NamesValidityAndParametersAsOpensslReadsThem) {
    using zr::test::Cat;
    using zr::test::Tlv;
    const Bytes cn = Hex("0603550403"), o = Hex("060355040A");
    auto name = [](std::initializer_list<Bytes> rdns) { return Tlv(0x30, Cat(rdns)); };
    auto rdn = [](std::initializer_list<Bytes> atvs) { return Tlv(0x31, Cat(atvs)); };
    auto atv = [](const Bytes& type, const Bytes& value) { return Tlv(0x30, Cat({type, value})); };
    // value builds a name of one RDN, which holds one commonName whose value has the given tag and
    // content.
    auto value = [&](uint8_t tag, const Bytes& content) {
        return name({rdn({atv(cn, Tlv(tag, content))})});
    };
    // A UTCTime of 250101000000Z, two of which make a valid Validity.
    const Bytes time =
        Tlv(0x17, Bytes{'2', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
    // The leaf's RSA key under rsaEncryption with the given parameters.
    const Bytes keyBits = TopParts(TopParts(TopParts(Fixture("rsa-leaf.crt.der"))[0])[6])[1];
    // keyBits: the TBS is the first top part, its child at index 6 is the SubjectPublicKeyInfo,
    // and that element's second child is the subjectPublicKey BIT STRING. spki rebuilds the key
    // info around those same bits, under the rsaEncryption identifier followed by the given
    // parameters.
    auto spki = [&](const Bytes& params) {
        return Tlv(0x30, Cat({Tlv(0x30, Cat({Hex("06092A864886F70D010101"), params})), keyBits}));
    };
    struct Case {
        const char* what;
        size_t field;  // 3 issuer, 4 validity, 5 subject, 6 key, 2 signature algorithm
        Bytes replacement;
        bool ok;
        Openssl openssl;
    };
    // In "two values sorted", both attributes encode as 30 08 06 03 55 04 then 03 or 0A. DER
    // orders SET members by encoding, so the cn attribute (03) must precede the o attribute (0A).
    // The unsorted row swaps them.
    const Case cases[] = {
        {"UTF8String", 5, value(0x0C, Hex("F09F9880")), true, Openssl::Reads},
        {"PrintableString", 5, value(0x13, Hex("41")), true, Openssl::Reads},
        {"BMPString", 5, value(0x1E, Hex("0041")), true, Openssl::Reads},
        {"two values sorted", 5,
         name({rdn({atv(cn, Tlv(0x0C, Hex("41"))), atv(o, Tlv(0x0C, Hex("41")))})}), true,
         Openssl::Reads},
        {"empty name", 3, name({}), true, Openssl::Reads},
        // Not DER (X.690, sections 11.6 and 10.2; RFC 5280 names no empty
        // RDN), which OpenSSL also reads.
        {"two values unsorted", 5,
         name({rdn({atv(o, Tlv(0x0C, Hex("41"))), atv(cn, Tlv(0x0C, Hex("41")))})}), false,
         Openssl::Reads},
        {"empty RDN", 5, name({rdn({})}), false, Openssl::Reads},
        {"RDN not a SET", 5, name({Tlv(0x3B, atv(cn, Tlv(0x0C, Hex("41"))))}), false,
         Openssl::Refuses},
        {"UTF8String not UTF-8", 5, value(0x0C, Hex("FF")), false, Openssl::Refuses},
        {"UTF8String overlong", 3, value(0x0C, Hex("C080")), false, Openssl::Refuses},
        {"UTF8String surrogate", 5, value(0x0C, Hex("EDA080")), false, Openssl::Refuses},
        {"UTF8String past 10FFFF", 5, value(0x0C, Hex("F4908080")), false, Openssl::Refuses},
        {"BMPString of one octet", 5, value(0x1E, Hex("00")), false, Openssl::Refuses},
        {"BMPString surrogate", 5, value(0x1E, Hex("D800")), false, Openssl::Refuses},
        {"UniversalString of three octets", 5, value(0x1C, Hex("000041")), false, Openssl::Refuses},
        {"BIT STRING value of 8 unused bits", 5, value(0x03, Hex("0800")), false, Openssl::Refuses},
        {"OCTET STRING value", 5, value(0x04, Hex("41")), false, Openssl::Refuses},
        {"VisibleString value", 5, value(0x1A, Hex("41")), false, Openssl::Refuses},
        // BER only (X.690, section 10.2), which OpenSSL also reads.
        {"constructed UTF8String", 5, name({rdn({atv(cn, Tlv(0x2C, Tlv(0x0C, Hex("41"))))})}),
         false, Openssl::Reads},
        {"attribute type padded", 5, name({rdn({atv(Hex("060455800403"), Tlv(0x0C, Hex("41")))})}),
         false, Openssl::Refuses},
        {"attribute without value", 5, name({rdn({Tlv(0x30, cn)})}), false, Openssl::Refuses},
        {"one time", 4, Tlv(0x30, time), false, Openssl::Refuses},
        {"three times", 4, Tlv(0x30, Cat({time, time, time})), false, Openssl::Refuses},
        {"time an OCTET STRING", 4, Tlv(0x30, Cat({Tlv(0x04, Hex("41")), time})), false,
         Openssl::Refuses},
        {"key parameter NULL", 6, spki(Hex("0500")), true, Openssl::Reads},
        {"key parameter an empty BIT STRING", 6, spki(Hex("0300")), false, Openssl::Refuses},
        {"key parameter a padded INTEGER", 6, spki(Hex("02020001")), false, Openssl::Refuses},
        {"key parameter an empty INTEGER", 6, spki(Hex("0200")), false, Openssl::Refuses},
        {"key parameter NULL with content", 6, spki(Hex("050100")), false, Openssl::Refuses},
        {"key parameter a padded OID", 6, spki(Hex("0603558004")), false, Openssl::Refuses},
        {"key parameter a constructed NULL", 6, spki(Hex("2500")), false, Openssl::Refuses},
        {"key parameter a primitive SEQUENCE", 6, spki(Hex("1000")), false, Openssl::Refuses},
        {"key parameter a SEQUENCE", 6, spki(Hex("3000")), true, Openssl::Reads},
    };
    const Bytes leaf = Fixture("rsa-leaf.crt.der");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes der = WithTbsField(leaf, c.field, c.replacement);
        EXPECT_EQ(OpensslReads(der), c.openssl);
        ZrCertInfo info{};
        // Only the TBS changes, so the signature no longer matches it. The rows that expect ZR_OK
        // show that Parse with no issuer key performs no signature check.
        EXPECT_EQ(Parse(der, nullptr, &info), c.ok ? ZR_OK : ZR_ERR_BAD_DATA);
    }
}

TEST(CertParse, SingleFields) {
    struct SnCase {
        const char* der;
        uint32_t rc;
        const char* content;
    };
    // ZrCertParseSn returns the INTEGER's content with any leading 00 kept; 0087654321 keeps it
    // because 0x87 has its top bit set. An empty INTEGER, another tag (04), and a declared length
    // of 5 with only 4 octets present are all bad data.
    const SnCase sns[] = {{"02050087654321", ZR_OK, "0087654321"},
                          {"020100", ZR_OK, "00"},
                          {"0200", ZR_ERR_BAD_DATA, ""},
                          {"0401AA", ZR_ERR_BAD_DATA, ""},
                          {"020500876543", ZR_ERR_BAD_DATA, ""}};
    for (const auto& c : sns) {
        const Bytes der = Hex(c.der);
        uint8_t out[16];
        uint32_t len = sizeof out;
        ASSERT_EQ(ZrCertParseSn(der.data(), static_cast<uint32_t>(der.size()), out, &len), c.rc)
            << c.der;
        if (c.rc == ZR_OK) {
            EXPECT_EQ(ToHex(Bytes(out, out + len)), c.content);
        }
    }
    uint32_t len = 0;
    // A null input with a nonzero length is a parameter error.
    EXPECT_EQ(ZrCertParseSn(nullptr, 3, nullptr, &len), ZR_ERR_INVALID_PARAM);

    struct ValCase {
        std::string der;
        uint32_t rc;
    };
    const std::string utc = "170D3235303130313132303030305A";
    // 1E is 30 content octets, two 15-octet UTCTimes. A single time, a time followed by a NULL,
    // and a SET (31) around two times are each bad data.
    const ValCase vals[] = {{"301E" + utc + utc, ZR_OK},
                            {"300F" + utc, ZR_ERR_BAD_DATA},
                            {"3011" + utc + "0500", ZR_ERR_BAD_DATA},
                            {"311E" + utc + utc, ZR_ERR_BAD_DATA}};
    for (const auto& c : vals) {
        const Bytes der = Hex(c.der);
        char a[32], b[32];
        uint32_t la = sizeof a, lb = sizeof b;
        EXPECT_EQ(
            ZrCertParseValidity(der.data(), static_cast<uint32_t>(der.size()), a, &la, b, &lb),
            c.rc)
            << c.der;
        if (c.rc == ZR_OK) {
            EXPECT_EQ(std::string(a), "20250101120000000");
        }
    }
    // Only the times whose length pointer is given are produced.
    const Bytes val = Hex("301E" + utc + utc);
    // Only the first length pointer is given, with no buffer, so it receives the 18 octets that
    // time needs; the second time is not produced at all.
    uint32_t la = 0;
    EXPECT_EQ(ZrCertParseValidity(val.data(), static_cast<uint32_t>(val.size()), nullptr, &la,
                                  nullptr, nullptr),
              ZR_OK);
    EXPECT_EQ(la, 18u);

    // Names both ways; a too small capacity is refused without the length.
    uint32_t nameLen = 0;
    // First call with a null buffer learns the encoded length; the second, one octet short, is
    // refused and leaves the capacity as passed.
    ASSERT_EQ(ZrCertEncodeDn("CN=Alice,OU=Dev,O=Acme", nullptr, &nameLen), ZR_OK);
    Bytes name(nameLen);
    uint32_t shortLen = nameLen - 1;
    EXPECT_EQ(ZrCertEncodeDn("CN=Alice,OU=Dev,O=Acme", name.data(), &shortLen),
              ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortLen, nameLen - 1);
    ASSERT_EQ(ZrCertEncodeDn("CN=Alice,OU=Dev,O=Acme", name.data(), &nameLen), ZR_OK);
    char text[64];
    // ZrCertParseDn, unlike ZrCertEncodeDn, writes back the size it needs: 22 characters plus a
    // NUL, 23. The retry therefore reuses textLen as it came back.
    uint32_t textLen = 5;
    EXPECT_EQ(ZrCertParseDn(name.data(), nameLen, text, &textLen), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(textLen, 23u);
    ASSERT_EQ(ZrCertParseDn(name.data(), nameLen, text, &textLen), ZR_OK);
    EXPECT_EQ(std::string(text), "CN=Alice,OU=Dev,O=Acme");
    // A null DN text is a parameter error.
    EXPECT_EQ(ZrCertEncodeDn(nullptr, nullptr, &nameLen), ZR_ERR_INVALID_PARAM);
}

// The key of a CA as ZrCertConstruct takes it, with the settings stored.
struct IssuingCa {
    ZrAsymKey key;
    Bytes cert;
    std::string dn;
};
// Loads a CA key pair and certificate, then stores the key and DN through ZrCaSetParam.
// ZrCertConstruct takes no CA argument and issues under what was last stored; the refusal test
// switches between Ca(false) and Ca(true) to rely on this.
IssuingCa Ca(bool sm2) {
    IssuingCa ca{Key(sm2 ? "sm2ca" : "rsa2048"), Fixture(sm2 ? "sm2-ca.crt.der" : "rsa-ca.crt.der"),
                 sm2 ? "C=CN,O=Test,CN=SM2 CA" : "C=CN,O=Test,CN=RSA CA"};
    EXPECT_EQ(ZrCaSetParam(&ca.key, ca.dn.c_str(), static_cast<uint32_t>(ca.dn.size())), ZR_OK);
    return ca;
}

Bytes Construct(const ZrAsymKey& subject, const std::string& dn, uint32_t selector) {
    // Trims the ZR_CERT_OUT_CAPACITY buffer to the reported length. len starts at 0 and issuing
    // still succeeds, so the call takes len as an output only.
    Bytes out(ZR_CERT_OUT_CAPACITY);
    uint32_t len = 0;
    EXPECT_EQ(ZrCertConstruct(&subject, dn.c_str(), static_cast<uint32_t>(dn.size()), selector,
                              out.data(), &len),
              ZR_OK);
    out.resize(len);
    return out;
}

// `openssl verify` of an issued certificate against its issuer's.
std::string OpensslVerify(const Bytes& ca, const Bytes& leaf, bool sm2) {
    // Converts both DER files to PEM with openssl x509, then runs openssl verify against the CA
    // file. For SM2, distid is passed through -vfyopt so the signature is checked under that ID.
    // The function returns "OK" on exit code 0, and otherwise the tool's output for the failure
    // message.
    zr::test::TempDir dir;
    zr::test::WriteFile(dir.Join("ca.der"), ca);
    zr::test::WriteFile(dir.Join("leaf.der"), leaf);
    for (const char* name : {"ca", "leaf"}) {
        zr::test::OpenSsl({"x509", "-inform", "DER", "-in", dir.Join(std::string(name) + ".der"),
                           "-out", dir.Join(std::string(name) + ".pem")});
    }
    std::vector<std::string> argv = {"openssl", "verify", "-CAfile", dir.Join("ca.pem")};
    if (sm2) argv.insert(argv.end(), {"-vfyopt", "distid:1234567812345678"});
    argv.push_back(dir.Join("leaf.pem"));
    const auto res = zr::test::Run(argv);
    return res.exitCode == 0 ? "OK" : res.out + res.err;
}

// Certificates we issue pass `openssl verify` against their issuer.
TEST(CertConstruct, IssuedCertificatesVerifyWithOpenssl) {
    struct Case {
        bool sm2;
        const char* subjectKey;
        const char* dn;
    };
    const Case cases[] = {
        {false, "rsa1024", "CN=rsa subject,O=Test,C=CN"},
        {false, "rsa2048", "CN=\xE5\xBC\xA0\xE4\xB8\x89"},
        {true, "sm2", "CN=sm2 subject,OU=Dev,O=Test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dn);
        const IssuingCa ca = Ca(c.sm2);
        const ZrAsymKey subject = Key(c.subjectKey);
        // Selector 2; the Profile test shows which keyUsage bits each selector writes.
        const Bytes cert = Construct(subject, c.dn, 2);
        EXPECT_EQ(OpensslVerify(ca.cert, cert, c.sm2), "OK");

        // Its own parser agrees, with the CA's key.
        ZrCertInfo info{};
        info.wantExtensions = 1;
        ASSERT_EQ(Parse(cert, &ca.key, &info), ZR_OK);
        char dn[128];
        uint32_t dnLen = sizeof dn;
        ASSERT_EQ(ZrCertParseDn(info.subject, info.subjectLen, dn, &dnLen), ZR_OK);
        EXPECT_EQ(std::string(dn), c.dn);
        // The issuer name written into the issued certificate is byte for byte the CA
        // certificate's subject as OpenSSL encodes it.
        EXPECT_EQ(ToHex(Field(info.issuer, info.issuerLen)),
                  ToHex(ReadWithOpenssl(ca.cert).subject));
    }
    // A tampered certificate does not verify (the oracle notices).
    const IssuingCa ca = Ca(true);
    Bytes cert = Construct(Key("sm2"), "CN=x", 1);
    // Flips one bit three octets from the end, inside the signature value, so only the signature
    // check can catch it.
    cert[cert.size() - 3] ^= 1;
    EXPECT_NE(OpensslVerify(ca.cert, cert, true), "OK");
}

TEST(CertConstruct, ExIssuesUnderAGivenIssuer) {
    for (bool sm2 : {false, true}) {
        SCOPED_TRACE(sm2);
        const ZrAsymKey issuerKey = Key(sm2 ? "sm2ca" : "rsa2048");
        const Bytes issuerCert = Fixture(sm2 ? "sm2-ca.crt.der" : "rsa-ca.crt.der");
        const ZrAsymKey subject = Key(sm2 ? "sm2" : "rsa1024");
        uint32_t nameLen = 0;
        ASSERT_EQ(ZrCertEncodeDn("CN=ex subject,O=Test", nullptr, &nameLen), ZR_OK);
        Bytes name(nameLen);
        ASSERT_EQ(ZrCertEncodeDn("CN=ex subject,O=Test", name.data(), &nameLen), ZR_OK);
        Bytes out(ZR_CERT_OUT_CAPACITY);
        uint32_t len = 0;
        // ZrCertConstructEx takes the issuer key, the issuer certificate and an already encoded
        // subject name, instead of stored CA settings and a DN string.
        ASSERT_EQ(ZrCertConstructEx(&issuerKey, issuerCert.data(),
                                    static_cast<uint32_t>(issuerCert.size()), &subject, name.data(),
                                    nameLen, 1, out.data(), &len),
                  ZR_OK);
        out.resize(len);
        EXPECT_EQ(OpensslVerify(issuerCert, out, sm2), "OK");
        // No CA settings were needed.
        uint32_t unused = 0;
        EXPECT_EQ(ZrCertConstruct(&subject, "CN=x", 4, 1, out.data(), &unused), ZR_ERR_NOT_SET);
    }
    const ZrAsymKey key = Key("rsa2048");
    const Bytes cert = Fixture("rsa-ca.crt.der");
    const Bytes name = Hex("3000");
    const Bytes notName = Hex("0500");
    Bytes out(ZR_CERT_OUT_CAPACITY);
    uint32_t len = 0;
    const auto certLen = static_cast<uint32_t>(cert.size());
    // A zero name length is a parameter error. A name that is not a SEQUENCE (05 00), and an
    // issuer certificate of version one, are bad data.
    EXPECT_EQ(
        ZrCertConstructEx(&key, cert.data(), certLen, &key, name.data(), 0, 1, out.data(), &len),
        ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(
        ZrCertConstructEx(&key, cert.data(), certLen, &key, notName.data(), 2, 1, out.data(), &len),
        ZR_ERR_BAD_DATA);
    const Bytes v1 = Fixture("rsa-v1.crt.der");
    EXPECT_EQ(ZrCertConstructEx(&key, v1.data(), static_cast<uint32_t>(v1.size()), &key,
                                name.data(), 2, 1, out.data(), &len),
              ZR_ERR_BAD_DATA);
}

// A named bit list as OpenSSL's DER encoder writes it (the bits' numbers
// as in RFC 5280, "0,1" for digitalSignature and nonRepudiation).
std::string OpensslBitList(const std::string& bits) {
    // asn1parse -genstr builds a BIT STRING from the listed bit numbers and writes its DER, which
    // is returned as hex for comparison.
    zr::test::TempDir dir;
    zr::test::OpenSsl({"asn1parse", "-genstr", "FORMAT:BITLIST,BITSTRING:" + bits, "-noout", "-out",
                       dir.Join("bits.der")});
    return ToHex(zr::test::ReadFileBytes(dir.Join("bits.der")));
}

TEST(CertConstruct, Profile) {
    struct Case {
        bool sm2;
        uint32_t selector;
        const char* keyUsage;  // as written, checked against OpenSSL's DER below
        const char* bits;
    };
    // From the table: selector 1 writes bits 2 and 3, selector 2 writes bits 0 and 1, and
    // selectors 3 and 0 both write all four.
    const Case cases[] = {
        {false, 1, "03020430", "2,3"},     {false, 2, "030206C0", "0,1"},
        {false, 3, "030204F0", "0,1,2,3"}, {false, 0, "030204F0", "0,1,2,3"},
        {true, 1, "03020430", "2,3"},      {true, 2, "030206C0", "0,1"},
    };
    std::set<std::string> serials;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const IssuingCa ca = Ca(c.sm2);
        const ZrAsymKey subject = Key(c.sm2 ? "sm2" : "rsa1024");
        const Bytes cert = Construct(subject, "CN=p", c.selector);
        const std::string hex = ToHex(cert);
        // The signature AlgorithmIdentifier, NULL parameters included, must appear at least twice,
        // so its first and last positions in the hex differ.
        const std::string sigAlg =
            c.sm2 ? "300C06082A811CCF550183750500" : "300D06092A864886F70D0101050500";
        EXPECT_NE(hex.find("A003020102"), std::string::npos);  // version 3
        // The identifier inside the TBS and the outer one.
        EXPECT_NE(hex.find(sigAlg), hex.rfind(sigAlg));
        // The expected octets are first checked against OpenSSL's own encoding of the same bit
        // list. The find below then looks for them after the keyUsage OID, wrapped as 04 04.
        EXPECT_EQ(c.keyUsage, OpensslBitList(c.bits));
        EXPECT_NE(hex.find("0603551D0F0404" + std::string(c.keyUsage)), std::string::npos);

        ZrCertInfo info{};
        info.wantExtensions = 1;
        ASSERT_EQ(Parse(cert, &ca.key, &info), ZR_OK);
        // Serials are random, positive and 16 octets long.
        const Bytes serial = Field(info.serial, info.serialLen);
        // 18 octets: tag 02, length 10 (16), then 16 content octets. serial[2] is the first
        // content octet. Its top two bits being 01 makes the value positive with no leading 00
        // needed. The set catches any serial repeated across rows.
        ASSERT_EQ(serial.size(), 18u);
        EXPECT_EQ(serial[2] & 0xC0, 0x40);
        EXPECT_TRUE(serials.insert(ToHex(serial)).second);

        // subjectKeyIdentifier: SHA-1 of the subjectPublicKey octets.
        Bytes bits;
        // For SM2 the hashed octets are the uncompressed point: 04, then X, then Y. The find
        // checks that the key's AlgorithmIdentifier appears as written.
        if (c.sm2) {
            bits = {0x04};
            bits.insert(bits.end(), subject.sm2.X, subject.sm2.X + 32);
            bits.insert(bits.end(), subject.sm2.Y, subject.sm2.Y + 32);
            EXPECT_NE(hex.find("301306072A8648CE3D020106082A811CCF5501822D"), std::string::npos);
        } else {
            // For RSA, the hashed octets are ZrDerEncodePubKey's output, queried for size first
            // and then written.
            uint32_t n = 0;
            ASSERT_EQ(ZrDerEncodePubKey(&subject, nullptr, &n), ZR_OK);
            bits.resize(n);
            ASSERT_EQ(ZrDerEncodePubKey(&subject, bits.data(), &n), ZR_OK);
        }
        uint8_t sha1[20];
        // ZrHashData returns the digest length, 20 for SHA-1.
        ASSERT_EQ(ZrHashData(ZR_HASH_SHA1, bits.data(), static_cast<uint32_t>(bits.size()), sha1),
                  20);
        // 04 16 04 14 is the extension's 22-octet OCTET STRING wrapping a 20-octet OCTET STRING
        // that holds the hash.
        EXPECT_NE(hex.find("0603551D0E04160414" + ToHex(Bytes(sha1, sha1 + 20))),
                  std::string::npos);
    }
}

// notAfter carries the same date five years on; from 2050 the times are
// GeneralizedTime, and 29 February becomes 28 February.
TEST(CertConstruct, Validity) {
    struct Case {
        int64_t now;
        const char* notBefore;
        const char* notAfter;
    };
    // Traced: 1709208000 is 29 February 2024 12:00 UTC. Five years on, 2029 has no 29 February, so
    // notAfter is 28 February. 2411467199 falls in 2046: its notBefore stays UTCTime (17, 13
    // octets), while notAfter in 2051 is GeneralizedTime (18, 15 octets).
    const Case cases[] = {
        {1735732800, "170D3235303130313132303030305A", "170D3330303130313132303030305A"},
        {1709208000, "170D3234303232393132303030305A", "170D3239303232383132303030305A"},
        {2411467199, "170D3436303630313131353935395A", "180F32303531303630313131353935395A"},
    };
    const IssuingCa ca = Ca(false);
    const ZrAsymKey subject = Key("rsa1024");
    for (const auto& c : cases) {
        zr::platform::SetNowForTesting(c.now);
        const Bytes cert = Construct(subject, "CN=v", 1);
        ZrCertInfo info{};
        ASSERT_EQ(Parse(cert, &ca.key, &info), ZR_OK);
        // The Validity SEQUENCE's one length octet is the two times' sizes summed: 15 + 15 = 30
        // for the first two rows, and 15 + 17 = 32 for the last.
        EXPECT_EQ(
            ToHex(Field(info.validity, info.validityLen)),
            ToHex({0x30, static_cast<uint8_t>(Hex(c.notBefore).size() + Hex(c.notAfter).size())}) +
                c.notBefore + c.notAfter);
        // OpenSSL reads the dates the same way.
        zr::test::TempDir dir;
        zr::test::WriteFile(dir.Join("c.der"), cert);
        const std::string text = zr::test::OpenSsl(
            {"x509", "-inform", "DER", "-in", dir.Join("c.der"), "-noout", "-enddate"});
        // The expected substring is chosen by row: the year 2051, "Feb 28", or otherwise the year
        // 2030.
        EXPECT_NE(text.find(c.now == 2411467199   ? "2051"
                            : c.now == 1709208000 ? "Feb 28"
                                                  : "2030"),
                  std::string::npos)
            << text;
    }
    // Restores the real clock, so later tests are not pinned to the last row's time.
    zr::platform::SetNowForTesting(std::nullopt);
}

TEST(CertConstruct, RefusalsLeaveOutputUntouched) {
    const ZrAsymKey rsa = Key("rsa1024");
    const ZrAsymKey sm2 = Key("sm2");
    // The output is filled with EE so that every refusal can be shown to leave it untouched.
    Bytes out(ZR_CERT_OUT_CAPACITY, 0xEE);
    uint32_t len = 0xABCD;
    // Issuing is refused with NOT_SET before a usable CA is stored. A DN of 257 octets is refused
    // by ZrCaSetParam and does not change that. A key with no type is accepted by ZrCaSetParam,
    // yet issuing still reports NOT_SET.
    EXPECT_EQ(ZrCertConstruct(&rsa, "CN=x", 4, 1, out.data(), &len), ZR_ERR_NOT_SET);
    const std::string longDn(257, 'a');
    EXPECT_EQ(ZrCaSetParam(&rsa, longDn.c_str(), 257), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrCertConstruct(&rsa, "CN=x", 4, 1, out.data(), &len), ZR_ERR_NOT_SET);
    ZrAsymKey none{};
    EXPECT_EQ(ZrCaSetParam(&none, "CN=ca", 5), ZR_OK);
    EXPECT_EQ(ZrCertConstruct(&rsa, "CN=x", 4, 1, out.data(), &len), ZR_ERR_NOT_SET);
    // A null subject key or a null output buffer is a parameter error.
    EXPECT_EQ(ZrCertConstruct(nullptr, "CN=x", 4, 1, out.data(), &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrCertConstruct(&rsa, "CN=x", 4, 1, nullptr, &len), ZR_ERR_INVALID_PARAM);

    // The issuing key has the subject key's type.
    const IssuingCa rsaCa = Ca(false);
    // With the RSA CA stored, an SM2 subject is refused; once the SM2 CA is stored, the RSA
    // subject is refused.
    EXPECT_EQ(ZrCertConstruct(&sm2, "CN=x", 4, 1, out.data(), &len), ZR_ERR_INVALID_PARAM);
    const IssuingCa sm2Ca = Ca(true);
    EXPECT_EQ(ZrCertConstruct(&rsa, "CN=x", 4, 1, out.data(), &len), ZR_ERR_INVALID_PARAM);

    // A certificate beyond the callers' 4096 octets is refused, its length
    // reported.
    const std::string bigDn = "CN=" + std::string(4000, 'b');
    // A DN of 4003 octets alone pushes the certificate past ZR_CERT_OUT_CAPACITY. len receives the
    // larger size needed, while the buffer keeps its EE fill.
    EXPECT_EQ(ZrCertConstruct(&sm2, bigDn.c_str(), static_cast<uint32_t>(bigDn.size()), 1,
                              out.data(), &len),
              ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_GT(len, ZR_CERT_OUT_CAPACITY);
    EXPECT_EQ(out, Bytes(ZR_CERT_OUT_CAPACITY, 0xEE));
}

TEST(CertGetParam, TimesAndKeyKind) {
    const IssuingCa ca = Ca(false);
    const ZrAsymKey rsa = Key("rsa1024");
    zr::platform::SetNowForTesting(1704052800);  // 2023-12-31 20:00:00 UTC
    const Bytes cert = Construct(rsa, "CN=t", 1);
    zr::platform::SetNowForTesting(std::nullopt);

    uint8_t out[16];
    uint32_t len = 0;
    // A null buffer asks for the size: 14 octets.
    ASSERT_EQ(ZrCertGetParam(cert.data(), 0, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 14u);
    // 13 is one short and is refused.
    len = 13;
    EXPECT_EQ(ZrCertGetParam(cert.data(), 0, out, &len), ZR_ERR_BUFFER_TOO_SMALL);
    // Filled with EE, so the two trailing zero octets are shown to be written by the call rather
    // than left over.
    std::memset(out, 0xEE, sizeof out);
    len = sizeof out;
    ASSERT_EQ(ZrCertGetParam(cert.data(), 0, out, &len), ZR_OK);
    EXPECT_EQ(len, 14u);
    // Index 0 gives notBefore and index 1 notAfter, as 12 characters starting with the two-digit
    // year, then two zero octets. The expected text is eight hours later than the clock that was
    // set.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "240101040000");
    EXPECT_EQ(out[12], 0);
    EXPECT_EQ(out[13], 0);
    len = sizeof out;
    ASSERT_EQ(ZrCertGetParam(cert.data(), 1, out, &len), ZR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "290101040000");

    struct Kind {
        Bytes cert;
        uint32_t kind;
    };
    // An RSA key whose AlgorithmIdentifier leaves out the NULL counts as 2.
    Bytes noNull = cert;
    const std::string hex = ToHex(cert);
    // at is an octet offset, since two hex digits make one octet. The AlgorithmIdentifier is 30
    // 0D, then 06 09 with nine OID octets, then 05 00, so the NULL sits at offsets 13 and 14.
    const size_t at = hex.find("300D06092A864886F70D0101010500") / 2;
    // The AlgorithmIdentifier's length drops from 0D to 0B. The erase below then removes the
    // NULL's two octets; no enclosing length is touched.
    noNull[at + 1] = 0x0B;
    noNull.erase(noNull.begin() + at + 13, noNull.begin() + at + 15);
    const Kind kinds[] = {{cert, 1}, {Fixture("sm2-leaf.crt.der"), 2}, {noNull, 2}};
    for (const auto& k : kinds) {
        uint32_t kind = 0;
        len = sizeof kind;
        // Index 2 writes one uint32_t, the key kind, and sets len to 4.
        EXPECT_EQ(ZrCertGetParam(k.cert.data(), 2, reinterpret_cast<uint8_t*>(&kind), &len), ZR_OK);
        EXPECT_EQ(kind, k.kind);
        EXPECT_EQ(len, 4u);
    }
    len = sizeof out;
    // Index 3 is a parameter error, as are a null certificate and a null length pointer.
    EXPECT_EQ(ZrCertGetParam(cert.data(), 3, out, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrCertGetParam(nullptr, 0, out, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrCertGetParam(cert.data(), 0, out, nullptr), ZR_ERR_INVALID_PARAM);
}

TEST(CertGetParam, RefusedShapes) {
    // GeneralizedTime validity, version 1 and a non-certificate.
    for (const char* name : {"rsa-gentime.crt.der", "rsa-v1.crt.der", "rsa1024.req.der"}) {
        const Bytes cert = Fixture(name);
        for (uint32_t which : {0u, 1u, 2u}) {
            uint8_t out[16];
            uint32_t len = sizeof out;
            // Each of the three fixtures is refused for every index 0 to 2.
            EXPECT_EQ(ZrCertGetParam(cert.data(), which, out, &len), ZR_ERR_BAD_DATA)
                << name << " " << which;
        }
    }
    // The walk stops at the certificate's own outer length: here it ends
    // inside the TBSCertificate.
    Bytes cert = Fixture("rsa-leaf.crt.der");
    // Rewrites the two length octets after 30 82 to 01 00, an outer length of 256 octets.
    cert[2] = 0x01;
    cert[3] = 0x00;
    uint8_t out[16];
    uint32_t len = sizeof out;
    EXPECT_EQ(ZrCertGetParam(cert.data(), 2, out, &len), ZR_ERR_BAD_DATA);
    // A header announcing five length octets (85) is refused.
    const Bytes huge = Hex("3085 0000000001 00000000");
    EXPECT_EQ(ZrCertGetParam(huge.data(), 2, out, &len), ZR_ERR_BAD_DATA);
}

}  // namespace
