#include <gtest/gtest.h>

#include "certservice/server/ServiceSettings.h"

namespace zr {
namespace {

TEST(ServiceSettings, Table) {
    const std::string creds = "DeviceAuthKey = 5092716038459162\nAdminPin=30517942\n";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        size_t origins;
        int limit;
        int waitLimit = 10000;
        size_t warnings = 0;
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
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(std::string(s.deviceAuthKey.c_str()), "5092716038459162") << c.name;
        EXPECT_EQ(std::string(s.adminPin.c_str()), "30517942") << c.name;
        EXPECT_EQ(s.allowedOrigins.size(), c.origins) << c.name;
        EXPECT_EQ(s.dispatchTimeLimitMs, c.limit) << c.name;
        EXPECT_EQ(s.deviceWaitLimitMs, c.waitLimit) << c.name;
        EXPECT_EQ(s.warnings.size(), c.warnings) << c.name;
    }
}

TEST(ServiceSettings, MissingFileIsAClearError) {
    ServiceSettings s;
    std::string error;
    EXPECT_FALSE(LoadServiceSettings("/nonexistent/TarvelCertSrv.conf", &s, &error));
    EXPECT_NE(error.find("TarvelCertSrv.conf"), std::string::npos);
}

}  // namespace
}  // namespace zr
