// Requests made by `openssl req` parsed by the library, and certificates
// issued for their keys, checked by OpenSSL against the issuing CA.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "ServerTestUtil.h"
#include "ZrError.h"
#include "ZrServer/ZrServer.h"
#include "ZrSm2.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// Chooses which request RequestFor makes and which key type the parse cases expect.
enum class Kind { Rsa1024, Rsa2048, Sm2 };

struct Request {
    std::string keyPem;  // the request's key (PEM file)
    // The certificate request in DER, as written by openssl req.
    Bytes der;
    std::string dn;  // its subject as the library writes it
};

// One request per kind, made by the openssl command once per test program.
const Request& RequestFor(Kind kind) {
    static TempDir dir;
    static std::map<Kind, Request> made;
    auto it = made.find(kind);
    // A cached request is returned by reference; such references stay valid because std::map does
    // not move its elements when others are inserted.
    if (it != made.end()) return it->second;
    Request r;
    const std::string name = kind == Kind::Rsa1024   ? "rsa1024"
                             : kind == Kind::Rsa2048 ? "rsa2048"
                                                     : "sm2";
    r.keyPem = dir.Join(name + ".key.pem");
    const std::string req = dir.Join(name + ".req.der");
    if (kind == Kind::Sm2) {
        // The expected DN lists the subject parts in the order openssl was given them, joined by
        // commas; the OU value is UTF-8 text.
        r.dn = "CN=sm2 user,OU=\xE6\xB5\x8B\xE8\xAF\x95,O=Test";
        OpenSsl({"genpkey", "-algorithm", "SM2", "-out", r.keyPem});
        // The SM2 request is signed with SM3 and a distinguishing ID given as a signature option;
        // verifying the issued certificate later passes the same ID.
        OpenSsl({"req", "-new", "-key", r.keyPem, "-sm3", "-sigopt", "distid:1234567812345678",
                 "-utf8", "-subj", "/CN=sm2 user/OU=\xE6\xB5\x8B\xE8\xAF\x95/O=Test", "-outform",
                 "DER", "-out", req});
    } else {
        const bool small = kind == Kind::Rsa1024;
        r.dn = small ? "CN=rsa user,O=Test" : "CN=rsa 2048 user,O=Test,C=CN";
        // The 1024-bit request is signed with SHA-256 and the 2048-bit one with SHA-1, so both
        // digests are parsed. -nodes writes the private key unencrypted so that RequestKey can
        // read it.
        OpenSsl({"req", "-new", "-newkey", small ? "rsa:1024" : "rsa:2048", "-nodes", "-keyout",
                 r.keyPem, small ? "-sha256" : "-sha1", "-subj",
                 small ? "/CN=rsa user/O=Test" : "/CN=rsa 2048 user/O=Test/C=CN", "-outform", "DER",
                 "-out", req});
    }
    r.der = ReadFileBytes(req);
    // emplace moves the request into the map, and the reference returned points at the map's
    // element.
    return made.emplace(kind, std::move(r)).first->second;
}

// Reads the request's private key from its PEM file; because the checks are EXPECT and not ASSERT,
// a failure still returns an empty owner.
PkeyOwner RequestKey(const Request& r) {
    FILE* f = std::fopen(r.keyPem.c_str(), "r");
    EXPECT_NE(f, nullptr);
    PkeyOwner key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    EXPECT_TRUE(key);
    return key;
}

// Compares the public parts of two parsed keys: SM2 by its two 32-byte coordinates, RSA by len
// bytes of modulus and by exponent length and bytes.
bool SamePublicKey(const ZrAsymKey& a, const ZrAsymKey& b) {
    if (a.type != b.type || a.len != b.len) return false;
    if (a.type == ZR_KEY_SM2) {
        return std::memcmp(a.sm2.X, b.sm2.X, 32) == 0 && std::memcmp(a.sm2.Y, b.sm2.Y, 32) == 0;
    }
    return std::memcmp(a.rsa.n, b.rsa.n, a.len) == 0 && a.rsa.eLen == b.rsa.eLen &&
           std::memcmp(a.rsa.e, b.rsa.e, a.rsa.eLen) == 0;
}

struct ParseCase {
    Kind kind;
    uint32_t keyType;
    uint32_t keyLen;
    uint32_t tamperedCode;  // the verification failure of the key type
};
// keyLen is the RSA modulus size in bytes (128 or 256) and 32 for SM2.
const ParseCase kParseCases[] = {
    {Kind::Rsa1024, ZR_KEY_RSA, 128, ZR_ERR_VERIFY_FAILED},
    {Kind::Rsa2048, ZR_KEY_RSA, 256, ZR_ERR_VERIFY_FAILED},
    {Kind::Sm2, ZR_KEY_SM2, 32, ZR_SM2_ERR_FAILED},
};

TEST(ServerRequests, ParsesAndVerifiesRequestsMadeByOpenssl) {
    for (const auto& c : kParseCases) {
        const Request& r = RequestFor(c.kind);
        SCOPED_TRACE(r.dn);
        PkeyOwner expected = RequestKey(r);
        ZrAsymKey key{}, second{};
        // second is preset to a nonzero type, so the check below shows the parser clears it when
        // the request has no second key.
        second.type = 7;
        char dn[256];
        uint32_t dnLen = sizeof dn;
        const auto len = static_cast<uint32_t>(r.der.size());
        // dnLen goes in as the capacity of dn and comes back as the name's length with terminator.
        ASSERT_EQ(ZrP10Parse(r.der.data(), len, dn, &dnLen, &key, &second), ZR_OK);
        EXPECT_EQ(std::string(dn), r.dn);
        EXPECT_EQ(dnLen, r.dn.size() + 1);
        EXPECT_EQ(key.type, c.keyType);
        EXPECT_EQ(key.len, c.keyLen);
        EXPECT_TRUE(SamePublicKey(key, PublicRecord(expected.get())));
        EXPECT_EQ(second.type, 0u) << "no second key in the request";

        // The name's length alone, and a name area too small for it.
        dnLen = 0;
        EXPECT_EQ(ZrP10Parse(r.der.data(), len, nullptr, &dnLen, &key, nullptr), ZR_OK);
        EXPECT_EQ(dnLen, r.dn.size() + 1);
        dnLen = 4;
        // Four bytes cannot hold any of these names, so the call is refused.
        EXPECT_EQ(ZrP10Parse(r.der.data(), len, dn, &dnLen, &key, nullptr),
                  ZR_ERR_BUFFER_TOO_SMALL);

        // A subject changed after signing: the name comes back, the
        // signature fails.
        Bytes tampered = r.der;
        const std::string user = "user";
        // Each DN contains "user", and its first occurrence in the DER lies in the signed subject,
        // so changing one byte to 'U' keeps the encoding valid but breaks the signature.
        auto at = std::search(tampered.begin(), tampered.end(), user.begin(), user.end());
        ASSERT_NE(at, tampered.end());
        *at = 'U';
        dnLen = sizeof dn;
        EXPECT_EQ(ZrP10Parse(tampered.data(), len, dn, &dnLen, &key, nullptr), c.tamperedCode);
        EXPECT_NE(std::string(dn).find("User"), std::string::npos) << dn;
    }
}

// Parses a request for its public key only, using the size-query form with a null name area and a
// dnLen of 0.
ZrAsymKey ParsedKey(const Request& r) {
    ZrAsymKey key{};
    uint32_t dnLen = 0;
    EXPECT_EQ(ZrP10Parse(r.der.data(), static_cast<uint32_t>(r.der.size()), nullptr, &dnLen, &key,
                         nullptr),
              ZR_OK);
    return key;
}

// Fetches the certificate of CA index ca from the open session into a buffer of the library's
// fixed capacity, then trims it to the length reported.
Bytes CaCert(int32_t ca) {
    Bytes cert(ZR_SERVER_CERT_CAPACITY);
    uint32_t len = 0;
    EXPECT_EQ(ZrGetCaCertViaIndex(ca, cert.data(), &len), ZR_OK);
    cert.resize(len);
    return cert;
}

// Issues a certificate for key under CA ca with the given selector and subject, then trims the
// buffer to the length written.
Bytes Issue(const ZrAsymKey& key, int32_t ca, uint32_t selector, const std::string& dn) {
    Bytes cert(ZR_SERVER_CERT_CAPACITY);
    uint32_t len = 0;
    EXPECT_EQ(ZrIssueCert(&key, ca, selector, dn.c_str(), cert.data(), &len), ZR_OK);
    cert.resize(len);
    return cert;
}

// Writes the DER certificate as PEM for the openssl command line and returns the path it was
// given.
std::string Pem(const Bytes& der, const std::string& path) {
    X509Owner cert = CertFromDer(der);
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert.get());
    std::fclose(f);
    return path;
}

struct IssueCase {
    Kind kind;
    int32_t ca;
    uint32_t selector;
    const char* keyUsage;  // the extension's value
};
// Each kind is paired with its CA index, a selector and the key usage value the issued certificate
// must carry.
const IssueCase kIssueCases[] = {
    {Kind::Rsa1024, 0, 2, "030206C0"},
    {Kind::Rsa2048, 1, 1, "03020430"},
    {Kind::Sm2, 2, 3, "030204F0"},
};

// Each certificate goes through `openssl verify` against its CA at the
// current time: the CAs are valid from the store's making and may sign
// certificates (keyCertSign).
TEST(ServerRequests, IssuedCertificatesVerifyUnderTheirCa) {
    // The issuing tests hold a ServerSession on the shared store path while they issue.
    ServerSession session(SharedStorePath());
    TempDir dir;
    for (const auto& c : kIssueCases) {
        const Request& r = RequestFor(c.kind);
        SCOPED_TRACE(r.dn);
        const Bytes der = Issue(ParsedKey(r), c.ca, c.selector, r.dn);
        X509Owner cert = CertFromDer(der);
        X509Owner ca = CertFromDer(CaCert(c.ca));
        ASSERT_TRUE(cert && ca);
        // The issuer of the new certificate must compare equal to the CA's subject.
        EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_subject_name(ca.get())),
                  0);
        PkeyOwner requestKey = RequestKey(r);
        // The certified key must be the request's own key, compared through EVP_PKEY_eq.
        EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), requestKey.get()), 1);
        EXPECT_TRUE(SignatureVerifies(cert.get(), X509_get0_pubkey(ca.get())));
        const int at = X509_get_ext_by_NID(cert.get(), NID_key_usage, -1);
        ASSERT_GE(at, 0);
        const ASN1_OCTET_STRING* usage = X509_EXTENSION_get_data(X509_get_ext(cert.get(), at));
        EXPECT_EQ(ToHex(Bytes(usage->data, usage->data + usage->length)), c.keyUsage);
        // Serials are random and positive.
        X509Owner again = CertFromDer(Issue(ParsedKey(r), c.ca, c.selector, r.dn));
        EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()),
                                   X509_get0_serialNumber(again.get())),
                  0);
        EXPECT_EQ(ASN1_STRING_type(X509_get0_serialNumber(cert.get())), V_ASN1_INTEGER);

        std::vector<std::string> verify = {"verify"};
        // SM2 verification needs the same distinguishing ID that the request was signed with.
        if (c.ca == 2) verify.insert(verify.end(), {"-vfyopt", "distid:1234567812345678"});
        verify.insert(verify.end(), {"-CAfile", Pem(CaCert(c.ca), dir.Join("ca.pem")),
                                     Pem(der, dir.Join("leaf.pem"))});
        const std::string out = OpenSsl(verify);
        // openssl verify prints the file name followed by OK when the chain checks out.
        EXPECT_NE(out.find("leaf.pem: OK"), std::string::npos) << out;
    }
}

// Rejected as invalid parameters: a CA index outside 0 to 2, a key type that does not match the
// CA's, and a null key, name, buffer or length.
TEST(ServerRequests, IssueRefusesAWrongCaOrKeyType) {
    ServerSession session(SharedStorePath());
    const ZrAsymKey rsa = ParsedKey(RequestFor(Kind::Rsa1024));
    const ZrAsymKey sm2 = ParsedKey(RequestFor(Kind::Sm2));
    struct Case {
        const char* what;
        const ZrAsymKey* key;
        int32_t ca;
        uint32_t want;
    };
    const Case cases[] = {
        {"index -1", &rsa, -1, ZR_ERR_INVALID_PARAM},
        {"index 3", &rsa, 3, ZR_ERR_INVALID_PARAM},
        {"SM2 key under an RSA CA", &sm2, 0, ZR_ERR_INVALID_PARAM},
        {"RSA key under the SM2 CA", &rsa, 2, ZR_ERR_INVALID_PARAM},
        {"no key", nullptr, 0, ZR_ERR_INVALID_PARAM},
    };
    Bytes cert(ZR_SERVER_CERT_CAPACITY, 0xA5);
    for (const auto& c : cases) {
        uint32_t len = 77;
        EXPECT_EQ(ZrIssueCert(c.key, c.ca, 2, "CN=x", cert.data(), &len), c.want) << c.what;
    }
    uint32_t len = 0;
    EXPECT_EQ(ZrIssueCert(&rsa, 0, 2, nullptr, cert.data(), &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrIssueCert(&rsa, 0, 2, "CN=x", nullptr, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrIssueCert(&rsa, 0, 2, "CN=x", cert.data(), nullptr), ZR_ERR_INVALID_PARAM);
}

// The certificate has no capacity argument: one longer than the callers'
// 4096 octets is refused, never written past their buffer.
TEST(ServerRequests, IssueRefusesACertificatePastTheCallersBuffer) {
    ServerSession session(SharedStorePath());
    const ZrAsymKey key = ParsedKey(RequestFor(Kind::Sm2));
    const std::string dn = "CN=" + std::string(5000, 'n');
    Bytes cert(ZR_SERVER_CERT_CAPACITY);
    uint32_t len = 0;
    EXPECT_EQ(ZrIssueCert(&key, 2, 2, dn.c_str(), cert.data(), &len), ZR_ERR_BUFFER_TOO_SMALL);
    // The length needed is still reported, larger than the fixed capacity.
    EXPECT_GT(len, ZR_SERVER_CERT_CAPACITY);
}

// Two threads issuing under different CAs at once: storing the CA and
// constructing under it never interleave, so each certificate names and is
// signed by its own call's CA.
TEST(ServerRequests, ConcurrentIssuingKeepsEachCallsCa) {
    // Each thread gets its own copy of its key and shares the CA certificate through a shared_ptr,
    // so the certificate outlives its loop iteration. Failures are counted atomically instead of
    // being asserted from the worker threads.
    ServerSession session(SharedStorePath());
    const struct {
        Kind kind;
        int32_t ca;
    } jobs[] = {{Kind::Rsa1024, 0}, {Kind::Sm2, 2}};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const auto& job : jobs) {
        const ZrAsymKey key = ParsedKey(RequestFor(job.kind));
        X509Owner ca = CertFromDer(CaCert(job.ca));
        threads.emplace_back(
            [key, ca = std::shared_ptr<X509>(ca.release(), X509_free), caIndex = job.ca, &wrong] {
                for (int i = 0; i < 15; ++i) {
                    Bytes der(ZR_SERVER_CERT_CAPACITY);
                    uint32_t len = 0;
                    // A failed issue counts as wrong and skips the checks for that round.
                    if (ZrIssueCert(&key, caIndex, 2, "CN=thread", der.data(), &len) != ZR_OK) {
                        ++wrong;
                        continue;
                    }
                    der.resize(len);
                    const unsigned char* p = der.data();
                    X509Owner cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
                    // A certificate counts as right only if it parses, names this thread's CA as
                    // issuer and verifies under that CA's key; a certificate made under the other
                    // call's CA fails one of these.
                    const bool ok = cert &&
                                    X509_NAME_cmp(X509_get_issuer_name(cert.get()),
                                                  X509_get_subject_name(ca.get())) == 0 &&
                                    SignatureVerifies(cert.get(), X509_get0_pubkey(ca.get()));
                    if (!ok) ++wrong;
                }
            });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zr::test
