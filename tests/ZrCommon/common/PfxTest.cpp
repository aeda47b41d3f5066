// PFX import: fixtures written by `openssl pkcs12 -export` (older ciphers,
// PBES2/AES, no password, self-signed only, EC) and one built here with the
// root certificate's bag first; the key checked against `openssl rsa -text`
// and the certificate against `openssl x509 -outform DER`. Then hand-made
// key blobs.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ZrError.h"
#include "ZrP12.h"
#include "base/OsslPtr.h"
#include "p12/ZrKeyBlob.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zr::test::FixturePath;
using zr::test::Hex;
using zr::test::ToHex;

// Raw codes ZrPfxParse returns for a PFX without a usable identity, a wrong password, and a file
// that is not a PFX.
constexpr uint32_t kNotFound = 0x80092004u;
constexpr uint32_t kInvalidPassword = 86;
constexpr uint32_t kBadEncoding = 0x80092002u;

// Runs the openssl command-line tool with args and returns its standard output; a non-zero exit
// fails the current test but the output is still returned.
std::string OpenSsl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const zr::test::CommandResult r = zr::test::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// The fields of `openssl rsa -noout -text`, as hex without leading zeros.
std::map<std::string, std::string> RsaText(const std::string& keyPem) {
    // Unindented lines name a field up to the colon; a value given as "(0x…)" on that line is
    // taken directly, with a leading 0 added for odd length, and indented lines append their
    // uppercased hex digits to the current field.
    std::istringstream in(OpenSsl({"rsa", "-noout", "-text", "-in", keyPem}));
    std::map<std::string, std::string> fields;
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != ' ') {
            current = line.substr(0, line.find(':'));
            const size_t paren = line.find("(0x");
            if (paren != std::string::npos) {
                std::string v = line.substr(paren + 3, line.find(')', paren) - paren - 3);
                if (v.size() % 2) v = "0" + v;
                fields[current] = v;
            }
            continue;
        }
        for (char c : line) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                fields[current] += static_cast<char>(std::toupper(c));
            }
        }
    }
    // Leading 00 octets are stripped while keeping at least one octet, so both sides compare as
    // minimal hex.
    for (auto& [name, v] : fields) {
        while (v.size() > 2 && v.compare(0, 2, "00") == 0) v.erase(0, 2);
    }
    return fields;
}

// Hex of a fixed-width big-endian field with leading zero octets stripped the same way as RsaText,
// so padded key fields match openssl's printout.
std::string Field(const uint8_t* p, size_t n) {
    std::string h = ToHex(Bytes(p, p + n));
    while (h.size() > 2 && h.compare(0, 2, "00") == 0) h.erase(0, 2);
    return h;
}

// Checks a key whose modulus is 256 bytes: n and d compare over 256 bytes, p, q, dp, dq and qinv
// over 128, and e must be 3 bytes.
void ExpectKeyIs(const ZrAsymKey& k, const std::string& keyPem) {
    const auto f = RsaText(keyPem);
    ASSERT_EQ(k.type, ZR_KEY_RSA);
    ASSERT_EQ(k.len, 256u);
    const size_t half = k.len / 2;
    EXPECT_EQ(Field(k.rsa.n, k.len), f.at("modulus"));
    EXPECT_EQ(Field(k.rsa.e, k.rsa.eLen), f.at("publicExponent"));
    EXPECT_EQ(k.rsa.eLen, 3u);
    EXPECT_EQ(Field(k.rsa.d, k.len), f.at("privateExponent"));
    EXPECT_EQ(Field(k.rsa.p, half), f.at("prime1"));
    EXPECT_EQ(Field(k.rsa.q, half), f.at("prime2"));
    EXPECT_EQ(Field(k.rsa.dp, half), f.at("exponent1"));
    EXPECT_EQ(Field(k.rsa.dq, half), f.at("exponent2"));
    EXPECT_EQ(Field(k.rsa.qinv, half), f.at("coefficient"));
}

// Byte-by-byte check used after failures to prove a key prefilled with 0xA5 was wiped.
bool AllZero(const ZrAsymKey& k) {
    const auto* p = reinterpret_cast<const uint8_t*>(&k);
    for (size_t i = 0; i < sizeof k; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// Opens path and reads one PEM object with the given OpenSSL reader; returns null if the file
// cannot be opened or parsed, the caller owning the result.
template <typename T, T* (*Read)(BIO*, T**, pem_password_cb*, void*)>
T* ReadPem(const std::string& path) {
    zr::BioPtr bio(BIO_new_file(path.c_str(), "r"));
    return bio ? Read(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

// A PFX whose first bag is the root certificate, then the end-entity
// certificate, then its key (PBES2 shrouded, without a local key id).
std::string BuildRootFirstPfx(const zr::test::TempDir& dir) {
    zr::X509Ptr root(ReadPem<X509, PEM_read_bio_X509>(FixturePath("pfx/root.crt.pem")));
    zr::X509Ptr ee(ReadPem<X509, PEM_read_bio_X509>(FixturePath("pfx/ee.crt.pem")));
    zr::EvpPkeyPtr key(ReadPem<EVP_PKEY, PEM_read_bio_PrivateKey>(FixturePath("pfx/ee.key.pem")));
    EXPECT_TRUE(root && ee && key);
    const char* pass = "root-first";
    STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    STACK_OF(PKCS7)* safes = nullptr;
    // The root goes in before the end-entity certificate, so a parser that takes the first
    // certificate bag would return the wrong one.
    EXPECT_NE(PKCS12_add_cert(&certBags, root.get()), nullptr);
    EXPECT_NE(PKCS12_add_cert(&certBags, ee.get()), nullptr);
    // Key shrouded with AES-256-CBC over 2048 iterations under the same password as the MAC.
    EXPECT_NE(PKCS12_add_key(&keyBags, key.get(), 0, 2048, NID_aes_256_cbc, pass), nullptr);
    // NID −1 puts each bag set into an unencrypted data safe.
    EXPECT_EQ(PKCS12_add_safe(&safes, certBags, -1, 0, nullptr), 1);
    EXPECT_EQ(PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr), 1);
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    // MAC over the whole PFX with SHA-256 and 2048 iterations; it is the only password check for
    // the unencrypted certificate safe.
    EXPECT_EQ(PKCS12_set_mac(p12, pass, -1, nullptr, 0, 2048, EVP_sha256()), 1);
    const std::string path = dir.Join("root-first.pfx");
    zr::BioPtr out(BIO_new_file(path.c_str(), "wb"));
    EXPECT_EQ(i2d_PKCS12_bio(out.get(), p12), 1);
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    return path;
}

// Each PFX is copied into the emulated root before parsing. Success must yield the end-entity
// certificate as openssl's DER and the fields of ee.key.pem, and failure must leave the prefilled
// key all zero.
TEST(Pfx, ImportsTheEndEntityIdentity) {
    zr::test::TempDir dir;
    const std::string eeDer = OpenSsl({"x509", "-in", FixturePath("pfx/ee.crt.pem"), "-outform",
                                       "DER", "-out", dir.Join("ee.der")});
    const Bytes eeCert = zr::test::ReadFileBytes(dir.Join("ee.der"));
    // Bags without encryption: only the MAC tells a wrong password.
    const std::string plain = dir.Join("plain.pfx");
    // keypbe and certpbe NONE store both the key and the certificate unencrypted.
    OpenSsl({"pkcs12", "-export", "-keypbe", "NONE", "-certpbe", "NONE", "-inkey",
             FixturePath("pfx/ee.key.pem"), "-in", FixturePath("pfx/ee.crt.pem"), "-passout",
             "pass:plain-pass", "-out", plain});
    struct Case {
        std::string what, path;
        const char* password;
        uint32_t rc;
    };
    // Wrong passwords are the right ones with trailing characters cut off. The self-signed-only
    // and EC files both give kNotFound, so only an RSA key paired with a non-root certificate
    // counts as an identity.
    const Case cases[] = {
        {"older ciphers", FixturePath("pfx/ee-legacy.pfx"), "pfx-pass", ZR_OK},
        {"PBES2/AES, non-ASCII password", FixturePath("pfx/ee-aes.pfx"), "Pfx-测试", ZR_OK},
        {"empty password", FixturePath("pfx/ee-nopass.pfx"), "", ZR_OK},
        {"root certificate first", BuildRootFirstPfx(dir), "root-first", ZR_OK},
        {"self-signed only", FixturePath("pfx/root-only.pfx"), "pfx-pass", kNotFound},
        {"EC key", FixturePath("pfx/ec.pfx"), "pfx-pass", kNotFound},
        {"wrong password", FixturePath("pfx/ee-legacy.pfx"), "pfx-pas", kInvalidPassword},
        {"wrong password (AES)", FixturePath("pfx/ee-aes.pfx"), "Pfx-", kInvalidPassword},
        {"bags without encryption", plain, "plain-pass", ZR_OK},
        {"wrong password, bags without encryption", plain, "plain-pas", kInvalidPassword},
        {"not a PFX", FixturePath("pfx/ee.crt.pem"), "pfx-pass", kBadEncoding},
    };
    // The library reads Windows paths of the system root.
    const zr::test::RootDir root;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZrAsymKey key;
        // 0xA5 everywhere so AllZero can tell a wiped key from an untouched one.
        std::memset(&key, 0xA5, sizeof key);
        Bytes cert(4096);
        uint32_t certLen = static_cast<uint32_t>(cert.size());
        ASSERT_EQ(ZrPfxParse(root.CopyIn(c.path).c_str(), c.password, &key, cert.data(), &certLen),
                  c.rc);
        if (c.rc != ZR_OK) {
            EXPECT_TRUE(AllZero(key));
            continue;
        }
        cert.resize(certLen);
        EXPECT_EQ(cert, eeCert);
        ExpectKeyIs(key, FixturePath("pfx/ee.key.pem"));
    }
}

TEST(Pfx, CertificateOutputFollowsTheLengthConvention) {
    const zr::test::RootDir root;
    const std::string path = root.CopyIn(FixturePath("pfx/ee-aes.pfx"));
    ZrAsymKey key{};
    uint32_t len = 0;
    // A null certificate buffer only reports the DER length, yet the key is still filled in.
    ASSERT_EQ(ZrPfxParse(path.c_str(), "Pfx-测试", &key, nullptr, &len), ZR_OK);
    EXPECT_GT(len, 500u);
    ExpectKeyIs(key, FixturePath("pfx/ee.key.pem"));

    // Too small: the length is written back and no key is left behind.
    Bytes cert(len - 1);
    // One byte short of the reported length.
    uint32_t small = len - 1;
    EXPECT_EQ(ZrPfxParse(path.c_str(), "Pfx-测试", &key, cert.data(), &small),
              ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, len);
    EXPECT_TRUE(AllZero(key));

    // A null path, password, key or length pointer is each refused, whereas a null certificate
    // buffer alone is the size query above.
    EXPECT_EQ(ZrPfxParse(nullptr, "x", &key, nullptr, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrPfxParse(path.c_str(), nullptr, &key, nullptr, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrPfxParse(path.c_str(), "x", nullptr, nullptr, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrPfxParse(path.c_str(), "x", &key, nullptr, nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_NE(ZrPfxParse("C:\\nonexistent\\x.pfx", "x", &key, nullptr, &len), ZR_OK);
    // A file of the host is not read.
    EXPECT_NE(ZrPfxParse(FixturePath("pfx/ee-aes.pfx").c_str(), "Pfx-测试", &key, nullptr, &len),
              ZR_OK);
}

// A blob: header, RSAPUBKEY and the fields, each field's octets counting
// up from its own first value so that the reversal shows.
Bytes Blob(uint8_t type, uint8_t version, uint16_t reserved, uint32_t alg, uint32_t magic,
           uint32_t bitlen, uint32_t pubexp, size_t fieldBits) {
    // Header of type, version and reserved (little-endian), then the algorithm, magic, bit length
    // and public exponent, each as 4 little-endian octets.
    Bytes b = {type, version, static_cast<uint8_t>(reserved), static_cast<uint8_t>(reserved >> 8)};
    for (uint32_t v : {alg, magic, bitlen, pubexp}) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Modulus and private exponent take fieldBits/8 octets, the five CRT fields half that; a type
    // 6 blob carries only the modulus.
    const size_t full = fieldBits / 8, half = fieldBits / 16;
    const size_t sizes[] = {full, half, half, half, half, half, full};
    const size_t count = type == 6 ? 1 : 7;
    for (size_t f = 0; f < count; ++f) {
        // Field f's octets start at 0x10·(f+1) and count up (modulus 0x10…, private exponent
        // 0x70…), wrapping past 0xFF for long fields.
        for (size_t i = 0; i < sizes[f]; ++i) b.push_back(static_cast<uint8_t>(0x10 * (f + 1) + i));
    }
    return b;
}

// Converts each blob and checks the code. On success it checks the modulus byte length, e as
// minimal big-endian hex (65537 → "010001", 3 → "03"), and that each field is reversed. On failure
// the key must be all zero.
TEST(KeyBlob, ConversionTable) {
    constexpr uint32_t kRsa1 = 0x31415352, kRsa2 = 0x32415352;
    struct Case {
        const char* what;
        Bytes blob;
        uint32_t rc;
        uint32_t len = 0;
        const char* e = "";
    };
    // The private exponent's last octet is dropped.
    Bytes truncated = Blob(7, 2, 0, 0xA400, kRsa2, 512, 65537, 512);
    truncated.pop_back();
    // 520 bits is 32.5 16-bit units. 8192 bits is refused even though the blob holds every field.
    // 1024 bits claims twice the fields present. The header-only case stops after 8 octets.
    const Case cases[] = {
        {"private, exchange key", Blob(7, 2, 0, 0xA400, kRsa2, 512, 65537, 512), ZR_OK, 64,
         "010001"},
        {"private, signature key", Blob(7, 2, 0, 0x2400, kRsa2, 2048, 3, 2048), ZR_OK, 256, "03"},
        {"public", Blob(6, 2, 0, 0xA400, kRsa1, 1024, 0x01000001, 1024), ZR_OK, 128, "01000001"},
        {"version 3", Blob(7, 3, 0, 0xA400, kRsa2, 512, 65537, 512), ZR_NTE_BAD_VER},
        {"simple blob type", Blob(1, 2, 0, 0xA400, kRsa2, 512, 65537, 512), ZR_NTE_BAD_TYPE},
        {"DSS key", Blob(7, 2, 0, 0x2200, kRsa2, 512, 65537, 512), ZR_NTE_BAD_ALGID},
        {"reserved set", Blob(7, 2, 1, 0xA400, kRsa2, 512, 65537, 512), ZR_NTE_BAD_DATA},
        {"private with RSA1", Blob(7, 2, 0, 0xA400, kRsa1, 512, 65537, 512), ZR_NTE_BAD_DATA},
        {"public with RSA2", Blob(6, 2, 0, 0xA400, kRsa2, 512, 65537, 512), ZR_NTE_BAD_DATA},
        {"bit length not in 16-bit units", Blob(7, 2, 0, 0xA400, kRsa2, 520, 65537, 520),
         ZR_NTE_BAD_DATA},
        {"bit length beyond the record", Blob(7, 2, 0, 0xA400, kRsa2, 8192, 65537, 8192),
         ZR_NTE_BAD_DATA},
        {"bit length beyond the blob", Blob(7, 2, 0, 0xA400, kRsa2, 1024, 65537, 512),
         ZR_NTE_BAD_DATA},
        {"zero bit length", Blob(7, 2, 0, 0xA400, kRsa2, 0, 65537, 0), ZR_NTE_BAD_DATA},
        {"last octet missing", truncated, ZR_NTE_BAD_DATA},
        {"header only", Hex("0702 0000 00A40000"), ZR_NTE_BAD_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZrAsymKey key;
        std::memset(&key, 0xA5, sizeof key);
        ASSERT_EQ(zr::ZrKeyBlobToKey(&key, zr::ByteView(c.blob)), c.rc);
        if (c.rc != ZR_OK) {
            EXPECT_TRUE(AllZero(key));
            continue;
        }
        EXPECT_EQ(key.type, ZR_KEY_RSA);
        EXPECT_EQ(key.len, c.len);
        EXPECT_EQ(ToHex(Bytes(key.rsa.e, key.rsa.e + key.rsa.eLen)), c.e);
        // Fields reversed: the modulus' last blob octet comes first.
        const size_t full = c.len, half = c.len / 2;
        // Blob octets 0x10..0x10+full−1 come out highest first; for a 64-byte modulus, n[0] = 0x4F
        // and n[63] = 0x10.
        EXPECT_EQ(key.rsa.n[0], static_cast<uint8_t>(0x10 + full - 1));
        EXPECT_EQ(key.rsa.n[full - 1], 0x10);
        const bool isPrivate = c.blob[0] == 7;
        // The five CRT fields start at 0x20, 0x30 and so on, so after reversal each begins with
        // 0x10·(f+2)+half−1. A public key must leave them zero, and the octet just past each must
        // be zero.
        const uint8_t* halves[] = {key.rsa.p, key.rsa.q, key.rsa.dp, key.rsa.dq, key.rsa.qinv};
        for (size_t f = 0; f < 5; ++f) {
            EXPECT_EQ(halves[f][0],
                      isPrivate ? static_cast<uint8_t>(0x10 * (f + 2) + half - 1) : 0);
            EXPECT_EQ(halves[f][half], 0) << "nothing past the field";
        }
        // The private exponent starts at 0x70, so its reversed first byte is 0x70+full−1, or zero
        // for a public key.
        EXPECT_EQ(key.rsa.d[0], isPrivate ? static_cast<uint8_t>(0x70 + full - 1) : 0);
    }
}

}  // namespace
