// The installed product's entry in the registry (its Uninstall key, which
// the install list writes) and version arithmetic.
#pragma once

#include <cstdint>

#include "Modules/ZrSetupBase/source/ZrVersion.h"

namespace zr::setup {

// HKEY_LOCAL_MACHINE\<this><product code>, in a 32-bit program's view.
inline constexpr char16_t kUninstallKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline constexpr uint32_t kMaxKeyPath = 260;  // characters, the terminator included

struct ZrProductInfo {
    char16_t productId[260];
    char16_t uninstallString[520];
    ZrVersion version;
    uint32_t language;
};

struct ZrProductInfoA {
    char productId[260];
    char uninstallString[520];
};

// The installed version from "DisplayVersion". A missing key or value
// returns 2 (not installed); a text that is no version gives 0.0.0.0 and
// ZR_OK.
uint32_t ZrProductGetVersion(const char16_t* productId, ZrVersion* out);
uint32_t ZrProductGetInfo(const char16_t* productId, ZrProductInfo* out);
// ANSI entry points (extras/, ZrSetupAPIExtras: only the tests link them).
uint32_t ZrProductGetVersionA(const char* productId, ZrVersion* out);
uint32_t ZrProductGetInfoA(const char* productId, ZrProductInfoA* out);

// Four 16-bit parts of a packed version (bits 63-48, 47-32, 31-16, 15-0).
void ZrVersionSplit(uint64_t packed, ZrVersion* out);
// ((a * 65536 + b) * 65536 + c) * 65536 + d; meaningful for parts up to
// 65535, which is all that ZrVersionParse hands out.
uint64_t ZrVersionPack(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
// -1, 0 or 1 as the first version is lower, equal or higher, part by part
// (so a part above 65535 never spills into the next one).
int ZrVersionCompare(uint32_t a1, uint32_t b1, uint32_t c1, uint32_t d1, uint32_t a2, uint32_t b2,
                     uint32_t c2, uint32_t d2);
// 0 with out filled, or -1 with out zeroed for a text that is no version.
int ZrVersionParse(const char16_t* text, ZrVersion* out);

}  // namespace zr::setup
