// The control tool as scripts use it: options, exit codes, what it shows.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>

#include "platform/skf/Skf.h"
#include "platform/softtoken/SoftToken.h"
#include "platform/softtoken/SoftTokenStore.h"
#include "tests/platform/softtoken/TokenTestSupport.h"

namespace {

using namespace zr::softtoken;
using namespace zr::softtoken::test;
using zr::ByteView;

// Puts the tool path and the state option in front of the given arguments, so every run works on
// the same state file.
std::vector<std::string> Tool(const std::string& state, std::vector<std::string> args) {
    args.insert(args.begin(), {ToolPath(), "--state", state});
    return args;
}

// A parse failure is recorded as a test failure but the root is still returned, so the lookups
// that follow yield null values instead of stopping the test.
Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
    return root;
}

TEST(SoftTokenCtl, CreatesAndShowsATokenWithoutSecrets) {
    zr::test::TempDir dir;
    const std::string state = dir.Join("sub/state.json");
    // Each --container starts a new container, and the --key, --enc-key, --certs, --subject and
    // --not-after options after it apply to that container, as the checks on the three containers
    // below bear out.
    const auto created = zr::test::Run(Tool(state, {"create",
                                                    "--device",
                                                    kDevice,
                                                    "--auth-key",
                                                    kAuthKey,
                                                    "--serial",
                                                    "SN-1",
                                                    "--app",
                                                    kApp,
                                                    "--admin-pin",
                                                    kAdminPin,
                                                    "--user-pin",
                                                    kUserPin,
                                                    "--pin-retries",
                                                    "5",
                                                    "--container",
                                                    "sm2",
                                                    "--key",
                                                    "sm2",
                                                    "--enc-key",
                                                    "--certs",
                                                    "--subject",
                                                    "CN=Tool User,O=Test",
                                                    "--container",
                                                    "rsa",
                                                    "--key",
                                                    "rsa1024",
                                                    "--certs",
                                                    "--not-after",
                                                    "20350102030405Z",
                                                    "--container",
                                                    "empty"}));
    ASSERT_EQ(created.exitCode, 0) << created.err;

    const auto shown = zr::test::Run(Tool(state, {"show", "--json"}));
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const Json::Value root = ParseJson(shown.out);
    const Json::Value& device = root["devices"][0];
    EXPECT_EQ(device["name"].asString(), kDevice);
    EXPECT_EQ(device["serial"].asString(), "SN-1");
    EXPECT_EQ(device["authAlg"].asUInt(), 0x401u);
    const Json::Value& app = device["applications"][0];
    EXPECT_EQ(app["userPin"]["remaining"].asUInt(), 5u);
    EXPECT_TRUE(app["userPin"]["default"].asBool());
    ASSERT_EQ(app["containers"].size(), 3u);
    EXPECT_EQ(app["containers"][0]["type"].asString(), "sm2");
    EXPECT_TRUE(app["containers"][0]["enc"]["key"].asBool());
    // The subject is given with commas and shown in slash form, so the tool parses it into name
    // parts and does not store the text as given.
    EXPECT_EQ(app["containers"][0]["sign"]["subject"].asString(), "/CN=Tool User/O=Test");
    EXPECT_EQ(app["containers"][1]["type"].asString(), "rsa");
    EXPECT_FALSE(app["containers"][1]["enc"]["key"].asBool());
    EXPECT_EQ(app["containers"][2]["type"].asString(), "empty");

    // The certificate it made expires when asked, by the openssl command.
    zr::test::WriteFile(dir.Join("rsa.b64"), app["containers"][1]["sign"]["cert"].asString());
    // The shown certificate is single-line base64 DER, hence -A for decoding, and its end date
    // must match the --not-after value given at creation.
    const auto decoded = zr::test::Run(
        {"openssl", "base64", "-d", "-A", "-in", dir.Join("rsa.b64"), "-out", dir.Join("rsa.der")});
    ASSERT_EQ(decoded.exitCode, 0);
    const auto x509 = zr::test::Run(
        {"openssl", "x509", "-inform", "DER", "-in", dir.Join("rsa.der"), "-noout", "-enddate"});
    EXPECT_EQ(x509.out, "notAfter=Jan  2 03:04:05 2035 GMT\n");

    // No key, PIN or PIN hash appears in either listing.
    TokenState loaded;
    std::string why;
    // The stored state is loaded only to learn the user PIN hash and the sealed signing key, so
    // both listings can be searched for them.
    ASSERT_TRUE(StateStore(state).Load(&loaded, &why)) << why;
    const Application& a = loaded.devices[0].applications[0];
    const auto text = zr::test::Run(Tool(state, {"show"}));
    ASSERT_EQ(text.exitCode, 0);
    // The text listing shows each container on one line with its name, type and which keys and
    // certificates it holds.
    EXPECT_NE(text.out.find("container sm2 sm2 sign-key sign-cert(/CN=Tool User/O=Test) enc-key"),
              std::string::npos)
        << text.out;
    for (const std::string& output : {shown.out, text.out}) {
        // The auth key is searched for both as given and in hex; for the sealed key the first 40
        // base64 characters are enough to catch it being printed.
        for (const std::string& secret :
             {std::string(kAuthKey), zr::softtoken::ToHex(zr::ByteView(std::string_view(kAuthKey))),
              std::string(kUserPin), std::string(kAdminPin), a.userPin.hash,
              ToBase64(zr::ByteView(a.containers[0].sign.sealedKey)).substr(0, 40)}) {
            EXPECT_EQ(output.find(secret), std::string::npos) << secret;
        }
    }
}

TEST(SoftTokenCtl, ExitCodes) {
    zr::test::TempDir dir;
    const std::string state = dir.Join("state.json");
    const std::vector<std::string> device = {"create", "--device", kDevice, "--auth-key", kAuthKey};
    // Exit code 0 means success, 1 a refusal at run time such as an existing or unknown device or
    // an unreadable state file, and 2 a usage error.
    const auto first = zr::test::Run(Tool(state, device));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {device, 1},  // exists already
        {{"create", "--device", kOtherDevice}, 2},
        {{"create", "--device", "SHORT", "--auth-key", kAuthKey}, 2},
        {{"create", "--device", kOtherDevice, "--auth-key", "short"}, 2},
        {{"create", "--device", kOtherDevice, "--auth-key", kAuthKey, "--app", kApp}, 2},
        {{"create", "--device", kOtherDevice, "--auth-key", kAuthKey, "--container", "c"}, 2},
        {{"create", "--device", kOtherDevice, "--auth-key", kAuthKey, "--key", "sm2"}, 2},
        {{"create", "--device", kOtherDevice, "--auth-key", kAuthKey, "--app", kApp, "--admin-pin",
          "1", "--user-pin", "2", "--container", "c", "--key", "dsa"},
         2},
        {{"set-present", "--device", kDevice, "maybe"}, 2},
        {{"create", "--device", kOtherDevice, "--auth-key", kAuthKey, "--pin-cost", "17,1,1"}, 2},
        {{"create", "--device", kOtherDevice, "--auth-key", kAuthKey, "--pin-cost", "16,1"}, 2},
        {{"remove", "--device", kOtherDevice}, 1},
        {{"frobnicate"}, 2},
        {{}, 2},
        {{"--help"}, 0},
        {{"set-present", "--device", kDevice, "no"}, 0},
    };
    // The cases run in order against the same file, and the last one clears the present flag that
    // is checked after the loop.
    for (const Case& c : cases) {
        const auto r = zr::test::Run(Tool(state, c.args));
        std::string joined;
        // The arguments are joined only so a failure names the case that broke.
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.exitCode, c.exitCode) << joined << r.err;
    }
    TokenState loaded;
    ASSERT_TRUE(StateStore(state).Load(&loaded, nullptr));
    ASSERT_EQ(loaded.devices.size(), 1u);
    EXPECT_FALSE(loaded.devices[0].present);
    ASSERT_EQ(zr::test::Run(Tool(state, {"remove", "--device", kDevice})).exitCode, 0);
    ASSERT_TRUE(StateStore(state).Load(&loaded, nullptr));
    EXPECT_TRUE(loaded.devices.empty());

    // A state file it cannot read is reported and left alone.
    zr::test::WriteFile(state, "garbage");
    // Neither show nor create may write over a state file they cannot parse, so the file must
    // still hold exactly what was written.
    EXPECT_EQ(zr::test::Run(Tool(state, {"show"})).exitCode, 1);
    EXPECT_EQ(zr::test::Run(Tool(state, device)).exitCode, 1);
    EXPECT_EQ(zr::test::ReadFileText(state), "garbage");
}

TEST(SoftTokenCtl, UnblockSetsANewUserPinAndKeepsTheKeys) {
    zr::test::TempDir dir;
    const std::string state = dir.Join("state.json");
    const auto created = zr::test::Run(
        Tool(state, {"create", "--device", kDevice, "--auth-key", kAuthKey, "--app", kApp,
                     "--admin-pin", kAdminPin, "--user-pin", kUserPin, "--pin-retries", "2",
                     "--pin-cost", "16,1,1", "--container", "c", "--key", "sm2"}));
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // The token keeps its handles open while the tool changes the same state file, and the later
    // PIN check sees the PIN that unblock wrote.
    SoftToken token([state] { return state; });
    HandleId dev = 0, app = 0, container = 0;
    ASSERT_EQ(token.Connect(kDevice, &dev), uint32_t{SAR_OK});
    ASSERT_EQ(token.OpenApplication(dev, kApp, &app), uint32_t{SAR_OK});
    ASSERT_EQ(token.OpenContainer(app, "c", &container), uint32_t{SAR_OK});
    PublicKey pub;
    // The signing public key is taken before the PIN is locked, so the signature at the end can
    // show the key survived the unblock.
    ASSERT_EQ(token.ExportPublicKey(container, true, &pub), uint32_t{SAR_OK});
    uint32_t left = 0;
    // With two retries the first wrong PIN leaves one, so its result is not checked; the second
    // wrong PIN locks the user PIN.
    token.VerifyPin(app, USER_TYPE, "000000", &left);
    ASSERT_EQ(token.VerifyPin(app, USER_TYPE, "000001", &left), uint32_t{SAR_PIN_LOCKED});

    const std::vector<std::string> unblock = {"unblock", "--device", kDevice};
    struct Case {
        std::vector<std::string> extra;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--admin-pin", kAdminPin}, 2, "--new-user-pin"},
        {{"--admin-pin", kAdminPin, "--new-user-pin", ""}, 2, "1 to 32"},
        {{"--admin-pin", "00000000", "--new-user-pin", "654321"}, 1, "1 tries left"},
        {{"--app", "Other", "--admin-pin", kAdminPin, "--new-user-pin", "654321"},
         1,
         "no application"},
        {{"--admin-pin", kAdminPin, "--new-user-pin", "654321"}, 0, "unblocked"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = unblock;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = zr::test::Run(Tool(state, args));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.says << ": " << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    // An unknown device is a refusal at run time, not a usage error.
    EXPECT_EQ(zr::test::Run(Tool(state, {"unblock", "--device", kOtherDevice, "--admin-pin",
                                         kAdminPin, "--new-user-pin", "1"}))
                  .exitCode,
              1);

    ASSERT_EQ(token.VerifyPin(app, USER_TYPE, "654321", &left), uint32_t{SAR_OK});
    // After the unblock the user PIN has its full two tries again.
    EXPECT_EQ(left, 2u);
    const Bytes digest(32, 3);
    Sm2Signature sig;
    ASSERT_EQ(token.Sm2Sign(container, ByteView(digest), &sig), uint32_t{SAR_OK});
    // A signature made after the unblock verifies with the public key taken before it, so the
    // signing key was kept.
    EXPECT_TRUE(Sm2VerifyDigest(Sm2FromPublic(pub.sm2).get(), ByteView(digest), sig));
}

}  // namespace

namespace {

// Secrets given by the names of environment variables never show in the
// process list.
TEST(SoftTokenCtl, SecretsFromTheEnvironment) {
    zr::test::TempDir dir;
    const std::string state = dir.Join("state.json");
    // The env command sets the variables for the tool process only, and with --from-env the secret
    // options name those variables instead of holding the values.
    std::vector<std::string> argv = {"env", std::string("K=") + kAuthKey, "A=admin-from-env",
                                     "U=user-from-env"};
    const std::vector<std::string> create =
        Tool(state, {"create", "--from-env", "--device", kDevice, "--auth-key", "K", "--app", kApp,
                     "--admin-pin", "A", "--user-pin", "U", "--pin-cost", "16,1,1"});
    argv.insert(argv.end(), create.begin(), create.end());
    const auto r = zr::test::Run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The output must not echo any of the values read from the environment.
    EXPECT_EQ(r.out.find("from-env"), std::string::npos);

    SoftToken token([state] { return state; });
    HandleId dev = 0, app = 0;
    ASSERT_EQ(token.Connect(kDevice, &dev), uint32_t{SAR_OK});
    ASSERT_EQ(token.OpenApplication(dev, kApp, &app), uint32_t{SAR_OK});
    uint32_t left = 0;
    // Both PINs taken from the environment must work through the token, not just be accepted by
    // the tool.
    EXPECT_EQ(token.VerifyPin(app, USER_TYPE, "user-from-env", &left), uint32_t{SAR_OK});
    EXPECT_EQ(token.VerifyPin(app, ADMIN_TYPE, "admin-from-env", &left), uint32_t{SAR_OK});

    const auto unset = zr::test::Run(Tool(state, {"unblock", "--from-env", "--device", kDevice,
                                                  "--admin-pin", "ZR_NOT_SET_ANYWHERE",
                                                  "--new-user-pin", "U"}));
    // A named variable that is not set is a usage error, and the message names the variable so
    // scripts can report it.
    EXPECT_EQ(unset.exitCode, 2);
    EXPECT_NE(unset.err.find("ZR_NOT_SET_ANYWHERE is not set"), std::string::npos) << unset.err;
}

}  // namespace
