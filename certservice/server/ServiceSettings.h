// The service's settings file, TarvelCertSrv.conf in the service's folder
// (ServiceFolder.h) beside server.pem and ca.pem: "key = value" lines, "#"
// comments.
//   DeviceAuthKey        device authentication key (required)
//   AdminPin             administrator PIN (required)
//   AllowedOrigins       web origins whose pages may call the service,
//                        separated by blanks (none: local programs only).
//                        An origin that any user of this machine could
//                        serve (a loopback host: localhost, *.localhost,
//                        127.x.x.x, [::1], 0.0.0.0, [::], [::ffff:127.x.x.x],
//                        in any spelling) is left out with a warning, and
//                        so is "null", which any site's sandboxed frame
//                        sends.
//   DevelopmentOrigins   origins allowed as they are, loopback ones too:
//                        a page another local user serves on one of them
//                        may use the user's log-in
//   DispatchTimeLimitMs  time limit of one device operation (122000)
//   DeviceWaitLimitMs    longest wait of a request for its turn on the
//                        device before it is answered "busy" (10000)
//   ProviderUsesPcsc     yes: the provider library reaches its key through
//                        the PC/SC daemon, and its worker may connect to
//                        the daemon's socket (no: no Unix socket at all)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/SecureBuffer.h"

namespace zr {

inline constexpr int kDefaultDispatchTimeLimitMs = 122000;
inline constexpr int kDefaultDeviceWaitLimitMs = 10000;

struct ServiceSettings {
    SecureString deviceAuthKey;
    SecureString adminPin;
    // Every origin allowed: those of AllowedOrigins that were kept, and
    // DevelopmentOrigins.
    std::vector<std::string> allowedOrigins;
    int dispatchTimeLimitMs = kDefaultDispatchTimeLimitMs;
    int deviceWaitLimitMs = kDefaultDeviceWaitLimitMs;
    bool providerUsesPcsc = false;
    // What the service should say at start-up about the file (origins left
    // out).
    std::vector<std::string> warnings;

    bool IsOriginAllowed(const std::string& origin) const;
};

// True for an origin whose host is this machine's loopback (another local
// user may bind any free port there): localhost and its subdomains,
// 127.0.0.0/8, ::1, the unspecified 0.0.0.0 and ::, and the IPv4 ones
// mapped into IPv6, each in any spelling of its address; and for "null".
bool IsLocallyServableOrigin(std::string_view origin);

// Reads the settings; false with a one-line reason in *error.
bool LoadServiceSettings(const std::string& path, ServiceSettings* settings, std::string* error);
// The same from the file's text (for tests).
bool ParseServiceSettings(std::string_view text, ServiceSettings* settings, std::string* error);

}  // namespace zr
