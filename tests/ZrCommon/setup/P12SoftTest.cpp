// The installer build's own PKCS#12 reader: the key derivations against
// `openssl kdf`, PFX files written by `openssl pkcs12 -export` (older
// schemes and PBES2/AES-256; RSA, SM2 and EC keys; each key checked by
// signing and verifying with its certificate), PBES2 parameters, and PFX
// files built here to reach the bag rules, both empty-password forms and
// the refusals (wrong password, changed MAC, truncation).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ZrAsym.h"
#include "ZrCert.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrHmac.h"
#include "ZrMem.h"
#include "asn1/ZrBer.h"
#include "setup/ZrP12Soft.h"
#include "setup/ZrP5.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

using Bytes = std::vector<uint8_t>;
// Every p12soft fixture except ec-nopass uses this password. "p12-Pass" below differs from it only
// in case.
constexpr const char* kPass = "p12-pass";

// Only the hex digits of openssl's output are kept, upper-cased, so its colon-separated dump
// compares directly with ToHex. A failing command is recorded but does not stop the test.
std::string OpenSslKdf(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl", "kdf"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string hex;
    for (char c : r.out) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(c));
    }
    return hex;
}

// BMPString of an ASCII password with its 00 00.
Bytes Bmp(const std::string& text) {
    // Each ASCII character becomes one big-endian 16-bit unit, followed by two zero bytes. For
    // example, "ab" gives 00 61 00 62 00 00.
    Bytes out;
    for (char c : text) {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(c));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

TEST(P12Soft, DerivationsMatchOpenssl) {
    const Bytes salt = Hex("0A58CF64530D823F");
    // Ids 1, 2 and 3 select the PKCS#12 KDF's key, IV and MAC purposes. Lengths above one hash
    // output need several blocks: 24 and 45 bytes need two and three SHA-1 blocks of 20, and 100
    // bytes needs two SHA-512 blocks of 64.
    struct P12Case {
        uint32_t hashId;
        const char* digest;
        uint32_t id, iterations, len;
    } p12[] = {
        {ZR_HASH_SHA1, "SHA1", 1, 2048, 24},     {ZR_HASH_SHA1, "SHA1", 2, 2048, 8},
        {ZR_HASH_SHA1, "SHA1", 3, 1, 20},        {ZR_HASH_SHA1, "SHA1", 1, 3, 45},
        {ZR_HASH_SHA256, "SHA256", 3, 2048, 32}, {ZR_HASH_SHA512, "SHA512", 1, 7, 100},
    };
    // The BMP bytes, terminator included, go to openssl as hexpass, so both sides hash identical
    // octets.
    const Bytes password = Bmp("smeg");
    for (const auto& c : p12) {
        Bytes out(c.len);
        ASSERT_EQ(
            ZrP12DeriveKey(password.data(), uint32_t(password.size()), salt.data(),
                           uint32_t(salt.size()), c.id, c.iterations, c.hashId, out.data(), c.len),
            ZR_OK)
            << c.digest << " id " << c.id;
        EXPECT_EQ(ToHex(out),
                  OpenSslKdf({"-keylen", std::to_string(c.len), "-kdfopt",
                              std::string("digest:") + c.digest, "-kdfopt",
                              "hexpass:" + ToHex(password), "-kdfopt", "hexsalt:" + ToHex(salt),
                              "-kdfopt", "iter:" + std::to_string(c.iterations), "-kdfopt",
                              "id:" + std::to_string(c.id), "PKCS12KDF"}))
            << c.digest << " id " << c.id << " len " << c.len;
    }
    // PBKDF2 takes the password as a plain C string, with no BMP form.
    struct Pbkdf2Case {
        uint32_t hashId;
        const char* digest;
        const char* password;
        uint32_t iterations, len;
    } pbkdf2[] = {
        // AES-256 keys from HMAC-SHA1 take two PRF blocks.
        {ZR_HASH_SHA1, "SHA1", "password", 2048, 32},
        {ZR_HASH_SHA256, "SHA256", "p12-pass", 2048, 32},
        {ZR_HASH_SHA256, "SHA256", "p12-pass", 1, 80},
        {ZR_HASH_SHA512, "SHA512", "x", 3, 16},
    };
    // SHA-256 at 80 bytes takes three 32-byte blocks and truncates the last; SHA-512 at 16 bytes
    // uses part of one block.
    for (const auto& c : pbkdf2) {
        Bytes out(c.len);
        ASSERT_EQ(ZrPbkdf2(c.password, salt.data(), uint32_t(salt.size()), c.iterations, c.hashId,
                           c.len, out.data()),
                  ZR_OK);
        EXPECT_EQ(ToHex(out), OpenSslKdf({"-keylen", std::to_string(c.len), "-kdfopt",
                                          std::string("digest:") + c.digest, "-kdfopt",
                                          std::string("pass:") + c.password, "-kdfopt",
                                          "hexsalt:" + ToHex(salt), "-kdfopt",
                                          "iter:" + std::to_string(c.iterations), "PBKDF2"}))
            << c.digest << " len " << c.len;
    }
}

// The key proves itself: what it signs, its certificate's key verifies.
void ExpectKeyMatchesCertificate(const ZrAsymKey& key, const Bytes& certDer, const char* what) {
    // SM2 keys sign with SM3 and verify with flag 1; other keys use SHA-256 and flag 0. sizeof msg
    // includes the terminating zero, and sig has room for up to 512 bytes.
    ZrCertInfo info{};
    ASSERT_EQ(ZrCertParse(certDer.data(), uint32_t(certDer.size()), nullptr, 0, &info), ZR_OK)
        << what;
    EXPECT_EQ(key.type, info.publicKey.type) << what;
    const uint32_t hashId = key.type == ZR_KEY_SM2 ? ZR_HASH_SM3 : ZR_HASH_SHA256;
    const uint8_t msg[] = "the key of the certificate";
    uint8_t sig[512];
    uint32_t sigLen = sizeof sig;
    ASSERT_EQ(ZrAsymSignMsg(&key, hashId, msg, sizeof msg, sig, &sigLen), ZR_OK) << what;
    EXPECT_EQ(ZrAsymVerifySignatureMsg(&info.publicKey, key.type == ZR_KEY_SM2 ? 1 : 0, hashId, msg,
                                       sizeof msg, sig, sigLen),
              ZR_OK)
        << what;
}

// keyType is the library's id, and keyLen is the key length in bytes: 256 for the RSA keys, 32 and
// 48 for the EC ones.
struct FixtureCase {
    const char* file;
    const char* password;
    const char* cert;
    uint32_t keyType, keyLen;
};
const FixtureCase kFixtures[] = {
    {"rsa-legacy.pfx", kPass, "rsa.crt.der", ZR_KEY_RSA, 256},
    {"rsa-aes.pfx", kPass, "rsa.crt.der", ZR_KEY_RSA, 256},
    {"sm2-legacy.pfx", kPass, "sm2.crt.der", ZR_KEY_SM2, 32},
    {"sm2-aes.pfx", kPass, "sm2.crt.der", ZR_KEY_SM2, 32},
    {"ec-legacy.pfx", kPass, "ec.crt.der", 0x103, 32},
    {"ec-aes.pfx", kPass, "ec.crt.der", 0x103, 32},
    {"ec-nopass.pfx", "", "ec.crt.der", 0x103, 32},
    // The curve as explicit parameters: matched to P-384.
    {"ecx-aes.pfx", kPass, "ecx.crt.der", 0x104, 48},
};

// Every fixture name is looked up under the p12soft directory.
std::string P12Fixture(const std::string& name) {
    return FixturePath("p12soft/" + name);
}

TEST(P12Soft, OpensslFilesGiveKeyAndCertificate) {
    // The library reads Windows paths of the system root.
    const zr::test::RootDir root;
    for (const auto& c : kFixtures) {
        // CopyIn copies the fixture into the root and returns a path in the form ZrP12Parse opens.
        const std::string file = root.CopyIn(P12Fixture(c.file));
        ZrAsymKey key{};
        uint8_t cert[2048];
        uint32_t certLen = sizeof cert;
        // certLen is in/out: it gives the buffer size going in and the certificate length coming
        // out.
        ASSERT_EQ(ZrP12Parse(file.c_str(), c.password, &key, cert, &certLen), ZR_OK) << c.file;
        const Bytes expected = ReadFileBytes(P12Fixture(c.cert));
        EXPECT_EQ(Bytes(cert, cert + certLen), expected) << c.file;
        EXPECT_EQ(key.type, c.keyType) << c.file;
        EXPECT_EQ(key.len, c.keyLen) << c.file;
        if (c.keyType == 0x104) {
            // Certificates with explicit curves are not read here: the
            // point computed from d is compared with openssl's reading.
            const CommandResult pub = zr::test::Run({"openssl", "x509", "-inform", "DER", "-in",
                                                     P12Fixture(c.cert), "-noout", "-text"});
            // The text between "pub:" and "Field Type" holds openssl's dump of the point. Its hex
            // digits form "04" || X || Y, which is compared with the record's 48-byte coordinates.
            std::string text = pub.out.substr(pub.out.find("pub:") + 4);
            text = text.substr(0, text.find("Field Type"));
            std::string hex;
            for (char ch : text) {
                if (std::isxdigit(static_cast<unsigned char>(ch))) {
                    hex += static_cast<char>(std::toupper(ch));
                }
            }
            EXPECT_EQ(hex, "04" + ToHex(Bytes(key.ec.X, key.ec.X + 48)) +
                               ToHex(Bytes(key.ec.Y, key.ec.Y + 48)));
        } else {
            ExpectKeyMatchesCertificate(key, expected, c.file);
        }

        // The length alone, and too small an output.
        uint32_t len = 0;
        // A null output buffer still returns ZR_OK and reports only the length. Too small a buffer
        // returns ZR_ERR_BUFFER_TOO_SMALL with len set to the size needed.
        EXPECT_EQ(ZrP12Parse(file.c_str(), c.password, &key, nullptr, &len), ZR_OK);
        EXPECT_EQ(len, expected.size());
        len = 10;
        EXPECT_EQ(ZrP12Parse(file.c_str(), c.password, &key, cert, &len), ZR_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, expected.size());
    }
}

bool AllZero(const ZrAsymKey& key) {
    // The whole record is compared, padding included, so a key filled with 0x5A passes only if the
    // parser cleared every byte.
    return ZrMemCmpValue(&key, 0, sizeof key) == 0;
}

// Where the MAC value lies in a PFX file.
size_t MacOffset(const Bytes& pfx) {
    BerNodePtr root;
    EXPECT_EQ(BerDecode(pfx, &root), ZR_OK);
    // The path goes from the PFX's third child (MacData) into its DigestInfo, past the algorithm,
    // to the digest OCTET STRING. The search returns the first match, or pfx.size() if there is
    // none, which the caller's ASSERT_LT catches.
    const ZrBerNode* digest = root->firstChild->next->next->firstChild->firstChild->next;
    const ByteView mac = BerContent(digest);
    return size_t(std::search(pfx.begin(), pfx.end(), mac.begin(), mac.end()) - pfx.begin());
}

TEST(P12Soft, RefusalsLeaveNothingBehind) {
    const zr::test::RootDir dir;
    // Three fixtures with different key types and encryption schemes.
    for (const char* name : {"ec-legacy.pfx", "sm2-aes.pfx", "rsa-aes.pfx"}) {
        const Bytes pfx = ReadFileBytes(P12Fixture(name));
        const size_t mac = MacOffset(pfx);
        ASSERT_LT(mac, pfx.size()) << name;
        struct Case {
            const char* what;
            Bytes file;
            const char* password;
        };
        // Each case holds its own copy of the file; cases 2 and 3 are changed just after this
        // list.
        std::vector<Case> cases = {
            {"wrong password", pfx, "p12-Pass"},
            {"empty password", pfx, ""},
            {"changed MAC", pfx, kPass},
            {"changed content", pfx, kPass},
            {"cut to one octet", Bytes(pfx.begin(), pfx.begin() + 1), kPass},
            {"cut in half", Bytes(pfx.begin(), pfx.begin() + pfx.size() / 2), kPass},
            {"last octet missing", Bytes(pfx.begin(), pfx.end() - 1), kPass},
        };
        // One bit is flipped in the fourth byte of the MAC value, and the top bit of the file's
        // middle byte.
        cases[2].file[mac + 3] ^= 0x01;
        cases[3].file[pfx.size() / 2] ^= 0x80;
        for (const auto& c : cases) {
            WriteFile(dir.Host("f.pfx"), c.file);
            ZrAsymKey key;
            // The key is filled with 0x5A first, so AllZero proves that a refusal wipes whatever
            // was written.
            std::memset(&key, 0x5A, sizeof key);
            uint8_t cert[2048];
            uint32_t certLen = sizeof cert;
            EXPECT_NE(ZrP12Parse(dir.Win("f.pfx").c_str(), c.password, &key, cert, &certLen), ZR_OK)
                << name << ": " << c.what;
            EXPECT_TRUE(AllZero(key)) << name << ": " << c.what;
            // On refusal certLen keeps its input value.
            EXPECT_EQ(certLen, sizeof cert) << name << ": " << c.what;
        }
        // A wrong password is the MAC's refusal.
        WriteFile(dir.Host("f.pfx"), pfx);
        ZrAsymKey key{};
        uint32_t certLen = 0;
        // A wrong password gives exactly ZR_ERR_BAD_DATA.
        EXPECT_EQ(ZrP12Parse(dir.Win("f.pfx").c_str(), "wrong", &key, nullptr, &certLen),
                  ZR_ERR_BAD_DATA);
    }
    // A zero-length file is refused; a null path is an argument fault.
    WriteFile(dir.Host("empty.pfx"), Bytes());
    ZrAsymKey key{};
    uint32_t certLen = 0;
    EXPECT_NE(ZrP12Parse(dir.Win("empty.pfx").c_str(), kPass, &key, nullptr, &certLen), ZR_OK);
    EXPECT_EQ(ZrP12Parse(nullptr, kPass, &key, nullptr, &certLen), ZR_ERR_INVALID_PARAM);
}

// DER built here for the cases openssl does not write.
Bytes Tlv(uint8_t tag, const Bytes& content) {
    // DER lengths use the short form below 128, 0x81 plus one byte below 256, and 0x82 plus two
    // bytes otherwise. Content must stay under 65536 bytes; for example, 300 bytes gives 82 01 2C.
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(uint8_t(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, uint8_t(n)});
    } else {
        out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Oid(const char* hex) {
    return Tlv(0x06, Hex(hex));
}
// kDataOid is the type of each unencrypted ContentInfo and of the authenticated safe built below.
const Bytes kDataOid = Oid("2A864886F70D010701");
// A one-attribute SET whose value is the single octet 01. Key and certificate bags built with
// local = true carry this same value.
const Bytes kLocalKeyId =
    Tlv(0x31, Tlv(0x30, Cat({Oid("2A864886F70D010915"), Tlv(0x31, Tlv(0x04, Hex("01")))})));

// PBES2 AlgorithmIdentifier with PBKDF2 (salt, 2048 iterations, optional
// keyLength, optional prf) and a cipher with its IV.
Bytes Pbes2(const Bytes& keyLength, const Bytes& prf, const Bytes& cipherOid, const Bytes& iv) {
    // Empty keyLength or prf arguments add nothing to Cat, which yields parameters without those
    // fields. 0800 is 2048 iterations, and the salt matches the hexsalt passed to openssl below.
    const Bytes kdf = Tlv(0x30, Cat({Oid("2A864886F70D01050C"),
                                     Tlv(0x30, Cat({Tlv(0x04, Hex("0A58CF64530D823F")),
                                                    Tlv(0x02, Hex("0800")), keyLength, prf}))}));
    const Bytes scheme = Tlv(0x30, Cat({cipherOid, Tlv(0x04, iv)}));
    return Tlv(0x30, Cat({Oid("2A864886F70D01050D"), Tlv(0x30, Cat({kdf, scheme}))}));
}

TEST(P12Soft, Pbes2Parameters) {
    // Each PRF AlgorithmIdentifier carries NULL parameters (05 00).
    const Bytes hmacSha256 = Tlv(0x30, Cat({Oid("2A864886F70D0209"), Hex("0500")}));
    const Bytes hmacSha1 = Tlv(0x30, Cat({Oid("2A864886F70D0207"), Hex("0500")}));
    const Bytes aes256Cbc = Oid("60864801650304012A");
    const Bytes aes128Cbc = Oid("608648016503040102");
    // The 16-byte IV must come back unchanged in cipher.iv.
    const Bytes iv(16, 0x11);
    struct Case {
        const char* what;
        Bytes algId;
        uint32_t rc;
        const char* digest;  // of the expected key
        uint32_t keyLen;
    } cases[] = {
        {"SHA-256, AES-256", Pbes2({}, hmacSha256, aes256Cbc, iv), ZR_OK, "SHA256", 32},
        {"SHA-1, AES-256: a key of 32 octets", Pbes2({}, hmacSha1, aes256Cbc, iv), ZR_OK, "SHA1",
         32},
        {"keyLength 32", Pbes2(Tlv(0x02, Hex("20")), hmacSha256, aes256Cbc, iv), ZR_OK, "SHA256",
         32},
        {"SHA-256, AES-128", Pbes2({}, hmacSha256, aes128Cbc, iv), ZR_OK, "SHA256", 16},
        {"keyLength 16 for AES-256", Pbes2(Tlv(0x02, Hex("10")), hmacSha256, aes256Cbc, iv),
         ZR_ERR_BAD_DATA, "", 0},
        {"keyLength 0", Pbes2(Tlv(0x02, Hex("00")), hmacSha256, aes256Cbc, iv), ZR_ERR_BAD_DATA, "",
         0},
        {"no prf", Pbes2({}, {}, aes256Cbc, iv), ZR_ERR_BAD_DATA, "", 0},
        {"unknown prf", Pbes2({}, Tlv(0x30, Oid("2A864886F70D020C")), aes256Cbc, iv),
         ZR_ERR_BAD_DATA, "", 0},
        {"IV of 8 octets", Pbes2({}, hmacSha256, aes256Cbc, Bytes(8, 1)), ZR_ERR_BAD_DATA, "", 0},
        {"unknown cipher", Pbes2({}, hmacSha256, Oid("2A864886F70D0302"), iv), ZR_ERR_BAD_DATA, "",
         0},
    };
    P12Password password;
    ASSERT_EQ(MakeP12Password(kPass, false, &password), ZR_OK);
    for (const auto& c : cases) {
        PbeCipher cipher;
        // Each derived key is checked against openssl's PBKDF2 with the same salt, 2048 iterations
        // and the expected digest. A declared keyLength that differs from the cipher's key size,
        // or is zero, is refused.
        EXPECT_EQ(ZrPbes2Params(c.algId, password, &cipher), c.rc) << c.what;
        if (c.rc != ZR_OK) continue;
        EXPECT_EQ(cipher.key.size(), c.keyLen) << c.what;
        EXPECT_EQ(
            ToHex(Bytes(cipher.key.begin(), cipher.key.end())),
            OpenSslKdf({"-keylen", std::to_string(c.keyLen), "-kdfopt",
                        std::string("digest:") + c.digest, "-kdfopt", std::string("pass:") + kPass,
                        "-kdfopt", "hexsalt:0A58CF64530D823F", "-kdfopt", "iter:2048", "PBKDF2"}))
            << c.what;
        EXPECT_EQ(cipher.iv, iv) << c.what;
    }
    // The PKCS#12 scheme is not PBES2.
    PbeCipher cipher;
    // This AlgorithmIdentifier has salt 0102 and 1 iteration. ZrPbes2Params rejects it as
    // unsupported, while ZrP12PbeParams yields a 24-byte key and an 8-byte IV.
    const Bytes pbe =
        Tlv(0x30, Cat({Oid("2A864886F70D010C0103"),
                       Tlv(0x30, Cat({Tlv(0x04, Hex("0102")), Tlv(0x02, Hex("01"))}))}));
    EXPECT_EQ(ZrPbes2Params(pbe, password, &cipher), ZR_ERR_UNSUPPORTED);
    ASSERT_EQ(ZrP12PbeParams(pbe, password, &cipher), ZR_OK);
    EXPECT_EQ(cipher.key.size(), 24u);
    EXPECT_EQ(cipher.iv.size(), 8u);
}

// An unencrypted PFX: each SafeContents in a data ContentInfo, the MAC over
// SHA-1 with the password octets given.
Bytes BuildPfx(const std::vector<Bytes>& safeContents, const Bytes& macPassword) {
    // The MAC key comes from the PKCS#12 KDF with id 3, 2048 iterations and SHA-1, giving 20
    // bytes. HMAC then runs over the DER of the authenticated-safe SEQUENCE. macPassword is taken
    // as raw octets, so cases can choose how an empty password is encoded.
    Bytes infos;
    for (const Bytes& sc : safeContents) {
        // Each SafeContents goes into an OCTET STRING inside [0] of a data ContentInfo.
        const Bytes ci = Tlv(0x30, Cat({kDataOid, Tlv(0xA0, Tlv(0x04, sc))}));
        infos.insert(infos.end(), ci.begin(), ci.end());
    }
    const Bytes authSafeOctets = Tlv(0x30, infos);
    const Bytes salt = Hex("1122334455667788");
    uint8_t key[20], mac[20];
    EXPECT_EQ(ZrP12DeriveKey(macPassword.data(), uint32_t(macPassword.size()), salt.data(), 8, 3,
                             2048, ZR_HASH_SHA1, key, 20),
              ZR_OK);
    uint32_t macLen = 20;
    EXPECT_EQ(ZrHmac(ZR_HASH_SHA1, key, 20, authSafeOctets.data(), uint32_t(authSafeOctets.size()),
                     mac, &macLen),
              ZR_OK);
    // MacData holds a DigestInfo (algorithm with NULL, then the 20-byte MAC), the salt and 2048
    // iterations.
    const Bytes macData =
        Tlv(0x30, Cat({Tlv(0x30, Cat({Tlv(0x30, Cat({Oid("2B0E03021A"), Hex("0500")})),
                                      Tlv(0x04, Bytes(mac, mac + 20))})),
                       Tlv(0x04, salt), Tlv(0x02, Hex("0800"))}));
    // Version 3, then the authenticated safe, then MacData.
    return Tlv(0x30,
               Cat({Tlv(0x02, Hex("03")),
                    Tlv(0x30, Cat({kDataOid, Tlv(0xA0, Tlv(0x04, authSafeOctets))})), macData}));
}

TEST(P12Soft, BagRulesAndEmptyPasswords) {
    TempDir dir;
    // The EC key as PKCS#8 from the fixture file, decrypted by openssl.
    const CommandResult pkcs8 =
        zr::test::Run({"openssl", "pkcs12", "-in", P12Fixture("ec-aes.pfx"), "-nocerts", "-nodes",
                       "-passin", std::string("pass:") + kPass});
    ASSERT_EQ(pkcs8.exitCode, 0) << pkcs8.err;
    WriteFile(dir.Join("key.pem"), pkcs8.out);
    ASSERT_EQ(zr::test::Run({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", dir.Join("key.pem"),
                             "-outform", "DER", "-out", dir.Join("key.der")})
                  .exitCode,
              0);
    const Bytes pki = ReadFileBytes(dir.Join("key.der"));
    const Bytes cert = ReadFileBytes(P12Fixture("ec.crt.der"));
    // A key bag holds its type, [0] with the PrivateKeyInfo, and the attribute set only when local
    // is true.
    auto keyBag = [&](bool local) {
        return Tlv(0x30, Cat({Oid("2A864886F70D010C0A0101"), Tlv(0xA0, pki),
                              local ? kLocalKeyId : Bytes()}));
    };
    auto certBag = [&](bool local) {
        // The certificate's DER goes into an OCTET STRING under [0], wrapped once more in the
        // bag's own [0].
        const Bytes value =
            Tlv(0x30, Cat({Oid("2A864886F70D01091601"), Tlv(0xA0, Tlv(0x04, cert))}));
        return Tlv(0x30, Cat({Oid("2A864886F70D010C0A0103"), Tlv(0xA0, value),
                              local ? kLocalKeyId : Bytes()}));
    };
    const Bytes filler = Tlv(0x30, Bytes());  // an empty SafeContents
    // A key bag without the attribute is refused. With the password "", a MAC keyed over no octets
    // and one keyed over 00 00 are both accepted. A key in the eighth ContentInfo is read; in the
    // ninth it gives ZR_ERR_BAD_DATA. No ContentInfo at all gives ZR_ERR_NOT_FOUND.
    struct Case {
        const char* what;
        std::vector<Bytes> contents;
        Bytes macPassword;
        const char* password;
        uint32_t rc;
    } cases[] = {
        {"key and certificate",
         {Tlv(0x30, Cat({keyBag(true), certBag(true)}))},
         Bmp(kPass),
         kPass,
         ZR_OK},
        {"a foreign certificate first",
         {Tlv(0x30, Cat({certBag(false), keyBag(true)})), Tlv(0x30, certBag(true))},
         Bmp(kPass),
         kPass,
         ZR_OK},
        {"key bag without localKeyID",
         {Tlv(0x30, Cat({keyBag(false), certBag(true)}))},
         Bmp(kPass),
         kPass,
         ZR_ERR_BAD_DATA},
        {"empty password as no octets",
         {Tlv(0x30, Cat({keyBag(true), certBag(true)}))},
         Bytes(),
         "",
         ZR_OK},
        {"empty password as 00 00",
         {Tlv(0x30, Cat({keyBag(true), certBag(true)}))},
         Bytes(2, 0),
         "",
         ZR_OK},
        {"key in the eighth ContentInfo",
         {filler, filler, filler, filler, filler, filler, Tlv(0x30, certBag(true)),
          Tlv(0x30, keyBag(true))},
         Bmp(kPass),
         kPass,
         ZR_OK},
        {"key in the ninth ContentInfo",
         {filler, filler, filler, filler, filler, filler, filler, Tlv(0x30, certBag(true)),
          Tlv(0x30, keyBag(true))},
         Bmp(kPass),
         kPass,
         ZR_ERR_BAD_DATA},
        {"no ContentInfo", {}, Bmp(kPass), kPass, ZR_ERR_NOT_FOUND},
    };
    const zr::test::RootDir root;
    for (const auto& c : cases) {
        // Each case rewrites the same file before parsing.
        WriteFile(root.Host("built.pfx"), BuildPfx(c.contents, c.macPassword));
        ZrAsymKey key{};
        uint8_t out[2048];
        uint32_t outLen = sizeof out;
        EXPECT_EQ(ZrP12Parse(root.Win("built.pfx").c_str(), c.password, &key, out, &outLen), c.rc)
            << c.what;
        if (c.rc == ZR_OK) {
            EXPECT_EQ(Bytes(out, out + outLen), cert) << c.what;
            ExpectKeyMatchesCertificate(key, cert, c.what);
        } else {
            // A refused file also leaves the key fully zeroed.
            EXPECT_TRUE(AllZero(key)) << c.what;
        }
    }
}

TEST(P12Soft, PlatformStoreFirst) {
    // An RSA identity under a root: the platform's store gives it, from
    // memory as from the file.
    const Bytes pfx = ReadFileBytes(FixturePath("pfx/ee-legacy.pfx"));
    ZrAsymKey key{};
    uint32_t certLen = 0;
    // Parsing from memory and from a copy of the file must give byte-identical key records and the
    // same certificate length; only lengths are asked for.
    ASSERT_EQ(ZrPfxParseMem(pfx.data(), uint32_t(pfx.size()), "pfx-pass", &key, nullptr, &certLen),
              ZR_OK);
    EXPECT_EQ(key.type, ZR_KEY_RSA);
    EXPECT_EQ(key.len, 256u);
    ZrAsymKey fromFile{};
    uint32_t fileCertLen = 0;
    const zr::test::RootDir root;
    ASSERT_EQ(ZrP12Parse(root.CopyIn(FixturePath("pfx/ee-legacy.pfx")).c_str(), "pfx-pass",
                         &fromFile, nullptr, &fileCertLen),
              ZR_OK);
    // memcmp covers the whole record, padding included, so both paths must fill it the same way.
    EXPECT_EQ(std::memcmp(&key, &fromFile, sizeof key), 0);
    EXPECT_EQ(fileCertLen, certLen);
    EXPECT_NE(ZrPfxParseMem(pfx.data(), uint32_t(pfx.size()), "wrong", &key, nullptr, &certLen),
              ZR_OK);
    // Failure from memory clears the key as well.
    EXPECT_TRUE(AllZero(key));
}

TEST(P12Soft, EncryptedDataContentInfo) {
    // The certificates' ContentInfo of a legacy file (RC2-40), as openssl
    // wrote it: the first of the authenticated safe.
    const Bytes pfx = ReadFileBytes(P12Fixture("ec-legacy.pfx"));
    BerNodePtr root;
    ASSERT_EQ(BerDecode(pfx, &root), ZR_OK);
    // From the authSafe ContentInfo, through [0], to the OCTET STRING whose content is the
    // authenticated safe. Decoding that content gives the sequence whose first child is the first
    // ContentInfo.
    const ByteView octets = BerContent(root->firstChild->next->firstChild->next->firstChild);
    BerNodePtr safe;
    ASSERT_EQ(BerDecode(octets, &safe), ZR_OK);
    Bytes encrypted;
    // That first ContentInfo is written back out as standalone DER for the decoder.
    ASSERT_EQ(BerEncode(safe->firstChild, &encrypted), ZR_OK);
    uint8_t* plain = nullptr;
    uint32_t plainLen = 0;
    // plain is allocated by the call and released with ZrMemFree.
    ASSERT_EQ(ZrP7DecodeEncryptedData(encrypted.data(), uint32_t(encrypted.size()), kPass, &plain,
                                      &plainLen),
              ZR_OK);
    const Bytes cert = ReadFileBytes(P12Fixture("ec.crt.der"));
    const Bytes got(plain, plain + plainLen);
    // The decrypted bags must contain the certificate's DER somewhere.
    EXPECT_NE(std::search(got.begin(), got.end(), cert.begin(), cert.end()), got.end());
    ZrMemFree(&plain);
    // This decoder refuses an empty password with ZR_ERR_INVALID_PARAM.
    EXPECT_EQ(ZrP7DecodeEncryptedData(encrypted.data(), uint32_t(encrypted.size()), "", &plain,
                                      &plainLen),
              ZR_ERR_INVALID_PARAM);
}

}  // namespace
}  // namespace zr::test
