// The demo token that ./run.sh makes: key pairs on the software token with
// certificates issued by a demo CA made with the openssl command, which
// also checks them.
#include <gtest/gtest.h>
#include <json/json.h>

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

}  // namespace
}  // namespace zr::test
