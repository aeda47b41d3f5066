// The installer build's DER additions: EC algorithm identifiers and keys
// read back by the openssl command, DER signatures of openssl's ECDSA keys
// decoded and re-encoded, certificates with EC keys both ways, Base58
// against the Bitcoin vectors, and the bounds of the flat SM2 envelope and
// the hex escape.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZrAsym.h"
#include "ZrCert.h"
#include "ZrCertConstruct.h"
#include "ZrDer.h"
#include "ZrEcc.h"
#include "ZrError.h"
#include "ZrMem.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrDerKey.h"
#include "asn1/ZrDerNode.h"
#include "asn1/ZrOid.h"
#include "setup/ZrDerNodeSetup.h"
#include "setup/ZrDerSetup.h"
#include "setup/ZrEccToolkit.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs openssl with the given arguments and input, and records a test failure with its stderr on a
// nonzero exit; the result is still returned so that callers can read its output.
CommandResult OpenSsl(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = Run(argv, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r;
}

// Keeps only the hex digits, in upper case, so that openssl's dump of a point, with its colons and
// line breaks, can be compared with ToHex output.
std::string Bare(std::string text) {
    std::string out;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(c));
    }
    return out;
}

// The node parser returns a key type and a hash id; with NULL or absent parameters the key type
// stays 0, and a signature algorithm gives a hash with key type 0.
TEST(DerSetup, AlgorithmIdentifiersNameTheCurve) {
    struct Case {
        const char* der;
        uint32_t rc, keyType, hash;
    } cases[] = {
        // id-ecPublicKey with P-256, the SM2 curve, NULL, and nothing.
        {"3013 06072A8648CE3D0201 06082A8648CE3D030107", ZR_OK, 0x103, 0},
        {"3013 06072A8648CE3D0201 06082A811CCF5501822D", ZR_OK, 2, 0},
        {"300B 06072A8648CE3D0201 0500", ZR_OK, 0, 0},
        {"3009 06072A8648CE3D0201", ZR_OK, 0, 0},
        {"3010 06072A8648CE3D0201 06052B8104000A", ZR_OK, 0x113, 0},
        // ecdsa-with-SHA384 has no parameters: the curve is the signer's.
        {"300A 06082A8648CE3D040303", ZR_OK, 0, 0x80000004u},
        {"300D 06092A864886F70D0101010500", ZR_OK, 1, 0},
        {"0409 06072A8648CE3D0201", ZR_ERR_BAD_DATA, 0, 0},
        {"3000", ZR_ERR_BAD_DATA, 0, 0},
    };
    for (const auto& c : cases) {
        BerNodePtr node;
        ASSERT_EQ(BerDecode(Hex(c.der), &node), ZR_OK) << c.der;
        // Both outputs are preset to 99, so a field the parser leaves unwritten shows up in the
        // comparison.
        uint32_t hash = 99, keyType = 99;
        EXPECT_EQ(ZrDerParseAlgorithmIdNode(node.get(), &hash, &keyType), c.rc) << c.der;
        if (c.rc != ZR_OK) continue;
        EXPECT_EQ(keyType, c.keyType) << c.der;
        EXPECT_EQ(hash, c.hash) << c.der;
    }
    // The DER reader of the same: the parameters must be an identifier.
    const Bytes p256 = Hex("3013 06072A8648CE3D0201 06082A8648CE3D030107 FFFF");
    uint32_t keyType = 0;
    EXPECT_EQ(ZrDerDecodeAlgorithmId(p256.data(), uint32_t(p256.size()), &keyType), ZR_OK);
    EXPECT_EQ(keyType, 0x103u);
    EXPECT_EQ(ZrDerDecodeAlgorithmId(p256.data(), 20, &keyType), ZR_ERR_BAD_DATA);
    // The node parser accepts NULL parameters, but this reader needs a curve identifier and
    // refuses them; a null output pointer is INVALID_PARAM.
    const Bytes null = Hex("300B 06072A8648CE3D0201 0500");
    EXPECT_EQ(ZrDerDecodeAlgorithmId(null.data(), uint32_t(null.size()), &keyType),
              ZR_ERR_BAD_DATA);
    EXPECT_EQ(ZrDerDecodeAlgorithmId(null.data(), uint32_t(null.size()), nullptr),
              ZR_ERR_INVALID_PARAM);
}

// Each curve id becomes dotted text, that text becomes a TLV, and the TLV is wrapped as the
// parameters of an id-ecPublicKey AlgorithmIdentifier; openssl asn1parse must name both the
// algorithm and the curve.
TEST(DerSetup, CurveIdentifiersReadByOpenssl) {
    struct Case {
        uint32_t id;
        const char* oid;
        const char* opensslName;
    } cases[] = {
        {0x101, "1.2.840.10045.3.1.1", "prime192v1"}, {0x102, "1.3.132.0.33", "secp224r1"},
        {0x103, "1.2.840.10045.3.1.7", "prime256v1"}, {0x104, "1.3.132.0.34", "secp384r1"},
        {0x105, "1.3.132.0.35", "secp521r1"},         {0x111, "1.3.132.0.31", "secp192k1"},
        {0x112, "1.3.132.0.32", "secp224k1"},         {0x113, "1.3.132.0.10", "secp256k1"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // The longest text here, "1.2.840.10045.3.1.7", is 19 characters, so 20 leaves room for
        // the terminator.
        char text[20] = {};
        ASSERT_EQ(::ZrDerGetCurveOid(c.id, text), ZR_OK) << c.oid;
        EXPECT_STREQ(text, c.oid);
        std::vector<uint8_t> curve;
        ASSERT_EQ(ZrDerOidTextToTlv(text, &curve), ZR_OK);
        uint8_t der[64];
        uint32_t len = sizeof der;
        ASSERT_EQ(ZrDerEncodeAlgorithmId("1.2.840.10045.2.1", curve.data(), uint32_t(curve.size()),
                                         der, &len),
                  ZR_OK);
        WriteFile(dir.Join("alg.der"), Bytes(der, der + len));
        const std::string parsed =
            OpenSsl({"asn1parse", "-inform", "DER", "-in", dir.Join("alg.der")}).out;
        EXPECT_NE(parsed.find("id-ecPublicKey"), std::string::npos) << parsed;
        EXPECT_NE(parsed.find(c.opensslName), std::string::npos) << parsed;
    }
    char text[20];
    // Id 0x106 and the SM2 curve have no identifier text here.
    EXPECT_EQ(::ZrDerGetCurveOid(0x106, text), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(::ZrDerGetCurveOid(ZR_ECC_SM2, text), ZR_ERR_INVALID_PARAM);
    // NULL parameters by default; too small an output gets the length.
    uint8_t small[4];
    uint32_t len = sizeof small;
    // Without parameters the encoder adds NULL, which gives 30 0D + 06 09 + nine octets + 05 00 =
    // 15 octets; the required length is written back when the buffer is too small.
    EXPECT_EQ(ZrDerEncodeAlgorithmId("1.2.840.113549.1.1.1", nullptr, 0, small, &len),
              ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 15u);
}

// Each generated key is encoded as a SubjectPublicKeyInfo whose BIT STRING holds an unused-bits
// octet followed by 04||X||Y; for P-256 that is 1 + 65 = 66 octets.
TEST(DerSetup, EcPublicKeysReadByOpensslAndBack) {
    struct Case {
        uint32_t id;
        const char* curve;  // as openssl ec -text names it
        size_t bitsOctets;
    } cases[] = {
        {0x103, "prime256v1", 65},
        {0x104, "secp384r1", 97},
        {0x105, "secp521r1", 133},
        {0x113, "secp256k1", 65},
    };
    TempDir dir;
    Bytes p384Point;
    for (const auto& c : cases) {
        ZrAsymKey key{};
        key.type = c.id;
        ASSERT_EQ(ZrAsymGenKeyPair(&key), ZR_OK) << c.curve;
        key.len = ZrEccGetKeyLen(c.id);
        // The P-384 point (04, X, Y; 97 octets) is kept for the length and on-curve checks after
        // the loop.
        if (c.id == 0x104) {
            p384Point = {0x04};
            p384Point.insert(p384Point.end(), key.ec.X, key.ec.X + key.len);
            p384Point.insert(p384Point.end(), key.ec.Y, key.ec.Y + key.len);
        }
        BerNodePtr spki;
        ASSERT_EQ(ZrDerNewSpki(key, &spki), ZR_OK) << c.curve;
        EXPECT_EQ(spki->firstChild->next->contentLen, c.bitsOctets + 1) << c.curve;
        Bytes der;
        ASSERT_EQ(BerEncode(spki.get(), &der), ZR_OK);
        WriteFile(dir.Join("pub.der"), der);
        const std::string text = OpenSsl({"ec", "-pubin", "-inform", "DER", "-in",
                                          dir.Join("pub.der"), "-text", "-noout"})
                                     .out;
        EXPECT_NE(text.find(std::string("ASN1 OID: ") + c.curve), std::string::npos) << text;
        const std::string pub =
            Bare(text.substr(text.find("pub:") + 4, text.find("ASN1 OID") - text.find("pub:") - 4));
        EXPECT_EQ(pub, "04" + ToHex(Bytes(key.ec.X, key.ec.X + key.len)) +
                           ToHex(Bytes(key.ec.Y, key.ec.Y + key.len)))
            << c.curve;

        ZrAsymKey back{};
        // Decoding the same node must restore the type, the length and both coordinates.
        ASSERT_EQ(ZrDerDecodeSpkiNode(&back, spki.get()), ZR_OK) << c.curve;
        EXPECT_EQ(back.type, c.id);
        EXPECT_EQ(back.len, key.len);
        EXPECT_EQ(std::memcmp(back.ec.X, key.ec.X, key.len), 0);
        EXPECT_EQ(std::memcmp(back.ec.Y, key.ec.Y, key.len), 0);
    }
    // A point of another curve's length is refused, and so are octets off
    // the curve the algorithm names.
    ZrAsymKey key{};
    // A 97-octet point does not fit 32-octet coordinates and is refused, yet it is accepted as
    // P-384; flipping Y's last bit keeps the length right but puts the point off the curve.
    EXPECT_EQ(ZrDecodePubKeyBits(p384Point, 0x103, &key), ZR_ERR_BAD_DATA);
    EXPECT_EQ(ZrDecodePubKeyBits(p384Point, 0x104, &key), ZR_OK);
    Bytes offCurve = p384Point;
    offCurve.back() ^= 1;
    EXPECT_EQ(ZrDecodePubKeyBits(offCurve, 0x104, &key), ZR_ERR_BAD_DATA);
    // A record whose len would run past the 256-octet coordinates.
    key.type = 0x103;
    key.len = 257;
    BerNodePtr bits;
    EXPECT_EQ(ZrDerNewPublicKeyNode(key, &bits), ZR_ERR_INVALID_PARAM);
    // A record type with no EC curve behind it cannot be made into a key node.
    key.type = 7;
    EXPECT_EQ(ZrDerNewPublicKeyNode(key, &bits), ZR_ERR_INVALID_PARAM);
}

// For each curve openssl signs a fixed 32-octet digest, and the DER signature must decode into r
// and s of half octets each and encode back to exactly the octets openssl wrote.
TEST(DerSetup, OpensslSignaturesDecodeAndEncodeBack) {
    struct Case {
        const char* curve;
        uint32_t half;
    } cases[] = {{"P-256", 32}, {"P-384", 48}, {"P-521", 66}};
    TempDir dir;
    WriteFile(dir.Join("digest"), Bytes(32, 0x5A));
    for (const auto& c : cases) {
        OpenSsl({"genpkey", "-algorithm", "EC", "-pkeyopt",
                 std::string("ec_paramgen_curve:") + c.curve, "-out", dir.Join("k.pem")});
        // Several signatures, so that short r or s turn up on the way.
        for (int i = 0; i < 8; ++i) {
            OpenSsl({"pkeyutl", "-sign", "-inkey", dir.Join("k.pem"), "-in", dir.Join("digest"),
                     "-out", dir.Join("sig.der")});
            const Bytes der = ReadFileBytes(dir.Join("sig.der"));
            // 2 * 66 holds the widest pair, the one from P-521.
            uint8_t rs[2 * 66];
            uint32_t rsLen = sizeof rs;
            ASSERT_EQ(
                ZrDerDecodeSignatureFixed(der.data(), uint32_t(der.size()), c.half, rs, &rsLen),
                ZR_OK)
                << c.curve;
            ASSERT_EQ(rsLen, 2 * c.half);
            uint8_t again[160];
            uint32_t againLen = sizeof again;
            ASSERT_EQ(ZrDerEncodeSignature(rs, rsLen, again, &againLen), ZR_OK);
            EXPECT_EQ(Bytes(again, again + againLen), der) << c.curve;
        }
    }
    // r of 48 octets and s of 47: s is right-aligned to r's length.
    const Bytes der = Hex("3063 0230" + std::string(96, '7') + " 022F" + std::string(94, '6'));
    uint8_t rs[96];
    uint32_t rsLen = sizeof rs;
    ASSERT_EQ(ZrDerDecodeSm2Signature(der.data(), uint32_t(der.size()), rs, &rsLen), ZR_OK);
    EXPECT_EQ(rsLen, 96u);
    EXPECT_EQ(rs[48], 0);
    EXPECT_EQ(rs[49], 0x66);
    // An INTEGER longer than any curve's, or missing, is refused.
    const Bytes tooLong = Hex("3082010A 02820102 01" + std::string(512, '1') + " 020101");
    rsLen = sizeof rs;
    EXPECT_EQ(ZrDerDecodeSm2Signature(tooLong.data(), uint32_t(tooLong.size()), rs, &rsLen),
              ZR_ERR_BAD_DATA);
    const Bytes oneInteger = Hex("3003 020101");
    // A SEQUENCE that holds only r has no s and is refused.
    EXPECT_EQ(ZrDerDecodeSm2Signature(oneInteger.data(), 5, rs, &rsLen), ZR_ERR_BAD_DATA);
}

// The raw r||s must have even length of at most 2 * half; each half is right-aligned to half
// octets, so with half 4, "0102" becomes 00000001 00000002.
TEST(DerSetup, SignaturePadding) {
    struct Case {
        uint32_t half;
        std::string src;
        uint32_t capacity;
        uint32_t rc;
        std::string out;
        uint32_t outLen;
    } cases[] = {
        {32, std::string(62, 'A') + std::string(62, 'B'), 64, ZR_OK,
         "00" + std::string(62, 'A') + "00" + std::string(62, 'B'), 64},
        {4, "0102", 8, ZR_OK, "0000000100000002", 8},
        {32, std::string(126, 'A'), 64, ZR_ERR_BAD_DATA, "", 64},  // 63 octets: odd
        {32, std::string(132, 'A'), 64, ZR_ERR_BAD_DATA, "", 64},  // longer than 2 * half
        {32, std::string(128, 'A'), 63, ZR_ERR_BUFFER_TOO_SMALL, "", 64},
    };
    for (const auto& c : cases) {
        const Bytes src = Hex(c.src);
        Bytes out(c.capacity);
        uint32_t len = c.capacity;
        EXPECT_EQ(ZrSignaturePadRS(c.half, src.data(), uint32_t(src.size()), out.data(), &len),
                  c.rc)
            << c.src;
        EXPECT_EQ(len, c.outLen) << c.src;
        if (c.rc == ZR_OK) {
            EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + len)), c.out);
        }
    }
}

TEST(DerSetup, CertificatesWithEcKeys) {
    // An EC end entity under openssl's RSA root (the fixture's), and an
    // openssl self-signed P-384 certificate checked with its own key.
    TempDir dir;
    WriteFile(dir.Join("ext"), std::string("basicConstraints=CA:FALSE\n"));
    OpenSsl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", dir.Join("ec.key"), "-subj", "/CN=EC User", "-out", dir.Join("ec.req")});
    OpenSsl({"x509", "-req", "-in", dir.Join("ec.req"), "-CA", FixturePath("pfx/root.crt.pem"),
             "-CAkey", FixturePath("pfx/root.key.pem"), "-set_serial", "9", "-sha256", "-extfile",
             dir.Join("ext"), "-outform", "DER", "-out", dir.Join("ec.der")});
    OpenSsl({"x509", "-in", FixturePath("pfx/root.crt.pem"), "-outform", "DER", "-out",
             dir.Join("root.der")});
    const Bytes root = ReadFileBytes(dir.Join("root.der"));
    ZrCertInfo rootInfo{};
    // The root is parsed without an issuer key, and its public key then verifies the P-256 leaf
    // that openssl signed with it.
    ASSERT_EQ(ZrCertParse(root.data(), uint32_t(root.size()), nullptr, 0, &rootInfo), ZR_OK);
    const ZrAsymKey rootKey = rootInfo.publicKey;
    const Bytes ec = ReadFileBytes(dir.Join("ec.der"));
    ZrCertInfo info{};
    ASSERT_EQ(ZrCertParse(ec.data(), uint32_t(ec.size()), &rootKey, 0, &info), ZR_OK);
    EXPECT_EQ(info.publicKey.type, 0x103u);
    EXPECT_EQ(info.publicKey.len, 32u);

    OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384", "-nodes",
             "-keyout", dir.Join("k.pem"), "-subj", "/CN=EC Self", "-sha384", "-days", "30",
             "-outform", "DER", "-out", dir.Join("self.der")});
    const Bytes self = ReadFileBytes(dir.Join("self.der"));
    ZrCertInfo selfInfo{};
    ASSERT_EQ(ZrCertParse(self.data(), uint32_t(self.size()), nullptr, 0, &selfInfo), ZR_OK);
    ASSERT_EQ(selfInfo.publicKey.type, 0x104u);
    const ZrAsymKey issuer = selfInfo.publicKey;
    // A self-signed certificate verifies against its own key; changing one octet in the middle
    // must fail, whether in the structure or in the signature check.
    EXPECT_EQ(ZrCertParse(self.data(), uint32_t(self.size()), &issuer, 0, &selfInfo), ZR_OK);
    Bytes altered = self;
    altered[altered.size() / 2] ^= 1;
    EXPECT_NE(ZrCertParse(altered.data(), uint32_t(altered.size()), &issuer, 0, &selfInfo), ZR_OK);

    // Our own EC certificate: ecdsa-with-SHA256, read by openssl and by us.
    ZrAsymKey ca{};
    ca.type = 0x103;
    ASSERT_EQ(ZrAsymGenKeyPair(&ca), ZR_OK);
    ca.len = 32;
    const char dn[] = "CN=EC CA,O=Test";
    // The CA's name is set on the key before ZrCertConstruct builds the certificate, and the same
    // name is passed again to the constructor.
    ASSERT_EQ(ZrCaSetParam(&ca, dn, sizeof dn - 1), ZR_OK);
    uint8_t cert[ZR_CERT_OUT_CAPACITY];
    uint32_t certLen = 0;
    ASSERT_EQ(ZrCertConstruct(&ca, dn, sizeof dn - 1, 2, cert, &certLen), ZR_OK);
    WriteFile(dir.Join("ours.der"), Bytes(cert, cert + certLen));
    const std::string text =
        OpenSsl({"x509", "-inform", "DER", "-in", dir.Join("ours.der"), "-noout", "-text"}).out;
    EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos) << text;
    EXPECT_NE(text.find("NIST CURVE: P-256"), std::string::npos) << text;
    ZrCertInfo ours{};
    EXPECT_EQ(ZrCertParse(cert, certLen, &ca, 0, &ours), ZR_OK);
    // openssl checks the signature with the certificate's own key.
    OpenSsl({"x509", "-inform", "DER", "-in", dir.Join("ours.der"), "-pubkey", "-noout", "-out",
             dir.Join("pub.pem")});
    // The certificate is a SEQUENCE whose first child is the signed TBS part and whose third is
    // the signature BIT STRING; dropping its unused-bits octet leaves the DER ECDSA signature that
    // openssl dgst checks.
    BerNodePtr tree;
    ASSERT_EQ(BerDecode(ByteView(cert, certLen), &tree), ZR_OK);
    Bytes tbs;
    ASSERT_EQ(BerEncode(tree->firstChild, &tbs), ZR_OK);
    WriteFile(dir.Join("tbs"), tbs);
    WriteFile(dir.Join("sig"), BerContent(tree->firstChild->next->next).Sub(1).ToVector());
    const CommandResult verified = OpenSsl({"dgst", "-sha256", "-verify", dir.Join("pub.pem"),
                                            "-signature", dir.Join("sig"), dir.Join("tbs")});
    EXPECT_NE(verified.out.find("Verified OK"), std::string::npos) << verified.out;
}

TEST(DerSetup, Base58BitcoinVectors) {
    struct Case {
        const char* hex;
        const char* text;
    } cases[] = {
        // Bitcoin Core's base58_encode_decode.json.
        {"61", "2g"},
        {"626262", "a3gV"},
        {"636363", "aPEr"},
        {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
        {"00eb15231dfceb60925886b67d065299925915aeb172c06647",
         "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {"516b6fcd0f", "ABnLTmg"},
        {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
        {"572e4794", "3EFU7m"},
        {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
        {"10c8511e", "Rt5zm"},
        {"00000000000000000000", "1111111111"},
        {"0000", "11"},
        {"0001", "12"},
        {"3A", "21"},
    };
    // Each leading zero octet becomes a '1', so 0000 gives "11"; the output is NUL-terminated and
    // len counts the terminator.
    for (const auto& c : cases) {
        const Bytes data = Hex(c.hex);
        char out[64];
        uint32_t len = sizeof out;
        ASSERT_EQ(ZrBase58Encode(data.data(), uint32_t(data.size()), out, &len), ZR_OK) << c.hex;
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(len, std::strlen(c.text) + 1);
    }
    // Room for the longest text of the input's length is asked for.
    const Bytes data = Hex("626262");
    char out[8];
    uint32_t len = 6;  // 3 * 138 / 100 + 0 + 2 = 6
    EXPECT_EQ(ZrBase58Encode(data.data(), 3, out, &len), ZR_OK);
    // One octet below the worst case is refused, and len stays at 5.
    len = 5;
    EXPECT_EQ(ZrBase58Encode(data.data(), 3, out, &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 5u);
    // An empty input is refused as invalid.
    EXPECT_EQ(ZrBase58Encode(data.data(), 0, out, &len), ZR_ERR_INVALID_PARAM);
}

TEST(DerSetup, HexEscapeIsBounded) {
    const uint8_t data[] = {0x00, 0xAB, 0x7F};
    char out[13];
    std::memset(out, '#', sizeof out);
    // Each octet becomes the four characters \xHH, so 3 octets need 12 plus a terminator; with 12
    // nothing is written and 0 is returned, and with 13 the result is 12, the length without the
    // terminator.
    EXPECT_EQ(ZrHexEscape(data, 3, out, 12), 0u);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(ZrHexEscape(data, 3, out, 13), 12u);
    EXPECT_STREQ(out, "\\x00\\xAB\\x7F");
}

// The flat envelope: OID, x, y, hash, ciphertext, public key, private key.
Bytes Flat(size_t cipherLen, size_t pubLen, size_t privLen) {
    // Writes a TLV with a short length below 0x80, 81 plus one octet up to 0xFF, and 82 plus two
    // octets from 0x100; a 417-octet value therefore gets 04 82 01 A1.
    auto tlv = [](uint8_t tag, const Bytes& v) {
        Bytes out{tag};
        if (v.size() >= 0x100) {
            out.push_back(0x82);
            out.push_back(uint8_t(v.size() >> 8));
        } else if (v.size() >= 0x80) {
            out.push_back(0x81);
        }
        out.push_back(uint8_t(v.size()));
        out.insert(out.end(), v.begin(), v.end());
        return out;
    };
    Bytes x(33, 0x11), y(32, 0x22), hash(32, 0x33), cipher(cipherLen, 0x44), pub(pubLen, 0x55),
        priv(privLen, 0x66);
    // x carries a leading zero like a signed INTEGER, and pub starts with 00 04: the BIT STRING's
    // unused-bits octet and the uncompressed-point marker.
    x[0] = 0;
    if (pubLen >= 2) {
        pub[0] = 0;
        pub[1] = 4;
    }
    Bytes out;
    // The identifier 1.2.156.10197.1.301.3 names SM4 in the library's table.
    for (const Bytes& part : {Hex("06092A811CCF5501822D03"), tlv(2, x), tlv(2, y), tlv(4, hash),
                              tlv(4, cipher), tlv(3, pub), tlv(4, priv)}) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The reader returns the symmetric id and allocates cipher as x||y||ciphertext||hash; 16 octets of
// ciphertext give 32 + 32 + 16 + 32 = 112, and 30 give 126.
TEST(DerSetup, FlatSm2EnvelopeRefusesWhatDoesNotFit) {
    struct Case {
        size_t cipher, pub, priv;
        uint32_t rc;
        uint32_t cipherLen, privLen;
    } cases[] = {
        {16, 66, 33, ZR_OK, 112, 32},
        {417, 66, 32, ZR_OK, 512, 32},  // odd: the first octet is dropped
        {30, 66, 31, ZR_OK, 126, 0},    // no private key of that length
        {418, 66, 32, ZR_ERR_BAD_DATA, 0, 0},
        {16, 65, 32, ZR_ERR_BAD_DATA, 0, 0},
        {16, 67, 32, ZR_ERR_BAD_DATA, 0, 0},
    };
    for (const auto& c : cases) {
        const Bytes der = Flat(c.cipher, c.pub, c.priv);
        uint32_t sym = 0, cipherLen = 0, pubLen = 0, privLen = 0;
        uint8_t *cipher = nullptr, *pub = nullptr, *priv = nullptr;
        EXPECT_EQ(ZrSm2EnvelopedKeyReadFlat(der.data(), uint32_t(der.size()), &sym, &cipher,
                                            &cipherLen, &pub, &pubLen, &priv, &privLen),
                  c.rc)
            << c.cipher << "/" << c.pub;
        // On failure none of the three buffers is left allocated, and all three stay null.
        if (c.rc != ZR_OK) {
            EXPECT_EQ(cipher, nullptr);
            EXPECT_EQ(pub, nullptr);
            EXPECT_EQ(priv, nullptr);
            continue;
        }
        EXPECT_EQ(sym, 1024u);  // SM4
        EXPECT_EQ(cipherLen, c.cipherLen);
        EXPECT_EQ(pubLen, 64u);
        EXPECT_EQ(privLen, c.privLen);
        // x || y || ciphertext || hash.
        EXPECT_EQ(cipher[0], 0x11);
        EXPECT_EQ(cipher[32], 0x22);
        EXPECT_EQ(cipher[64], 0x44);
        EXPECT_EQ(cipher[cipherLen - 1], 0x33);
        EXPECT_EQ(pub[0], 0x55);
        if (priv != nullptr) {
            EXPECT_EQ(priv[31], 0x66);
        }
        // The caller owns the three buffers and frees them with ZrMemFree.
        ZrMemFree(&cipher);
        ZrMemFree(&pub);
        ZrMemFree(&priv);
    }
}

// Two's-complement contents are read into an int32: 01 00 gives 256, FF gives -1 and an empty
// INTEGER gives 0; five octets do not fit, and an OCTET STRING tag is refused.
TEST(DerSetup, NodeHelpers) {
    struct IntCase {
        const char* der;
        uint32_t rc;
        int32_t value;
    } ints[] = {
        {"02020100", ZR_OK, 256},
        {"0200", ZR_OK, 0},
        {"0201FF", ZR_OK, -1},
        {"02047FFFFFFF", ZR_OK, 0x7FFFFFFF},
        {"02050102030405", 0xFFFFFFFFu, 0},
        {"0401FF", ZR_ERR_BAD_DATA, 0},
    };
    for (const auto& c : ints) {
        BerNodePtr node;
        ASSERT_EQ(BerDecode(Hex(c.der), &node), ZR_OK);
        int32_t v = 0;
        EXPECT_EQ(ZrDerIntegerToInt(node.get(), &v), c.rc) << c.der;
        if (c.rc == ZR_OK) {
            EXPECT_EQ(v, c.value) << c.der;
        }
    }

    // [1] { PrintableString, SET {} } built here equals the decoded form.
    BerNodePtr text, set, other;
    ASSERT_EQ(ZrDerNewPrintableString("CN", &text), ZR_OK);
    ASSERT_EQ(ZrDerNewSet(&set), ZR_OK);
    // The pair node takes the tag and both children, leaves the result in text and empties set, so
    // that only text owns the tree.
    ASSERT_EQ(ZrDerNewPairNode(0xA1, &text, &set), ZR_OK);
    EXPECT_EQ(set, nullptr);
    Bytes der;
    ASSERT_EQ(BerEncode(text.get(), &der), ZR_OK);
    EXPECT_EQ(ToHex(der),
              "A10613024"
              "34E3100");
    ASSERT_EQ(BerDecode(der, &other), ZR_OK);
    EXPECT_EQ(ZrBerTreeEqual(text.get(), other.get()), 1);
    // A different encoding compares unequal, and the result is 0.
    ASSERT_EQ(BerDecode(Hex("A10613024E433100"), &other), ZR_OK);
    EXPECT_EQ(ZrBerTreeEqual(text.get(), other.get()), 0);
    BerNodePtr a, b;
    ASSERT_EQ(ZrDerNewNull(&a), ZR_OK);
    ASSERT_EQ(ZrDerNewNull(&b), ZR_OK);
    // Tag 0x04 lacks the constructed bit 0x20 that 0xA1 has, so it cannot hold children.
    EXPECT_EQ(ZrDerNewPairNode(0x04, &a, &b), ZR_ERR_INVALID_PARAM);  // not constructed

    // ZrMemEnsure keeps a big enough block and replaces a small one.
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    // A request for 8 after 16 keeps the same block; a request for 32 replaces it with a
    // zero-filled block and reports size 32.
    ASSERT_EQ(ZrMemEnsure(&buf, &size, 16), ZR_OK);
    EXPECT_EQ(size, 16u);
    uint8_t* first = buf;
    ASSERT_EQ(ZrMemEnsure(&buf, &size, 8), ZR_OK);
    EXPECT_EQ(buf, first);
    ASSERT_EQ(ZrMemEnsure(&buf, &size, 32), ZR_OK);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(ZrMemCmpValue(buf, 0, 32), 0);
    ZrMemFree(&buf);
    EXPECT_EQ(ZrMemEnsure(nullptr, &size, 1), ZR_ERR_INVALID_PARAM);

    // The content type of a ContentInfo.
    const Bytes encrypted = Hex("300F 06092A864886F70D010706 A0023000");
    uint32_t number = 0;
    // The content type is read only through the [0] EXPLICIT wrapper that follows it; with a bare
    // SEQUENCE in its place the call is refused.
    EXPECT_EQ(ZrP7GetDerContentType(encrypted.data(), uint32_t(encrypted.size()), &number), ZR_OK);
    EXPECT_EQ(number, 6u);
    const Bytes noExplicit = Hex("300D 06092A864886F70D010706 3000");
    EXPECT_EQ(ZrP7GetDerContentType(noExplicit.data(), uint32_t(noExplicit.size()), &number),
              ZR_ERR_INVALID_PARAM);
}

// Each row of the dump ends in CRLF; the SM3 row has its dotted text at column 48 and, from column
// 96, its DER in the same \xHH form that ZrHexEscape writes.
TEST(DerSetup, OidTableDump) {
    TempDir dir;
    ASSERT_EQ(ZrDumpOidTable(dir.Join("oids.txt").c_str()), ZR_OK);
    const std::string text = ReadFileText(dir.Join("oids.txt"));
    const std::string line = "{\"SM3\",";
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string row = text.substr(at, text.find("\r\n", at) - at);
    EXPECT_EQ(row.substr(48, 22), "\"1.2.156.10197.1.401\",");
    EXPECT_EQ(row.substr(96), "\"\\x06\\x08\\x2A\\x81\\x1C\\xCF\\x55\\x01\\x83\\x11\"},");
}

}  // namespace
}  // namespace zr::test
