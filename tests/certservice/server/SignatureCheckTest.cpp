// The real service with a provider that forges signatures
// (ForgingProvider.cpp): what the key signed reaches the page only when it
// verifies; a forgery is refused with the device error 0xE0600006, logged,
// and none of its bytes leave. The certificate beside a signature is
// always the Base64 of its DER.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/certservice/server/ServiceHarness.h"

namespace zr::test {
namespace {

constexpr char kDevice[] = "ZR0000000000001";
// What a hostile provider would hand out: a device authentication key and
// an administrator PIN, in the clear.
constexpr char kSecret[] = "DeviceAuthKey = 5092716038459162\nAdminPin = 30517942\n";
constexpr char kRefusedLine[] = "refused the answer of ";

class SignatureCheck : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.WriteSettings("", 20000);
        std::filesystem::create_directory(State());
        const CommandResult made = CreateToken(
            State() + "/token.json", {"--container", "Sm2", "--key", "sm2", "--certs",
                                      "--container", "Rsa", "--key", "rsa2048", "--certs"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        WriteFile(State() + "/secret", std::string(kSecret));
        service_ = std::make_unique<RunningService>(
            folder_, std::vector<std::string>{"ZR_LIBRARY_DIR=" FORGING_PROVIDER_LIBRARY_DIR,
                                              "ZR_SOFTTOKEN_STATE=" + State() + "/token.json"});
        ASSERT_TRUE(service_->ready());
        ASSERT_EQ(Ask(R"({"function":"Login","pin":"12345678"})").rfind("HTTP/1.1 200 OK", 0), 0u);
    }
    void TearDown() override {
        if (service_ && service_->ready()) {
            EXPECT_EQ(service_->Stop(), 0) << service_->Stderr();
        }
    }
    std::string State() const { return folder_.Join("softtoken"); }
    std::string Ask(const std::string& body) { return TlsSend({HttpPost(body)}).answer; }
    // The service's log lines that refused an answer.
    std::vector<std::string> Refusals() const {
        std::vector<std::string> lines;
        const std::string log = ReadFileText(folder_.Join("TarvelCertSrv.log"));
        for (size_t at = log.find(kRefusedLine); at != std::string::npos;
             at = log.find(kRefusedLine, at + 1)) {
            lines.push_back(log.substr(at, log.find('\n', at) - at));
        }
        return lines;
    }

    ServiceFolder folder_;
    std::unique_ptr<RunningService> service_;
};

TEST_F(SignatureCheck, ForgeriesAreRefusedAndLogged) {
    const std::string byId = std::string(R"(,"DevID":")") + kDevice + "\"";
    struct Request {
        const char* function;
        std::string body;
    } const requests[] = {
        {"SignData", R"({"function":"SignData","InData":"pay 100","keyType":"2"})"},
        {"SignData", R"({"function":"SignData","InData":"pay 100","keyType":"1"})"},
        {"EXSignDataByID",
         R"({"function":"EXSignDataByID","InData":"pay 100","keyType":"2")" + byId + "}"},
        {"GetCertReq", R"({"function":"GetCertReq","dn":"CN=page user","keyType":"2"})"},
        {"EXGetCertReqByID",
         R"({"function":"EXGetCertReqByID","dn":"CN=page user","keyType":"1")" + byId + "}"},
    };
    const std::string refused = ExpectedAnswer("500 Else Error = -530579450", "");
    // "": the provider signs as the token does, the control.
    size_t refusals = 0;
    for (const char* mode : {"", "garbage", "other-data"}) {
        WriteFile(State() + "/forge", std::string(mode));
        for (const Request& r : requests) {
            SCOPED_TRACE(std::string(r.function) + " " + r.body + " forged: " + mode);
            const std::string answer = Ask(r.body);
            if (*mode == '\0') {
                EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
                continue;
            }
            EXPECT_EQ(answer, refused);
            const std::vector<std::string> lines = Refusals();
            ASSERT_EQ(lines.size(), ++refusals);
            EXPECT_EQ(lines.back().rfind(kRefusedLine + std::string(r.function) + " ", 0), 0u)
                << lines.back();
        }
    }
    EXPECT_EQ(ReadFileText(folder_.Join("TarvelCertSrv.log")).find("AdminPin"), std::string::npos);
    // Nothing of the worker was given up: the control signs again.
    WriteFile(State() + "/forge", std::string());
    EXPECT_EQ(Ask(requests[0].body).rfind("HTTP/1.1 200 OK", 0), 0u);
}

// The text of the answer's member `name` (a JSON string), or empty.
std::string Member(const std::string& answer, const std::string& name) {
    const std::string key = "\"" + name + "\" : \"";
    const size_t at = answer.find(key);
    if (at == std::string::npos) return {};
    const size_t begin = at + key.size();
    return answer.substr(begin, answer.find('"', begin) - begin);
}

// A key that keeps its certificate as PEM: the answer gives its DER, as for
// a key that keeps DER. Bytes that are no certificate are refused, by the
// worker's device layer, which reads the certificate before it signs
// (259); were they to reach the service, it would refuse them as a forgery.
TEST_F(SignatureCheck, TheCertificateIsAlwaysItsDer) {
    for (const char* keyType : {"1", "2"}) {
        SCOPED_TRACE(std::string("keyType ") + keyType);
        const std::string sign = std::string(R"({"function":"SignData","InData":"pay 100",)") +
                                 R"("keyType":")" + keyType + "\"}";
        std::remove((State() + "/cert").c_str());
        const std::string der = Member(Ask(sign), "cert");
        ASSERT_EQ(der.rfind("MII", 0), 0u) << der;

        WriteFile(State() + "/cert", std::string("pem"));
        const std::string answer = Ask(sign);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
        EXPECT_EQ(Member(answer, "cert"), der);

        WriteFile(State() + "/cert", std::string("garbage"));
        EXPECT_EQ(Ask(sign), ExpectedAnswer("500 Else Error = 259", ""));
    }
    std::remove((State() + "/cert").c_str());
}

}  // namespace
}  // namespace zr::test
