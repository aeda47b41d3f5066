// PKCS#7 data and signedData, and the key envelope, checked against the
// openssl command: data ContentInfos byte for byte with cms -data_create,
// RSA signedData through cms -verify, envelopes opened with pkeyutl and enc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ZrCommon.h"
#include "tests/ZrCommon/common/PkiTestUtil.h"

namespace zr::test {
namespace {

// A ZrMemAlloc block as bytes; the block is freed.
Bytes TakeBlock(uint8_t* block, uint32_t len) {
    // The bytes are copied before ZrMemFree releases the block; ZrMemFree takes the pointer's
    // address.
    Bytes out(block, block + len);
    ZrMemFree(&block);
    return out;
}

// ZrP7EncodeData allocates the encoding, and TakeBlock turns it into a vector and frees it.
Bytes EncodeData(const Bytes& data) {
    uint8_t* block = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(ZrP7EncodeData(data.data(), static_cast<uint32_t>(data.size()), &block, &len), ZR_OK);
    return TakeBlock(block, len);
}

uint32_t Decode(const Bytes& der, Bytes* content) {
    uint8_t* block = nullptr;
    uint32_t len = 0;
    const uint32_t rc = ZrP7Decode(der.data(), static_cast<uint32_t>(der.size()), &block, &len);
    // Content is taken only on success; on failure the block must stay null, leaving nothing to
    // free.
    if (rc == ZR_OK) *content = TakeBlock(block, len);
    EXPECT_TRUE(rc == ZR_OK || block == nullptr);
    return rc;
}

uint32_t EncodeSigned(uint32_t keyType, uint32_t hashId, const Bytes* content, const Bytes& cert,
                      const Bytes& sig, Bytes* out) {
    uint8_t* block = nullptr;
    uint32_t len = 0;
    // Null content makes a detached message, and an empty sig passes a null signature, as the
    // certificates-only test needs. The certificate goes in as a DER pointer without a length.
    const uint32_t rc = ZrP7EncodeSignedData(keyType, hashId, content ? content->data() : nullptr,
                                             content ? static_cast<uint32_t>(content->size()) : 0,
                                             cert.data(), sig.empty() ? nullptr : sig.data(),
                                             static_cast<uint32_t>(sig.size()), &block, &len);
    if (rc == ZR_OK) *out = TakeBlock(block, len);
    return rc;
}

// What ZrP7DecodeSignedData reports, trimmed to the lengths it returned; certs holds the
// certificates back to back.
struct Decoded {
    uint32_t rc = 0;
    Bytes content;
    // True when the content length came back non-zero, false for detached and certificates-only
    // messages.
    bool contentGiven = false;
    Bytes certs;
    uint32_t certCount = 0;
    uint32_t keyType = 0;
    uint32_t hashId = 0;
    Bytes sig;
};

// Preset into the scalar outputs so that a test can see a failing decode wrote none of them.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

Decoded DecodeSigned(const Bytes& der) {
    Decoded d;
    // Outputs are sized to the library's certificate and signature areas, plus 4096 bytes of
    // content, more than any content used here.
    Bytes content(4096, 0), certs(ZR_P7_CERT_AREA, 0), sig(ZR_P7_SIG_AREA, 0);
    uint32_t contentLen = static_cast<uint32_t>(content.size());
    uint32_t sigLen = static_cast<uint32_t>(sig.size());
    d.certCount = d.keyType = d.hashId = kUntouched;
    d.rc = ZrP7DecodeSignedData(der.data(), static_cast<uint32_t>(der.size()), content.data(),
                                &contentLen, certs.data(), &d.certCount, &d.keyType, &d.hashId,
                                sig.data(), &sigLen);
    if (d.rc == ZR_OK) {
        d.content.assign(content.begin(), content.begin() + contentLen);
        d.contentGiven = contentLen != 0;
        d.sig.assign(sig.begin(), sig.begin() + sigLen);
        size_t total = 0;
        // The area holds the certificates one after the other.
        for (uint32_t i = 0; i < d.certCount; ++i) {
            // Each certificate is a DER TLV, so adding header and body moves to the next one; the
            // final sum is the used length of the area.
            uint32_t body = 0, header = 0;
            EXPECT_EQ(
                ZrDerGetTagAndLen(certs.data() + total, static_cast<uint32_t>(certs.size() - total),
                                  nullptr, &body, &header),
                ZR_OK);
            total += header + body;
        }
        d.certs.assign(certs.begin(), certs.begin() + total);
    }
    return d;
}

// 64 bytes covers the digests used. ZrHashData returns the real length, for example 20 for SHA-1
// or 32 for SHA-256, and the buffer is cut to it.
Bytes Digest(uint32_t hashId, const Bytes& data) {
    Bytes out(64);
    const uint8_t n =
        ZrHashData(hashId, data.data(), static_cast<uint32_t>(data.size()), out.data());
    out.resize(n);
    return out;
}

// Signs a digest computed beforehand, not the message; the signature is as long as the modulus,
// key.len bytes.
Bytes RsaSignature(const ZrAsymKey& key, uint32_t hashId, const Bytes& data) {
    const Bytes digest = Digest(hashId, data);
    Bytes sig(key.len);
    uint32_t len = 0;
    EXPECT_EQ(ZrRsaSign(&key, hashId, digest.data(), sig.data(), &len), ZR_OK);
    sig.resize(len);
    return sig;
}

// Signs the message itself with SM3. The result is the 64-byte r || s form, and len is not used to
// shrink it.
Bytes Sm2Signature(const ZrAsymKey& key, const Bytes& data) {
    Bytes sig(64);
    uint32_t len = static_cast<uint32_t>(sig.size());
    EXPECT_EQ(ZrAsymSignMsg(&key, ZR_HASH_SM3, data.data(), static_cast<uint32_t>(data.size()),
                            sig.data(), &len),
              ZR_OK);
    return sig;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Each test initialises and releases the library and gets its own temporary directory.
class P7Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZrCommonLibInit(), ZR_OK); }
    void TearDown() override { ZrCommonLibRelease(); }
    TempDir dir_;
};

// ---- data ----

TEST_F(P7Test, DataContentInfoIsByteIdenticalWithOpensslAndDecodesBack) {
    // The expected bytes are the data ContentInfo for abc: a SEQUENCE holding the data OID and a
    // [0] wrapping an OCTET STRING of the three bytes.
    EXPECT_EQ(EncodeData(Text("abc")),
              Hex("30 12 06 09 2A 86 48 86 F7 0D 01 07 01 A0 05 04 03 61 62 63"));
    // The content sizes straddle the DER length forms: 127 fits a one-octet length, 300 needs two
    // length octets and 70000 needs three.
    const std::vector<Bytes> contents = {Text("abc"), Bytes(127, 0x5A), Bytes(300, 0x00),
                                         Bytes(70000, 0xC3)};
    for (const Bytes& content : contents) {
        SCOPED_TRACE(content.size());
        WriteFile(dir_.Join("in"), content);
        OpenSsl({"cms", "-data_create", "-binary", "-in", dir_.Join("in"), "-outform", "DER",
                 "-out", dir_.Join("out.der")});
        const Bytes openssl = ReadFileBytes(dir_.Join("out.der"));
        EXPECT_EQ(EncodeData(content), openssl);
        Bytes back;
        ASSERT_EQ(Decode(openssl, &back), ZR_OK);
        EXPECT_EQ(back, content);
    }
}

TEST_F(P7Test, DecodeRefusesWhatIsNotADataContentInfo) {
    // Content-type OIDs other than data give ZR_ERR_BAD_DATA, while a data ContentInfo of the
    // wrong shape gives ZR_ERR_INVALID_PARAM.
    const Bytes signedData = Hex("30 0F 06 09 2A 86 48 86 F7 0D 01 07 02 A0 02 30 00");
    const Bytes unknownType = Hex("30 0D 06 06 2A 03 04 05 06 07 A0 03 04 01 61");
    const Bytes dataWithInteger = Hex("30 10 06 09 2A 86 48 86 F7 0D 01 07 01 A0 03 02 01 01");
    const Bytes dataWithoutContent = Hex("30 0B 06 09 2A 86 48 86 F7 0D 01 07 01");
    struct Case {
        const char* name;
        Bytes der;
        uint32_t rc;
    } cases[] = {
        {"signedData", signedData, ZR_ERR_BAD_DATA},
        {"unknown content type", unknownType, ZR_ERR_BAD_DATA},
        {"empty sequence", Hex("30 00"), ZR_ERR_INVALID_PARAM},
        {"no [0]", dataWithoutContent, ZR_ERR_INVALID_PARAM},
        {"INTEGER content", dataWithInteger, ZR_ERR_INVALID_PARAM},
        // What the encoder never writes (it takes no empty data).
        {"empty OCTET STRING", Hex("30 0F 06 09 2A 86 48 86 F7 0D 01 07 01 A0 02 04 00"),
         ZR_ERR_INVALID_PARAM},
        {"an element after [0]",
         Hex("30 13 06 09 2A 86 48 86 F7 0D 01 07 01 A0 03 04 01 61 02 01 01"),
         ZR_ERR_INVALID_PARAM},
        {"an element after the OCTET STRING",
         Hex("30 13 06 09 2A 86 48 86 F7 0D 01 07 01 A0 06 04 01 61 04 01 62"),
         ZR_ERR_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        Bytes content;
        EXPECT_EQ(Decode(c.der, &content), c.rc) << c.name;
    }
    // Truncated input never decodes.
    const Bytes good = EncodeData(Text("hello"));
    // Every prefix shorter than the whole encoding is tried, down to a single byte.
    for (size_t n = 1; n < good.size(); ++n) {
        Bytes content;
        EXPECT_NE(Decode(Bytes(good.begin(), good.begin() + n), &content), ZR_OK) << n;
    }
    uint8_t* block = nullptr;
    uint32_t len = 0;
    // Null input with a non-zero length is refused in both directions.
    EXPECT_EQ(ZrP7Decode(nullptr, 3, &block, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrP7EncodeData(nullptr, 3, &block, &len), ZR_ERR_INVALID_PARAM);
}

// ---- signedData ----

TEST_F(P7Test, RsaSignedDataIsAcceptedByOpensslCmsVerify) {
    const ZrAsymKey key = PkiKey("rsa1024");
    const Bytes cert = PkiFixture("rsa-leaf.crt.der");
    const Bytes content = Text("content signed on the key");
    WriteFile(dir_.Join("content"), content);
    OpenSsl({"x509", "-inform", "DER", "-in", FixturePath("pki/rsa-ca.crt.der"), "-out",
             dir_.Join("ca.pem")});
    // Both digests, with content embedded and detached, must pass openssl cms -verify against the
    // CA and decode back to the same fields.
    for (uint32_t hashId : {ZR_HASH_SHA1, ZR_HASH_SHA256}) {
        for (bool detached : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << hashId << " detached " << detached);
            Bytes der;
            ASSERT_EQ(EncodeSigned(ZR_KEY_RSA, hashId, detached ? nullptr : &content, cert,
                                   RsaSignature(key, hashId, content), &der),
                      ZR_OK);
            WriteFile(dir_.Join("p7.der"), der);
            std::vector<std::string> args = {"cms",     "-verify",
                                             "-inform", "DER",
                                             "-in",     dir_.Join("p7.der"),
                                             "-CAfile", dir_.Join("ca.pem"),
                                             "-out",    dir_.Join("verified")};
            if (detached) {
                // A detached message needs the content file given separately; -binary keeps
                // openssl from translating line endings.
                args.insert(args.end(), {"-content", dir_.Join("content"), "-binary"});
            }
            // -purpose any: the leaf's keyUsage is not the S/MIME profile's.
            args.insert(args.end(), {"-purpose", "any"});
            OpenSsl(args);
            // The content that openssl wrote out after verifying must equal the signed content.
            EXPECT_EQ(ReadFileBytes(dir_.Join("verified")), content);

            const Decoded d = DecodeSigned(der);
            ASSERT_EQ(d.rc, ZR_OK);
            EXPECT_EQ(d.keyType, ZR_KEY_RSA);
            EXPECT_EQ(d.hashId, hashId);
            EXPECT_EQ(d.certCount, 1u);
            EXPECT_EQ(d.certs, cert);
            EXPECT_EQ(d.contentGiven, !detached);
            if (!detached) {
                EXPECT_EQ(d.content, content);
            }
            // The decoded signature verifies against the digest of the content under the same key.
            const Bytes digest = Digest(hashId, content);
            EXPECT_EQ(ZrAsymVerifySignature(&key, hashId, digest.data(), d.sig.data(),
                                            static_cast<uint32_t>(d.sig.size())),
                      ZR_OK);
        }
    }
}

// SM2 signedData must carry the GM identifiers, which are checked by name in openssl's asn1parse
// listing.
TEST_F(P7Test, Sm2SignedDataUsesTheGmIdentifiers) {
    const ZrAsymKey key = PkiKey("sm2");
    const Bytes cert = PkiFixture("sm2-leaf.crt.der");
    const Bytes content = Text("SM2 content");
    const Bytes sig = Sm2Signature(key, content);
    Bytes der;
    ASSERT_EQ(EncodeSigned(ZR_KEY_SM2, ZR_HASH_SM3, &content, cert, sig, &der), ZR_OK);
    WriteFile(dir_.Join("p7.der"), der);
    const std::string parsed = OpenSsl({"asn1parse", "-inform", "DER", "-in", dir_.Join("p7.der")});
    // openssl names 1.2.156.10197.1.401 "sm3" and 1.2.156.10197.1.301 "sm2".
    for (const char* oid :
         {":1.2.156.10197.6.1.4.2.2\n", ":1.2.156.10197.6.1.4.2.1\n", ":sm3\n", ":sm2\n"}) {
        EXPECT_NE(parsed.find(oid), std::string::npos) << oid << "\n" << parsed;
    }
    const Decoded d = DecodeSigned(der);
    ASSERT_EQ(d.rc, ZR_OK);
    EXPECT_EQ(d.keyType, ZR_KEY_SM2);
    EXPECT_EQ(d.hashId, ZR_HASH_SM3);
    EXPECT_EQ(d.content, content);
    EXPECT_EQ(d.sig, sig);
    ZrCertInfo info{};
    ASSERT_EQ(ZrCertParse(cert.data(), static_cast<uint32_t>(cert.size()), nullptr, 1, &info),
              ZR_OK);
    // The public key taken from the leaf certificate verifies the decoded signature over the
    // content with SM3.
    EXPECT_EQ(ZrAsymVerifySignatureMsg(&info.publicKey, 1, ZR_HASH_SM3, content.data(),
                                       static_cast<uint32_t>(content.size()), d.sig.data(), 64),
              ZR_OK);
    // An SM2 signature is r || s, nothing else.
    EXPECT_EQ(EncodeSigned(ZR_KEY_SM2, ZR_HASH_SM3, &content, cert, Bytes(63, 1), &der),
              ZR_ERR_INVALID_PARAM);
}

TEST_F(P7Test, CertificatesOnlyMessages) {
    const Bytes rsaCert = PkiFixture("rsa-leaf.crt.der");
    const Bytes sm2Cert = PkiFixture("sm2-leaf.crt.der");
    // Ours: empty SETs, the certificate still carried.
    Bytes der;
    ASSERT_EQ(EncodeSigned(ZR_KEY_RSA, ZR_HASH_SHA1, nullptr, rsaCert, {}, &der), ZR_OK);
    const Bytes emptySet = Hex("31 00");
    EXPECT_NE(std::search(der.begin(), der.end(), emptySet.begin(), emptySet.end()), der.end());
    Decoded d = DecodeSigned(der);
    ASSERT_EQ(d.rc, ZR_OK);
    EXPECT_EQ(d.certCount, 1u);
    EXPECT_EQ(d.certs, rsaCert);
    // With no signer, keyType and hashId are written as 0 rather than left untouched, and no
    // signature is returned.
    EXPECT_EQ(d.keyType, 0u);
    EXPECT_EQ(d.hashId, 0u);
    EXPECT_TRUE(d.sig.empty());
    EXPECT_FALSE(d.contentGiven);

    // openssl's, with two certificates.
    OpenSsl({"x509", "-inform", "DER", "-in", FixturePath("pki/rsa-leaf.crt.der"), "-out",
             dir_.Join("a.pem")});
    OpenSsl({"x509", "-inform", "DER", "-in", FixturePath("pki/sm2-leaf.crt.der"), "-out",
             dir_.Join("b.pem")});
    OpenSsl({"crl2pkcs7", "-nocrl", "-certfile", dir_.Join("a.pem"), "-certfile",
             dir_.Join("b.pem"), "-outform", "DER", "-out", dir_.Join("certs.p7b")});
    d = DecodeSigned(ReadFileBytes(dir_.Join("certs.p7b")));
    ASSERT_EQ(d.rc, ZR_OK);
    EXPECT_EQ(d.certCount, 2u);
    // Both certificates come back in the order they were given to crl2pkcs7.
    EXPECT_EQ(d.certs, Cat({rsaCert, sm2Cert}));
    EXPECT_EQ(d.keyType, 0u);
}

TEST_F(P7Test, OpensslSignedDataWithoutAttributesDecodes) {
    const Bytes content = Text("signed by openssl");
    WriteFile(dir_.Join("content"), content);
    // -noattr leaves out signed attributes, so the signature covers the content's digest directly
    // and verifies against Digest of the content.
    OpenSsl({"cms", "-sign", "-noattr", "-nodetach", "-binary", "-md", "sha256", "-nosmimecap",
             "-in", dir_.Join("content"), "-signer", FixturePath("pki/rsa-leaf.crt.der"), "-inkey",
             FixturePath("pki/rsa1024.key.pem"), "-outform", "DER", "-out", dir_.Join("p7.der")});
    const Decoded d = DecodeSigned(ReadFileBytes(dir_.Join("p7.der")));
    ASSERT_EQ(d.rc, ZR_OK);
    EXPECT_EQ(d.content, content);
    EXPECT_EQ(d.keyType, ZR_KEY_RSA);
    EXPECT_EQ(d.hashId, ZR_HASH_SHA256);
    const ZrAsymKey key = PkiKey("rsa1024");
    const Bytes digest = Digest(ZR_HASH_SHA256, content);
    EXPECT_EQ(ZrAsymVerifySignature(&key, ZR_HASH_SHA256, digest.data(), d.sig.data(),
                                    static_cast<uint32_t>(d.sig.size())),
              ZR_OK);
}

// Malformed messages are errors, never a partial success, and write nothing.
TEST_F(P7Test, DecodeSignedDataReportsMalformedInput) {
    const ZrAsymKey key = PkiKey("rsa1024");
    const Bytes cert = PkiFixture("rsa-leaf.crt.der");
    const Bytes content = Text("x");
    Bytes good;
    ASSERT_EQ(EncodeSigned(ZR_KEY_RSA, ZR_HASH_SHA1, &content, cert,
                           RsaSignature(key, ZR_HASH_SHA1, content), &good),
              ZR_OK);
    ASSERT_EQ(DecodeSigned(good).rc, ZR_OK);
    // Every seventh prefix is tried; each must fail and leave the sentinel outputs untouched.
    for (size_t n = 1; n < good.size(); n += 7) {
        const Decoded d = DecodeSigned(Bytes(good.begin(), good.begin() + n));
        EXPECT_NE(d.rc, ZR_OK) << n;
        EXPECT_EQ(d.keyType, kUntouched) << n;
        EXPECT_EQ(d.certCount, kUntouched) << n;
    }

    const Bytes signedOid = Hex("06 09 2A 86 48 86 F7 0D 01 07 02");
    const Bytes dataOid = Hex("06 09 2A 86 48 86 F7 0D 01 07 01");
    const Bytes sha1 = Hex("30 07 06 05 2B 0E 03 02 1A");
    const Bytes rsa = Hex("30 0B 06 09 2A 86 48 86 F7 0D 01 01 01");
    const Bytes issuerSerial = Hex("30 05 30 00 02 01 01");
    // Builds a signedData ContentInfo: version 1, the digest-algorithm SET, the inner ContentInfo
    // and the signer SET, with no certificates field.
    auto message = [&](const Bytes& digestAlgs, const Bytes& contentInfo, const Bytes& signers) {
        return Tlv(0x30, Cat({signedOid, Tlv(0xA0, Tlv(0x30, Cat({Hex("02 01 01"), digestAlgs,
                                                                  contentInfo, signers})))}));
    };
    // One SignerInfo in a SET: version 1, an issuer-and-serial of an empty name and serial 1, the
    // digest algorithm, the signature algorithm, and the signature as an OCTET STRING.
    auto signer = [&](const Bytes& digestAlg, const Bytes& encAlg, const Bytes& sig) {
        return Tlv(
            0x31,
            Tlv(0x30, Cat({Hex("02 01 01"), issuerSerial, digestAlg, encAlg, Tlv(0x04, sig)})));
    };
    // An inner ContentInfo with the data OID and no content, as in a detached message.
    const Bytes detached = Tlv(0x30, dataOid);
    // Only the well-formed message decodes. A 128-byte signature passes and a 513-byte one does
    // not. A digest SET with an unknown OID fails even with an empty signer SET, and a [0]
    // certificates field holding an INTEGER fails too.
    struct Case {
        const char* name;
        Bytes der;
        uint32_t rc;
    } cases[] = {
        {"well formed", message(Tlv(0x31, sha1), detached, signer(sha1, rsa, Bytes(128, 7))),
         ZR_OK},
        {"data instead of signedData", EncodeData(content), ZR_ERR_BAD_DATA},
        {"no signerInfos", message(Tlv(0x31, sha1), detached, {}), ZR_ERR_BAD_DATA},
        {"content type not data",
         message(Tlv(0x31, sha1), Tlv(0x30, signedOid), signer(sha1, rsa, Bytes(128, 7))),
         ZR_ERR_BAD_DATA},
        {"unknown digest", message(Tlv(0x31, Hex("30 04 06 02 2A 03")), detached, Hex("31 00")),
         ZR_ERR_BAD_DATA},
        {"digest algorithm is a key",
         message(Tlv(0x31, sha1), detached, signer(rsa, rsa, Bytes(128, 7))), ZR_ERR_BAD_DATA},
        {"signature algorithm is a digest",
         message(Tlv(0x31, sha1), detached, signer(sha1, sha1, Bytes(128, 7))), ZR_ERR_BAD_DATA},
        {"signature longer than 512 octets",
         message(Tlv(0x31, sha1), detached, signer(sha1, rsa, Bytes(513, 7))), ZR_ERR_BAD_DATA},
        {"signerInfo cut short",
         message(Tlv(0x31, sha1), detached,
                 Tlv(0x31, Tlv(0x30, Cat({Hex("02 01 01"), issuerSerial, sha1})))),
         ZR_ERR_BAD_DATA},
        {"certificate that is not a SEQUENCE",
         Tlv(0x30, Cat({signedOid,
                        Tlv(0xA0, Tlv(0x30, Cat({Hex("02 01 01"), Tlv(0x31, sha1), detached,
                                                 Tlv(0xA0, Hex("02 01 05")), Hex("31 00")})))})),
         ZR_ERR_BAD_DATA},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeSigned(c.der).rc, c.rc) << c.name;
    }
}

TEST_F(P7Test, DecodeSignedDataBoundsItsOutputs) {
    // Certificates beyond the caller's area are refused.
    const Bytes cert = PkiFixture("rsa-leaf.crt.der");
    // Copies of the leaf certificate are appended until they exceed ZR_P7_CERT_AREA by at least
    // one byte.
    Bytes certs;
    while (certs.size() <= ZR_P7_CERT_AREA) certs.insert(certs.end(), cert.begin(), cert.end());
    // A certificates-only message, with empty digest and signer SETs, carrying those copies in its
    // [0] field.
    const Bytes der =
        Tlv(0x30, Cat({Hex("06 09 2A 86 48 86 F7 0D 01 07 02"),
                       Tlv(0xA0, Tlv(0x30, Cat({Hex("02 01 01 31 00"),
                                                Hex("30 0B 06 09 2A 86 48 86 F7 0D 01 07 01"),
                                                Tlv(0xA0, certs), Hex("31 00")})))}));
    EXPECT_EQ(DecodeSigned(der).rc, ZR_ERR_BUFFER_TOO_SMALL);

    // A signature longer than the caller's buffer: the length comes back.
    const ZrAsymKey key = PkiKey("rsa1024");
    const Bytes content = Text("x");
    Bytes good;
    ASSERT_EQ(EncodeSigned(ZR_KEY_RSA, ZR_HASH_SHA1, &content, PkiFixture("rsa-leaf.crt.der"),
                           RsaSignature(key, ZR_HASH_SHA1, content), &good),
              ZR_OK);
    Bytes sig(16);
    uint32_t sigLen = static_cast<uint32_t>(sig.size());
    uint32_t contentLen = 0;
    // Only the signature buffer and the content length are given; null content, certificate and
    // scalar outputs are accepted.
    EXPECT_EQ(
        ZrP7DecodeSignedData(good.data(), static_cast<uint32_t>(good.size()), nullptr, &contentLen,
                             nullptr, nullptr, nullptr, nullptr, sig.data(), &sigLen),
        ZR_ERR_BUFFER_TOO_SMALL);
    // 128 is the signature length for the 1024-bit key and 1 is the length of x; both are reported
    // despite the error.
    EXPECT_EQ(sigLen, 128u);
    EXPECT_EQ(contentLen, 1u);
}

// ---- key envelope ----

TEST_F(P7Test, RsaEnvelopeOpensWithTheOpensslCommand) {
    const ZrAsymKey recipient = PkiKey("rsa1024");
    const ZrAsymKey keyPair = PkiKey("rsa2048");
    uint8_t* block = nullptr;
    uint32_t len = 0;
    // With an RSA recipient, ZR_SYMM_SM4 is refused with ZR_ERR_BAD_DATA, while three-key 3DES
    // works.
    EXPECT_EQ(ZrCfcaEnvelopData(&recipient, ZR_SYMM_SM4, &keyPair, &block, &len), ZR_ERR_BAD_DATA);
    ASSERT_EQ(ZrCfcaEnvelopData(&recipient, ZR_SYMM_3DES_3KEY, &keyPair, &block, &len), ZR_OK);
    const Bytes envelope = TakeBlock(block, len);

    uint32_t asymAlg = 0, symAlg = 0, keyLen = 0, dataLen = 0;
    uint8_t *encKey = nullptr, *encData = nullptr;
    ASSERT_EQ(ZrCfcaEnvelopDataDecode(envelope.data(), static_cast<uint32_t>(envelope.size()),
                                      &asymAlg, &symAlg, &encKey, &keyLen, &encData, &dataLen),
              ZR_OK);
    EXPECT_EQ(asymAlg, ZR_KEY_RSA);
    EXPECT_EQ(symAlg, ZR_SYMM_3DES_3KEY);
    const Bytes sessionCipher = TakeBlock(encKey, keyLen);
    const Bytes sealed = TakeBlock(encData, dataLen);
    // The session key is encrypted under the recipient's modulus, so its ciphertext is
    // recipient.len bytes, 128 here.
    EXPECT_EQ(sessionCipher.size(), recipient.len);

    WriteFile(dir_.Join("session.enc"), sessionCipher);
    OpenSsl({"pkeyutl", "-decrypt", "-inkey", FixturePath("pki/rsa1024.key.pem"), "-in",
             dir_.Join("session.enc"), "-out", dir_.Join("session")});
    const Bytes session = ReadFileBytes(dir_.Join("session"));
    // 24 bytes is a three-key 3DES session key.
    ASSERT_EQ(session.size(), 24u);
    WriteFile(dir_.Join("sealed"), sealed);
    // openssl enc with that explicit key decrypts the sealed part, which must be exactly the DER
    // of the rsa2048 private key.
    OpenSsl({"enc", "-d", "-des-ede3", "-K", ToHex(session), "-in", dir_.Join("sealed"), "-out",
             dir_.Join("key.der")});
    EXPECT_EQ(ReadFileBytes(dir_.Join("key.der")), PkiFixture("rsa2048.key.der"));
}

TEST_F(P7Test, Sm2EnvelopeCarriesThePairUnderTheRecipientKey) {
    const ZrAsymKey recipient = PkiKey("sm2");
    const ZrAsymKey keyPair = PkiKey("sm2ca");
    uint8_t* block = nullptr;
    uint32_t len = 0;
    // The symmetric id 0 is accepted for an SM2 pair.
    ASSERT_EQ(ZrCfcaEnvelopData(&recipient, 0, &keyPair, &block, &len), ZR_OK);
    const Bytes envelope = TakeBlock(block, len);
    // 195 bytes is a three-byte OCTET STRING header, 04 81 C0, plus 192 bytes of ciphertext, since
    // 0xC0 is 192.
    ASSERT_EQ(envelope.size(), 195u);
    EXPECT_EQ(Bytes(envelope.begin(), envelope.begin() + 3), Hex("04 81 C0"));

    // The outputs start as non-zero values, and encKey as a non-null address. The checks below
    // then show that for SM2 the decoder clears them, since there is no separate session key.
    uint32_t asymAlg = 0, symAlg = 7, keyLen = 7, dataLen = 0;
    uint8_t *encKey = reinterpret_cast<uint8_t*>(&len), *encData = nullptr;
    ASSERT_EQ(ZrCfcaEnvelopDataDecode(envelope.data(), static_cast<uint32_t>(envelope.size()),
                                      &asymAlg, &symAlg, &encKey, &keyLen, &encData, &dataLen),
              ZR_OK);
    EXPECT_EQ(asymAlg, ZR_KEY_SM2);
    EXPECT_EQ(symAlg, 0u);
    EXPECT_EQ(encKey, nullptr);
    EXPECT_EQ(keyLen, 0u);
    const Bytes cipher = TakeBlock(encData, dataLen);
    // 192 is 96 plaintext bytes plus 64 for the C1 point and 32 for the C3 hash, in C1C3C2 order.
    ASSERT_EQ(cipher.size(), 192u);
    Bytes plain(96);
    uint32_t plainLen = static_cast<uint32_t>(plain.size());
    ASSERT_EQ(ZrSm2DecWithMode(recipient.sm2.d, cipher.data(), 192, plain.data(), &plainLen,
                               ZR_SM2_C1C3C2),
              ZR_OK);
    // The plaintext is the pair's X, Y and d, 32 bytes each.
    EXPECT_EQ(plain, Cat({Bytes(keyPair.sm2.X, keyPair.sm2.X + 32),
                          Bytes(keyPair.sm2.Y, keyPair.sm2.Y + 32),
                          Bytes(keyPair.sm2.d, keyPair.sm2.d + 32)}));
}

TEST_F(P7Test, EnvelopeArgumentsAndMalformedEnvelopes) {
    const ZrAsymKey rsa = PkiKey("rsa1024");
    const ZrAsymKey sm2 = PkiKey("sm2");
    uint8_t* block = nullptr;
    uint32_t len = 0;
    // A null recipient, a pair whose type differs from the recipient's, and the unknown key type 3
    // are each ZR_ERR_INVALID_PARAM.
    EXPECT_EQ(ZrCfcaEnvelopData(nullptr, 4, &rsa, &block, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrCfcaEnvelopData(&rsa, 4, &sm2, &block, &len), ZR_ERR_INVALID_PARAM);
    ZrAsymKey other = rsa;
    other.type = 3;
    EXPECT_EQ(ZrCfcaEnvelopData(&other, 4, &other, &block, &len), ZR_ERR_INVALID_PARAM);

    const Bytes rsaOid = Hex("06 09 2A 86 48 86 F7 0D 01 01 01");
    const Bytes desOid = Hex("06 09 2B 06 01 04 01 A6 41 01 07");  // 1.3.6.1.4.1.4929.1.7
    const Bytes octets = Hex("04 02 01 02");
    // The RSA form is a SEQUENCE of five elements: an INTEGER, the key algorithm OID, the cipher
    // OID, then the encrypted session key and the sealed data as OCTET STRINGs. A wrong element
    // count or type is ZR_ERR_INVALID_PARAM. An unknown cipher OID, or an OCTET STRING shorter
    // than its length, is ZR_ERR_BAD_DATA.
    struct Case {
        const char* name;
        Bytes der;
        uint32_t rc;
    } cases[] = {
        {"RSA form", Tlv(0x30, Cat({Hex("02 01 01"), rsaOid, desOid, octets, octets})), ZR_OK},
        {"four elements", Tlv(0x30, Cat({Hex("02 01 01"), rsaOid, desOid, octets})),
         ZR_ERR_INVALID_PARAM},
        {"INTEGER in place of the key",
         Tlv(0x30, Cat({Hex("02 01 01"), rsaOid, desOid, Hex("02 01 01"), octets})),
         ZR_ERR_INVALID_PARAM},
        {"unknown cipher",
         Tlv(0x30, Cat({Hex("02 01 01"), rsaOid, Hex("06 02 2A 03"), octets, octets})),
         ZR_ERR_BAD_DATA},
        {"primitive root that is no OCTET STRING", Hex("02 02 01 02"), ZR_ERR_INVALID_PARAM},
        {"truncated", Hex("04 05 01 02"), ZR_ERR_BAD_DATA},
    };
    for (const Case& c : cases) {
        uint32_t asymAlg = 0, symAlg = 0, keyLen = 0, dataLen = 0;
        uint8_t *encKey = nullptr, *encData = nullptr;
        const uint32_t rc =
            ZrCfcaEnvelopDataDecode(c.der.data(), static_cast<uint32_t>(c.der.size()), &asymAlg,
                                    &symAlg, &encKey, &keyLen, &encData, &dataLen);
        EXPECT_EQ(rc, c.rc) << c.name;
        if (rc == ZR_OK) {
            // The cipher OID used here decodes as ZR_SYMM_3DES_3KEY, and each OCTET STRING's
            // content comes back as its own block.
            EXPECT_EQ(symAlg, ZR_SYMM_3DES_3KEY) << c.name;
            EXPECT_EQ(TakeBlock(encKey, keyLen), Hex("01 02")) << c.name;
            EXPECT_EQ(TakeBlock(encData, dataLen), Hex("01 02")) << c.name;
        } else {
            // On failure, neither block is allocated.
            EXPECT_EQ(encKey, nullptr) << c.name;
            EXPECT_EQ(encData, nullptr) << c.name;
        }
    }
}

}  // namespace
}  // namespace zr::test
