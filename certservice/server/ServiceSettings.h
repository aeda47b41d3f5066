// The service's settings file, TarvelCertSrv.conf in the service's folder
// (ServiceFolder.h) beside server.pem and ca.pem: "key = value" lines, "#"
// comments.
//   DeviceAuthKey        device authentication key (required)
//   AdminPin             administrator PIN (required)
//   AllowedOrigins       web origins whose pages may call the service,
//                        separated by blanks (none: local programs only)
//   DispatchTimeLimitMs  time limit of one device operation (122000)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/SecureBuffer.h"

namespace zr {

inline constexpr int kDefaultDispatchTimeLimitMs = 122000;

struct ServiceSettings {
    SecureString deviceAuthKey;
    SecureString adminPin;
    std::vector<std::string> allowedOrigins;
    int dispatchTimeLimitMs = kDefaultDispatchTimeLimitMs;

    bool IsOriginAllowed(const std::string& origin) const;
};

// Reads the settings; false with a one-line reason in *error.
bool LoadServiceSettings(const std::string& path, ServiceSettings* settings, std::string* error);
// The same from the file's text (for tests).
bool ParseServiceSettings(std::string_view text, ServiceSettings* settings, std::string* error);

}  // namespace zr
