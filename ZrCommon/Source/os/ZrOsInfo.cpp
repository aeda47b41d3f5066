/*
 * Maps the platform's raw system facts (a version record, the default language identifier and the
 * native architecture) onto the library's ZR_OS_ and ZR_LANG_ codes and a 0/1 flag, and switches
 * file-system redirection on and off. The three mappings read only their arguments and two
 * constant tables, and the exported functions feed them the platform's current values inside
 * Guarded or GuardedOr with 0 as the fallback. The only shared state is g_savedRedirection: a
 * disable stores the state that SetFsRedirection reports, and the later revert passes it back, so
 * each revert relies on the disable before it.
 */
#include <atomic>

#include "ZrError.h"
#include "ZrOs.h"
#include "core/ZrGuarded.h"
#include "os/ZrOsInternal.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/sysroot/SysRoot.h"

namespace zr {
namespace {

using platform::WindowsPlatform;
using platform::WindowsProduct;

// One row of the version table; product -1 matches any product, otherwise it must equal the 0/1
// that OsVersionCode derives.
struct VersionRow {
    WindowsPlatform platform;
    uint32_t major;
    uint32_t minor;
    int product;  // -1 any, 0 workstation, 1 server (domain controller or server)
    uint32_t code;
};

// Rows are scanned in order and the first match wins. NT 5.x and 6.0/6.1 rows are split by
// product: for example, NT 5.2 gives XP for a workstation and 2003 for any other product.
const VersionRow kVersionTable[] = {
    {WindowsPlatform::kWindows, 4, 0, -1, ZR_OS_WIN95},
    {WindowsPlatform::kWindows, 4, 10, -1, ZR_OS_WIN98},
    {WindowsPlatform::kNt, 4, 0, -1, ZR_OS_WINNT4},
    {WindowsPlatform::kNt, 5, 0, -1, ZR_OS_WIN2000},
    {WindowsPlatform::kNt, 5, 1, -1, ZR_OS_WINXP},
    {WindowsPlatform::kNt, 5, 2, 0, ZR_OS_WINXP},  // the 64-bit XP
    {WindowsPlatform::kNt, 5, 2, 1, ZR_OS_WIN2003},
    {WindowsPlatform::kNt, 6, 0, 0, ZR_OS_VISTA},
    {WindowsPlatform::kNt, 6, 0, 1, ZR_OS_WIN2008},
    {WindowsPlatform::kNt, 6, 1, 0, ZR_OS_WIN7},
    {WindowsPlatform::kNt, 6, 1, 1, ZR_OS_WIN2008},
    {WindowsPlatform::kNt, 6, 2, -1, ZR_OS_WIN8},
    {WindowsPlatform::kNt, 6, 3, -1, ZR_OS_WIN81},
    {WindowsPlatform::kNt, 10, 0, -1, ZR_OS_WIN10},
};

struct LanguageRow {
    uint16_t primary;
    uint32_t id;
};

// Keyed by the primary-language bits, the low 10 bits of a language identifier; a primary that is
// not listed falls back to English.
const LanguageRow kLanguageTable[] = {
    {0x0C, ZR_LANG_FRENCH},     {0x19, ZR_LANG_RUSSIAN}, {0x11, ZR_LANG_JAPANESE},
    {0x21, ZR_LANG_INDONESIAN}, {0x07, ZR_LANG_GERMAN},  {0x01, ZR_LANG_ARABIC},
    {0x12, ZR_LANG_KOREAN},     {0x3F, ZR_LANG_KAZAKH},
};

// The redirection state that the last disable found, for the revert.
std::atomic<bool> g_savedRedirection{true};

}  // namespace

// Trace: NT numbers 10.0 return WIN10 at once. Without NT numbers, an NT record 6.1 with a server
// product sets product to 1, skips the 6.1 workstation row and matches the 6.1 server row, giving
// WIN2008.
uint32_t OsVersionCode(const platform::WindowsVersion& v) {
    // Systems from Windows 8 on report their true version only through the
    // NT version numbers; the older record says 6.2 for all of them.
    if (v.hasNtVersionNumbers) {
        if (v.major == 10 && v.minor == 0) return ZR_OS_WIN10;
        if (v.major == 6 && v.minor == 3) return ZR_OS_WIN81;
        if (v.major == 6 && v.minor == 2) return ZR_OS_WIN8;
    }
    // Every product other than kWorkstation counts as 1 (server), so domain controllers and
    // servers share rows.
    const int product = v.product == WindowsProduct::kWorkstation ? 0 : 1;
    for (const auto& row : kVersionTable) {
        if (row.platform == v.platform && row.major == v.major && row.minor == v.minor &&
            (row.product < 0 || row.product == product)) {
            return row.code;
        }
    }
    // Any combination without a row, such as a kWindows record with a minor version that is not
    // listed, ends here.
    return ZR_OS_UNKNOWN;
}

uint32_t LanguageFromLangId(uint16_t langId) {
    // Example: 0x0804 has primary 0x04 and 0x0804 >> 10 == 2, giving simplified Chinese; 0x0404
    // shifts to 1, giving other Chinese. Below 0x0400 (sublanguage 0) or above 0x17FF (sublanguage
    // above 5) the Chinese primary reports English.
    const uint16_t primary = langId & 0x3FF;
    if (primary == 0x04) {
        if (langId < 0x0400 || langId > 0x17FF) return ZR_LANG_ENGLISH;
        return (langId >> 10) == 2 ? ZR_LANG_CHINESE_SIMPLIFIED : ZR_LANG_CHINESE_OTHER;
    }
    for (const auto& row : kLanguageTable) {
        if (row.primary == primary) return row.id;
    }
    return ZR_LANG_ENGLISH;
}

// Only the AMD64 and IA-64 identifiers give 1; every other value gives 0.
uint32_t Is64BitArchitecture(uint16_t arch) {
    return arch == platform::kArchAmd64 || arch == platform::kArchIa64 ? 1 : 0;
}

}  // namespace zr

ZR_API uint32_t ZrOsGetVersion(void) {
    return zr::GuardedOr<uint32_t>(
        0, [&]() -> uint32_t { return zr::OsVersionCode(zr::platform::CurrentWindowsVersion()); });
}

ZR_API uint32_t ZrOsGetLanguage(uint32_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = zr::LanguageFromLangId(zr::platform::DefaultLanguageId());
        return ZR_OK;
    });
}

ZR_API uint32_t ZrOsIs64Bit(void) {
    return zr::GuardedOr<uint32_t>(0, [&]() -> uint32_t {
        return zr::Is64BitArchitecture(zr::platform::NativeArchitecture());
    });
}

// On a system where ZrOsIs64Bit reports 0, redirection is left alone and 0 is returned; otherwise
// the result is 1. The saved state starts true, so a revert with no earlier disable turns
// redirection on, and disables do not nest because a second one saves the state the first one
// left.
ZR_API uint32_t ZrOsDisOrRevRedirection(uint32_t disable) {
    return zr::GuardedOr<uint32_t>(0, [&]() -> uint32_t {
        if (ZrOsIs64Bit() == 0) return 0;
        if (disable != 0) {
            // The value SetFsRedirection returns is kept as the state found before this disable,
            // for the next revert.
            zr::g_savedRedirection = zr::platform::SetFsRedirection(false);
        } else {
            zr::platform::SetFsRedirection(zr::g_savedRedirection);
        }
        return 1;
    });
}
