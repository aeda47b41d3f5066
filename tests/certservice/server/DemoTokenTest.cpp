// The demo token that ./run.sh makes: key pairs on the software token with
// certificates issued by a demo CA made with the openssl command, which
// also checks them.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "tests/certservice/server/ServiceHarness.h"

namespace zr::test {
namespace {

TEST(DemoToken, CertificatesFromTheDemoCa) {
    TempDir dir;
    const std::string ca = dir.Join("demo-ca.pem"), caKey = dir.Join("demo-ca.key");
    CommandResult r = test::Run({"openssl", "req", "-x509", "-newkey", "sm2", "-nodes", "-keyout",
                                 caKey, "-out", ca, "-days", "2", "-subj", "/CN=Test Demo CA",
                                 "-sm3", "-sigopt", "distid:1234567812345678"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string tool = BinaryDir() + "/bin/zr-softtoken";
    const std::string state = dir.Join("token.json");
    r = CreateToken(
        state, {"--ca-cert", ca, "--ca-key", caKey, "--container", "DemoSM2", "--key", "sm2",
                "--certs", "--subject", "CN=Demo User SM2", "--container", "DemoRSA2048", "--key",
                "rsa2048", "--certs", "--subject", "CN=Demo User RSA"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    r = test::Run({tool, "--state", state, "show", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(r.out, root));
    std::vector<std::string> certs;
    const Json::Value& containers = root["devices"][0]["applications"][0]["containers"];
    for (const Json::Value& c : containers) certs.push_back(c["sign"]["cert"].asString());
    ASSERT_EQ(certs.size(), 2u) << r.out;
    for (size_t i = 0; i < certs.size(); ++i) {
        const std::string der = dir.Join("c" + std::to_string(i) + ".der");
        const CommandResult decoded = test::Run({"base64", "-d"}, certs[i]);
        ASSERT_EQ(decoded.exitCode, 0);
        WriteFile(der, decoded.out);
        const std::string pem = dir.Join("c" + std::to_string(i) + ".pem");
        ASSERT_EQ(
            test::Run({"openssl", "x509", "-inform", "DER", "-in", der, "-out", pem}).exitCode, 0);
        r = test::Run(
            {"openssl", "verify", "-CAfile", ca, "-vfyopt", "distid:1234567812345678", pem});
        EXPECT_EQ(r.exitCode, 0) << i << ": " << r.out << r.err;
    }

    // A key that is not the CA's is refused.
    r = test::Run({tool,
                   "--state",
                   dir.Join("other.json"),
                   "create",
                   "--device",
                   "ZR0000000000002",
                   "--auth-key",
                   "5092716038459162",
                   "--app",
                   "A",
                   "--admin-pin",
                   "1",
                   "--user-pin",
                   "2",
                   "--ca-cert",
                   ca,
                   "--ca-key",
                   dir.Join("c0.pem"),
                   "--container",
                   "C",
                   "--key",
                   "sm2",
                   "--certs"});
    EXPECT_NE(r.exitCode, 0);
}

// The runtime folder that ./run.sh makes with scripts/make-demo-token.sh.
struct DemoRuntime {
    TempDir dir;
    CommandResult made;
    DemoRuntime() {
        made = test::Run(
            {SourceDir() + "/scripts/make-demo-token.sh", dir.path(), BinaryDir() + "/bin"});
    }
    std::string Setting(const std::string& key) const {
        const std::string conf = ReadFileText(dir.Join("TarvelCertSrv.conf"));
        const size_t at = conf.find("\n" + key + " = ");
        if (at == std::string::npos) return {};
        const size_t start = at + key.size() + 4;
        return conf.substr(start, conf.find('\n', start) - start);
    }
    std::string UserPin() const {
        std::string pin = ReadFileText(dir.Join("demo-user-pin"));
        if (!pin.empty() && pin.back() == '\n') pin.pop_back();
        return pin;
    }
};

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777u) : 0u;
}

// What the service answers over TLS (the status line), run on a token state
// and a settings text.
class TokenService {
public:
    TokenService(const std::string& state, const std::string& settings) {
        WriteFile(folder_.Join("TarvelCertSrv.conf"), settings);
        service_ = std::make_unique<RunningService>(
            folder_, std::vector<std::string>{"ZR_SOFTTOKEN_STATE=" + state});
    }
    ~TokenService() { service_->Stop(); }
    bool ready() const { return service_->ready(); }
    std::string Ask(const std::string& request) const {
        const std::string answer = TlsSend({HttpPost(request)}).answer;
        return answer.substr(0, answer.find("\r\n"));
    }

private:
    ServiceFolder folder_;
    std::unique_ptr<RunningService> service_;
};

// The attacker's steps: a copy of token.json alone, and every value the
// repository holds (the administrator PIN, device key and user PIN that
// run.sh once wrote), never unblock the copy or sign with it. The owner,
// with the settings and the PIN of this machine, signs.
TEST(DemoToken, StolenStateFileOpensNothing) {
    DemoRuntime demo;
    ASSERT_EQ(demo.made.exitCode, 0) << demo.made.err;
    const std::string state = demo.dir.Join("softtoken/token.json");
    for (const char* file :
         {"softtoken/token.json", "TarvelCertSrv.conf", "demo-user-pin", "demo-ca.key"}) {
        EXPECT_EQ(ModeOf(demo.dir.Join(file)), 0600u) << file;
    }
    EXPECT_EQ(ModeOf(demo.dir.Join("softtoken")), 0700u);
    // Made here at random: another run makes other ones.
    DemoRuntime other;
    ASSERT_EQ(other.made.exitCode, 0) << other.made.err;
    for (const char* key : {"AdminPin", "DeviceAuthKey"}) {
        EXPECT_FALSE(demo.Setting(key).empty()) << key;
        EXPECT_NE(demo.Setting(key), other.Setting(key)) << key;
    }
    EXPECT_EQ(demo.Setting("AdminPin").size(), 32u);
    EXPECT_EQ(demo.Setting("DeviceAuthKey").size(), 16u);
    EXPECT_NE(demo.UserPin(), other.UserPin());
    EXPECT_EQ(ReadFileText(state).find(demo.Setting("AdminPin")), std::string::npos);

    // The thief's copy and the repository's values.
    TempDir thief;
    const std::string copy = thief.Join("token.json");
    WriteFile(copy, ReadFileText(state));
    const std::string tool = BinaryDir() + "/bin/zr-softtoken";
    for (const char* adminPin : {"30517942", "12345678"}) {
        const CommandResult r =
            test::Run({tool, "--state", copy, "unblock", "--device", "ZR0000000000001",
                       "--admin-pin", adminPin, "--new-user-pin", "11112222"});
        EXPECT_EQ(r.exitCode, 1) << adminPin << ": " << r.out << r.err;
    }
    const std::string sign =
        R"({"function":"EXSignDataByID","DevID":"ZR0000000000001","keyType":"2","InData":"x"})";
    const auto login = [](const std::string& pin) {
        return R"({"function":"EXLoginByID","DevID":"ZR0000000000001","pin":")" + pin + "\"}";
    };
    {
        TokenService stolen(copy, "DeviceAuthKey = 5092716038459162\nAdminPin = 30517942\n");
        ASSERT_TRUE(stolen.ready());
        for (const char* pin : {"12345678", "11112222"}) {
            EXPECT_EQ(stolen.Ask(login(pin)), "HTTP/1.1 500 Else Error = 167772196") << pin;
            EXPECT_EQ(stolen.Ask(sign), "HTTP/1.1 500 Else Error = 167772205") << pin;
        }
    }
    // The owner's files sign.
    TokenService owner(state, ReadFileText(demo.dir.Join("TarvelCertSrv.conf")));
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(owner.Ask(login(demo.UserPin())), "HTTP/1.1 200 OK");
    EXPECT_EQ(owner.Ask(sign), "HTTP/1.1 200 OK");
}

// A runtime/ of an earlier ./run.sh kept the token beside the settings: the
// next run moves it to its own folder whole, with its lock file, and makes
// nothing anew (the same token, settings and PIN).
TEST(DemoToken, AnEarlierRuntimeMovesOver) {
    DemoRuntime demo;
    ASSERT_EQ(demo.made.exitCode, 0) << demo.made.err;
    for (const char* file : {"token.json", "token.json.lock"}) {
        ASSERT_EQ(std::rename(demo.dir.Join(std::string("softtoken/") + file).c_str(),
                              demo.dir.Join(file).c_str()),
                  0)
            << file;
    }
    ASSERT_EQ(rmdir(demo.dir.Join("softtoken").c_str()), 0);
    const std::string token = ReadFileText(demo.dir.Join("token.json"));
    const std::string settings = ReadFileText(demo.dir.Join("TarvelCertSrv.conf"));
    const std::string pin = demo.UserPin();

    const CommandResult again = test::Run(
        {SourceDir() + "/scripts/make-demo-token.sh", demo.dir.path(), BinaryDir() + "/bin"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("moved the demo token to runtime/softtoken/"), std::string::npos)
        << again.out;
    EXPECT_EQ(again.out.find("creating"), std::string::npos) << again.out;
    EXPECT_EQ(ReadFileText(demo.dir.Join("softtoken/token.json")), token);
    EXPECT_EQ(access(demo.dir.Join("softtoken/token.json.lock").c_str(), F_OK), 0);
    EXPECT_NE(access(demo.dir.Join("token.json").c_str(), F_OK), 0);
    EXPECT_EQ(ModeOf(demo.dir.Join("softtoken")), 0700u);
    EXPECT_EQ(ReadFileText(demo.dir.Join("TarvelCertSrv.conf")), settings);
    EXPECT_EQ(demo.UserPin(), pin);
}

}  // namespace
}  // namespace zr::test
