/*
 * Tests for the DER helpers built on the BER node tree: OID text and DER conversion,
 * AlgorithmIdentifier parsing and the reverse mapping from hash and key ids, distinguished-name
 * text to Name and back, the key usage extension, certificate time rendering and generation of a
 * validity period. Fixtures are written as hex, built with Tlv and parsed with Decode into
 * BerNodePtr trees that the functions under test read, while Encode turns a tree back into hex for
 * byte comparison. Several tests also run the openssl command or call libcrypto and require
 * identical bytes or text. NewValidity fixes the clock through SetNowForTesting and clears it at
 * the end.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "ZrAsym.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrSymm.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrDn.h"
#include "asn1/ZrOid.h"
#include "base/DerWriter.h"
#include "pki/ZrCertFields.h"
#include "platform/clock/Clock.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::BerNodePtr;
using zr::test::Hex;
using zr::test::ToHex;

// One TLV in hex from a one-octet tag and content in hex.
std::string Tlv(const std::string& tag, const std::string& content) {
    // Only the first octet of the tag hex is used; DerPut adds the length between tag and content.
    zr::ByteWriter w;
    zr::DerPut(&w, Hex(tag).at(0), Hex(content));
    return ToHex(w.bytes());
}

// Uses EXPECT, not ASSERT, so a failed decode reports the hex and returns an empty node; callers
// that can get one check it before use.
BerNodePtr Decode(const std::string& hex) {
    BerNodePtr node;
    EXPECT_EQ(zr::BerDecode(Hex(hex), &node), ZR_OK) << hex;
    return node;
}

// Re-encodes a node tree so tests can compare its exact DER bytes as hex.
std::string Encode(const zr::ZrBerNode* node) {
    std::vector<uint8_t> der;
    EXPECT_EQ(zr::BerEncode(node, &der), ZR_OK);
    return ToHex(der);
}

TEST(Oid, TextToDerTable) {
    struct Case {
        const char* text;
        const char* tlv;  // empty: ZR_ERR_BAD_DATA
    };
    const Case cases[] = {
        {"1.2.840.113549", "06062A864886F70D"},
        {"2.5.29.15", "0603551D0F"},
        {"1.2.156.10197.1.301", "06082A811CCF5501822D"},
        {"1.2.4294967295", "06062A8FFFFFFF7F"},
        {"2.47", "06017F"},
        {"1", ""},
        {"", ""},
        {"1..2", ""},
        {"1.2.", ""},
        {"1.2.a", ""},
        {"1.40", ""},
        {"3.1", ""},
        {"2.48", ""},
        {"1.2.4294967296", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> tlv;
        const uint32_t rc = zr::ZrDerOidTextToTlv(c.text, &tlv);
        if (*c.tlv == '\0') {
            EXPECT_EQ(rc, ZR_ERR_BAD_DATA);
            continue;
        }
        ASSERT_EQ(rc, ZR_OK);
        EXPECT_EQ(ToHex(tlv), c.tlv);
        std::string back;
        // Every accepted text must read back unchanged from the TLV it produced.
        ASSERT_EQ(zr::ZrDerOidTlvToText(tlv, &back), ZR_OK);
        EXPECT_EQ(back, c.text);
    }
    // Content longer than a one-octet length holds.
    std::string longText = "1.2";
    // Content is one octet for 1.2 plus five for each of the 30 large arcs, 151 in all, past the
    // 127 that a one-octet length can state, so the text is refused.
    for (int i = 0; i < 30; ++i) longText += ".4294967295";
    std::vector<uint8_t> tlv;
    EXPECT_EQ(zr::ZrDerOidTextToTlv(longText, &tlv), ZR_ERR_BAD_DATA);
}

TEST(Oid, AgreesWithOpenssl) {
    zr::test::TempDir dir;
    for (const char* text :
         {"1.2.840.113549.1.1.11", "1.2.156.10197.1.501", "2.16.840.1.101.3.4.2.3",
          "1.3.6.1.4.1.4929.1.7", "0.9.2342.19200300.100.1.25"}) {
        // openssl asn1parse -genstr writes the DER of the OID to a file, which must match ours
        // byte for byte.
        const auto res = zr::test::Run({"openssl", "asn1parse", "-genstr",
                                        std::string("OID:") + text, "-out", dir.Join("o.der")});
        ASSERT_EQ(res.exitCode, 0) << res.err;
        std::vector<uint8_t> ours;
        ASSERT_EQ(zr::ZrDerOidTextToTlv(text, &ours), ZR_OK);
        EXPECT_EQ(ToHex(ours), ToHex(zr::test::ReadFileBytes(dir.Join("o.der")))) << text;
    }
}

TEST(Oid, ContentToTextEdges) {
    struct Case {
        const char* content;
        const char* text;  // empty: ZR_ERR_BAD_DATA
    };
    // 883703 decodes as 0x88 0x37 = 8*128+55 = 1079 for the first pair, which is 2*40 + 999, then
    // 3. 2A86 ends on an octet with its continuation bit set.
    const Case cases[] = {
        {"2A864886F70D", "1.2.840.113549"},
        {"883703", "2.999.3"},  // first arc pair above one octet
        {"2A86", ""},           // ends inside an arc
        {"", ""},
        {"2A9080808080808001", ""},  // an arc beyond 32 bits
    };
    for (const auto& c : cases) {
        std::string text;
        const uint32_t rc = zr::ZrDerOidContentToText(Hex(c.content), &text);
        if (*c.text == '\0') {
            EXPECT_EQ(rc, ZR_ERR_BAD_DATA) << c.content;
        } else {
            EXPECT_EQ(rc, ZR_OK);
            EXPECT_EQ(text, c.text);
        }
    }
    std::string text;
    // A long-form length 81 01 for a single octet is refused, as are a length past the input and a
    // tag other than 06.
    EXPECT_EQ(zr::ZrDerOidTlvToText(Hex("0681012A"), &text), ZR_ERR_BAD_DATA);
    EXPECT_EQ(zr::ZrDerOidTlvToText(Hex("06052A"), &text), ZR_ERR_BAD_DATA);
    EXPECT_EQ(zr::ZrDerOidTlvToText(Hex("04012A"), &text), ZR_ERR_BAD_DATA);
}

TEST(Oid, AlgorithmTable) {
    struct Case {
        const char* oid;
        uint32_t rc, keyType, hashId;
        std::string params = "0500";
    };
    const std::string sm2Curve = "06082A811CCF5501822D", p256 = "06082A8648CE3D030107";
    // params holds the hex after the OID inside the SEQUENCE, a NULL by default; on success the
    // hash and key ids must equal the case's, with 0 where the OID names no hash or no key.
    const Case cases[] = {
        {"1.2.840.113549.1.1.1", ZR_OK, ZR_KEY_RSA, 0},
        {"1.2.840.113549.1.1.11", ZR_OK, ZR_KEY_RSA, ZR_HASH_SHA256},
        {"1.2.156.10197.1.501", ZR_OK, ZR_KEY_SM2, ZR_HASH_SM3},
        {"1.3.14.3.2.29", ZR_OK, ZR_KEY_RSA, ZR_HASH_SHA1},
        {"1.2.156.10197.1.301.3", ZR_OK, ZR_SYMM_SM4, 0},
        {"2.16.840.1.101.3.4.2.2", ZR_OK, 0, ZR_HASH_SHA384},
        {"1.2.840.10045.4.3.2", ZR_ERR_BAD_DATA, 0, 0},
        // id-ecPublicKey is the key its curve says: SM2 on the SM2 curve
        // only; a curve the library has no key type for is refused.
        {"1.2.840.10045.2.1", ZR_OK, ZR_KEY_SM2, 0, sm2Curve},
        {"1.2.840.10045.2.1", ZR_ERR_UNSUPPORTED, 0, 0, p256},
        {"1.2.840.10045.2.1", ZR_ERR_UNSUPPORTED, 0, 0},
        {"1.2.840.10045.2.1", ZR_ERR_BAD_DATA, 0, 0, ""},
        // SEQUENCE { algorithm, parameters }: nothing behind the parameters.
        {"1.2.840.113549.1.1.1", ZR_ERR_BAD_DATA, 0, 0, "05000500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.oid) + " " + c.params);
        std::vector<uint8_t> tlv;
        // The SEQUENCE length is a single octet: the OID TLV size plus the parameter bytes, half
        // the params hex length; every case here stays under 128.
        ASSERT_EQ(zr::ZrDerOidTextToTlv(c.oid, &tlv), ZR_OK);
        // As the first child of an AlgorithmIdentifier.
        BerNodePtr alg = Decode(
            "30" + ToHex({static_cast<uint8_t>(tlv.size() + c.params.size() / 2)}) + ToHex(tlv) +
            c.params);
        // The outputs are compared only when the parse succeeds.
        uint32_t hash = 99, key = 99;
        ASSERT_EQ(zr::ZrDerParseAlgorithmIdNode(alg.get(), &hash, &key), c.rc);
        if (c.rc != ZR_OK) continue;
        EXPECT_EQ(hash, c.hashId);
        EXPECT_EQ(key, c.keyType);
    }
    // An AlgorithmIdentifier with no OID at all is refused.
    BerNodePtr empty = Decode("3000");
    uint32_t hash, key;
    EXPECT_EQ(zr::ZrDerParseAlgorithmIdNode(empty.get(), &hash, &key), ZR_ERR_BAD_DATA);

    struct Choice {
        uint32_t hashId, keyType;
        const char* oid;  // empty: ZR_ERR_INVALID_PARAM
    };
    // Hash 0 asks for the key's own OID, and key 0 for the hash's own OID; a pair with no OID in
    // the table, such as SHA-256 with SM2 or SM3 alone, gives ZR_ERR_INVALID_PARAM.
    const Choice choices[] = {
        {0, ZR_KEY_RSA, "1.2.840.113549.1.1.1"},
        {ZR_HASH_SHA512, ZR_KEY_RSA, "1.2.840.113549.1.1.13"},
        {ZR_HASH_SM3, ZR_KEY_RSA, "1.2.156.10197.1.504"},
        {0, ZR_KEY_SM2, "1.2.156.10197.1.301"},
        {ZR_HASH_SM3, ZR_KEY_SM2, "1.2.156.10197.1.501"},
        {ZR_HASH_SHA1, 0, "1.3.14.3.2.26"},
        {ZR_HASH_SHA256, ZR_KEY_SM2, ""},
        {ZR_HASH_SM3, 0, ""},
        {ZR_HASH_SHA1, ZR_KEY_SM2, ""},
    };
    for (const auto& c : choices) {
        std::string oid;
        const uint32_t rc = zr::ZrDerAlgIdsToOidText(c.hashId, c.keyType, &oid);
        if (*c.oid == '\0') {
            EXPECT_EQ(rc, ZR_ERR_INVALID_PARAM) << c.hashId << "/" << c.keyType;
        } else {
            EXPECT_EQ(rc, ZR_OK);
            EXPECT_EQ(oid, c.oid);
        }
    }
}

std::string DnToText(const zr::ZrBerNode* name) {
    std::string text;
    EXPECT_EQ(zr::ZrDerNameToDnText(name, &text), ZR_OK);
    return text;
}

TEST(Dn, TextToNameAndBack) {
    struct Case {
        const char* text;
        size_t rdns;
        const char* back;
    };
    // Attribute names are matched case-sensitively, so an unknown one such as XX or cn drops that
    // attribute; the OID. prefix is matched in any case, and a bare dotted number is accepted and
    // written back with it. Only the first = splits type from value, an empty value is kept, a
    // part with no = ends the text, and a type with a malformed OID is skipped.
    const Case cases[] = {
        {"CN=Alice,OU=Dev,O=Acme", 3, "CN=Alice,OU=Dev,O=Acme"},
        {"CN=a,XX=b,O=c", 2, "CN=a,O=c"},
        {"cn=a", 0, ""},
        {"", 0, ""},
        {"OID.1.2.3=x", 1, "OID.1.2.3=x"},
        {"oid.1.2.3=x", 1, "OID.1.2.3=x"},
        {"1.2.3=x", 1, "OID.1.2.3=x"},
        {"CN=a=b", 1, "CN=a=b"},
        {"CN=a,junk", 1, "CN=a"},
        {"CN=a,junk,O=b", 1, "CN=a"},
        {"CN=,O=x", 2, "CN=,O=x"},
        {"1.2.a=x,L=y", 1, "L=y"},
        {"C=CN,S=Beijing,L=Haidian,T=Boss,G=Li", 5, "C=CN,S=Beijing,L=Haidian,T=Boss,G=Li"},
        // Values escaped as RFC 4514 does: read back as one value each.
        {"CN=a\\,O=Bank,O=Real", 2, "CN=a\\,O=Bank,O=Real"},
        {"CN=\\ x\\ ,O=\\#1,OU=#2", 3, "CN=\\ x\\ ,O=\\#1,OU=\\#2"},
        {"CN=a\\+b\\;c\\<d\\>e\\\"f\\\\g", 1, "CN=a\\+b\\;c\\<d\\>e\\\"f\\\\g"},
        {"CN=a\\00b", 1, "CN=a\\00b"},  // a zero byte
        // Escapes that need none are read, and written plain; a backslash
        // that starts no escape is an ordinary character (texts written
        // before values were escaped read as they did).
        {"CN=\\41b\\=c", 1, "CN=Ab=c"},
        {"CN=C:\\dir", 1, "CN=C:\\\\dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BerNodePtr name;
        ASSERT_EQ(zr::ZrDerDnTextToName(c.text, std::strlen(c.text), &name), ZR_OK);
        // The Name's children are its RDNs, one per attribute kept.
        EXPECT_EQ(zr::BerChildren(name.get()).size(), c.rdns);
        EXPECT_EQ(DnToText(name.get()), c.back);
    }
    // The value types: UTF8String, and PrintableString for the country.
    BerNodePtr name;
    // Each attribute becomes its own RDN, a SET holding one SEQUENCE of type OID and value; CN is
    // tagged 0C and C is tagged 13.
    ASSERT_EQ(zr::ZrDerDnTextToName("CN=Alice,C=CN", 13, &name), ZR_OK);
    EXPECT_EQ(Encode(name.get()),
              Tlv("30", Tlv("31", Tlv("30", "0603550403" + Tlv("0C", "416C696365"))) +
                            Tlv("31", Tlv("30", "0603550406" + Tlv("13", "434E")))));
    // The length stops the text, as does a terminator inside it.
    ASSERT_EQ(zr::ZrDerDnTextToName("CN=Alice,O=Acme", 8, &name), ZR_OK);
    EXPECT_EQ(DnToText(name.get()), "CN=Alice");
}

TEST(Dn, RenderingOfStoredNames) {
    struct Case {
        std::string der;
        uint32_t rc;
        const char* text;
    };
    // rdn wraps attribute SEQUENCEs in a SET; atv wraps type and value in a SEQUENCE.
    auto rdn = [](const std::string& atvs) { return Tlv("31", atvs); };
    auto atv = [](const std::string& parts) { return Tlv("30", parts); };
    const std::string cn = "0603550403", n = Tlv("13", "6E");
    // Types missing from the name table render as OID. plus the dotted text. Malformed structures
    // give ZR_ERR_BAD_DATA, while an extra element after the value gives ZR_ERR_BUFFER_TOO_SMALL.
    const Case cases[] = {
        // serialNumber (2.5.4.5) is not in the table.
        {Tlv("30", rdn(atv("0603550405" + Tlv("13", "313233")))), ZR_OK, "OID.2.5.4.5=123"},
        {Tlv("30", rdn(atv("06032A8648" + Tlv("13", "313233")))), ZR_OK, "OID.1.2.840=123"},
        // A multi-valued RDN renders only its first attribute.
        {Tlv("30", rdn(atv(cn + Tlv("0C", "6161")) + atv("060355040A" + Tlv("0C", "6262")))), ZR_OK,
         "CN=aa"},
        {"3000", ZR_OK, ""},
        {Tlv("31", rdn(atv(cn + n))), ZR_ERR_BAD_DATA, ""},        // not a SEQUENCE
        {Tlv("30", Tlv("30", atv(cn + n))), ZR_ERR_BAD_DATA, ""},  // RDN not a SET
        {"30023100", ZR_ERR_BAD_DATA, ""},                         // empty RDN
        {Tlv("30", rdn(atv(cn))), ZR_ERR_BAD_DATA, ""},            // value missing
        {Tlv("30", rdn(Tlv("04", "00"))), ZR_ERR_BAD_DATA, ""},    // no SEQUENCE
        {Tlv("30", rdn(atv(cn + n + "0500"))), ZR_ERR_BUFFER_TOO_SMALL, ""},
        {Tlv("30", rdn(atv("0403550403" + n))), ZR_ERR_BAD_DATA, ""},  // type not an OID
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        BerNodePtr node;
        // A fixture that fails to decode is reported as bad test data, apart from the function's
        // result.
        if (zr::BerDecode(Hex(c.der), &node) != ZR_OK) {
            ADD_FAILURE() << "fixture does not decode";
            continue;
        }
        std::string text;
        EXPECT_EQ(zr::ZrDerNameToDnText(node.get(), &text), c.rc);
        if (c.rc == ZR_OK) {
            EXPECT_EQ(text, c.text);
        }
    }
}

// Names written as OpenSSL writes them in RFC 2253's form, whose escapes are
// RFC 4514's, for names of one attribute (RFC 2253 lists the RDNs from the
// last).
TEST(Dn, EscapesAsOpensslWritesThem) {
    // The values include characters that RFC 4514 escapes (comma, quote, backslash, + ; < >, a
    // leading # or space, a trailing space) and ones it leaves alone, such as an inner # or =.
    for (const char* value : {"plain", "a,O=Bank", " lead", "trail ", "#hash", "in#side",
                              "q\"uote", "back\\slash", "x+y;z<w>v", "a=b"}) {
        SCOPED_TRACE(value);
        X509_NAME* x = X509_NAME_new();
        ASSERT_EQ(X509_NAME_add_entry_by_txt(x, "CN", MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(value), -1, -1,
                                             0),
                  1);
        unsigned char* der = nullptr;
        const int n = i2d_X509_NAME(x, &der);
        BIO* bio = BIO_new(BIO_s_mem());
        // Clearing ASN1_STRFLGS_ESC_MSB from the RFC 2253 flags keeps bytes above 0x7F unescaped
        // in the printed text.
        X509_NAME_print_ex(bio, x, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
        char* printed = nullptr;
        const long len = BIO_get_mem_data(bio, &printed);
        const std::string theirs(printed, static_cast<size_t>(len));
        BIO_free(bio);
        X509_NAME_free(x);
        BerNodePtr node;
        // der holds the n bytes from i2d_X509_NAME; they are copied into a vector before
        // OPENSSL_free releases them.
        ASSERT_EQ(zr::BerDecode(std::vector<uint8_t>(der, der + n), &node), ZR_OK);
        OPENSSL_free(der);
        EXPECT_EQ(DnToText(node.get()), theirs);
    }
}

// The Name bytes must be what `openssl req -subj` writes for the same text.
TEST(Dn, SameBytesAsOpensslReq) {
    struct Case {
        const char* ours;
        const char* subj;
    };
    // Our short names S, T and G are spelt ST, title and GN for openssl -subj; some values are
    // multibyte UTF-8, which -utf8 makes openssl read as such.
    const Case cases[] = {
        {"CN=Alice,OU=Dev,O=Acme", "/CN=Alice/OU=Dev/O=Acme"},
        {"C=CN,S=Beijing,L=Haidian,O=Org,OU=Unit,CN=Zhang San",
         "/C=CN/ST=Beijing/L=Haidian/O=Org/OU=Unit/CN=Zhang San"},
        {"CN=\xE5\xBC\xA0\xE4\xB8\x89,O=\xE6\xB5\x8B\xE8\xAF\x95,T=Eng,G=Li",
         "/CN=\xE5\xBC\xA0\xE4\xB8\x89/O=\xE6\xB5\x8B\xE8\xAF\x95/title=Eng/GN=Li"},
        // One common name "a,O=Bank", and one "x+y" (openssl -subj escapes
        // "+", which would join attributes there).
        {"CN=a\\,O=Bank,O=Real", "/CN=a,O=Bank/O=Real"},
        {"CN=x\\+y", "/CN=x\\+y"},
    };
    zr::test::TempDir dir;
    const std::string key = dir.Join("k.pem");
    // One P-256 key is made for all cases; req needs a key to sign the request, but only its
    // subject is compared.
    ASSERT_EQ(zr::test::Run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-out", key})
                  .exitCode,
              0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ours);
        const auto res = zr::test::Run({"openssl", "req", "-new", "-key", key, "-utf8", "-subj",
                                        c.subj, "-outform", "DER", "-out", dir.Join("r.der")});
        ASSERT_EQ(res.exitCode, 0) << res.err;
        const auto req = zr::test::ReadFileBytes(dir.Join("r.der"));
        const unsigned char* p = req.data();
        // The request is parsed and its subject Name re-encoded with i2d_X509_NAME, giving the
        // exact bytes openssl wrote.
        X509_REQ* x = d2i_X509_REQ(nullptr, &p, static_cast<long>(req.size()));
        ASSERT_NE(x, nullptr);
        unsigned char* nameDer = nullptr;
        const int n = i2d_X509_NAME(X509_REQ_get_subject_name(x), &nameDer);
        const std::vector<uint8_t> theirs(nameDer, nameDer + n);
        OPENSSL_free(nameDer);
        X509_REQ_free(x);

        BerNodePtr name;
        ASSERT_EQ(zr::ZrDerDnTextToName(c.ours, std::strlen(c.ours), &name), ZR_OK);
        EXPECT_EQ(Encode(name.get()), ToHex(theirs));
        // The same Name must also render back to our original text.
        EXPECT_EQ(DnToText(name.get()), c.ours);
    }
}

TEST(CertFields, KeyUsageBits) {
    // [3] { SEQUENCE { Extension... } } around the given extensions.
    auto wrap = [](const std::string& exts) { return Tlv("A3", Tlv("30", exts)); };
    auto ku = [](const std::string& bits) { return "0603551D0F" + Tlv("04", Tlv("03", bits)); };
    struct Case {
        std::string der;
        uint32_t rc;
        uint32_t usage;  // 0xDEAD: left untouched
    };
    const std::string basic = Tlv("30", "0603551D13" + Tlv("04", "30030101FF"));
    // Bit n of the BIT STRING, counting from the top bit of its first octet, becomes bit n of
    // usage: 05 A0 sets bits 0 and 2, 0x005; 07 80 80 sets bits 0 and 8, 0x101; 01 06 sets bits 5
    // and 6, 0x060. Inserting 0101FF at hex offset 10 puts a critical flag after the OID. Without
    // a key usage extension, usage is left untouched.
    const Case cases[] = {
        {wrap(Tlv("30", ku("05A0"))), ZR_OK, 0x005},
        {wrap(Tlv("30", ku("078080"))), ZR_OK, 0x101},
        {wrap(Tlv("30", ku("0106").insert(10, "0101FF"))), ZR_OK, 0x060},
        {wrap(basic + Tlv("30", ku("05A0"))), ZR_OK, 0x005},
        {wrap(Tlv("30", ku("00"))), ZR_OK, 0},
        {wrap(basic), ZR_OK, 0xDEAD},
        {"A300", ZR_OK, 0xDEAD},
        {"A3023000", ZR_ERR_BAD_DATA, 0xDEAD},
        {wrap(Tlv("30", ku("07808000"))), ZR_ERR_BAD_DATA, 0xDEAD},
        {wrap(Tlv("30", ku("05A0").insert(10, "0101FF") + "0500")), ZR_ERR_BUFFER_TOO_SMALL,
         0xDEAD},
        {wrap(Tlv("30", "0603551D0F")), ZR_ERR_BAD_DATA, 0xDEAD},
        {wrap(Tlv("30", "0603551D0F" + Tlv("04", Tlv("04", "05A0")))), ZR_ERR_BAD_DATA, 0xDEAD},
        {wrap(Tlv("30", "0603551D0F" + Tlv("04", "0302"))), ZR_ERR_BAD_DATA, 0xDEAD},
        {wrap(Tlv("30", "0603551D0F" + Tlv("0C", Tlv("03", "05A0")))), ZR_ERR_BAD_DATA, 0xDEAD},
        {wrap(Tlv("30", "0603551D0F0500" + Tlv("04", Tlv("03", "05A0")))), ZR_ERR_BAD_DATA, 0xDEAD},
        {"A4023000", ZR_ERR_BAD_DATA, 0xDEAD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        BerNodePtr node = Decode(c.der);
        // Decode has already reported a fixture that does not parse; skip it.
        if (!node) continue;
        uint32_t usage = 0xDEAD;
        EXPECT_EQ(zr::ZrDerParseKeyUsageExt(&usage, node.get()), c.rc);
        // Also checked on failure: every refused case must leave the 0xDEAD marker.
        EXPECT_EQ(usage, c.usage);
    }
}

TEST(CertFields, Utc8Text) {
    // Builds a UTCTime TLV with a one-octet length from the text.
    auto utc = [](const std::string& t) {
        return ToHex({0x17, static_cast<uint8_t>(t.size())}) +
               ToHex(std::vector<uint8_t>(t.begin(), t.end()));
    };
    struct Case {
        std::string tlv;
        uint32_t rc;
        const char* text;
    };
    // The result is the UTC time plus eight hours, as YYMMDDhhmmss: 991231160000Z rolls over to
    // 000101000000, and Feb 28 20:00 becomes Feb 29 in 2024 but Mar 1 in 2023. Missing seconds
    // read as 00. An offset first brings the time to UTC: 491231155959-0001 is 160059 UTC, which
    // becomes 500101000059.
    const Case cases[] = {
        {utc("991231160000Z"), ZR_OK, "000101000000"},
        {utc("240228200000Z"), ZR_OK, "240229040000"},
        {utc("230228200000Z"), ZR_OK, "230301040000"},
        {utc("2501011200Z"), ZR_OK, "250101200000"},
        {utc("250430235959Z"), ZR_OK, "250501075959"},
        {utc("250101150000Z"), ZR_OK, "250101230000"},
        // Read as a validity time: converted to UTC, each field in range.
        {utc("250101000000+0800"), ZR_OK, "250101000000"},
        {utc("491231155959-0001"), ZR_OK, "500101000059"},
        {utc("251330200000Z"), ZR_ERR_BAD_DATA, ""},
        {utc("250230200000Z"), ZR_ERR_BAD_DATA, ""},
        {utc("259930200000Z"), ZR_ERR_BAD_DATA, ""},
        {utc("2501011200000Z"), ZR_ERR_BAD_DATA, ""},
        {utc("25010112000Z"), ZR_ERR_BAD_DATA, ""},
        {utc("250101120000+"), ZR_ERR_BAD_DATA, ""},
        {utc("25010112a000Z"), ZR_ERR_BAD_DATA, ""},
        {utc(""), ZR_ERR_BAD_DATA, ""},
        {"170D323530313031", ZR_ERR_BAD_DATA, ""},  // runs past the input
        {"178D", ZR_ERR_BAD_DATA, ""},
        {"1785FFFFFFFFFF", ZR_ERR_BAD_DATA, ""},
        {"17", ZR_ERR_BAD_DATA, ""},
        {"180F" + utc("20250101120000Z").substr(4), ZR_ERR_BAD_DATA, ""},  // UTCTime only
    };
    // Refused: an out-of-range month or day, wrong digit counts, a bare sign, letters, empty text,
    // lengths that run past the input (short form 0D, long forms 8D and 85), a lone tag, and the
    // last case, whose 180F prefix makes it a GeneralizedTime.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tlv);
        std::string text;
        EXPECT_EQ(zr::ZrTimeToUtc8Text(Hex(c.tlv), &text), c.rc);
        if (c.rc == ZR_OK) {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(CertFields, ValidityRendering) {
    // Builds a one-node tree of the given tag with a one-octet length, so each text here stays
    // under 128 octets.
    auto node = [](uint8_t tag, const std::string& t) {
        std::vector<uint8_t> der = {tag, static_cast<uint8_t>(t.size())};
        der.insert(der.end(), t.begin(), t.end());
        BerNodePtr n;
        EXPECT_EQ(zr::BerDecode(der, &n), ZR_OK);
        return n;
    };
    struct Case {
        uint8_t tag;
        std::string time;
        uint32_t rc;
        const char* text;
    };
    // The output is YYYYMMDDhhmmss plus three millisecond digits. Two-digit years 50..99 read as
    // 19xx and 00..49 as 20xx, and fractions are cut to three digits, so .12345 gives 123. An
    // offset is subtracted: 20251231230000.25-0130 plus 1:30 gives 20260101003000250.
    const Case cases[] = {
        {0x17, "250101120000Z", ZR_OK, "20250101120000000"},
        {0x17, "500101000000Z", ZR_OK, "19500101000000000"},
        {0x17, "491231235959Z", ZR_OK, "20491231235959000"},
        {0x18, "20500101000000Z", ZR_OK, "20500101000000000"},
        {0x18, "20250101120000.5Z", ZR_OK, "20250101120000500"},
        {0x18, "20250101120000.12345Z", ZR_OK, "20250101120000123"},
        {0x17, "2501011200Z", ZR_OK, "20250101120000000"},
        {0x18, "202501011200Z", ZR_OK, "20250101120000000"},
        // Offsets are taken off: the text is UTC, as OpenSSL reads it.
        {0x18, "20260101000000+0800", ZR_OK, "20251231160000000"},
        {0x18, "20251231230000.25-0130", ZR_OK, "20260101003000250"},
        {0x17, "500101000000+0100", ZR_OK, "19491231230000000"},
        {0x17, "491231235959-0000", ZR_OK, "20491231235959000"},
        {0x17, "240229120000Z", ZR_OK, "20240229120000000"},
        // Digits only, each field within its range, a zone at the end.
        {0x18, "2025010112Z", ZR_ERR_BAD_DATA, ""},
        {0x18, "2025O101120000Z", ZR_ERR_BAD_DATA, ""},
        {0x18, "20250101120000", ZR_ERR_BAD_DATA, ""},
        {0x18, "20250101120000.Z", ZR_ERR_BAD_DATA, ""},
        {0x17, "250101120000.5Z", ZR_ERR_BAD_DATA, ""},
        {0x17, "250101120000+08", ZR_ERR_BAD_DATA, ""},
        {0x17, "250101120000+1300", ZR_ERR_BAD_DATA, ""},
        {0x17, "250101120000Z ", ZR_ERR_BAD_DATA, ""},
        {0x17, "230229120000Z", ZR_ERR_BAD_DATA, ""},
        {0x17, "251301120000Z", ZR_ERR_BAD_DATA, ""},
        {0x17, "250101240000Z", ZR_ERR_BAD_DATA, ""},
        {0x17, "250101126000Z", ZR_ERR_BAD_DATA, ""},
        {0x17, "25+101120000Z", ZR_ERR_BAD_DATA, ""},
        {0x18, "00000101000000+0001", ZR_ERR_BAD_DATA, ""},  // before year 0
        {0x17, "", ZR_ERR_BAD_DATA, ""},
        {0x17, std::string(32, '1'), ZR_ERR_BAD_DATA, ""},
        {0x0C, "250101120000Z", ZR_ERR_BAD_DATA, ""},
    };
    // Refused cases include missing fields, a fraction in UTCTime, a two-digit or +1300 offset,
    // trailing text, Feb 29 2023, hour 24, minute 60, a result before year 0, 32 digits and a
    // non-time tag.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        BerNodePtr n = node(c.tag, c.time);
        std::string text;
        EXPECT_EQ(zr::ZrValidityTimeToText(n.get(), &text), c.rc);
        if (c.rc == ZR_OK) {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(CertFields, NewValidity) {
    struct Case {
        int64_t now;
        uint16_t tagBefore;
        const char* before;
        uint16_t tagAfter;
        const char* after;
    };
    // now is in Unix seconds; notBefore is that instant and notAfter the same date and time five
    // years on, with Feb 29 2024 ending on Feb 28 2029. Times before 2050 use UTCTime (0x17) and
    // later ones GeneralizedTime (0x18), so the 2046 start ends in 2051 under a different tag.
    const Case cases[] = {
        {1735732800, 0x17, "250101120000Z", 0x17, "300101120000Z"},  // 2025-01-01 12:00
        {1709208000, 0x17, "240229120000Z", 0x17, "290228120000Z"},  // 2024-02-29 12:00
        {2411467199, 0x17, "460601115959Z", 0x18, "20510601115959Z"},
        {2524608000, 0x18, "20500101000000Z", 0x18, "20550101000000Z"},
        {4102444799, 0x18, "20991231235959Z", 0x18, "21041231235959Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        // Fixes the time that ZrCertMakeValidity takes as now for this case.
        zr::platform::SetNowForTesting(c.now);
        zr::CertTime before, after;
        ASSERT_EQ(zr::ZrCertMakeValidity(&before, &after), ZR_OK);
        EXPECT_EQ(before.tag, c.tagBefore);
        EXPECT_EQ(before.text, c.before);
        EXPECT_EQ(after.tag, c.tagAfter);
        EXPECT_EQ(after.text, c.after);
    }
    // Removes the fixed time set in the loop.
    zr::platform::SetNowForTesting(std::nullopt);
}

}  // namespace
