// The installer build's key record with EC keys, and its RSA helpers.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <string>

#include "PubKeyTestUtil.h"
#include "ZrAsym.h"
#include "ZrEcc.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrRsa.h"
#include "base/OsslPtr.h"
#include "setup/ZrEccToolkit.h"
#include "setup/ZrRsaSetup.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// Each pass generates a key on one curve and checks that signatures are raw r||s of twice the key
// length; for a 32-octet key that means 64 octets, so a capacity of 63 is refused.
TEST(AsymSetup, EcRecords) {
    for (uint32_t type : {ZR_ECC_P256, ZR_ECC_P521, ZR_ECC_SECP224K1}) {
        SCOPED_TRACE(type);
        ZrAsymKey key{};
        key.type = type;
        ASSERT_EQ(ZrAsymGenKeyPair(&key), ZR_OK);
        EXPECT_EQ(key.len, ZrEccGetKeyLen(type));
        const uint32_t sigLen = 2 * key.len;
        uint8_t digest[66] = {1, 2, 3}, sig[132];
        uint32_t len = 0;
        // A null output with a length pointer only asks for the size, and the size comes back as 2
        // * key.len.
        EXPECT_EQ(ZrAsymSign(&key, digest, nullptr, &len), ZR_OK);
        EXPECT_EQ(len, sigLen);
        len = sigLen - 1;
        EXPECT_EQ(ZrAsymSign(&key, digest, sig, &len), ZR_ERR_BUFFER_TOO_SMALL);
        // out without a capacity: it holds the signature, nothing written back.
        ASSERT_EQ(ZrAsymSign(&key, digest, sig, nullptr), ZR_OK);
        EXPECT_EQ(ZrAsymVerifySignature(&key, 0, digest, sig, sigLen), ZR_OK);
        // Verification checks the signature length before the maths, so a signature one octet
        // short is a parameter error rather than a failed check.
        EXPECT_EQ(ZrAsymVerifySignature(&key, 0, digest, sig, sigLen - 1), ZR_ERR_INVALID_PARAM);
        // When both the output and the length are null there is nowhere to put the result, and the
        // call is refused.
        EXPECT_EQ(ZrAsymSign(&key, digest, nullptr, nullptr), ZR_ERR_INVALID_PARAM);

        const Bytes msg = {'r', 'e', 'c', 'o', 'r', 'd'};
        len = sizeof sig;
        // The message form hashes msg with SHA-256 and then signs, so one flipped bit at sig[0]
        // must give VERIFY_FAILED and not a parameter error.
        ASSERT_EQ(ZrAsymSignMsg(&key, ZR_HASH_SHA256, msg.data(), 6, sig, &len), ZR_OK);
        EXPECT_EQ(len, sigLen);
        EXPECT_EQ(ZrAsymVerifySignatureMsg(&key, 0, ZR_HASH_SHA256, msg.data(), 6, sig, len),
                  ZR_OK);
        sig[0] ^= 1;
        EXPECT_EQ(ZrAsymVerifySignatureMsg(&key, 0, ZR_HASH_SHA256, msg.data(), 6, sig, len),
                  ZR_ERR_VERIFY_FAILED);

        ZrAsymKey wrongLen = key;
        // The length is 33 when the real one is 32 and 32 otherwise, so it always differs from
        // key.len and signing must refuse it.
        wrongLen.len = 32 + (key.len == 32 ? 1 : 0);
        EXPECT_EQ(ZrAsymSign(&wrongLen, digest, sig, &len), ZR_ERR_INVALID_PARAM);
        // EC records have no encryption operation.
        EXPECT_EQ(ZrAsymEnc(&key, digest, 16, sig, &len), ZR_ERR_UNSUPPORTED);
    }
    ZrAsymKey unknown{};
    // Neither type is in the generator's list, so generation reports them as unsupported.
    unknown.type = 0x106;
    EXPECT_EQ(ZrAsymGenKeyPair(&unknown), ZR_ERR_UNSUPPORTED);
    unknown.type = 7;
    EXPECT_EQ(ZrAsymGenKeyPair(&unknown), ZR_ERR_UNSUPPORTED);
}

// Generates a prime of bits bits through OpenSSL and returns it big-endian, left-padded to bits /
// 8 octets; with add nonzero the prime p satisfies p mod add == rem, so Prime(512, 3, 1) makes p -
// 1 divisible by 3.
Bytes Prime(int bits, uint32_t add = 0, uint32_t rem = 0) {
    BnPtr p(BN_new()), a(BN_new()), r(BN_new());
    BN_set_word(a.get(), add);
    BN_set_word(r.get(), rem);
    EXPECT_EQ(BN_generate_prime_ex(p.get(), bits, 0, add ? a.get() : nullptr,
                                   add ? r.get() : nullptr, nullptr),
              1);
    Bytes out(bits / 8);
    BN_bn2binpad(p.get(), out.data(), static_cast<int>(out.size()));
    return out;
}

TEST(AsymSetup, RsaKeyFromPrimes) {
    const Bytes p = Prime(512), q = Prime(512);
    ZrAsymKey key;
    // Two 512-bit primes give a 128-octet modulus, and e = 65537 is stored as the four big-endian
    // octets 00 01 00 01.
    ASSERT_EQ(ZrRsaKeyFromPrimes(65537, p.data(), q.data(), 128, &key), ZR_OK);
    EXPECT_EQ(key.type, ZR_KEY_RSA);
    EXPECT_EQ(key.len, 128u);
    EXPECT_EQ(key.rsa.eLen, 4u);
    EXPECT_EQ(Bytes(key.rsa.e, key.rsa.e + 4), Hex("00010001"));
    Bytes in(128, 0x33), enc(128), dec(128);
    // A leading zero octet keeps the input below the 1024-bit modulus, so decryption returns
    // exactly what went in.
    in[0] = 0;
    uint32_t len = 128;
    ASSERT_EQ(ZrAsymEnc(&key, in.data(), 128, enc.data(), &len), ZR_OK);
    ASSERT_EQ(ZrAsymDec(&key, enc.data(), 128, dec.data(), &len), ZR_OK);
    EXPECT_EQ(dec, in);
    // The private exponent d agrees with the CRT values.
    ASSERT_EQ(ZrRsaDecD(128, key.rsa.n, key.rsa.d, enc.data(), dec.data()), ZR_OK);
    EXPECT_EQ(dec, in);

    Bytes composite = p;
    // The prime is odd, so flipping its last bit makes it even and therefore composite.
    composite.back() ^= 1;                 // even
    const Bytes pMod3 = Prime(512, 3, 1);  // p - 1 divisible by 3
    const struct {
        const char* what;
        uint32_t e;
        const Bytes& p;
        uint32_t modLen;
        uint32_t rc;
    } cases[] = {
        {"composite p", 65537, composite, 128, ZR_ERR_BAD_DATA},
        {"e divides p - 1", 3, pMod3, 128, ZR_ERR_BAD_DATA},
        {"p of the wrong size", 65537, p, 126, ZR_ERR_BAD_DATA},
        {"modLen 0", 65537, p, 0, ZR_ERR_INVALID_PARAM},
        {"modLen 513", 65537, p, 513, ZR_ERR_INVALID_PARAM},
    };
    for (const auto& c : cases) {
        // Type is set to 99 before each call, so the check below shows that a BAD_DATA failure
        // resets the record's type to 0.
        key.type = 99;
        EXPECT_EQ(ZrRsaKeyFromPrimes(c.e, c.p.data(), q.data(), c.modLen, &key), c.rc) << c.what;
        if (c.rc == ZR_ERR_BAD_DATA) {
            EXPECT_EQ(key.type, 0u) << c.what;
        }
    }
}

// PKCS#1 v1.5 of a message, and signatures checked by the openssl command
// (also with SHA3-256, whose DigestInfo this build adds).
TEST(AsymSetup, RsaMessageHelpers) {
    TempDir dir;
    // openssl makes the 1024-bit key and its public half, so the signatures are checked by an
    // independent implementation.
    OpenSsl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
             dir.Join("rsa.pem")});
    OpenSsl({"pkey", "-in", dir.Join("rsa.pem"), "-pubout", "-out", dir.Join("pub.pem")});
    const ZrAsymKey key = KeyFromPem(dir.Join("rsa.pem"));
    const std::string text = "signed by the installer build";
    const Bytes msg(text.begin(), text.end());
    WriteFile(dir.Join("msg"), msg);

    // The expected block is 00 01, then FF octets, then 00, the DigestInfo prefix and the 32-octet
    // digest; resizing to 128 - prefixLen - 33 and adding 1 + prefixLen + 32 octets gives exactly
    // 128.
    Bytes block(128), digest(32);
    ASSERT_EQ(ZrRsaPadMsg(128, ZR_HASH_SHA256, msg.data(), static_cast<uint32_t>(msg.size()),
                          block.data(), digest.data()),
              ZR_OK);
    uint8_t prefix[32];
    const uint8_t prefixLen = ZrHashGetOid(ZR_HASH_SHA256, prefix);
    Bytes want = {0x00, 0x01};
    want.resize(128 - prefixLen - 32 - 1, 0xFF);
    want.push_back(0x00);
    want.insert(want.end(), prefix, prefix + prefixLen);
    want.insert(want.end(), digest.begin(), digest.end());
    EXPECT_EQ(block, want);
    // A 100-octet modulus is refused, and so is Keccak-256, which has no DigestInfo here.
    EXPECT_EQ(ZrRsaPadMsg(100, ZR_HASH_SHA256, msg.data(), 4, block.data(), nullptr),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRsaPadMsg(128, ZR_HASH_KECCAK_256, msg.data(), 4, block.data(), nullptr),
              ZR_ERR_INVALID_PARAM);

    for (const auto& [id, name] :
         {std::pair{ZR_HASH_SHA256, "-sha256"}, std::pair{ZR_HASH_SHA3_256, "-sha3-256"}}) {
        SCOPED_TRACE(name);
        Bytes sig(128);
        uint32_t len = 128;
        ASSERT_EQ(
            ZrRsaSignMsg(&key, id, msg.data(), static_cast<uint32_t>(msg.size()), sig.data(), &len),
            ZR_OK);
        WriteFile(dir.Join("sig"), sig);
        // openssl dgst prints "Verified OK" only when the signature matches.
        EXPECT_NE(OpenSsl({"dgst", name, "-verify", dir.Join("pub.pem"), "-signature",
                           dir.Join("sig"), dir.Join("msg")})
                      .find("Verified OK"),
                  std::string::npos);
    }
    Bytes sig(128);
    uint32_t len = 128;
    EXPECT_EQ(ZrRsaSignMsg(&key, ZR_HASH_KECCAK_256, msg.data(), 4, sig.data(), &len),
              ZR_ERR_INVALID_PARAM);
    // ZrRsaSign lets the length pointer be null here.
    EXPECT_EQ(ZrRsaSign(&key, ZR_HASH_SHA256, digest.data(), sig.data(), nullptr), ZR_OK);
    // ZrRsaPublicOp is the public operation.
    Bytes out1(128), out2(128);
    // Raising the signature of the same digest to e must give back the padded block built above,
    // and ZrRsaEnc must give the same octets.
    ASSERT_EQ(ZrRsaPublicOp(128, key.rsa.n, key.rsa.e, key.rsa.eLen, sig.data(), out1.data()),
              ZR_OK);
    ASSERT_EQ(ZrRsaEnc(128, key.rsa.n, key.rsa.e, key.rsa.eLen, sig.data(), out2.data()), ZR_OK);
    EXPECT_EQ(out1, out2);
    EXPECT_EQ(out1, want);
}

}  // namespace
}  // namespace zr::test
