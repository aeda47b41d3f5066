// The main road on the key through the real TarvelCertSrv and the real
// software token: log-in, signing (checked by the openssl command against
// the returned certificate), PIN change, certificate and device information
// (compared with openssl x509), and the clean-up of old certificates. One
// service serves the whole suite; each test makes its own token state.
#include <gtest/gtest.h>

#include <filesystem>

#include <json/json.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/certservice/server/ServiceHarness.h"

namespace zr::test {
namespace {

constexpr char kUserPin[] = "12345678";
constexpr char kText[] = "transfer 100.00 to 6222 0001";
constexpr char kPinIncorrect[] = "500 Else Error = 167772196";  // SAR_PIN_INCORRECT
constexpr char kNotLoggedIn[] = "500 Else Error = 167772205";   // SAR_USER_NOT_LOGGED_IN

struct Answer {
    std::string status;  // the status line after "HTTP/1.1 "
    std::string body;
    Json::Value json;
};

class KeyOperations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new ServiceFolder();
        // Requests queued behind the device longer than 3 s are answered busy.
        folder_->WriteSettings("", 20000, true, "DeviceWaitLimitMs = 3000\n");
        std::filesystem::create_directories(folder_->Join("softtoken"));
        service_ = new RunningService(*folder_, {"ZR_SOFTTOKEN_STATE=" + StatePath()});
        ASSERT_TRUE(service_->ready());
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(service_->Stop(), 0) << service_->Stderr();
        delete service_;
        delete folder_;
    }
    // Each test starts from a token without devices: the token reads its
    // state file afresh at every call.
    void SetUp() override { std::remove(StatePath().c_str()); }

    // In a folder of its own, as the service keeps the token's state.
    static std::string StatePath() { return folder_->Join("softtoken/token.json"); }
    static std::string Tool() { return BinaryDir() + "/bin/zr-softtoken"; }

    // A device with the key application (user PIN kUserPin) and the
    // containers that `args` describe (zr-softtoken create options).
    static void MakeDevice(const std::string& name, const std::vector<std::string>& args,
                           int pinRetries = 6, const std::string& pinCost = "16,1,1") {
        std::vector<std::string> argv = {Tool(),          "--state",
                                         StatePath(),     "create",
                                         "--device",      name,
                                         "--auth-key",    "5092716038459162",
                                         "--serial",      "SN-" + name,
                                         "--app",         "VornaAppNetBankV2",
                                         "--admin-pin",   "30517942",
                                         "--user-pin",    kUserPin,
                                         "--pin-retries", std::to_string(pinRetries),
                                         "--pin-cost",    pinCost};
        argv.insert(argv.end(), args.begin(), args.end());
        const CommandResult r = test::Run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    static Json::Value Show() {
        const CommandResult r = test::Run({Tool(), "--state", StatePath(), "show", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Json::Value v;
        EXPECT_TRUE(Json::Reader().parse(r.out, v)) << r.out;
        return v;
    }
    static const Json::Value* Containers(const Json::Value& show, const std::string& device) {
        for (const Json::Value& d : show["devices"]) {
            if (d["name"].asString() == device) return &d["applications"][0]["containers"];
        }
        return nullptr;
    }
    static std::vector<std::string> ContainerNames(const std::string& device) {
        const Json::Value show = Show();
        std::vector<std::string> names;
        if (const Json::Value* list = Containers(show, device)) {
            for (const Json::Value& c : *list) names.push_back(c["name"].asString());
        }
        return names;
    }
    // The certificate on the token, as Base64 of its DER.
    static std::string StoredCert(const std::string& device, const std::string& container) {
        const Json::Value show = Show();
        if (const Json::Value* list = Containers(show, device)) {
            for (const Json::Value& c : *list) {
                if (c["name"].asString() == container) return c["sign"]["cert"].asString();
            }
        }
        return {};
    }

    static Answer Ask(const Json::Value& request) {
        const TlsExchange x = TlsSend({HttpPost(Json::FastWriter().write(request))});
        Answer a;
        const size_t lineEnd = x.answer.find("\r\n");
        const size_t headEnd = x.answer.find("\r\n\r\n");
        if (x.answer.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) {
            ADD_FAILURE() << "no answer: " << x.answer;
            return a;
        }
        a.status = x.answer.substr(9, lineEnd - 9);
        a.body = x.answer.substr(headEnd + 4);
        if (!a.body.empty()) Json::Reader().parse(a.body, a.json);
        return a;
    }
    static Json::Value Request(const char* function,
                               std::vector<std::pair<const char*, Json::Value>> members = {}) {
        Json::Value r;
        r["function"] = function;
        for (auto& [name, value] : members) r[name] = value;
        return r;
    }
    static void LogIn(const std::string& device) {
        const Answer a = Ask(Request("EXLoginByID", {{"DevID", device}, {"pin", kUserPin}}));
        ASSERT_EQ(a.status, "200 OK") << device;
    }

    // A file in the service's folder.
    static std::string File(const std::string& name, const std::string& data) {
        const std::string path = folder_->Join(name);
        WriteFile(path, data);
        return path;
    }
    static std::string Unbase64(const std::string& text) {
        const CommandResult r = test::Run({"base64", "-d"}, text);
        EXPECT_EQ(r.exitCode, 0) << text;
        return r.out;
    }

    // The openssl command's verdict on the signature over kText with the
    // public key of the certificate: SM3 with SM2 and the default signer
    // identity (r || s turned into DER first), or SHA-1 with RSA.
    static bool OpensslVerifies(const std::string& signBase64, const std::string& certBase64,
                                bool sm2, const std::string& text = kText) {
        const std::string certPath = File("cert.der", Unbase64(certBase64));
        const CommandResult pub =
            test::Run({"openssl", "x509", "-inform", "DER", "-in", certPath, "-pubkey", "-noout"});
        EXPECT_EQ(pub.exitCode, 0) << pub.err;
        std::string signature = Unbase64(signBase64);
        if (sm2) {
            EXPECT_EQ(signature.size(), 64u);
            if (signature.size() != 64) return false;
            const auto* rs = reinterpret_cast<const unsigned char*>(signature.data());
            ECDSA_SIG* sig = ECDSA_SIG_new();
            ECDSA_SIG_set0(sig, BN_bin2bn(rs, 32, nullptr), BN_bin2bn(rs + 32, 32, nullptr));
            unsigned char* der = nullptr;
            const int n = i2d_ECDSA_SIG(sig, &der);
            signature.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
            OPENSSL_free(der);
            ECDSA_SIG_free(sig);
        }
        std::vector<std::string> argv = {"openssl", "dgst", sm2 ? "-sm3" : "-sha1", "-verify",
                                         File("pub.pem", pub.out)};
        if (sm2) argv.insert(argv.end(), {"-sigopt", "distid:1234567812345678"});
        argv.insert(argv.end(), {"-signature", File("sig.bin", signature), File("data", text)});
        const CommandResult v = test::Run(argv);
        return v.exitCode == 0 && v.out.find("Verified OK") != std::string::npos;
    }

    static ServiceFolder* folder_;
    static RunningService* service_;
};

ServiceFolder* KeyOperations::folder_ = nullptr;
RunningService* KeyOperations::service_ = nullptr;

TEST_F(KeyOperations, SignaturesVerifyWithOpenssl) {
    std::string bigSubject;  // a certificate of more than 4096 bytes
    for (int i = 0; i < 40; ++i) bigSubject += (i ? ",OU=" : "OU=") + std::string(60, 'a' + i % 26);
    MakeDevice("ZRE2ESIGNDEV001", {"--container", "Sm2", "--key", "sm2", "--certs", "--container",
                                   "Rsa", "--key", "rsa2048", "--certs"});
    MakeDevice("ZRE2ESIGNDEV002", {"--container", "Rsa1024", "--key", "rsa1024", "--certs"});
    MakeDevice("ZRE2ESIGNDEV003",
               {"--container", "Big", "--key", "sm2", "--certs", "--subject", bigSubject});
    for (const char* d : {"ZRE2ESIGNDEV001", "ZRE2ESIGNDEV002", "ZRE2ESIGNDEV003"}) LogIn(d);
    ASSERT_GT(Unbase64(StoredCert("ZRE2ESIGNDEV003", "Big")).size(), 4096u);

    struct Case {
        const char* function;
        const char* device;  // "" for SignData
        const char* keyType;
        const char* container;
        size_t signatureBytes;
    } const cases[] = {
        {"SignData", "", "2", "Sm2", 64},
        {"SignData", "", "1", "Rsa", 256},
        {"EXSignDataByID", "ZRE2ESIGNDEV001", "2", "Sm2", 64},
        {"EXSignDataByID", "ZRE2ESIGNDEV002", "1", "Rsa1024", 128},  // not padded to 256
        {"EXSignDataByID", "ZRE2ESIGNDEV003", "2", "Big", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.container);
        Json::Value request = Request(c.function, {{"InData", kText}, {"keyType", c.keyType}});
        if (*c.device) request["DevID"] = c.device;
        const Answer a = Ask(request);
        ASSERT_EQ(a.status, "200 OK") << a.body;
        const std::string sign = a.json["sign"].asString();
        const std::string cert = a.json["cert"].asString();
        EXPECT_EQ(Unbase64(sign).size(), c.signatureBytes);
        EXPECT_EQ(cert, StoredCert(*c.device ? c.device : "ZRE2ESIGNDEV001", c.container));
        const bool sm2 = std::string(c.keyType) == "2";
        EXPECT_TRUE(OpensslVerifies(sign, cert, sm2));
        EXPECT_FALSE(OpensslVerifies(sign, cert, sm2, std::string(kText) + " "));
    }

    struct Refused {
        const char* device;
        const char* keyType;
        const char* status;
    } const refused[] = {
        {"ZRE2ESIGNDEV001", "3", "500 Else Error = 258"},
        {"ZRE2ESIGNDEV001", "x", "500 Else Error = 258"},
        {"ZRE2ESIGNDEV002", "2", "500 Else Error = 769"},  // an RSA key only
        {"ZRE2ENOSUCHDEV1", "2", "500 Else Error = 167772195"},
    };
    for (const Refused& r : refused) {
        const Answer a = Ask(Request(
            "EXSignDataByID", {{"InData", kText}, {"keyType", r.keyType}, {"DevID", r.device}}));
        EXPECT_EQ(a.status, r.status) << r.device << " " << r.keyType;
        EXPECT_EQ(a.body, "");
    }
}

TEST_F(KeyOperations, LoginDownToTheLock) {
    MakeDevice("ZRE2ELOCKDEV001", {"--container", "Sm2", "--key", "sm2", "--certs"}, 3);
    const Json::Value sign = Request("SignData", {{"InData", kText}, {"keyType", 2}});
    struct Case {
        const char* function;
        const char* pin;
        const char* status;
        int tries;
    } const cases[] = {
        {"Login", kUserPin, "200 OK", 0},
        {"Login", "00000000", kPinIncorrect, 2},
        {"EXLoginByID", "11111111", kPinIncorrect, 1},
        {"Login", kUserPin, "200 OK", 0},  // the count is back to 3
        {"Login", "00000000", kPinIncorrect, 2},
        {"Login", "00000000", kPinIncorrect, 1},
        {"EXLoginByID", "00000000", "458 PIN Lock", -1},
        {"Login", kUserPin, "458 PIN Lock", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.pin);
        Json::Value request = Request(c.function, {{"pin", c.pin}});
        if (std::string(c.function) == "EXLoginByID") request["DevID"] = "ZRE2ELOCKDEV001";
        const Answer a = Ask(request);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, "{\n   \"nPinTryCount\" : " + std::to_string(c.tries) + "\n}\n");
        // A wrong PIN is never a log-in.
        EXPECT_EQ(Ask(sign).status, c.tries == 0 ? "200 OK" : kNotLoggedIn);
    }
    EXPECT_EQ(Ask(Request("Login", {{"pin", ""}})).status, "500 Else Error = 256");
}

TEST_F(KeyOperations, ChangePin) {
    MakeDevice("ZRE2EPINDEV0001", {"--container", "Sm2", "--key", "sm2", "--certs"});
    const auto change = [](const char* oldPin, const char* newPin) {
        return Ask(Request("EXChangePinByID",
                           {{"DevID", "ZRE2EPINDEV0001"}, {"OldPin", oldPin}, {"NewPin", newPin}}));
    };
    const auto login = [](const char* pin) {
        return Ask(Request("EXLoginByID", {{"DevID", "ZRE2EPINDEV0001"}, {"pin", pin}})).status;
    };
    Answer a = change("00000000", "87654321");
    EXPECT_EQ(a.status, kPinIncorrect);
    EXPECT_EQ(a.body, "");
    a = change(kUserPin, "87654321");
    EXPECT_EQ(a.status, "200 OK");
    EXPECT_EQ(a.body, "{\n   \"nPinTryCount\" : 6,\n   \"status\" : 0\n}\n");
    EXPECT_EQ(login(kUserPin), kPinIncorrect);
    EXPECT_EQ(login("87654321"), "200 OK");
}

// The cached log-in lives in the service and in its worker; a new worker
// gets the service's copy and logs in with it before its first request, so
// the log-in never depends on which worker answers. Both copies follow a
// clearing and a PIN change.
TEST_F(KeyOperations, NewWorkerGetsNoClearedOrOldPin) {
    MakeDevice("ZRE2ECACHEDEV01", {"--container", "Sm2", "--key", "sm2", "--certs"});
    const Json::Value certReq =
        Request("EXGetCertReqByID",
                {{"DevID", "ZRE2ECACHEDEV01"}, {"dn", "CN=cache,O=Test"}, {"keyType", "2"}});
    const Json::Value sign = Request("SignData", {{"InData", kText}, {"keyType", 2}});
    const auto killWorker = [] { ASSERT_TRUE(KillAndAwait(WorkerOf(service_->pid()))); };
    const auto userTries = [] {
        return Show()["devices"][0]["applications"][0]["userPin"]["remaining"].asInt();
    };

    // A new worker signs at once: signing checks no PIN itself, so the
    // log-in must already hold.
    LogIn("ZRE2ECACHEDEV01");
    killWorker();
    EXPECT_EQ(Ask(sign).status, "200 OK") << "the cached log-in reaches a new worker";
    killWorker();
    EXPECT_EQ(Ask(certReq).status, "200 OK");

    // Cleared, then a new worker: the request that needs the log-in fails.
    EXPECT_EQ(Ask(Request("ClearCachePin")).status, "200 OK");
    killWorker();
    EXPECT_NE(Ask(certReq).status, "200 OK");

    // Changed, then a new worker: it logs in with the new PIN, no try lost.
    LogIn("ZRE2ECACHEDEV01");
    EXPECT_EQ(
        Ask(Request("EXChangePinByID",
                    {{"DevID", "ZRE2ECACHEDEV01"}, {"OldPin", kUserPin}, {"NewPin", "87654321"}}))
            .status,
        "200 OK");
    const int tries = userTries();
    killWorker();
    EXPECT_EQ(Ask(certReq).status, "200 OK");
    EXPECT_EQ(userTries(), tries);
    EXPECT_EQ(tries, 6);
}

// The attacker's steps: the user is logged in through the service; the PIN
// is then changed outside it (the token tool here; a second service on the
// same state file alike). Requests that carry no PIN end "not logged in"
// and never try the old cached PIN: the tries stay 6 of 6, and the user's
// right PIN still logs in.
TEST_F(KeyOperations, PinChangedOutsideKeepsItsTries) {
    const std::string device = "ZRE2EOUTSIDEDEV";
    MakeDevice(device, {"--container", "Sm2", "--key", "sm2", "--certs"});
    const auto userTries = [] {
        return Show()["devices"][0]["applications"][0]["userPin"]["remaining"].asInt();
    };
    LogIn(device);
    const CommandResult r =
        test::Run({Tool(), "--state", StatePath(), "unblock", "--device", device, "--admin-pin",
                   "30517942", "--new-user-pin", "11112222"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Ask(Request("EXTmpPubKeyByID", {{"DevID", device}})).status, kNotLoggedIn) << i;
        EXPECT_EQ(
            Ask(Request("EXGetCertReqByID", {{"DevID", device}, {"dn", "CN=x"}, {"keyType", "2"}}))
                .status,
            kNotLoggedIn)
            << i;
        EXPECT_EQ(
            Ask(Request("EXSignDataByID", {{"DevID", device}, {"InData", kText}, {"keyType", "2"}}))
                .status,
            kNotLoggedIn)
            << i;
    }
    EXPECT_EQ(userTries(), 6);
    // A new worker does not try the old PIN either: it was forgotten.
    ASSERT_TRUE(KillAndAwait(WorkerOf(service_->pid())));
    EXPECT_EQ(Ask(Request("EXTmpPubKeyByID", {{"DevID", device}})).status, kNotLoggedIn);
    EXPECT_EQ(userTries(), 6);
    const Answer a = Ask(Request("EXLoginByID", {{"DevID", device}, {"pin", "11112222"}}));
    EXPECT_EQ(a.status, "200 OK");
    EXPECT_EQ(Ask(Request("EXTmpPubKeyByID", {{"DevID", device}})).status, "200 OK");
}

// The PIN changed outside the service, then six new workers one after the
// other, each asked to sign, make a request and a temporary key, none of
// which carries a PIN. A new worker verifies the PIN it takes over only when
// a request needs the user: the first such request after the change spends
// the one try that shows the PIN stale; the PIN is then forgotten by the
// worker and the service, and no later worker tries it. When a request
// reached the old worker first (its key said "not logged in"), none.
TEST_F(KeyOperations, PinChangedOutsideCostsAtMostOneTryAcrossSixWorkers) {
    const std::string device = "ZRE2ESIXWORKERS";
    MakeDevice(device, {"--container", "Sm2", "--key", "sm2", "--certs"});
    const auto userTries = [] {
        return Show()["devices"][0]["applications"][0]["userPin"]["remaining"].asInt();
    };
    const auto unblock = [&](const char* newPin) {
        const CommandResult r =
            test::Run({Tool(), "--state", StatePath(), "unblock", "--device", device, "--admin-pin",
                       "30517942", "--new-user-pin", newPin});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    };
    const auto sixWorkers = [&] {
        for (int round = 0; round < 6; ++round) {
            ASSERT_TRUE(KillAndAwait(WorkerOf(service_->pid()))) << round;
            for (const Json::Value& request :
                 {Request("EXSignDataByID",
                          {{"DevID", device}, {"InData", kText}, {"keyType", "2"}}),
                  Request("EXGetCertReqByID",
                          {{"DevID", device}, {"dn", "CN=x"}, {"keyType", "2"}}),
                  Request("EXTmpPubKeyByID", {{"DevID", device}})}) {
                EXPECT_EQ(Ask(request).status, kNotLoggedIn) << round;
            }
        }
    };

    // Changed while the worker idles; the next request meets a new worker.
    LogIn(device);
    unblock("11112222");
    sixWorkers();
    EXPECT_EQ(userTries(), 5);

    // Changed, and a request reaches the old worker first.
    const Answer a = Ask(Request("EXLoginByID", {{"DevID", device}, {"pin", "11112222"}}));
    ASSERT_EQ(a.status, "200 OK");
    unblock("33334444");
    EXPECT_EQ(Ask(Request("EXTmpPubKeyByID", {{"DevID", device}})).status, kNotLoggedIn);
    sixWorkers();
    EXPECT_EQ(userTries(), 6);
    // The right PIN still logs in.
    EXPECT_EQ(Ask(Request("EXLoginByID", {{"DevID", device}, {"pin", "33334444"}})).status,
              "200 OK");
}

// 64 log-ins at once queue for the device (each a slow PIN check); the
// GetVersion requests sent among them are answered before the log-ins are
// through, and each log-in is answered, run or "busy" (8011) after waiting
// longer than DeviceWaitLimitMs. A busy log-in never reached the key: no
// try is spent.
TEST_F(KeyOperations, GetVersionPassesSixtyFourLogins) {
    const std::string device = "ZRE2EQUEUEDEV01";
    MakeDevice(device, {}, 6, "16384,8,1");
    const std::string login =
        Json::FastWriter().write(Request("EXLoginByID", {{"DevID", device}, {"pin", kUserPin}}));
    std::vector<std::future<TlsExchange>> logins;
    for (int i = 0; i < 64; ++i) {
        logins.push_back(std::async(std::launch::async,
                                    [&login] { return TlsSend({HttpPost(login)}, false, 30000); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string versionAnswer = "{\n   \"version\" : \"1.0.1.8\"\n}\n";
    for (int i = 0; i < 5; ++i) {
        const Answer a = Ask(Request("GetVersion"));
        EXPECT_EQ(a.status, "200 OK");
        EXPECT_EQ(a.body, versionAnswer);
    }
    size_t outstanding = 0;
    for (auto& l : logins) {
        outstanding += l.wait_for(std::chrono::seconds(0)) == std::future_status::timeout ? 1 : 0;
    }
    EXPECT_GT(outstanding, 0u) << "GetVersion was answered while log-ins still waited";
    size_t served = 0, busy = 0;
    for (auto& l : logins) {
        const std::string answer = l.get().answer;
        if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) {
            ++served;
        } else if (answer.rfind("HTTP/1.1 500 Else Error = 8011\r\n", 0) == 0) {
            ++busy;
        } else {
            ADD_FAILURE() << answer;
        }
    }
    EXPECT_EQ(served + busy, 64u);
    EXPECT_GT(served, 0u);
    EXPECT_EQ(Show()["devices"][0]["applications"][0]["userPin"]["remaining"].asInt(), 6);
}

TEST_F(KeyOperations, InformationAgreesWithOpensslX509) {
    MakeDevice("ZRE2EINFODEV001",
               {"--container", "Sm2", "--key", "sm2", "--certs", "--subject",
                "CN=Alice Zhang,OU=Retail,O=Bank of Test,L=Haidian,ST=Beijing,C=CN,"
                "emailAddress=alice@example.com",
                "--not-after", "20400101000000Z", "--container", "Rsa", "--key", "rsa2048",
                "--certs", "--subject", "O=Only Org,CN=Bob", "--not-after", "20500101000000Z"});
    MakeDevice("ZRE2EINFODEV002", {});
    struct Case {
        const char* function;
        const char* keyType;
        const char* container;
        const char* dn;
        long long time;
    } const cases[] = {
        {"GetCertInfo", "2", "Sm2",
         "C=CN,S=Beijing,L=Haidian,O=Bank of Test,OU=Retail,E=alice@example.com,CN=Alice Zhang",
         2208988800LL},
        {"EXGetCertInfoByID", "1", "Rsa", "O=Only Org,CN=Bob", 2524608000LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const Answer a =
            Ask(Request(c.function, {{"keyType", c.keyType}, {"DevID", "ZRE2EINFODEV001"}}));
        ASSERT_EQ(a.status, "200 OK");
        const std::string certPath =
            File("info.der", Unbase64(StoredCert("ZRE2EINFODEV001", c.container)));
        const CommandResult x509 = test::Run({"openssl", "x509", "-inform", "DER", "-in", certPath,
                                              "-noout", "-serial", "-enddate"});
        ASSERT_EQ(x509.exitCode, 0) << x509.err;
        const std::string serial = x509.out.substr(7, x509.out.find('\n') - 7);
        const size_t at = x509.out.find("notAfter=") + 9;
        const CommandResult date = test::Run(
            {"date", "-u", "+%s", "-d", x509.out.substr(at, x509.out.find('\n', at) - at)});
        EXPECT_EQ(a.json["sn"].asString(), serial);
        EXPECT_EQ(a.json["dn"].asString(), c.dn);
        EXPECT_EQ(a.json["time"].asLargestInt(), std::stoll(date.out));
        EXPECT_EQ(a.json["time"].asLargestInt(), c.time);  // beyond 32 bits, not cut
    }
    Answer a = Ask(Request("GetDeviceInfo"));
    EXPECT_EQ(a.status, "200 OK");
    EXPECT_EQ(a.body, "{\n   \"keySn\" : \"SN-ZRE2EINFODEV001\"\n}\n");
    a = Ask(Request("GetDeviceID"));
    EXPECT_EQ(a.status, "200 OK");
    EXPECT_EQ(a.body,
              "{\n   \"ZRE2EINFODEV001\" : \"Alice Zhang\",\n"
              "   \"ZRE2EINFODEV002\" : \"NO Container\"\n}\n");
    a = Ask(Request("EXGetCertInfoByID", {{"keyType", "1"}, {"DevID", "ZRE2EINFODEV002"}}));
    EXPECT_EQ(a.status, "500 Else Error = 768");
}

TEST_F(KeyOperations, CleanUpOverChosenExpiries) {
    using Names = std::vector<std::string>;
    const std::vector<std::string> containers = {
        "--container", "Empty",           "--container",     "A2030",       "--key",   "sm2",
        "--certs",     "--not-after",     "20300101000000Z", "--container", "KeyOnly", "--key",
        "rsa1024",     "--container",     "B2035",           "--key",       "sm2",     "--certs",
        "--not-after", "20350101000000Z", "--container",     "C2032",       "--key",   "rsa1024",
        "--certs",     "--not-after",     "20320101000000Z"};
    struct Case {
        const char* function;
        bool byId;
        const char* status;
        const char* body;
        Names left;
    } const cases[] = {
        // The latest expiry stays; a key awaiting its certificate stays too.
        {"DeleteOldCert", false, "200 OK", "", {"KeyOnly", "B2035"}},
        {"EXDeleteOldCertByID", true, "200 OK", "", {"KeyOnly", "B2035"}},
        // Only what holds nothing at all is empty.
        {"DeleteEmptyContainer", false, "200 OK", "null\n", {"A2030", "KeyOnly", "B2035", "C2032"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        std::remove(StatePath().c_str());
        const std::string device = "ZRE2ECLEANDEV0" + std::to_string(n++);
        MakeDevice(device, containers);
        LogIn(device);
        Json::Value request = Request(c.function);
        if (c.byId) request["DevID"] = device;
        const Answer a = Ask(request);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(ContainerNames(device), c.left);
    }
}

TEST_F(KeyOperations, ClearCachePinEndsTheLogIn) {
    MakeDevice("ZRE2ECLEARDEV01", {"--container", "Sm2", "--key", "sm2", "--certs"});
    const Json::Value sign = Request("SignData", {{"InData", kText}, {"keyType", 2}});
    EXPECT_EQ(Ask(sign).status, kNotLoggedIn);
    EXPECT_EQ(Ask(Request("Login", {{"pin", kUserPin}})).status, "200 OK");
    EXPECT_EQ(Ask(sign).status, "200 OK");
    const Answer a = Ask(Request("ClearCachePin"));
    EXPECT_EQ(a.status, "200 OK");
    EXPECT_EQ(a.body, "null\n");
    // Every request that needs the log-in says so with the same code, as
    // the troubleshooting guide's table has it.
    for (const Json::Value& r :
         {sign, Request("TmpPubKey"), Request("GetCertReq", {{"dn", "CN=x"}, {"keyType", "2"}})}) {
        EXPECT_EQ(Ask(r).status, kNotLoggedIn) << r["function"].asString();
    }
}

}  // namespace
}  // namespace zr::test
