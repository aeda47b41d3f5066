// The service's settings file, TarvelCertSrv.conf. What it accepts keeps the
// file's rules: credentials present and within their slots, limits within
// their range, and no origin any local user could serve taken from
// AllowedOrigins ("null" from nowhere).
#include <string>
#include <string_view>

#include "certservice/server/ServiceSettings.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = zr::fuzz::AsText(data, size);
    zr::ServiceSettings settings;
    std::string error;
    if (!zr::ParseServiceSettings(text, &settings, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(!settings.deviceAuthKey.empty() && settings.deviceAuthKey.size() < 260);
    FUZZ_CHECK(!settings.adminPin.empty() && settings.adminPin.size() < 260);
    FUZZ_CHECK(settings.dispatchTimeLimitMs >= 1);
    FUZZ_CHECK(settings.deviceWaitLimitMs >= 1);
    FUZZ_CHECK(!settings.IsOriginAllowed("null"));
    // A loopback origin is allowed only when DevelopmentOrigins names it.
    const bool development = text.find("DevelopmentOrigins") != std::string_view::npos;
    for (const std::string& origin : settings.allowedOrigins) {
        FUZZ_CHECK(!origin.empty());
        FUZZ_CHECK(development || !zr::IsLocallyServableOrigin(origin));
    }
    return 0;
}
