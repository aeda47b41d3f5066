// The service's check of what the key signed, over keys, certificates,
// signatures and certificate requests made by the openssl command (SM2 with
// the default signer identity, as the key signs).
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/Base64.h"
#include "base/OsslPtr.h"
#include "certservice/server/CheckSignatures.h"
#include "certservice/server/RequestTable.h"
#include "certservice/server/ServiceLog.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// The text each record claims was signed. kOtherText has the same length and differs only in its
// digits, so a signature over it must not verify against this one.
constexpr char kText[] = "transfer 100.00 to 6222 0001";
constexpr char kOtherText[] = "transfer 900.00 to 6222 0009";
// Passed to openssl as a -sigopt for every SM2 signature, certificate and request made here. SM2
// hashes the signer identity into what it signs, so these all match what the key produces.
constexpr char kDistId[] = "distid:1234567812345678";
// The status CheckSignatures leaves on a record whose answer it refuses. The tests only compare
// it.
constexpr int32_t kVerifyFailed = -530579450;  // 0xE0600006
// A device's own failure status. It is set before the check to show that a failed request keeps
// it.
constexpr int32_t kNoKeyContainer = 769;

// Makes an SM2, an RSA-2048 and a P-256 key, a self-signed certificate for each, and both texts.
// All of them live in a temporary folder that lasts as long as the object, and the other methods
// sign or read these files through the openssl command.
class Openssl {
public:
    Openssl() {
        Make({"genpkey", "-algorithm", "SM2", "-out", Path("sm2.key")});
        Make({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
              Path("rsa.key")});
        Make({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
              Path("p256.key")});
        for (const char* key : {"sm2", "rsa", "p256"}) {
            std::vector<std::string> argv = {"req",
                                             "-new",
                                             "-x509",
                                             "-key",
                                             Path(key) + ".key",
                                             "-subj",
                                             std::string("/CN=") + key,
                                             "-days",
                                             "2",
                                             "-out",
                                             Path(key) + ".pem"};
            // Only the SM2 certificate is signed with SM3 and the identity. The RSA and P-256
            // certificates keep openssl's default digest.
            if (std::string(key) == "sm2") argv.insert(argv.end(), {"-sm3", "-sigopt", kDistId});
            Make(argv);
        }
        WriteFile(Path("text"), std::string(kText));
        WriteFile(Path("other"), std::string(kOtherText));
    }
    std::string Path(const std::string& name) const { return dir_.Join(name); }
    // The certificate's DER.
    std::string CertDer(const std::string& key) const {
        // The PEM file is converted by openssl, and the binary DER comes back whole in the string.
        return Made({"x509", "-in", Path(key) + ".pem", "-outform", "DER"});
    }
    std::string CertPem(const std::string& key) const { return ReadFileText(Path(key) + ".pem"); }
    // SM2: r || s, 32 bytes each; RSA: PKCS#1 v1.5 over SHA-1, as the key signs.
    std::string Sign(const std::string& key, const std::string& file) const {
        // dgst -sign writes the raw PKCS#1 signature, as long as the modulus: 256 bytes for 2048
        // bits.
        if (key == "rsa") return Made({"dgst", "-sha1", "-sign", Path("rsa.key"), Path(file)});
        // For an EC key, openssl writes a DER SEQUENCE of r and s. The rest of this method turns
        // that into the fixed 64-byte form.
        const std::string der =
            Made({"dgst", "-sm3", "-sign", Path(key) + ".key", "-sigopt", kDistId, Path(file)});
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        const EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
        EXPECT_TRUE(sig);
        // A parse failure is already recorded by the EXPECT above. The empty result then fails the
        // size check in the test.
        if (!sig) return {};
        unsigned char rs[64];
        // Padding to 32 keeps both halves fixed. An r with 31 significant bytes gets one leading
        // zero, so s still starts at byte 32.
        BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + 32, 32);
        return std::string(reinterpret_cast<const char*>(rs), sizeof rs);
    }
    // A certificate request, DER, signed by the key.
    std::string Request(const std::string& key) const {
        std::vector<std::string> argv = {
            "req",      "-new", "-key", Path(key) + ".key", "-subj", "/CN=page user/O=Test",
            "-outform", "DER"};
        // The request is signed the way the key signs: over SM3, with the same identity.
        if (key == "sm2") argv.insert(argv.end(), {"-sm3", "-sigopt", kDistId});
        return Made(argv);
    }

private:
    void Make(std::vector<std::string> argv) const { Made(std::move(argv)); }
    // "openssl" is prepended, and a failing run names its subcommand (argv[1]) and its stderr.
    // Stdout is returned even then.
    std::string Made(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), "openssl");
        const CommandResult r = Run(argv);
        EXPECT_EQ(r.exitCode, 0) << argv[1] << ": " << r.err;
        return r.out;
    }
    TempDir dir_;
};

// Takes binary bytes from std::string and gives their Base64 text, the form the worker writes.
std::string B64(const std::string& bytes) {
    return Base64Encode(ByteView(std::string_view(bytes)));
}

// The bytes with one bit flipped at `at` (from the end when negative).
std::string Flipped(std::string bytes, long at) {
    // A negative `at` counts from the end. Flipped(sm2, -1) gives i = 64 - 1 = 63, the last byte
    // of s.
    const size_t i = at < 0 ? bytes.size() - static_cast<size_t>(-at) : static_cast<size_t>(at);
    // XOR with 0x01 flips only the lowest bit of that byte.
    bytes[i] = static_cast<char>(bytes[i] ^ 0x01);
    return bytes;
}

// Starts `r` as a request of the named function, using its row in the request table.
void Begin(RequestContext& r, const char* function) {
    const RequestRow* row = FindRequest(function);
    ASSERT_NE(row, nullptr) << function;
    r.Begin(*row);
}

// A record as the worker's reply leaves it: a signed text's outputs.
void Signed(RequestContext& r, const char* function, const std::string& text,
            const std::string& sign, const std::string& cert) {
    Begin(r, function);
    // As<T> gives a block only when the record's function uses that block. The two signing blocks
    // get the same three outputs; any other record stays as begun.
    if (auto* b = r.As<SignDataBlock>()) {
        b->inData = text;
        b->sign = sign;
        b->cert = cert;
    } else if (auto* b = r.As<EXSignDataByIDBlock>()) {
        b->inData = text;
        b->sign = sign;
        b->cert = cert;
    }
}

// Both getters give empty for any other block, so a cleared output and a missing block read the
// same.
std::string SignOf(RequestContext& r) {
    if (auto* b = r.As<SignDataBlock>()) return b->sign;
    if (auto* b = r.As<EXSignDataByIDBlock>()) return b->sign;
    return {};
}

std::string CertOf(RequestContext& r) {
    if (auto* b = r.As<SignDataBlock>()) return b->cert;
    if (auto* b = r.As<EXSignDataByIDBlock>()) return b->cert;
    return {};
}

class CheckSignaturesTest : public ::testing::Test {
protected:
    // The keys are made once and shared by every test of the suite. SetUp gives each test its own
    // log folder.
    static void SetUpTestSuite() { keys_ = new Openssl(); }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }
    void SetUp() override { OpenServiceLog(log_.path()); }
    void TearDown() override { OpenServiceLog(""); }
    // Each case reads the log before it runs, so it can take only its own new lines.
    std::string Log() const { return ReadFileText(log_.Join(kServiceLogFileName)); }

    static Openssl* keys_;
    TempDir log_;
};

Openssl* CheckSignaturesTest::keys_ = nullptr;

TEST_F(CheckSignaturesTest, TextSignatures) {
    const Openssl& k = *keys_;
    const std::string sm2 = k.Sign("sm2", "text");
    const std::string rsa = k.Sign("rsa", "text");
    const std::string sm2Cert = k.CertDer("sm2");
    const std::string rsaCert = k.CertDer("rsa");
    // 64 bytes for SM2: r and s, 32 each. 256 bytes for RSA-2048.
    ASSERT_EQ(sm2.size(), 64u);
    ASSERT_EQ(rsa.size(), 256u);
    // Text that must never reach the log, even when it is passed as a signature or as a
    // certificate.
    const std::string settings = "DeviceAuthKey = 5092716038459162\nAdminPin = 30517942\n";
    // A case that verifies answers the certificate as the Base64 of its DER
    // (`der`), whichever form the key keeps it in.
    struct Case {
        const char* name;
        const char* function;
        std::string sign;  // Base64, as the worker writes it
        std::string cert;
        bool verifies;
        // Empty by default: only the cases that verify give the DER they expect back.
        std::string der = {};
    } const cases[] = {
        {"SM2", "SignData", B64(sm2), B64(sm2Cert), true, sm2Cert},
        {"RSA-2048", "SignData", B64(rsa), B64(rsaCert), true, rsaCert},
        {"SM2 by ID", "EXSignDataByID", B64(sm2), B64(sm2Cert), true, sm2Cert},
        {"RSA by ID", "EXSignDataByID", B64(rsa), B64(rsaCert), true, rsaCert},
        {"a certificate the key keeps as PEM", "SignData", B64(sm2), B64(k.CertPem("sm2")), true,
         sm2Cert},
        {"a certificate the key keeps as PEM, by ID", "EXSignDataByID", B64(rsa),
         B64(k.CertPem("rsa")), true, rsaCert},
        {"a certificate the key keeps as Base64 text", "SignData", B64(sm2), B64(B64(sm2Cert)),
         true, sm2Cert},
        {"SM2 over another text", "SignData", B64(k.Sign("sm2", "other")), B64(sm2Cert), false},
        {"RSA over another text", "EXSignDataByID", B64(k.Sign("rsa", "other")), B64(rsaCert),
         false},
        {"SM2 with a bit of s flipped", "SignData", B64(Flipped(sm2, -1)), B64(sm2Cert), false},
        {"RSA with a bit flipped (a faulty RSA-CRT step)", "SignData", B64(Flipped(rsa, 100)),
         B64(rsaCert), false},
        {"RSA cut short by a byte", "SignData", B64(rsa.substr(1)), B64(rsaCert), false},
        {"SM2 signature beside the RSA certificate", "SignData", B64(sm2), B64(rsaCert), false},
        {"SM2 signature beside a P-256 certificate", "SignData", B64(sm2), B64(k.CertDer("p256")),
         false},
        {"the settings file as the signature", "SignData", B64(settings), B64(sm2Cert), false},
        {"the settings file as the certificate", "SignData", B64(sm2), B64(settings), false},
        {"a PEM certificate cut short", "SignData", B64(sm2),
         B64(k.CertPem("sm2").substr(0, k.CertPem("sm2").size() / 2)), false},
        {"a certificate with a byte after its end", "SignData", B64(sm2), B64(sm2Cert + '\0'),
         false},
        {"an empty signature", "SignData", "", B64(sm2Cert), false},
        {"a signature in the clear", "SignData", settings, B64(sm2Cert), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logBefore = Log();
        // A fresh record for each case, so no output of one case reaches the next.
        RequestContext r;
        Signed(r, c.function, kText, c.sign, c.cert);
        CheckSignatures(r);
        // Only what this case appended, cut off at the length the log had before it.
        const std::string logged = Log().substr(logBefore.size());
        // Any accepted form of the certificate comes back as B64 of its DER. The PEM case and the
        // doubly encoded case both end as B64(sm2Cert), and nothing is logged.
        if (c.verifies) {
            EXPECT_EQ(r.status, REQ_OK);
            EXPECT_EQ(SignOf(r), c.sign);
            EXPECT_EQ(CertOf(r), B64(c.der));
            EXPECT_EQ(logged, "");
        } else {
            // On refusal, both outputs are cleared. The log names the function but never the
            // settings text.
            EXPECT_EQ(r.status, kVerifyFailed);
            EXPECT_EQ(SignOf(r), "");
            EXPECT_EQ(CertOf(r), "");
            EXPECT_NE(
                logged.find(std::string("refused the answer of ") + c.function + " from the key: "),
                std::string::npos)
                << logged;
            EXPECT_EQ(logged.find(settings), std::string::npos) << "never logged: " << logged;
        }
    }
}

TEST_F(CheckSignaturesTest, CertificateRequests) {
    const Openssl& k = *keys_;
    const std::string sm2 = k.Request("sm2");
    const std::string rsa = k.Request("rsa");
    // The subject's "page user" as "page usEr": the signature is over other data.
    std::string otherSubject = sm2;
    // The offset of the subject text inside the request's DER. Index 7 of "page user" is the 'e'
    // of "user".
    const size_t at = otherSubject.find("page user");
    ASSERT_NE(at, std::string::npos);
    // One byte of the signed part changes while the signature stays the same, so the check must
    // fail.
    otherSubject[at + 7] = 'E';
    struct Case {
        const char* name;
        const char* function;
        std::string p10;
        bool verifies;
    } const cases[] = {
        {"SM2", "GetCertReq", B64(sm2), true},
        {"RSA-2048", "EXGetCertReqByID", B64(rsa), true},
        {"a subject the key did not sign", "GetCertReq", B64(otherSubject), false},
        {"a bit of the signature flipped", "EXGetCertReqByID", B64(Flipped(rsa, -3)), false},
        {"a certificate in its place", "GetCertReq", B64(k.CertDer("sm2")), false},
        {"not Base64", "GetCertReq", "MIIB!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logBefore = Log();
        RequestContext r;
        Begin(r, c.function);
        // The two request functions keep p10 in different block types. The reference points at
        // whichever one this record has.
        std::string& p10 = r.As<GetCertReqBlock>() != nullptr ? r.As<GetCertReqBlock>()->p10
                                                              : r.As<EXGetCertReqByIDBlock>()->p10;
        p10 = c.p10;
        CheckSignatures(r);
        EXPECT_EQ(r.status, c.verifies ? REQ_OK : kVerifyFailed);
        // A verified request keeps its p10, and a refused one has it cleared.
        EXPECT_EQ(p10, c.verifies ? c.p10 : "");
        // The log grows exactly when the request is refused.
        EXPECT_EQ(Log().size() > logBefore.size(), !c.verifies);
    }
}

TEST_F(CheckSignaturesTest, OnlyAnswersThatCarryASignature) {
    // A failed request answers no outputs: its status stays the device's.
    RequestContext failed;
    // The outputs are not valid Base64, yet the status set next is the one expected after the
    // check.
    Signed(failed, "SignData", kText, "garbage", "garbage");
    failed.status = kNoKeyContainer;
    CheckSignatures(failed);
    EXPECT_EQ(failed.status, kNoKeyContainer);

    // Requests that return no signature pass as they are.
    RequestContext other;
    // TmpPubKey answers no signature: its output is not checked, it is kept as it is, and nothing
    // is logged.
    Begin(other, "TmpPubKey");
    other.As<TmpPubKeyBlock>()->pubKey = "not a signature";
    CheckSignatures(other);
    EXPECT_EQ(other.status, REQ_OK);
    EXPECT_EQ(other.As<TmpPubKeyBlock>()->pubKey, "not a signature");
    EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace zr::test
