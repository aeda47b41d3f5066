// Failures as a web page and as a TLS client see them: a page in headless
// Chromium, served from an allowed origin and trusting the test CA through
// an NSS database (certificate checks stay on), runs the page guide's snippets
// and then the failure cases; each failure must reach it as a Response with
// ok false, a 4xx/5xx status and the code in its status text. The same cases
// are then checked byte for byte over TLS.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "tests/certservice/server/ServiceHarness.h"

namespace zr::test {
namespace {

constexpr int kNoTries = -100;  // the answer has no body

struct Failure {
    const char* name;
    const char* request;
    int status;          // HTTP status
    const char* reason;  // the status text
    int tries;           // nPinTryCount in the body, or kNoTries
};

// On a fresh token (6 tries).
const Failure kFailures[] = {
    {"wrong PIN", R"({"function":"EXLoginByID","DevID":"ZR0000000000001","pin":"00000000"})", 500,
     "Else Error = 167772196", 5},
    {"unknown device",
     R"({"function":"EXSignDataByID","DevID":"ZR0000000000009","keyType":"2","InData":"hi"})", 500,
     "Else Error = 167772195", kNoTries},
    {"bad key type",
     R"({"function":"EXSignDataByID","DevID":"ZR0000000000001","keyType":"3","InData":"hi"})", 500,
     "Else Error = 258", kNoTries},
    {"empty data",
     R"({"function":"EXSignDataByID","DevID":"ZR0000000000001","keyType":"2","InData":""})", 500,
     "Else Error = 256", kNoTries},
    {"NUL in the name", R"({"function":"GetVersion\u0000junk"})", 452, "Bad Request Head_Data",
     kNoTries},
};

// The page's snippets: the fenced "js" block of the page guide that defines
// askService.
std::string GuideSnippet() {
    const std::string guide = ReadFileText(SourceDir() + "/docs/calling-from-a-page.md");
    const size_t at = guide.find("async function askService(");
    if (at == std::string::npos) return {};
    const size_t fence = guide.rfind("```js\n", at);
    const size_t end = guide.find("\n```", at);
    if (fence == std::string::npos || end == std::string::npos) return {};
    const size_t begin = fence + 6;
    return guide.substr(begin, end + 1 - begin);
}

std::string Base64Decode(const std::string& text) {
    const CommandResult r = test::Run({"base64", "-d"}, text);
    return r.exitCode == 0 ? r.out : std::string();
}

class PageAnswers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new ServiceFolder();
        // The page server first: its port makes the allowed origin.
        std::filesystem::create_directories(folder_->Join("www"));
        web_ = new platform::ChildProcess();
        platform::SpawnOptions options;
        options.stdoutPath = folder_->Join("http.out");
        options.stderrPath = folder_->Join("http.err");
        std::string error;
        ASSERT_TRUE(web_->Start({"/usr/bin/python3", "-u", "-m", "http.server", "--bind",
                                 "127.0.0.1", "--directory", folder_->Join("www"), "0"},
                                options, &error))
            << error;
        const std::regex serving("port ([0-9]+)");
        for (int i = 0; i < 400 && port_.empty(); ++i) {
            std::smatch m;
            const std::string out = ReadFileText(folder_->Join("http.out"));
            if (std::regex_search(out, m, serving)) {
                port_ = m[1];
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        ASSERT_FALSE(port_.empty()) << ReadFileText(folder_->Join("http.err"));
        // A page on this machine's loopback: allowed only as a development
        // origin.
        folder_->WriteSettings("", 20000, true, "DevelopmentOrigins = " + Origin() + "\n");
        std::filesystem::create_directories(folder_->Join("softtoken"));
        service_ = new RunningService(*folder_, {"ZR_SOFTTOKEN_STATE=" + StatePath()});
        ASSERT_TRUE(service_->ready());
    }
    static void TearDownTestSuite() {
        delete service_;
        delete web_;
        delete folder_;
    }
    // A fresh token for every test: the token reads its state at each call.
    void SetUp() override {
        std::remove(StatePath().c_str());
        const CommandResult r =
            CreateToken(StatePath(), {"--container", "Sm2", "--key", "sm2", "--certs"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // In a folder of its own, as the service keeps the token's state.
    static std::string StatePath() { return folder_->Join("softtoken/token.json"); }
    static std::string Origin() { return "http://localhost:" + port_; }

    static ServiceFolder* folder_;
    static platform::ChildProcess* web_;
    static RunningService* service_;
    static std::string port_;
};

ServiceFolder* PageAnswers::folder_ = nullptr;
platform::ChildProcess* PageAnswers::web_ = nullptr;
RunningService* PageAnswers::service_ = nullptr;
std::string PageAnswers::port_;

TEST_F(PageAnswers, FailuresReachThePageAsFailedResponses) {
    TempDir home;
    const std::string profile = home.Join("profile");
    const std::vector<std::string> chromium = {"env",
                                               "HOME=" + home.path(),
                                               "timeout",
                                               "90",
                                               "chromium",
                                               "--headless",
                                               "--no-sandbox",
                                               "--disable-gpu",
                                               "--disable-quic",
                                               "--no-first-run",
                                               "--disable-background-networking",
                                               "--disable-component-update",
                                               "--disable-sync",
                                               "--user-data-dir=" + profile,
                                               "--virtual-time-budget=30000",
                                               "--dump-dom"};

    const std::string nssdb = home.Join(".pki/nssdb");
    std::filesystem::create_directories(nssdb);
    CommandResult r = test::Run({"certutil", "-d", "sql:" + nssdb, "-N", "--empty-password"});
    // Without Chromium or certutil (or when the browser cannot start here)
    // the test is skipped, never passed; under CI, which installs both, it
    // fails.
    if (r.exitCode == -1) ZR_SKIP_UNLESS_CI("certutil (libnss3-tools) is missing: " << r.err);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The browser trusts the test CA as a web-site issuer, nothing else.
    r = test::Run({"certutil", "-d", "sql:" + nssdb, "-A", "-t", "C,,", "-n", "test TLS CA", "-i",
                   folder_->caFile()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const std::string snippet = GuideSnippet();
    ASSERT_NE(snippet.find("askService"), std::string::npos) << "no snippet in the page guide";
    Json::Value cases(Json::arrayValue);
    for (const Failure& f : kFailures) {
        Json::Value request;
        ASSERT_TRUE(Json::Reader().parse(f.request, request)) << f.name;
        cases.append(request);
    }
    // Results go into the page as Base64, clear of HTML escaping.
    const std::string page =
        "<!doctype html><html><body><pre id=\"out\">pending</pre>\n"
        "<script>\n"
        "// The user types the test token's PIN when the page asks.\n"
        "window.prompt = () => '12345678';\n"
        "window.addEventListener('unhandledrejection', e => {\n"
        "  document.getElementById('out').textContent = 'FAILED ' + e.reason; });\n"
        "window.addEventListener('error', e => {\n"
        "  document.getElementById('out').textContent = 'FAILED ' + e.message; });\n"
        "</script>\n"
        "<script type=\"module\">\n" +
        snippet +
        "\n// The test's part: what the snippets gave, then each failure.\n"
        "const results = { version, signLength: atob(sign).length, certLength: cert.length,\n"
        "                  failures: [] };\n"
        "await askService({ function: 'EXLoginByID', DevID: device, pin: '12345678' });\n"
        "for (const request of " +
        Json::FastWriter().write(cases) +
        ") {\n"
        "  try {\n"
        "    results.failures.push({ served: await askService(request) });\n"
        "  } catch (e) {\n"
        "    if (!e.response) throw e;\n"
        "    results.failures.push({ ok: e.response.ok, status: e.response.status,\n"
        "      statusText: e.response.statusText, code: e.code, body: e.body });\n"
        "  }\n"
        "}\n"
        "document.getElementById('out').textContent = 'RESULT ' + btoa(JSON.stringify(results));\n"
        "</script></body></html>\n";
    WriteFile(folder_->Join("www/page.html"), page);

    std::vector<std::string> argv = chromium;
    argv.push_back(Origin() + "/page.html");
    r = test::Run(argv);
    if (r.out.find("<html") == std::string::npos) {
        ZR_SKIP_UNLESS_CI("headless Chromium cannot run here (exit "
                          << r.exitCode << "): " << r.err.substr(0, 600));
    }
    std::smatch m;
    const std::regex out("<pre id=\"out\">([^<]*)</pre>");
    ASSERT_TRUE(std::regex_search(r.out, m, out)) << r.out << r.err.substr(0, 2000);
    const std::string shown = m[1];
    ASSERT_EQ(shown.rfind("RESULT ", 0), 0u) << shown;
    Json::Value results;
    ASSERT_TRUE(Json::Reader().parse(Base64Decode(shown.substr(7)), results)) << shown;

    // The guide's own calls: the version, and an SM2 signature of 64 bytes.
    EXPECT_EQ(results["version"].asString(), "1.0.1.8");
    EXPECT_EQ(results["signLength"].asInt(), 64);
    EXPECT_GT(results["certLength"].asInt(), 0);

    const Json::Value& got = results["failures"];
    ASSERT_EQ(got.size(), std::size(kFailures)) << results.toStyledString();
    for (Json::ArrayIndex i = 0; i < got.size(); ++i) {
        const Failure& f = kFailures[i];
        const Json::Value& g = got[i];
        SCOPED_TRACE(std::string(f.name) + ": " + g.toStyledString());
        ASSERT_TRUE(g.isMember("ok")) << "served as a success";
        EXPECT_FALSE(g["ok"].asBool());
        EXPECT_GE(g["status"].asInt(), 400);
        EXPECT_LE(g["status"].asInt(), 599);
        EXPECT_EQ(g["status"].asInt(), f.status);
        EXPECT_EQ(g["statusText"].asString(), f.reason);
        if (f.tries == kNoTries) {
            EXPECT_TRUE(g["body"].isNull());
        } else {
            EXPECT_EQ(g["body"]["nPinTryCount"].asInt(), f.tries);
        }
    }
}

TEST_F(PageAnswers, FailuresOnTheWire) {
    for (const Failure& f : kFailures) {
        SCOPED_TRACE(f.name);
        const TlsExchange x = TlsSend({HttpPost(f.request, {"Origin: " + Origin()})}, false, 10000,
                                      folder_->caFile());
        ASSERT_TRUE(x.connected);
        const std::string body =
            f.tries == kNoTries ? ""
                                : "{\n   \"nPinTryCount\" : " + std::to_string(f.tries) + "\n}\n";
        EXPECT_EQ(x.answer,
                  ExpectedAnswer(std::to_string(f.status) + " " + f.reason, body, Origin()));
    }
}

}  // namespace
}  // namespace zr::test
