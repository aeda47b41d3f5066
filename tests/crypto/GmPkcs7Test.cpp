/*
 * Checks the GM PKCS#7 codec and the SM2/SM4 envelope functions against the openssl command-line
 * tool, in both directions. Test DER is written into each key set's directory and dumped with
 * `openssl asn1parse`. The helpers turn that dump into offset, header length and content length
 * per element, then pull out OBJECT texts or raw content bytes. The tests compare those OIDs and
 * bytes with what the library encodes, or feed them to other openssl commands to open an envelope
 * by hand.
 */
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "crypto/objects/gm_objects.h"
#include "crypto/pkcs7/gm_envelope.h"
#include "crypto/pkcs7/gm_pkcs7.h"
#include "crypto/pkcs7/wrapchip.h"
#include "tests/crypto/GmTestSupport.h"

namespace zr::gm {
namespace {

using zr::test::Hex;
using zr::test::ToHex;

// One line of `openssl asn1parse`: offset, header length, length, the rest.
struct Asn1Line {
    // Byte offset of the element's tag within the DER input.
    size_t offset = 0;
    // Length of tag plus length bytes; the content starts at offset + header.
    size_t header = 0;
    // Length of the content alone.
    size_t length = 0;
    // The whole dump line, searched later for "OBJECT", "OCTET STRING" and similar markers.
    std::string text;
};

// Splits the dump on newlines and keeps only lines whose prefix matches all four sscanf fields, so
// any other output line is dropped; empty output gives an empty vector. EXPECT_TRUE is used
// because gtest's ASSERT_* cannot be used in a function that returns a value.
std::vector<Asn1Line> Asn1Parse(const std::string& derFile) {
    std::string out;
    EXPECT_TRUE(test::Openssl({"asn1parse", "-inform", "DER", "-in", derFile}, &out));
    std::vector<Asn1Line> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(pos, end - pos);
        // On the last line end equals out.size(), so pos passes the end and the loop stops.
        pos = end + 1;
        Asn1Line l;
        int depth = 0;
        // The spaces in the format match any run of whitespace, including none. This copes with
        // the right-aligned offset and with padded lengths such as "l=  50". The depth is read
        // only so the later fields line up, and is then discarded.
        if (std::sscanf(line.c_str(), " %zu:d=%d hl=%zu l=%zu", &l.offset, &depth, &l.header,
                        &l.length) == 4) {
            l.text = line;
            lines.push_back(l);
        }
    }
    return lines;
}

// Copies the content bytes without tag or length, e.g. offset 10, hl 2, l 16 gives bytes 12 to 27.
// There is no bounds check, so der must be the same bytes the dump was made from.
std::vector<uint8_t> ContentOf(const std::vector<uint8_t>& der, const Asn1Line& l) {
    return std::vector<uint8_t>(der.begin() + l.offset + l.header,
                                der.begin() + l.offset + l.header + l.length);
}

// Takes the text after the colon that follows "OBJECT". asn1parse prints a short name where it
// knows the OID (the envelope test expects "sm4-cbc") and the dotted form otherwise.
std::vector<std::string> Objects(const std::vector<Asn1Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        const size_t at = l.text.find("OBJECT");
        if (at != std::string::npos) out.push_back(l.text.substr(l.text.find(':', at) + 1));
    }
    return out;
}

// A signed PKCS#7 made by OpenSSL travels as sm2-pkcs7-signedData: the GM
// type goes around the same structure, decodes to a standard signed PKCS7
// that OpenSSL's own functions verify, and both forms re-encode exactly.
TEST(GmPkcs7, TwinTypesRoundTrip) {
    test::KeyFiles files("P-256");
    zr::test::WriteFile(files.dir.Join("msg"), std::string("signed content"));
    // -nodetach embeds the content, so PKCS7_verify later works without the message file.
    ASSERT_TRUE(test::Openssl({"smime", "-sign", "-in", files.dir.Join("msg"), "-signer",
                               files.cert, "-inkey", files.key, "-outform", "DER", "-nodetach",
                               "-out", files.dir.Join("std.der")}));
    const auto stdDer = zr::test::ReadFileBytes(files.dir.Join("std.der"));

    // Starts at -1 so the check below shows decode really wrote the type.
    int gmType = -1;
    Pkcs7Ptr p7(gm_pkcs7_decode(stdDer, &gmType));
    ASSERT_TRUE(p7);
    EXPECT_EQ(gmType, GM_NID_undef);
    auto gmDer = gm_pkcs7_encode(p7.get(), GM_NID_sm2_pkcs7_signedData);
    ASSERT_TRUE(gmDer);
    // The GM label must match the structure: a signed PKCS7 cannot be written as envelopedData.
    EXPECT_FALSE(gm_pkcs7_encode(p7.get(), GM_NID_sm2_pkcs7_envelopedData));
    zr::test::WriteFile(files.dir.Join("gm.der"), *gmDer);
    const auto objects = Objects(Asn1Parse(files.dir.Join("gm.der")));
    ASSERT_FALSE(objects.empty());
    // The first OBJECT is the outer content type, so the GM OID replaced the standard signedData
    // one.
    EXPECT_EQ(objects[0], "1.2.156.10197.6.1.4.2.2");

    Pkcs7Ptr back(gm_pkcs7_decode(*gmDer, &gmType));
    ASSERT_TRUE(back);
    EXPECT_EQ(gmType, GM_NID_sm2_pkcs7_signedData);
    EXPECT_EQ(OBJ_obj2nid(back->type), NID_pkcs7_signed);
    EXPECT_EQ(sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(back.get())), 1);
    // Re-encoding without a GM type gives openssl's bytes back exactly, and with the GM type gives
    // the GM bytes back.
    EXPECT_EQ(gm_pkcs7_encode(back.get(), GM_NID_undef), stdDer);
    EXPECT_EQ(gm_pkcs7_encode(back.get(), GM_NID_sm2_pkcs7_signedData), *gmDer);
    BioPtr content(BIO_new(BIO_s_mem()));
    // PKCS7_NOVERIFY skips the signer certificate chain check, but the signature itself must still
    // verify; the content goes into the memory BIO.
    EXPECT_EQ(PKCS7_verify(back.get(), nullptr, nullptr, nullptr, content.get(), PKCS7_NOVERIFY),
              1);

    // sm2-pkcs7-data around an OCTET STRING.
    Pkcs7Ptr data(PKCS7_new());
    ASSERT_TRUE(data);
    ASSERT_EQ(PKCS7_set_type(data.get(), NID_pkcs7_data), 1);
    ASSERT_EQ(ASN1_OCTET_STRING_set(data->d.data, reinterpret_cast<const unsigned char*>("xyz"), 3),
              1);
    auto dataDer = gm_pkcs7_encode(data.get(), GM_NID_sm2_pkcs7_data);
    ASSERT_TRUE(dataDer);
    Pkcs7Ptr dataBack(gm_pkcs7_decode(*dataDer, &gmType));
    ASSERT_TRUE(dataBack);
    EXPECT_EQ(gmType, GM_NID_sm2_pkcs7_data);
    EXPECT_EQ(ASN1_STRING_length(dataBack->d.data), 3);

    // The same bytes relabelled: envelopedData around an OCTET STRING has
    // not its twin's structure; keyAgreementInf has no twin and stays opaque.
    auto relabel = [&](uint8_t last) {
        auto v = *dataDer;
        const ByteView oid = gm_obj_der(GM_NID_sm2_pkcs7_data);
        for (size_t i = 0; i + oid.size() <= v.size(); ++i) {
            if (ByteView(v.data() + i, oid.size()) == oid) v[i + oid.size() - 1] = last;
        }
        return v;
    };
    EXPECT_EQ(gm_pkcs7_decode(relabel(3), &gmType), nullptr);
    Pkcs7Ptr other(gm_pkcs7_decode(relabel(6), &gmType));
    ASSERT_TRUE(other);
    EXPECT_EQ(gmType, GM_NID_undef);
    EXPECT_EQ(PKCS7_type_is_other(other.get()), 1);

    // One extra byte, or one missing byte, makes decode fail. The input must be exactly one
    // complete DER element.
    auto trailing = *gmDer;
    trailing.push_back(0);
    EXPECT_EQ(gm_pkcs7_decode(trailing, &gmType), nullptr);
    EXPECT_EQ(gm_pkcs7_decode(ByteView(*gmDer).Sub(0, gmDer->size() - 1), &gmType), nullptr);
}

// Envelopes decode after encoding and open with the recipient's key, for
// texts around the padding boundaries; the layout is the GM one.
TEST(GmEnvelope, EncodeDecodeOpen) {
    test::KeyFiles files("SM2");
    X509Ptr cert = test::LoadCert(files.cert);
    EvpPkeyPtr key = test::LoadPrivateKey(files.key);
    ASSERT_TRUE(cert && key);
    // Sizes 0, 5 and 16 bracket the first padding boundary, and 1000 gives a many-block body.
    for (size_t n : {0, 5, 16, 1000}) {
        SCOPED_TRACE(n);
        const std::string text(n, 'T');
        auto der = gm_envelope_encode(cert.get(), ByteView(text));
        ASSERT_TRUE(der);
        auto env = gm_envelope_decode(*der);
        ASSERT_TRUE(env);
        EXPECT_TRUE(env->gmContentType);
        EXPECT_EQ(env->keyEncryptionOid, "1.2.156.10197.1.301.3");
        EXPECT_EQ(env->contentEncryptionOid, "1.2.156.10197.1.104.2");
        EXPECT_EQ(env->iv.size(), 16u);
        // PKCS#7 padding always adds 1 to 16 bytes: 0 and 5 give 16, 16 gives 32, and 1000 gives
        // 63 blocks, which is 1008.
        EXPECT_EQ(env->encryptedContent.size(), (n / 16 + 1) * 16);
        EXPECT_EQ(env->wrappedKey.size(), 16u + 97u);
        auto plain = gm_envelope_open(*env, key.get());
        ASSERT_TRUE(plain);
        EXPECT_EQ(std::string(plain->begin(), plain->end()), text);
    }

    auto der = gm_envelope_encode(cert.get(), ByteView(std::string("hello")));
    ASSERT_TRUE(der);
    zr::test::WriteFile(files.dir.Join("env.der"), *der);
    const auto objects = Objects(Asn1Parse(files.dir.Join("env.der")));
    // The issuer name's attribute OIDs sit between the outer type and the algorithm OIDs and vary
    // with the certificate. So the count is a minimum and the last three are indexed from the end.
    ASSERT_GE(objects.size(), 4u);
    EXPECT_EQ(objects.front(), "1.2.156.10197.6.1.4.2.3");
    EXPECT_EQ(objects[objects.size() - 3], "1.2.156.10197.1.301.3");
    EXPECT_EQ(objects[objects.size() - 2], "1.2.156.10197.6.1.4.2.1");
    EXPECT_EQ(objects.back(), "sm4-cbc");

    // Another recipient's key opens nothing.
    test::KeyFiles other("SM2");
    EvpPkeyPtr otherKey = test::LoadPrivateKey(other.key);
    // The envelope still decodes; only opening with a key other than the recipient's fails.
    EXPECT_FALSE(gm_envelope_open(*gm_envelope_decode(*der), otherKey.get()));
}

// What the envelope says can be opened with the openssl command alone: the
// wrapped key with pkeyutl, the content with enc -sm4-cbc.
TEST(GmEnvelope, OpenedByHandWithOpenssl) {
    test::KeyFiles files("SM2");
    X509Ptr cert = test::LoadCert(files.cert);
    ASSERT_TRUE(cert);
    const std::string text = "A text for the key: 0123456789";
    auto der = gm_envelope_encode(cert.get(), ByteView(text));
    ASSERT_TRUE(der);
    zr::test::WriteFile(files.dir.Join("env.der"), *der);

    const auto lines = Asn1Parse(files.dir.Join("env.der"));
    std::vector<const Asn1Line*> octets;
    const Asn1Line* content = nullptr;
    // The primitive OCTET STRINGs are the encryptedKey in the recipient info and then the IV in
    // the algorithm parameters. The implicit [0] primitive is the encrypted content.
    for (const auto& l : lines) {
        if (l.text.find("prim: OCTET STRING") != std::string::npos) octets.push_back(&l);
        if (l.text.find("prim: cont [ 0 ]") != std::string::npos) content = &l;
    }
    ASSERT_EQ(octets.size(), 2u);  // encryptedKey, then the IV
    ASSERT_NE(content, nullptr);
    // Only the content bytes are written, so pkeyutl sees the SM2 ciphertext without its OCTET
    // STRING header.
    zr::test::WriteFile(files.dir.Join("key.der"), ContentOf(*der, *octets[0]));
    zr::test::WriteFile(files.dir.Join("content.bin"), ContentOf(*der, *content));
    const auto iv = ContentOf(*der, *octets[1]);

    std::string contentKey;
    ASSERT_TRUE(test::Openssl(
        {"pkeyutl", "-decrypt", "-inkey", files.key, "-in", files.dir.Join("key.der")},
        &contentKey));
    // The recovered content key must be 16 bytes, the SM4 key size.
    ASSERT_EQ(contentKey.size(), 16u);
    std::string plain;
    // enc -d removes the PKCS#7 padding by default, so the output equals the original text.
    ASSERT_TRUE(test::Openssl({"enc", "-d", "-sm4-cbc", "-K", ToHex(test::Bytes(contentKey)), "-iv",
                               ToHex(iv), "-in", files.dir.Join("content.bin")},
                              &plain));
    EXPECT_EQ(plain, text);
}

// Envelopes assembled by hand with the openssl command (asn1parse -genconf)
// from OpenSSL's own SM2 and SM4 output: the decoder reads the GM and the
// standard content type and refuses an IV that is not 16 bytes.
TEST(GmEnvelope, DecodesEnvelopesBuiltByOpenssl) {
    test::KeyFiles files("SM2");
    EvpPkeyPtr key = test::LoadPrivateKey(files.key);
    ASSERT_TRUE(key);
    // A fixed content key; every case's content is encrypted under it and it is wrapped once for
    // all of them.
    const auto contentKey = Hex("00112233445566778899AABBCCDDEEFF");
    const std::string text = "built by hand";
    zr::test::WriteFile(files.dir.Join("k.bin"), contentKey);
    // Wrapped with the public key alone, so opening later proves the decoder hands the right bytes
    // to the private key.
    ASSERT_TRUE(test::Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", files.pub, "-in",
                               files.dir.Join("k.bin"), "-out", files.dir.Join("wrap.der")}));
    const std::string wrapHex = ToHex(zr::test::ReadFileBytes(files.dir.Join("wrap.der")));

    // type is the outer content type OID, iv the hex IV placed in the envelope, ok whether decode
    // should succeed, and gm the expected gmContentType.
    const struct {
        const char* name;
        const char* type;
        const char* iv;
        bool ok;
        bool gm;
    } cases[] = {
        {"GM type", "1.2.156.10197.6.1.4.2.3", "0F0E0D0C0B0A09080706050403020100", true, true},
        {"standard type", "1.2.840.113549.1.7.3", "0F0E0D0C0B0A09080706050403020100", true, false},
        {"32-byte IV", "1.2.156.10197.6.1.4.2.3",
         "0F0E0D0C0B0A090807060504030201000F0E0D0C0B0A09080706050403020100", false, false},
        {"signedData type", "1.2.156.10197.6.1.4.2.2", "0F0E0D0C0B0A09080706050403020100", false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first 32 hex digits give 16 bytes, so encryption always uses a 16-byte IV. In the
        // 32-byte case only the envelope carries the longer value.
        const std::string iv16 = std::string(c.iv).substr(0, 32);
        std::string cipher;
        ASSERT_TRUE(test::Openssl({"enc", "-sm4-cbc", "-K", ToHex(contentKey), "-iv", iv16},
                                  &cipher, text));
        // Builds ContentInfo with an explicit [0] EnvelopedData holding one RecipientInfo, and an
        // EncryptedContentInfo with an implicit [0] ciphertext. The issuer CN=Recipient and serial
        // 0x1234 are arbitrary; opening below still succeeds with them.
        const std::string conf =
            "asn1 = SEQUENCE:ci\n"
            "[ci]\ntype = OID:" +
            std::string(c.type) +
            "\ncontent = EXPLICIT:0,SEQUENCE:env\n"
            "[env]\nversion = INTEGER:0\nrecips = SET:recips\nenc = SEQUENCE:encinfo\n"
            "[recips]\nri = SEQUENCE:ri\n"
            "[ri]\nversion = INTEGER:0\nias = SEQUENCE:ias\nkea = SEQUENCE:kea\n"
            "key = FORMAT:HEX,OCTETSTRING:" +
            wrapHex +
            "\n"
            "[ias]\nissuer = SEQUENCE:name\nserial = INTEGER:0x1234\n"
            "[name]\nrdn = SET:rdn\n[rdn]\ncn = SEQUENCE:cn\n"
            "[cn]\noid = OID:commonName\nval = UTF8:Recipient\n"
            "[kea]\noid = OID:1.2.156.10197.1.301.3\n"
            "[encinfo]\ntype = OID:1.2.156.10197.6.1.4.2.1\nalg = SEQUENCE:alg\n"
            "data = IMPLICIT:0,FORMAT:HEX,OCTETSTRING:" +
            ToHex(test::Bytes(cipher)) +
            "\n"
            "[alg]\noid = OID:1.2.156.10197.1.104.2\niv = FORMAT:HEX,OCTETSTRING:" +
            std::string(c.iv) + "\n";
        zr::test::WriteFile(files.dir.Join("env.cnf"), conf);
        ASSERT_TRUE(test::Openssl({"asn1parse", "-genconf", files.dir.Join("env.cnf"), "-noout",
                                   "-out", files.dir.Join("env.der")}));
        const auto der = zr::test::ReadFileBytes(files.dir.Join("env.der"));
        auto env = gm_envelope_decode(der);
        // The 32-byte IV and the signedData label both stop at decode, so those cases skip the
        // opening steps.
        ASSERT_EQ(env.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(env->gmContentType, c.gm);
        // The decoded IV is the 16-byte value the content was encrypted with.
        EXPECT_EQ(ToHex(env->iv), iv16);
        auto plain = gm_envelope_open(*env, key.get());
        ASSERT_TRUE(plain);
        EXPECT_EQ(std::string(plain->begin(), plain->end()), text);
    }
}

TEST(GmEnvelope, Refusals) {
    test::KeyFiles ec("P-256");
    X509Ptr ecCert = test::LoadCert(ec.cert);
    ASSERT_TRUE(ecCert);
    // A P-256 certificate is refused, and so is a null one.
    EXPECT_FALSE(gm_envelope_encode(ecCert.get(), ByteView(std::string("x"))));
    EXPECT_FALSE(gm_envelope_encode(nullptr, ByteView(std::string("x"))));
    // Neither a short DER value that is no envelope nor empty input decodes.
    EXPECT_FALSE(gm_envelope_decode(Hex("3003020100")));
    EXPECT_FALSE(gm_envelope_decode(ByteView()));

    // A signed PKCS#7 is not an envelope.
    zr::test::WriteFile(ec.dir.Join("msg"), std::string("m"));
    ASSERT_TRUE(
        test::Openssl({"smime", "-sign", "-in", ec.dir.Join("msg"), "-signer", ec.cert, "-inkey",
                       ec.key, "-outform", "DER", "-out", ec.dir.Join("signed.der")}));
    // A signedData content type is refused even though the DER is well formed.
    EXPECT_FALSE(gm_envelope_decode(zr::test::ReadFileBytes(ec.dir.Join("signed.der"))));
}

}  // namespace
}  // namespace zr::gm
