/*
 * Checks ParseServiceSettings, IsLocallyServableOrigin, IsOriginAllowed and LoadServiceSettings
 * against tables of settings text and origins. Each row is parsed into a fresh ServiceSettings. A
 * successful parse is then compared field by field, while a refused one only has to leave an error
 * message. The origin table puts each origin through both the predicate and a full parse, so the
 * two must agree.
 */
#include <gtest/gtest.h>

#include "certservice/server/ServiceSettings.h"

namespace zr {
namespace {

TEST(ServiceSettings, Table) {
    // Every row meant to parse includes both lines, which is why the success checks can compare
    // key and PIN to these fixed values; the second line shows spaces around '=' are optional.
    const std::string creds = "DeviceAuthKey = 5092716038459162\nAdminPin=30517942\n";
    // One row gives the text, whether it parses, and the expected origin count, dispatch limit,
    // wait limit, warning count and PC/SC flag. Failing rows fill the expectations with zeros,
    // since they are never read; 122000 is the dispatch limit expected when the text sets none.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        size_t origins;
        int limit;
        // Rows that stop early expect these defaults: a 10000 ms device wait, no warnings and no
        // PC/SC.
        int waitLimit = 10000;
        size_t warnings = 0;
        bool pcsc = false;
    } const cases[] = {
        {"credentials only", creds, true, 0, 122000},
        {"everything",
         "# c\n\n" + creds + "AllowedOrigins = http://a:1  https://b\r\n" +
             "DispatchTimeLimitMs = 1500\nDeviceWaitLimitMs = 250\n" +
             "DevelopmentOrigins = http://localhost:8000\n",
         true, 3, 1500, 250},
        // Origins any local user could serve are left out of AllowedOrigins.
        {"loopback origins",
         creds + "AllowedOrigins = http://localhost:8000 http://127.0.0.1:1 https://x.localhost "
                 "http://[::1]:80 null HTTP://LOCALHOST https://bank.example\n",
         true, 1, 122000, 10000, 6},
        {"null as a development origin", creds + "DevelopmentOrigins = null http://127.0.0.1:5\n",
         true, 1, 122000, 10000, 1},
        {"PC/SC", creds + "ProviderUsesPcsc = yes\n", true, 0, 122000, 10000, 0, true},
        {"no PC/SC", creds + "ProviderUsesPcsc = no\n", true, 0, 122000},
        {"PC/SC neither yes nor no", creds + "ProviderUsesPcsc = 1\n", false, 0, 0},
        {"bad wait limit", creds + "DeviceWaitLimitMs = -5\n", false, 0, 0},
        {"no credentials", "AllowedOrigins = http://a\n", false, 0, 0},
        {"no admin PIN", "DeviceAuthKey = 5092716038459162\n", false, 0, 0},
        {"empty key", "DeviceAuthKey =\nAdminPin = 1\n", false, 0, 0},
        {"key too long", "DeviceAuthKey = " + std::string(260, 'k') + "\nAdminPin = 1\n", false, 0,
         0},
        {"unknown key", creds + "AllowedOrigin = http://a\n", false, 0, 0},
        {"no equals", creds + "AllowedOrigins\n", false, 0, 0},
        {"bad limit", creds + "DispatchTimeLimitMs = 10s\n", false, 0, 0},
        {"zero limit", creds + "DispatchTimeLimitMs = 0\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        ServiceSettings s;
        std::string error;
        EXPECT_EQ(ParseServiceSettings(c.text, &s, &error), c.ok) << c.name;
        // A refused text must say why; its other fields are not looked at.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(std::string(s.deviceAuthKey.c_str()), "5092716038459162") << c.name;
        EXPECT_EQ(std::string(s.adminPin.c_str()), "30517942") << c.name;
        // DevelopmentOrigins entries count here: the 'everything' row expects 3 from two allowed
        // origins plus one development origin.
        EXPECT_EQ(s.allowedOrigins.size(), c.origins) << c.name;
        EXPECT_EQ(s.dispatchTimeLimitMs, c.limit) << c.name;
        EXPECT_EQ(s.deviceWaitLimitMs, c.waitLimit) << c.name;
        // One warning per dropped origin: the 'loopback origins' row lists seven, keeps one and
        // expects six warnings.
        EXPECT_EQ(s.warnings.size(), c.warnings) << c.name;
        EXPECT_EQ(s.providerUsesPcsc, c.pcsc) << c.name;
    }
}

// Every spelling of a host on this machine is left out of AllowedOrigins;
// hosts elsewhere that look alike stay.
TEST(ServiceSettings, LoopbackOriginsInAnySpelling) {
    // local tells whether the origin names this machine, which decides both the predicate's answer
    // and whether a parse drops it.
    struct Case {
        const char* origin;
        bool local;
    } const cases[] = {
        {"http://localhost:8000", true},
        {"https://app.localhost", true},
        {"http://localhost.:8000", true},
        {"http://127.0.0.1:8000", true},
        {"http://127.9.8.7", true},
        {"http://127.1:8000", true},
        {"http://0x7f.0.0.1:8000", true},
        {"http://0177.0.0.1:8000", true},
        {"http://2130706433:8000", true},
        {"http://0.0.0.0:8000", true},
        {"http://0:8000", true},
        {"http://[::1]:8000", true},
        {"http://[0:0:0:0:0:0:0:1]:8000", true},
        {"http://[0000::0001]", true},
        {"http://[::]:8000", true},
        {"http://[0:0:0:0:0:0:0:0]:8000", true},
        {"http://[::ffff:7f00:1]:8000", true},
        {"http://[::FFFF:7F00:1]:8000", true},
        {"http://[::ffff:127.0.0.1]:8000", true},
        {"http://[0:0:0:0:0:ffff:127.0.0.1]:8000", true},
        {"http://[0:0:0:0:0:FFFF:7f01:203]", true},
        {"http://[::ffff:0.0.0.0]:8000", true},
        {"http://[::ffff:0:0]", true},
        {"null", true},
        {"https://bank.example", false},
        {"http://127.0.0.1.nip.io:8000", true},
        {"https://x127.example", false},
        {"https://localhost.example", false},
        {"http://128.0.0.1", false},
        {"http://0x80.0.0.1", false},
        {"http://[::2]", false},
        {"http://[::ffff:8.8.8.8]", false},
        {"http://[::ffff:8080:1]", false},
        {"http://[2001:db8::1]", false},
        {"http://[::127.0.0.1]", false},  // IPv4-compatible: no route to this machine
        {"http://[no-address]", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsLocallyServableOrigin(c.origin), c.local) << c.origin;
        ServiceSettings s;
        std::string error;
        // Single-character credentials are enough to parse, so a failure here can only come from
        // the origin line.
        ASSERT_TRUE(ParseServiceSettings(
            "DeviceAuthKey = 1\nAdminPin = 2\nAllowedOrigins = " + std::string(c.origin) + "\n", &s,
            &error))
            << error;
        EXPECT_EQ(s.IsOriginAllowed(c.origin), !c.local) << c.origin;
        EXPECT_EQ(s.warnings.size(), c.local ? 1u : 0u) << c.origin;
    }
}

// The error must name the settings file, so the missing path can be told.
TEST(ServiceSettings, MissingFileIsAClearError) {
    ServiceSettings s;
    std::string error;
    EXPECT_FALSE(LoadServiceSettings("/nonexistent/TarvelCertSrv.conf", &s, &error));
    EXPECT_NE(error.find("TarvelCertSrv.conf"), std::string::npos);
}

}  // namespace
}  // namespace zr
