// Our SM2 and RSA against the openssl command, both ways.
#include <gtest/gtest.h>

#include "PubKeyTestUtil.h"
#include "ZrCommon.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::test::Bytes;
using zr::test::OpenSsl;
using zr::test::ReadFileBytes;
using zr::test::WriteFile;

// Given to every openssl SM2 sign and verify as a -pkeyopt, so openssl's Z digest uses this ID;
// signatures only cross over when our Z uses the same one.
const std::string kDistId = "distid:1234567812345678";

class Interop : public ::testing::Test {
protected:
    // A fresh directory for each test; fixed file names such as msg and sig.der are overwritten on
    // each loop pass.
    zr::test::TempDir dir_;
    std::string Path(const std::string& name) const { return dir_.Join(name); }

    // An SM2 key made by the openssl command, and its record.
    ZrAsymKey OpenSslSm2Key() {
        // Leaves sm2.pem and sm2pub.pem in the directory; the encryption test reads both by these
        // names.
        OpenSsl({"genpkey", "-algorithm", "SM2", "-out", Path("sm2.pem")});
        OpenSsl({"pkey", "-in", Path("sm2.pem"), "-pubout", "-out", Path("sm2pub.pem")});
        // Read back from the private PEM, so the record holds d as well as X and Y.
        return zr::test::KeyFromPem(Path("sm2.pem"));
    }
};

// The same text goes to the msg file for openssl and through MsgBytes to our calls, so both sides
// sign identical bytes.
const std::string kMsg = "message digest, signed by both sides";

Bytes MsgBytes() {
    return Bytes(kMsg.begin(), kMsg.end());
}

TEST_F(Interop, Sm2SignaturesBothWays) {
    WriteFile(Path("msg"), kMsg);
    // Keys from both sides: one made by openssl, one made by us.
    ZrAsymKey ours{};
    ours.type = ZR_KEY_SM2;
    ours.len = 32;
    ASSERT_EQ(ZrAsymGenKeyPair(&ours), ZR_OK);
    const ZrAsymKey theirs = OpenSslSm2Key();
    // Our key is exported so openssl can verify and sign with it, just as with its own key.
    zr::test::WritePrivatePem(ours, Path("ours.pem"));
    zr::test::WritePublicPem(ours, Path("ourspub.pem"));

    struct Side {
        const ZrAsymKey* key;
        std::string priv, pub;
    };
    // Each side's key runs both directions; SCOPED_TRACE names the private PEM when a check fails.
    for (const Side& side : {Side{&theirs, Path("sm2.pem"), Path("sm2pub.pem")},
                             Side{&ours, Path("ours.pem"), Path("ourspub.pem")}}) {
        SCOPED_TRACE(side.priv);
        const ZrAsymKey* key = side.key;
        // Ours, verified by openssl.
        Bytes sig(64);
        uint32_t sigLen = 0;
        const Bytes msg = MsgBytes();
        ASSERT_EQ(ZrSm2SignMsg(key->sm2.d, msg.data(), static_cast<uint32_t>(msg.size()),
                               sig.data(), &sigLen),
                  ZR_OK);
        // openssl wants SEQUENCE { INTEGER r, INTEGER s }, so the raw pair is converted first.
        WriteFile(Path("sig.der"), zr::test::Sm2SigToDer(sig));
        const std::string out =
            OpenSsl({"pkeyutl", "-verify", "-rawin", "-digest", "sm3", "-pubin", "-inkey", side.pub,
                     "-in", Path("msg"), "-sigfile", Path("sig.der"), "-pkeyopt", kDistId});
        // The verdict is read from openssl's output text; OpenSsl itself checks only the exit
        // code.
        EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;

        // Openssl's, verified by us: through the digest with Z and the
        // message-level check.
        OpenSsl({"pkeyutl", "-sign", "-rawin", "-digest", "sm3", "-inkey", side.priv, "-in",
                 Path("msg"), "-out", Path("theirs.der"), "-pkeyopt", kDistId});
        const Bytes rs = zr::test::Sm2SigFromDer(ReadFileBytes(Path("theirs.der")));
        Bytes e(32);
        // As the comment above says, mode 1 with the key gives the digest with Z; a 32-byte return
        // is the SM3 length.
        ASSERT_EQ(ZrSm3Hash(1, key, msg.data(), static_cast<uint32_t>(msg.size()), e.data()), 32u);
        EXPECT_EQ(ZrSm2Verify(key->sm2.X, key->sm2.Y, e.data(), rs.data(), rs.data() + 32), ZR_OK);
        Bytes bad = msg;
        // Flipping one bit changes e, so the same signature must now fail; this shows the check
        // above did not pass regardless of input.
        bad[0] ^= 1;
        ASSERT_EQ(ZrSm3Hash(1, key, bad.data(), static_cast<uint32_t>(bad.size()), e.data()), 32u);
        EXPECT_EQ(ZrSm2Verify(key->sm2.X, key->sm2.Y, e.data(), rs.data(), rs.data() + 32),
                  ZR_SM2_ERR_FAILED);
    }
}

TEST_F(Interop, Sm2EncryptionBothWays) {
    const ZrAsymKey key = OpenSslSm2Key();
    // One byte up to several 32-byte SM3 KDF blocks, with 64 an exact multiple of the block.
    for (size_t n : {1u, 19u, 64u, 300u}) {
        SCOPED_TRACE(n);
        Bytes msg(n);
        for (size_t i = 0; i < n; ++i) msg[i] = static_cast<uint8_t>(0x30 + i % 70);
        // Ours (C1C3C2), decrypted by openssl.
        Bytes ct(n + 96);
        uint32_t len = static_cast<uint32_t>(ct.size());
        ASSERT_EQ(
            ZrSm2Enc(key.sm2.X, key.sm2.Y, msg.data(), static_cast<uint32_t>(n), ct.data(), &len),
            ZR_OK);
        WriteFile(Path("ct.der"), zr::test::Sm2CipherToDer(ct));
        OpenSsl({"pkeyutl", "-decrypt", "-inkey", Path("sm2.pem"), "-in", Path("ct.der"), "-out",
                 Path("pt")});
        EXPECT_EQ(ReadFileBytes(Path("pt")), msg);

        // Openssl's, decrypted by us in both orders.
        WriteFile(Path("msg"), msg);
        OpenSsl({"pkeyutl", "-encrypt", "-pubin", "-inkey", Path("sm2pub.pem"), "-in", Path("msg"),
                 "-out", Path("theirs.der")});
        // Converted back to C1||C3||C2. c123 then reorders to C1C2C3: bytes 0 to 64, then 96 to
        // the end, then 64 to 96. Example n = 19: 115 bytes, C2 being bytes 96 to 115.
        const Bytes c132 = zr::test::Sm2CipherFromDer(ReadFileBytes(Path("theirs.der")));
        Bytes c123(c132.begin(), c132.begin() + 64);
        c123.insert(c123.end(), c132.begin() + 96, c132.end());
        c123.insert(c123.end(), c132.begin() + 64, c132.begin() + 96);
        for (const auto& [ct2, mode] :
             {std::make_pair(&c132, 2u), std::make_pair(static_cast<const Bytes*>(&c123), 1u)}) {
            Bytes plain(n);
            // The plaintext buffer is exactly n bytes, and len passes that as its capacity.
            len = static_cast<uint32_t>(n);
            ASSERT_EQ(ZrSm2DecWithMode(key.sm2.d, ct2->data(), static_cast<uint32_t>(ct2->size()),
                                       plain.data(), &len, mode),
                      ZR_OK);
            EXPECT_EQ(plain, msg);
        }
    }
}

// RSA-2048 key made by openssl: PKCS#1 type-2 encryption both ways through
// the raw operations and the library's padding.
TEST_F(Interop, RsaEncryptionBothWays) {
    OpenSsl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
             Path("rsa.pem")});
    const ZrAsymKey key = zr::test::KeyFromPem(Path("rsa.pem"));
    // A 2048-bit modulus is 256 bytes; every block and buffer below uses that size.
    ASSERT_EQ(key.len, 256u);
    const std::string text = "session key material";
    const Bytes msg(text.begin(), text.end());

    Bytes block(256), ct(256);
    uint32_t len = 0;
    ASSERT_EQ(ZrPadding(msg.data(), static_cast<uint32_t>(msg.size()), ZR_PAD_PKCS1_TYPE2, 256,
                        block.data(), &len),
              ZR_OK);
    // The padded length is not used; len is reset as the capacity for the ciphertext.
    len = 256;
    ASSERT_EQ(ZrAsymEnc(&key, block.data(), 256, ct.data(), &len), ZR_OK);
    WriteFile(Path("ct"), ct);
    OpenSsl(
        {"pkeyutl", "-decrypt", "-inkey", Path("rsa.pem"), "-in", Path("ct"), "-out", Path("pt")});
    EXPECT_EQ(ReadFileBytes(Path("pt")), msg);

    WriteFile(Path("msg"), msg);
    // openssl's default RSA padding here is PKCS#1 v1.5 type 2, so our raw private operation
    // followed by ZrPaddingRemove must recover msg.
    OpenSsl({"pkeyutl", "-encrypt", "-inkey", Path("rsa.pem"), "-in", Path("msg"), "-out",
             Path("theirs")});
    const Bytes theirs = ReadFileBytes(Path("theirs"));
    len = 256;
    ASSERT_EQ(ZrAsymDec(&key, theirs.data(), 256, block.data(), &len), ZR_OK);
    Bytes plain(256);
    uint32_t plainLen = 0;
    ASSERT_EQ(ZrPaddingRemove(block.data(), 256, ZR_PAD_PKCS1_TYPE2, 256, plain.data(), &plainLen),
              ZR_OK);
    // plainLen is the message length once the padding is gone.
    plain.resize(plainLen);
    EXPECT_EQ(plain, msg);
}

// PKCS#1 v1.5 signatures are deterministic: ours must equal openssl's byte
// for byte, and openssl's must verify here.
TEST_F(Interop, RsaSignaturesEqualOpenSsl) {
    OpenSsl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
             Path("rsa.pem")});
    const ZrAsymKey key = zr::test::KeyFromPem(Path("rsa.pem"));
    WriteFile(Path("msg"), kMsg);
    const Bytes msg = MsgBytes();
    const uint32_t msgLen = static_cast<uint32_t>(msg.size());
    struct Case {
        uint32_t id;
        const char* name;
    };
    for (const Case& h :
         {Case{ZR_HASH_MD5, "-md5"}, Case{ZR_HASH_SHA1, "-sha1"}, Case{ZR_HASH_SHA256, "-sha256"},
          Case{ZR_HASH_SHA384, "-sha384"}, Case{ZR_HASH_SHA512, "-sha512"}}) {
        SCOPED_TRACE(h.name);
        // dgst -sign makes a PKCS#1 v1.5 signature over the DigestInfo of each hash; with no
        // randomness in it, the byte comparison below is exact.
        OpenSsl({"dgst", h.name, "-sign", Path("rsa.pem"), "-out", Path("sig"), Path("msg")});
        const Bytes theirs = ReadFileBytes(Path("sig"));
        Bytes ours(256);
        uint32_t len = 256;
        ASSERT_EQ(ZrAsymSignMsg(&key, h.id, msg.data(), msgLen, ours.data(), &len), ZR_OK);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(ZrAsymVerifySignatureMsg(&key, 0, h.id, msg.data(), msgLen, theirs.data(), 256),
                  ZR_OK);
    }
}

}  // namespace
