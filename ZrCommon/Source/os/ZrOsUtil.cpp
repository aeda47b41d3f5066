// UUIDs, file versions, tick counts and sleeping.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ZrError.h"
#include "ZrOs.h"
#include "core/ZrGuarded.h"
#include "core/ZrRandom.h"
#include "log/ZrOutputInternal.h"
#include "os/ZrPathInternal.h"
#include "platform/clock/Clock.h"
#include "platform/fileversion/FileVersion.h"
#include "platform/syserror/SysError.h"

// 37 bytes are 36 characters in the 8-4-4-4-12 hex form plus the terminating zero; a null buffer
// is reported as too small rather than as an invalid parameter.
ZR_API uint32_t ZrGenUuid(char* out, uint32_t capacity) {
    return zr::Guarded([&]() -> uint32_t {
        if (out == nullptr || capacity < 37) return ZR_ERR_BUFFER_TOO_SMALL;
        uint8_t b[16];
        if (!zr::RandomBytes(b, sizeof b)) return ZR_ERR_FAILED;
        // A random (version 4) UUID of the RFC 4122 variant, as UuidCreate makes.
        b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
        // The top two bits of octet 8 become 10 to mark the variant, and octet 6 now has 4 in its
        // high nibble as the version; every other bit stays random.
        b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
        // The 16 octets become 32 lowercase hex digits with four hyphens, which is 36 characters
        // and fits in the 37 checked above.
        std::snprintf(out, capacity,
                      "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                      b[13], b[14], b[15]);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrOsGetFileVersion(const char* path, char* out, uint32_t* inoutLen) {
    return zr::Guarded([&]() -> uint32_t {
        if (path == nullptr || inoutLen == nullptr) return ZR_ERR_INVALID_PARAM;
        std::string host;
        // A path that the code-page conversion or the root mapping refuses gives the platform's
        // invalid-name code, not a library code.
        if (!zr::HostPath(path, &host)) return zr::platform::kErrInvalidName;
        zr::platform::FixedFileVersion version;
        uint32_t sysError = 0;
        // A file without a fixed version block maps to an invalid parameter; any other failure
        // returns the system error that ReadFileVersion stored.
        switch (zr::platform::ReadFileVersion(host, &version, &sysError)) {
            case zr::platform::VersionLookup::kFound:
                break;
            case zr::platform::VersionLookup::kNoFixedBlock:
                return ZR_ERR_INVALID_PARAM;
            default:
                return sysError;
        }
        char text[64];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d",
                      static_cast<int>(version.fileVersionMs >> 16),
                      static_cast<int>(version.fileVersionMs & 0xFFFF),
                      static_cast<int>(version.fileVersionLs >> 16),
                      static_cast<int>(version.fileVersionLs & 0xFFFF));
        return zr::ReturnString(text, out, inoutLen);
    });
}

ZR_API uint32_t ZrOsGetTickCount(void) {
    return zr::GuardedOr<uint32_t>(0, [&]() -> uint32_t {
        // Truncating to 32 bits wraps after 2^32 ms, about 49.7 days of uptime; ZrOsGetTickCount64
        // keeps the full count.
        return static_cast<uint32_t>(zr::platform::MillisecondsSinceBoot());
    });
}

ZR_API uint64_t ZrOsGetTickCount64(void) {
    return zr::GuardedOr<uint64_t>(
        0, [&]() -> uint64_t { return zr::platform::MillisecondsSinceBoot(); });
}

ZR_API uint32_t ZrOsSleep(uint32_t milliseconds) {
    return zr::Guarded([&]() -> uint32_t {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return ZR_OK;
    });
}
