// Enrolment through the real service and the real software token: requests
// checked by openssl req -verify, certificates from a test CA made with the
// openssl command, the encryption key pair sealed as an issuer does
// (pkeyutl, enc), the imported key signing, and PKCS#7 envelopes.
#include <gtest/gtest.h>

#include <json/json.h>
#include <filesystem>

#include <memory>
#include <string>
#include <vector>

#include "tests/certservice/device/IssuerSupport.h"
#include "tests/certservice/server/ServiceHarness.h"

namespace zr::test {
namespace {

// Sent as DevID by every ...ByID request, so the request, the temporary key, the import and the
// signing in the round trip all address one device.
constexpr char kDeviceId[] = "ZR0000000000001";
// Given once at SetUp; every request in a test then relies on that log-in.
constexpr char kUserPin[] = "12345678";
// Handed to openssl as the SM2 identity option in both the request check and the signature check;
// SM2 hashes the identity into the digest, so a different value makes a valid signature fail.
constexpr char kDistId[] = "distid:1234567812345678";

// Stays empty (status "", body null) when the answer has no status line or header end, so later
// comparisons fail instead of reading past the text.
struct Answer {
    std::string status;  // the status line without "HTTP/1.1 "
    Json::Value body;
};

// FastWriter writes compact JSON ending in a newline; the same text is the POST body and the
// failure message.
std::string ToJson(const Json::Value& request) {
    Json::FastWriter writer;
    return writer.write(request);
}

// Each member value is stored as a JSON string, so keyType goes out as "2", not 2; with no members
// only "function" is sent.
Json::Value Request(const char* function,
                    std::initializer_list<std::pair<const char*, std::string>> members = {}) {
    Json::Value r;
    r["function"] = function;
    for (const auto& m : members) r[m.first] = m.second;
    return r;
}

// An SM2 signature r || s as DER SEQUENCE { INTEGER r, INTEGER s }.
Bytes Sm2SignatureDer(const Bytes& rs) {
    // Turns one 32-byte big-endian half into a minimal positive DER INTEGER: leading zeros go
    // while the next byte's top bit is clear, and a 0x00 is added when the top bit is set.
    // Example: 00 00 81 … loses one zero, stops at 00 81 and yields 02 1F 00 81 ….
    auto integer = [](const uint8_t* p) {
        Bytes v(p, p + 32);
        while (v.size() > 1 && v[0] == 0 && (v[1] & 0x80) == 0) v.erase(v.begin());
        if (v[0] & 0x80) v.insert(v.begin(), 0);
        Bytes out = {0x02, static_cast<uint8_t>(v.size())};
        out.insert(out.end(), v.begin(), v.end());
        return out;
    };
    // rs must hold 64 bytes, r then s; the callers check the size first.
    Bytes body = integer(rs.data());
    const Bytes s = integer(rs.data() + 32);
    body.insert(body.end(), s.begin(), s.end());
    // Each INTEGER is at most 35 bytes, so the body stays under 128 and a one-byte short-form
    // length is enough.
    Bytes der = {0x30, static_cast<uint8_t>(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

// One service with the software token for all requests of a test.
class EnrolmentService : public ::testing::Test {
protected:
    // The token state must exist before the service starts, since the service finds it through
    // ZR_SOFTTOKEN_STATE; the log-in at the end lets every test start logged in, and a successful
    // log-in reports 0 tries.
    void SetUp() override {
        folder_.WriteSettings("", 60000);
        // In a folder of its own, as the service keeps the token's state.
        std::filesystem::create_directories(folder_.Join("softtoken"));
        const std::string state = folder_.Join("softtoken/token.json");
        const CommandResult made = CreateToken(state, {});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        service_ = std::make_unique<RunningService>(
            folder_, std::vector<std::string>{"ZR_SOFTTOKEN_STATE=" + state});
        ASSERT_TRUE(service_->ready());
        const Answer login = Call(Request("Login", {{"pin", kUserPin}}));
        ASSERT_EQ(login.status, "200 OK");
        ASSERT_EQ(login.body["nPinTryCount"].asInt(), 0);
    }
    // service_ stays null when SetUp stopped before starting it.
    void TearDown() override {
        if (service_) {
            EXPECT_EQ(service_->Stop(), 0) << service_->Stderr();
        }
    }

    // The status is cut after the 9 characters of "HTTP/1.1 " up to the first CRLF; the body is
    // whatever follows the blank line and is parsed only when present.
    Answer Call(const Json::Value& request) {
        const TlsExchange x = TlsSend({HttpPost(ToJson(request))}, false, 60000);
        Answer a;
        EXPECT_TRUE(x.answered) << ToJson(request);
        const size_t lineEnd = x.answer.find("\r\n");
        const size_t headEnd = x.answer.find("\r\n\r\n");
        if (lineEnd == std::string::npos || headEnd == std::string::npos) return a;
        a.status = x.answer.substr(9, lineEnd - 9);
        const std::string body = x.answer.substr(headEnd + 4);
        if (!body.empty()) {
            EXPECT_TRUE(Json::Reader().parse(body, a.body)) << body;
        }
        return a;
    }

    // openssl req -verify says "verify OK" (its exit code is 0 either way).
    void ExpectRequestVerifies(const std::string& p10, bool sm2) {
        // Each call overwrites req.der, so the cases share one scratch file.
        WriteFile(dir_.Join("req.der"), FromBase64(p10));
        std::vector<std::string> argv = {"openssl", "req", "-verify", "-noout",
                                         "-inform", "DER", "-in",     dir_.Join("req.der")};
        if (sm2) argv.insert(argv.end(), {"-vfyopt", kDistId});
        const CommandResult r = test::Run(argv);
        EXPECT_NE((r.out + r.err).find("verify OK"), std::string::npos) << r.out << r.err;
    }

    // Holds the service settings and, under softtoken, the token state; dir_ only holds scratch
    // files for openssl.
    ServiceFolder folder_;
    std::unique_ptr<RunningService> service_;
    TempDir dir_;
};

// The error cases only check the status; the 200 cases also check CertCode and the request
// signature.
TEST_F(EnrolmentService, CertificateRequests) {
    struct Case {
        const char* name;
        Json::Value request;
        std::string status;
        bool sm2;
    } cases[] = {
        {"SM2", Request("GetCertReq", {{"dn", "CN=page user,O=Test"}, {"keyType", "2"}}), "200 OK",
         true},
        {"RSA", Request("GetCertReq", {{"dn", "CN=page user, O=Test"}, {"keyType", "1"}}), "200 OK",
         false},
        {"SM2 by identifier",
         Request("EXGetCertReqByID",
                 {{"dn", "CN=page user"}, {"keyType", "2"}, {"DevID", kDeviceId}}),
         "200 OK", true},
        {"key type 3", Request("GetCertReq", {{"dn", "CN=x"}, {"keyType", "3"}}),
         "500 Else Error = 256", false},
        {"empty DN", Request("GetCertReq", {{"dn", ""}, {"keyType", "2"}}), "500 Else Error = 256",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = Call(c.request);
        EXPECT_EQ(a.status, c.status);
        // A refused request carries no CertCode or p10 to check.
        if (c.status != "200 OK") continue;
        const std::string code = a.body["CertCode"].asString();
        // CertCode must be exactly 16 lowercase hex digits.
        EXPECT_EQ(code.size(), 16u);
        EXPECT_EQ(code.find_first_not_of("0123456789abcdef"), std::string::npos) << code;
        ExpectRequestVerifies(a.body["p10"].asString(), c.sm2);
    }
    // Two temporary keys in a row differ.
    const Answer first = Call(Request("TmpPubKey"));
    // The second key comes through the ByID form, so the comparison also covers both entry points.
    const Answer second = Call(Request("EXTmpPubKeyByID", {{"DevID", kDeviceId}}));
    ASSERT_EQ(first.status, "200 OK");
    ASSERT_EQ(second.status, "200 OK");
    EXPECT_NE(first.body["pubKey"].asString(), second.body["pubKey"].asString());
    // pubKeyLen is compared with the length of the pubKey string as sent, not with a decoded byte
    // count.
    EXPECT_EQ(first.body["pubKeyLen"].asInt(),
              static_cast<int>(first.body["pubKey"].asString().size()));
}

// Request, certificate from the test CA, temporary key, import of both
// certificates and the sealed encryption pair; the imported key then signs
// and, for SM2, opens PKCS#7 envelopes.
TEST_F(EnrolmentService, EnrolmentRoundTrip) {
    // Each kind gets a fresh CA but reuses the same device and the log-in from SetUp.
    for (TestCa::Kind kind : {TestCa::Kind::Sm2, TestCa::Kind::Rsa}) {
        const bool sm2 = kind == TestCa::Kind::Sm2;
        const std::string keyType = sm2 ? "2" : "1";
        SCOPED_TRACE(sm2 ? "SM2" : "RSA");
        TestCa ca(kind);

        const Answer req = Call(Request(
            "EXGetCertReqByID",
            {{"dn", "CN=enrolled user,O=Test"}, {"keyType", keyType}, {"DevID", kDeviceId}}));
        ASSERT_EQ(req.status, "200 OK");
        const std::string code = req.body["CertCode"].asString();
        // The CA signs the public key inside the p10, so the signing certificate matches the key
        // the token generated.
        const Bytes signCert = ca.IssueForRequest(FromBase64(req.body["p10"].asString()));

        // The temporary key is fetched after the request; its public key seals the session key
        // below.
        const Answer tmp = Call(Request("EXTmpPubKeyByID", {{"DevID", kDeviceId}}));
        ASSERT_EQ(tmp.status, "200 OK");
        // The encryption pair is generated on the CA side, so the token can receive it only
        // sealed.
        const TestCa::Issued enc = ca.IssueNewKeyPair("/CN=enrolled user enc/O=Test");
        // The one 16-byte key both encrypts the private key and is itself sealed under the
        // temporary public key, so the service must open the session key before it can read
        // EncryptedPrivateKey.
        const Bytes session = {0x5A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                               0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
        const Answer imported = Call(Request(
            "EXImportCertByID",
            {{"Scert", P7CertText(signCert)},
             {"Dcert", P7CertText(enc.certDer)},
             {"EncryptedPrivateKey", SealPrivateKey(enc.keyPem, session)},
             {"EncryptedSessionKey", SealSessionKey(tmp.body["pubKey"].asString(), session)},
             {"CertCode", code},
             {"keyType", keyType},
             {"DevID", kDeviceId}}));
        ASSERT_EQ(imported.status, "200 OK");

        // The imported signing key signs; the certificate is the issued one.
        const std::string data = "data signed with the enrolled key";
        const Answer signedData = Call(Request(
            "EXSignDataByID", {{"InData", data}, {"keyType", keyType}, {"DevID", kDeviceId}}));
        ASSERT_EQ(signedData.status, "200 OK");
        // The certificate returned by signing must be the one just imported.
        EXPECT_EQ(FromBase64(signedData.body["cert"].asString()), signCert);
        const Bytes signature = FromBase64(signedData.body["sign"].asString());
        WriteFile(dir_.Join("data"), data);
        WriteFile(dir_.Join("cert.der"), signCert);
        // The public key is taken from the issued certificate, so the check does not depend on
        // anything the service returns besides the signature.
        OpenSslCmd({"x509", "-inform", "DER", "-in", dir_.Join("cert.der"), "-pubkey", "-noout",
                    "-out", dir_.Join("pub.pem")});
        std::vector<std::string> verify;
        if (sm2) {
            // An SM2 signature comes back as raw r || s and is turned into DER for openssl.
            ASSERT_EQ(signature.size(), 64u);
            WriteFile(dir_.Join("sig"), Sm2SignatureDer(signature));
            verify = {"dgst",       "-sm3",           "-sigopt",
                      kDistId,      "-verify",        dir_.Join("pub.pem"),
                      "-signature", dir_.Join("sig"), dir_.Join("data")};
        } else {
            // 256 bytes is the signature size of a 2048-bit RSA key; it is written as is, with a
            // SHA-1 digest.
            ASSERT_EQ(signature.size(), 256u);
            WriteFile(dir_.Join("sig"), signature);
            verify = {"dgst",       "-sha1",          "-verify",        dir_.Join("pub.pem"),
                      "-signature", dir_.Join("sig"), dir_.Join("data")};
        }
        EXPECT_EQ(OpenSslCmd(verify), "Verified OK\n");

        // Only the SM2 pass tests envelopes; these requests name no device or key type.
        if (sm2) {
            const Answer sealed = Call(Request("P7EncodeData", {{"plaintext", "secret text"}}));
            ASSERT_EQ(sealed.status, "200 OK");
            const Answer opened = Call(
                Request("P7DecodeData", {{"ciphertext", sealed.body["ciphertext"].asString()}}));
            ASSERT_EQ(opened.status, "200 OK");
            EXPECT_EQ(opened.body["plaintext"].asString(), "secret text");
            // An empty plaintext is refused with 256.
            EXPECT_EQ(Call(Request("P7EncodeData", {{"plaintext", ""}})).status,
                      "500 Else Error = 256");
        }
    }
}

}  // namespace
}  // namespace zr::test
