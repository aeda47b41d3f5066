// What the system tells about itself: the Windows version it stands for,
// the user's default language and the processor architecture. On Linux the
// stand-in is a 64-bit Windows 10 workstation whose language follows the
// locale. Tests replace each answer.
#pragma once

#include <cstdint>
#include <optional>

namespace zr::platform {

enum class WindowsPlatform : uint32_t { kWindows = 1, kNt = 2 };
enum class WindowsProduct : uint8_t { kWorkstation = 1, kDomainController = 2, kServer = 3 };

struct WindowsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    WindowsPlatform platform = WindowsPlatform::kNt;
    WindowsProduct product = WindowsProduct::kWorkstation;
    // False on systems that only report through the older version record
    // (before Windows 8); the mapping then looks at platform and product.
    bool hasNtVersionNumbers = true;
};

WindowsVersion CurrentWindowsVersion();
void SetWindowsVersionForTesting(std::optional<WindowsVersion> version);

// The system's default language as a Windows language id (primary language
// in the low 10 bits, sublanguage above), derived from the locale
// (LC_ALL, LC_MESSAGES, LANG in that order; "C" and unknown ones are US
// English).
uint16_t DefaultLanguageId();
void SetDefaultLanguageIdForTesting(std::optional<uint16_t> langId);
// The mapping behind DefaultLanguageId, for one locale name such as
// "zh_CN.UTF-8".
uint16_t LanguageIdFromLocale(const char* locale);

// Windows processor architecture numbers of the native system.
inline constexpr uint16_t kArchIntel = 0;
inline constexpr uint16_t kArchIa64 = 6;
inline constexpr uint16_t kArchAmd64 = 9;
inline constexpr uint16_t kArchArm64 = 12;
inline constexpr uint16_t kArchUnknown = 0xFFFF;

uint16_t NativeArchitecture();
void SetNativeArchitectureForTesting(std::optional<uint16_t> arch);

}  // namespace zr::platform
