// The key record and the operations that dispatch on its type.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "PubKeyTestUtil.h"
#include "ZrCommon.h"

namespace {

using zr::test::Bytes;

// Each call makes a new SM2 pair; len 32 is the length the SM2 calls demand, and
// ArgumentAndTypeChecks shows len 0 refused.
ZrAsymKey Sm2Record() {
    ZrAsymKey key{};
    key.type = ZR_KEY_SM2;
    key.len = 32;
    EXPECT_EQ(ZrAsymGenKeyPair(&key), ZR_OK);
    return key;
}

const ZrAsymKey& Rsa1024() {
    // A 1024-bit RSA pair (len 128 bytes) is generated once, on the first call, and shared by
    // every test; C++ static initialisation makes that first call thread-safe.
    static const ZrAsymKey key = [] {
        ZrAsymKey k{};
        k.type = ZR_KEY_RSA;
        k.len = 128;
        EXPECT_EQ(ZrAsymGenKeyPair(&k), ZR_OK);
        return k;
    }();
    return key;
}

// Public-only copy: the private fields zero, as a decoder leaves them.
ZrAsymKey PublicOnly(const ZrAsymKey& key) {
    // The copy keeps the type, length and public fields, and only the private parts are zeroed
    // below.
    ZrAsymKey pub = key;
    if (key.type == ZR_KEY_RSA) {
        std::memset(pub.rsa.d, 0, sizeof pub.rsa.d);
        // Zeroes 5 * sizeof p bytes from p onward, which covers p and the bytes that follow it in
        // the record up to that length.
        std::memset(pub.rsa.p, 0, 5 * sizeof pub.rsa.p);
    } else {
        std::memset(pub.sm2.d, 0, sizeof pub.sm2.d);
    }
    return pub;
}

TEST(AsymKey, RawOperationsRoundTripForBothTypes) {
    for (const ZrAsymKey& key : {Rsa1024(), Sm2Record()}) {
        SCOPED_TRACE(key.type);
        // The input is as long as the key: 128 bytes for RSA and 32 for SM2. The leading zero
        // makes the RSA input smaller than any 1024-bit modulus.
        Bytes in(key.type == ZR_KEY_RSA ? 128 : 32, 0x21);
        in[0] = 0;
        uint32_t len = 0;
        // With a null output this is a size query that writes the needed length to len.
        ASSERT_EQ(ZrAsymEnc(&key, in.data(), static_cast<uint32_t>(in.size()), nullptr, &len),
                  ZR_OK);
        Bytes ct(len);
        ASSERT_EQ(ZrAsymEnc(&key, in.data(), static_cast<uint32_t>(in.size()), ct.data(), &len),
                  ZR_OK);
        // Sized to the ciphertext, which is never shorter than the plaintext; after ZrAsymDec, len
        // holds the true length and resize trims plain to it.
        Bytes plain(ct.size());
        len = static_cast<uint32_t>(plain.size());
        ASSERT_EQ(ZrAsymDec(&key, ct.data(), static_cast<uint32_t>(ct.size()), plain.data(), &len),
                  ZR_OK);
        plain.resize(len);
        EXPECT_EQ(plain, in);
        // Raw signature: RSA on the padded block, SM2 on a digest.
        Bytes sig(128);
        len = static_cast<uint32_t>(sig.size());
        // ZrAsymSign takes no input length: it reads a key-sized block for RSA and a 32-byte
        // digest for SM2.
        ASSERT_EQ(ZrAsymSign(&key, in.data(), sig.data(), &len), ZR_OK);
        EXPECT_EQ(len, key.type == ZR_KEY_RSA ? 128u : 64u);
    }
}

TEST(AsymKey, ArgumentAndTypeChecks) {
    ZrAsymKey sm2 = Sm2Record();
    Bytes buf(1024);
    uint32_t len = 0;
    // SM2 needs len 32; a size query reports 64.
    sm2.len = 0;
    EXPECT_EQ(ZrAsymSign(&sm2, buf.data(), nullptr, &len), ZR_ERR_INVALID_PARAM);
    sm2.len = 32;
    EXPECT_EQ(ZrAsymSign(&sm2, buf.data(), nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 64u);
    // One byte short gives ZR_ERR_BUFFER_TOO_SMALL, and len is set to the size needed.
    len = 63;
    EXPECT_EQ(ZrAsymSign(&sm2, buf.data(), buf.data(), &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 64u);

    ZrAsymKey rsa2048{};
    rsa2048.type = ZR_KEY_RSA;
    rsa2048.len = 256;
    len = 1024;
    // The input is 255 bytes but the key length is 256, and both raw calls refuse it even though
    // this record holds no key material.
    EXPECT_EQ(ZrAsymEnc(&rsa2048, buf.data(), 255, buf.data(), &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrAsymDec(&rsa2048, buf.data(), 255, buf.data(), &len), ZR_ERR_INVALID_PARAM);

    ZrAsymKey other{};
    // This type value is neither RSA nor SM2, and every dispatching call answers
    // ZR_ERR_UNSUPPORTED.
    other.type = 3;
    other.len = 32;
    EXPECT_EQ(ZrAsymGenKeyPair(&other), ZR_ERR_UNSUPPORTED);
    EXPECT_EQ(ZrAsymSign(&other, buf.data(), buf.data(), &len), ZR_ERR_UNSUPPORTED);
    EXPECT_EQ(ZrAsymEnc(&other, buf.data(), 32, buf.data(), &len), ZR_ERR_UNSUPPORTED);
    EXPECT_EQ(ZrAsymDec(&other, buf.data(), 128, buf.data(), &len), ZR_ERR_UNSUPPORTED);
    EXPECT_EQ(ZrAsymGenKeyPair(nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrAsymSign(&sm2, nullptr, buf.data(), &len), ZR_ERR_INVALID_PARAM);

    // Returns 0 when given a key of the wrong type. Without a key it returns the digest length,
    // 32, and it returns 0 for empty input.
    EXPECT_EQ(ZrSm3Hash(1, &Rsa1024(), buf.data(), 3, buf.data()), 0u);
    EXPECT_EQ(ZrSm3Hash(0, nullptr, buf.data(), 3, buf.data()), 32u);
    EXPECT_EQ(ZrSm3Hash(0, nullptr, buf.data(), 0, buf.data()), 0u);
}

// Signing or decrypting with a record that holds no private part fails
// instead of computing with zero.
TEST(AsymKey, PublicOnlyRecordCannotSignOrDecrypt) {
    for (const ZrAsymKey& full : {Rsa1024(), Sm2Record()}) {
        SCOPED_TRACE(full.type);
        // The public part is kept, so encryption still works and yields a ciphertext to try
        // decrypting.
        const ZrAsymKey pub = PublicOnly(full);
        Bytes in(128, 0x11), out(1024);
        in[0] = 0;
        // The 1024-byte output buffer is ample, so any refusal comes from the missing private part
        // and not from its size.
        uint32_t len = static_cast<uint32_t>(out.size());
        EXPECT_EQ(ZrAsymSign(&pub, in.data(), out.data(), &len), ZR_ERR_INVALID_PARAM);
        const uint32_t inLen = full.type == ZR_KEY_RSA ? 128 : 97;
        len = static_cast<uint32_t>(out.size());
        // RSA encrypts a 128-byte block and SM2 a single byte.
        ASSERT_EQ(ZrAsymEnc(&pub, in.data(), inLen == 128 ? 128 : 1, out.data(), &len), ZR_OK);
        // Copies only the len bytes that encryption wrote.
        Bytes ct(out.begin(), out.begin() + len);
        len = static_cast<uint32_t>(out.size());
        EXPECT_EQ(ZrAsymDec(&pub, ct.data(), static_cast<uint32_t>(ct.size()), out.data(), &len),
                  ZR_ERR_INVALID_PARAM);
    }
}

struct HashCase {
    uint32_t id;
    const char* name;  // for the openssl command
};
// These are the hashes RSA message signing can wrap in a DigestInfo; each name is used here only
// in failure messages.
const HashCase kRsaHashes[] = {
    {ZR_HASH_MD5, "md5"},       {ZR_HASH_SHA1, "sha1"},     {ZR_HASH_SHA256, "sha256"},
    {ZR_HASH_SHA384, "sha384"}, {ZR_HASH_SHA512, "sha512"},
};

TEST(AsymKey, MessageSignaturesVerifyForEveryHash) {
    const ZrAsymKey& rsa = Rsa1024();
    const std::string text = "a message to sign";
    const Bytes msg(text.begin(), text.end());
    const uint32_t msgLen = static_cast<uint32_t>(msg.size());
    for (const HashCase& h : kRsaHashes) {
        Bytes sig(128);
        uint32_t len = 128;
        ASSERT_EQ(ZrAsymSignMsg(&rsa, h.id, msg.data(), msgLen, sig.data(), &len), ZR_OK) << h.name;
        EXPECT_EQ(ZrAsymVerifySignatureMsg(&rsa, 0, h.id, msg.data(), msgLen, sig.data(), 128),
                  ZR_OK)
            << h.name;
        // The same digest through ZrRsaSign gives the same signature.
        uint8_t digest[64];
        ASSERT_NE(ZrHashData(h.id, msg.data(), msgLen, digest), 0u);
        Bytes sig2(128);
        // ZrRsaSign is expected to succeed even with len2 at 0, and to write 128 into it.
        uint32_t len2 = 0;
        ASSERT_EQ(ZrRsaSign(&rsa, h.id, digest, sig2.data(), &len2), ZR_OK);
        EXPECT_EQ(len2, 128u);
        // PKCS#1 v1.5 signing is deterministic, so the same key and digest give byte-equal
        // signatures.
        EXPECT_EQ(sig2, sig) << h.name;
    }
    // No DigestInfo for these ids: RSA message signing refuses them.
    Bytes sig(128);
    uint32_t len = 128;
    EXPECT_EQ(ZrAsymSignMsg(&rsa, ZR_HASH_SM3, msg.data(), msgLen, sig.data(), &len),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrAsymSignMsg(&rsa, ZR_HASH_RIPEMD160, msg.data(), msgLen, sig.data(), &len),
              ZR_ERR_INVALID_PARAM);

    // SM2 signs SM3(Z || msg): verifies with the Z value, not without.
    const ZrAsymKey sm2 = Sm2Record();
    len = 64;
    // Signed with the SHA-256 id yet verified as SM3, so the SM2 path hashes with SM3 whatever id
    // it is given.
    ASSERT_EQ(ZrAsymSignMsg(&sm2, ZR_HASH_SHA256, msg.data(), msgLen, sig.data(), &len), ZR_OK);
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(ZrAsymVerifySignatureMsg(&sm2, 1, ZR_HASH_SM3, msg.data(), msgLen, sig.data(), 64),
              ZR_OK);
    EXPECT_EQ(ZrAsymVerifySignatureMsg(&sm2, 0, ZR_HASH_SM3, msg.data(), msgLen, sig.data(), 64),
              ZR_SM2_ERR_FAILED);
    uint32_t sigLen = 0;
    // ZrSm2SignMsg takes only the private scalar d; its signature verifies with Z just like the
    // one from the record's message call.
    ASSERT_EQ(ZrSm2SignMsg(sm2.sm2.d, msg.data(), msgLen, sig.data(), &sigLen), ZR_OK);
    EXPECT_EQ(ZrAsymVerifySignatureMsg(&sm2, 1, ZR_HASH_SM3, msg.data(), msgLen, sig.data(), 64),
              ZR_OK);
}

// A signature over the empty message, made by OpenSSL: the digest level
// takes it (the empty string has a digest); the message-level calls refuse
// an empty message by their contract, with ZR_ERR_INVALID_PARAM and not as
// a failed verification.
TEST(AsymKey, EmptyMessageSignedByOpenssl) {
    const ZrAsymKey& rsa = Rsa1024();
    // Converts the record into an OpenSSL key that can sign.
    zr::EvpPkeyPtr key = zr::test::ToEvp(rsa, true);
    zr::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
    Bytes sig(128);
    size_t sigLen = sig.size();
    // &none gives a valid pointer with length 0, so each call sees an empty message rather than a
    // null pointer.
    const uint8_t none = 0;
    ASSERT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &sigLen, &none, 0), 1);
    ASSERT_EQ(sigLen, 128u);
    uint8_t digest[32];
    unsigned digestLen = 0;
    // The SHA-256 digest of the empty input is computed on its own, for the digest-level check.
    ASSERT_EQ(EVP_Digest(&none, 0, digest, &digestLen, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(ZrAsymVerifySignature(&rsa, ZR_HASH_SHA256, digest, sig.data(), 128), ZR_OK);
    EXPECT_EQ(ZrAsymVerifySignatureMsg(&rsa, 0, ZR_HASH_SHA256, &none, 0, sig.data(), 128),
              ZR_ERR_INVALID_PARAM);
    uint32_t len = 128;
    EXPECT_EQ(ZrAsymSignMsg(&rsa, ZR_HASH_SHA256, &none, 0, sig.data(), &len),
              ZR_ERR_INVALID_PARAM);
}

// RSA signature contents without a DigestInfo: MD5 || SHA-1 (36 bytes) and
// a bare SM3 digest, as TLS and the key device sign them.
TEST(AsymKey, BareDigestSignatureContents) {
    const ZrAsymKey& rsa = Rsa1024();
    const std::string text = "handshake";
    const Bytes msg(text.begin(), text.end());
    const uint32_t msgLen = static_cast<uint32_t>(msg.size());
    struct Case {
        uint32_t id;
        Bytes content;
    };
    // md5sha1 holds the 16-byte MD5 digest followed by the 20-byte SHA-1 digest.
    Bytes md5sha1(36), sm3(32);
    ASSERT_EQ(ZrHashData(ZR_HASH_MD5, msg.data(), msgLen, md5sha1.data()), 16u);
    ASSERT_EQ(ZrHashData(ZR_HASH_SHA1, msg.data(), msgLen, md5sha1.data() + 16), 20u);
    ASSERT_EQ(ZrHashData(ZR_HASH_SM3, msg.data(), msgLen, sm3.data()), 32u);
    for (const Case& c : {Case{ZR_HASH_MD5_SHA1, md5sha1}, Case{ZR_HASH_SM3, sm3}}) {
        Bytes block(128);
        uint32_t len = 0;
        // Type 1 padding fills a 128-byte block with 00 01, then FF bytes, then 00 and the
        // content, with no DigestInfo; that block is then signed raw.
        ASSERT_EQ(ZrPadding(c.content.data(), static_cast<uint32_t>(c.content.size()),
                            ZR_PAD_PKCS1_TYPE1, 128, block.data(), &len),
                  ZR_OK);
        Bytes sig(128);
        len = 128;
        ASSERT_EQ(ZrAsymSign(&rsa, block.data(), sig.data(), &len), ZR_OK);
        // The message-level check rebuilds the same bare content from msg, and the digest-level
        // check below takes it directly.
        EXPECT_EQ(ZrAsymVerifySignatureMsg(&rsa, 1, c.id, msg.data(), msgLen, sig.data(), 128),
                  ZR_OK)
            << c.id;
        EXPECT_EQ(ZrAsymVerifySignature(&rsa, c.id, c.content.data(), sig.data(), 128), ZR_OK);
    }
}

// Each row changes one input of a valid RSA-SHA-256 or SM2 verification.
TEST(AsymKey, VerificationMutationTable) {
    const ZrAsymKey& rsa = Rsa1024();
    const ZrAsymKey sm2 = Sm2Record();
    Bytes digest(32);
    // A fixed digest: 1, 4, 7, and so on up to 94.
    for (size_t i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(i * 3 + 1);
    Bytes rsaSig(128), sm2Sig(64);
    uint32_t len = 0;
    ASSERT_EQ(ZrRsaSign(&rsa, ZR_HASH_SHA256, digest.data(), rsaSig.data(), &len), ZR_OK);
    len = 64;
    ASSERT_EQ(ZrAsymSign(&sm2, digest.data(), sm2Sig.data(), &len), ZR_OK);
    ASSERT_EQ(ZrAsymVerifySignature(&rsa, ZR_HASH_SHA256, digest.data(), rsaSig.data(), 128),
              ZR_OK);
    // SM2 verification passes hash id 0.
    ASSERT_EQ(ZrAsymVerifySignature(&sm2, 0, digest.data(), sm2Sig.data(), 64), ZR_OK);

    struct Case {
        const char* what;
        bool isRsa;
        uint32_t hashId;
        int flipSig;     // index of a signature byte to change, or -1
        int flipDigest;  // index of a digest byte to change, or -1
        uint32_t sigLen;
        uint32_t expected;
    };
    // A flipped byte in the signature or the digest, or another id with a DigestInfo, is a failed
    // verification. A length other than the signature's, or an id without a DigestInfo, is refused
    // as a bad argument instead.
    const Case cases[] = {
        {"RSA first signature byte", true, ZR_HASH_SHA256, 0, -1, 128, ZR_ERR_VERIFY_FAILED},
        {"RSA middle signature byte", true, ZR_HASH_SHA256, 64, -1, 128, ZR_ERR_VERIFY_FAILED},
        {"RSA last signature byte", true, ZR_HASH_SHA256, 127, -1, 128, ZR_ERR_VERIFY_FAILED},
        {"RSA digest byte", true, ZR_HASH_SHA256, -1, 31, 128, ZR_ERR_VERIFY_FAILED},
        {"RSA other hash id", true, ZR_HASH_SHA1, -1, -1, 128, ZR_ERR_VERIFY_FAILED},
        {"RSA hash id without DigestInfo", true, ZR_HASH_RIPEMD160, -1, -1, 128,
         ZR_ERR_INVALID_PARAM},
        {"RSA short signature", true, ZR_HASH_SHA256, -1, -1, 127, ZR_ERR_INVALID_PARAM},
        {"SM2 r byte", false, 0, 3, -1, 64, ZR_SM2_ERR_FAILED},
        {"SM2 s byte", false, 0, 63, -1, 64, ZR_SM2_ERR_FAILED},
        {"SM2 digest byte", false, 0, -1, 0, 64, ZR_SM2_ERR_FAILED},
        {"SM2 short signature", false, 0, -1, -1, 63, ZR_ERR_INVALID_PARAM},
        {"SM2 empty signature", false, 0, -1, -1, 0, ZR_ERR_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        // Every row works on fresh copies, and XOR with 0x04 flips a single bit.
        Bytes sig = c.isRsa ? rsaSig : sm2Sig;
        Bytes d = digest;
        if (c.flipSig >= 0) sig[c.flipSig] ^= 0x04;
        if (c.flipDigest >= 0) d[c.flipDigest] ^= 0x04;
        EXPECT_EQ(
            ZrAsymVerifySignature(c.isRsa ? &rsa : &sm2, c.hashId, d.data(), sig.data(), c.sigLen),
            c.expected)
            << c.what;
    }
    ZrAsymKey other = sm2;
    // A copy of the SM2 record relabelled with a type the calls do not handle.
    other.type = 3;
    EXPECT_EQ(ZrAsymVerifySignature(&other, 0, digest.data(), sm2Sig.data(), 64),
              ZR_ERR_UNSUPPORTED);
    EXPECT_EQ(
        ZrAsymVerifySignatureMsg(&other, 0, ZR_HASH_SHA256, digest.data(), 32, sm2Sig.data(), 64),
        ZR_ERR_UNSUPPORTED);
    len = 64;
    EXPECT_EQ(ZrAsymSignMsg(&other, ZR_HASH_SHA256, digest.data(), 32, sm2Sig.data(), &len),
              ZR_ERR_UNSUPPORTED);
}

// Threads share the curve set up on first use.
TEST(AsymKey, ConcurrentSigningAndVerification) {
    // Both keys exist before any thread starts, so the threads only read them.
    const ZrAsymKey& rsa = Rsa1024();
    const ZrAsymKey sm2 = Sm2Record();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const Bytes msg(20 + t, static_cast<uint8_t>(t));
            const uint32_t msgLen = static_cast<uint32_t>(msg.size());
            for (int i = 0; i < 10; ++i) {
                // Thread t takes RSA when i + t is odd: thread 0 uses SM2 at i = 0 and RSA at i =
                // 1.
                const ZrAsymKey& key = (i + t) % 2 ? rsa : sm2;
                const uint32_t hashId = key.type == ZR_KEY_RSA ? ZR_HASH_SHA256 : ZR_HASH_SM3;
                Bytes sig(128);
                // len starts at 128; after signing it holds the real length (128 for RSA, 64 for
                // SM2), and that length is what verification gets.
                uint32_t len = 128;
                if (ZrAsymSignMsg(&key, hashId, msg.data(), msgLen, sig.data(), &len) != ZR_OK ||
                    ZrAsymVerifySignatureMsg(&key, 1, hashId, msg.data(), msgLen, sig.data(),
                                             len) != ZR_OK) {
                    // Failures are counted inside the threads and checked once, after every thread
                    // has joined.
                    ++failures;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
