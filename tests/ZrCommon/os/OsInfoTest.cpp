#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ZrCommon.h"
#include "core/ZrRandom.h"
#include "os/ZrOsInternal.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/sysroot/SysRoot.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::platform::WindowsPlatform;
using zr::platform::WindowsProduct;
using zr::platform::WindowsVersion;

// Builds a WindowsVersion from the fields the table cases vary.
WindowsVersion Version(WindowsPlatform platform, uint32_t major, uint32_t minor,
                       WindowsProduct product, bool ntNumbers) {
    WindowsVersion v;
    v.platform = platform;
    v.major = major;
    v.minor = minor;
    v.product = product;
    v.hasNtVersionNumbers = ntNumbers;
    return v;
}

// Unknown combinations give 0xFFFFFFFF; 5.2 workstation shares 5.1's code, a 6.1 domain controller
// shares 6.0 server's, and hasNtVersionNumbers leaves the 6.1 workstation code unchanged.
TEST(OsVersion, MapsTheVersionTable) {
    constexpr auto W = WindowsPlatform::kWindows;
    constexpr auto NT = WindowsPlatform::kNt;
    constexpr auto WS = WindowsProduct::kWorkstation;
    constexpr auto SRV = WindowsProduct::kServer;
    constexpr auto DC = WindowsProduct::kDomainController;
    const struct {
        WindowsVersion v;
        uint32_t code;
    } cases[] = {
        {Version(W, 4, 0, WS, false), 0x95},        {Version(W, 4, 10, WS, false), 0x98},
        {Version(W, 4, 90, WS, false), 0xFFFFFFFF}, {Version(NT, 4, 0, WS, false), 0x104},
        {Version(NT, 5, 0, SRV, false), 0x120},     {Version(NT, 5, 1, WS, false), 0x121},
        {Version(NT, 5, 2, WS, false), 0x121},      {Version(NT, 5, 2, SRV, false), 0x123},
        {Version(NT, 6, 0, WS, false), 0x225},      {Version(NT, 6, 0, SRV, false), 0x228},
        {Version(NT, 6, 1, DC, false), 0x228},      {Version(NT, 6, 1, WS, false), 0x229},
        {Version(NT, 6, 1, WS, true), 0x229},       {Version(NT, 6, 2, SRV, false), 0x408},
        {Version(NT, 6, 2, WS, true), 0x408},       {Version(NT, 6, 3, WS, true), 0x603},
        {Version(NT, 10, 0, SRV, true), 0x1000},    {Version(NT, 6, 4, WS, true), 0xFFFFFFFF},
        {Version(NT, 10, 1, WS, true), 0xFFFFFFFF}, {Version(W, 10, 0, WS, false), 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zr::OsVersionCode(c.v), c.code)
            << c.v.major << "." << c.v.minor << " platform " << static_cast<int>(c.v.platform)
            << " product " << static_cast<int>(c.v.product) << " nt " << c.v.hasNtVersionNumbers;
    }
}

// Without an override the host reports ZR_OS_WIN10 on every call; the override holds until reset
// to nullopt.
TEST(OsVersion, LinuxStandsForWindows10AndTestsCanChangeIt) {
    EXPECT_EQ(ZrOsGetVersion(), ZR_OS_WIN10);
    EXPECT_EQ(ZrOsGetVersion(), ZR_OS_WIN10);
    zr::platform::SetWindowsVersionForTesting(
        Version(WindowsPlatform::kNt, 5, 1, WindowsProduct::kWorkstation, false));
    EXPECT_EQ(ZrOsGetVersion(), ZR_OS_WINXP);
    zr::platform::SetWindowsVersionForTesting(std::nullopt);
}

// Ids missing from the table, such as 0x0410 and 0x0000, fall back to 1, the same as 0x0409.
TEST(OsLanguage, MapsLanguageIds) {
    const struct {
        uint16_t langId;
        uint32_t id;
    } cases[] = {
        {0x0804, 0}, {0x0404, 2}, {0x0C04, 2},  {0x1404, 2}, {0x1004, 2}, {0x0004, 1},
        {0x7C04, 1}, {0x1804, 1}, {0x0409, 1},  {0x0809, 1}, {0x040C, 3}, {0x080C, 3},
        {0x0419, 4}, {0x0411, 5}, {0x0421, 6},  {0x0407, 7}, {0x0C07, 7}, {0x0401, 8},
        {0x3801, 8}, {0x0412, 9}, {0x043F, 10}, {0x0410, 1}, {0x0000, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zr::LanguageFromLangId(c.langId), c.id) << std::hex << c.langId;
    }
}

// zh_CN, zh_TW and zh_HK map apart, a bare zh maps like zh_CN, codeset and @ suffixes are
// tolerated, and C, POSIX, empty or unknown names give 0x0409.
TEST(OsLanguage, FollowsTheLocale) {
    const struct {
        const char* locale;
        uint16_t langId;
    } cases[] = {
        {"zh_CN.UTF-8", 0x0804}, {"zh_TW.Big5", 0x0404}, {"zh_HK", 0x0C04}, {"zh", 0x0804},
        {"fr_CA.UTF-8", 0x040C}, {"de_DE@euro", 0x0407}, {"kk_KZ", 0x043F}, {"en_US.UTF-8", 0x0409},
        {"C", 0x0409},           {"POSIX", 0x0409},      {"", 0x0409},      {"idx_XX", 0x0409},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zr::platform::LanguageIdFromLocale(c.locale), c.langId) << c.locale;
    }

    // LC_ALL wins over LANG.
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // Saving and unsetting all three first means only the values set here take part; they are
    // restored at the end.
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i) {
        if (const char* v = std::getenv(names[i])) saved[i] = v;
        unsetenv(names[i]);
    }
    uint32_t id = 99;
    setenv("LANG", "ja_JP.UTF-8", 1);
    ASSERT_EQ(ZrOsGetLanguage(&id), ZR_OK);
    EXPECT_EQ(id, ZR_LANG_JAPANESE);
    setenv("LC_ALL", "ru_RU.UTF-8", 1);
    ZrOsGetLanguage(&id);
    EXPECT_EQ(id, ZR_LANG_RUSSIAN);
    // The default-language override wins over both variables, giving Korean.
    zr::platform::SetDefaultLanguageIdForTesting(0x0412);
    ZrOsGetLanguage(&id);
    EXPECT_EQ(id, ZR_LANG_KOREAN);
    zr::platform::SetDefaultLanguageIdForTesting(std::nullopt);
    for (int i = 0; i < 3; ++i) {
        if (saved[i]) {
            setenv(names[i], saved[i]->c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
    EXPECT_EQ(ZrOsGetLanguage(nullptr), ZR_ERR_INVALID_PARAM);
}

// Only 9 and 6 count as 64-bit. On a 32-bit native architecture the redirection call returns 0 and
// leaves redirection on; on a 64-bit one, 1 turns it off and 0 back on, each returning nonzero.
TEST(OsArchitecture, SixtyFourBitAndRedirection) {
    const struct {
        uint16_t arch;
        uint32_t is64;
    } cases[] = {{9, 1}, {6, 1}, {0, 0}, {12, 0}, {0xFFFF, 0}};
    for (const auto& c : cases) EXPECT_EQ(zr::Is64BitArchitecture(c.arch), c.is64) << c.arch;

    zr::platform::SetNativeArchitectureForTesting(zr::platform::kArchIntel);
    EXPECT_EQ(ZrOsIs64Bit(), 0u);
    EXPECT_EQ(ZrOsDisOrRevRedirection(1), 0u);
    EXPECT_TRUE(zr::platform::FsRedirection());
    zr::platform::SetNativeArchitectureForTesting(zr::platform::kArchAmd64);
    EXPECT_EQ(ZrOsIs64Bit(), 1u);
    EXPECT_NE(ZrOsDisOrRevRedirection(1), 0u);
    EXPECT_FALSE(zr::platform::FsRedirection());
    EXPECT_NE(ZrOsDisOrRevRedirection(0), 0u);
    EXPECT_TRUE(zr::platform::FsRedirection());
    zr::platform::SetNativeArchitectureForTesting(std::nullopt);
}

// Types 1 and 2 keep one value each per product; the 512-byte file holds type 1 at offset 0 and
// type 2 at offset 4.
TEST(ProductParam, KeepsTwoValuesPerProduct) {
    const uint32_t first = 0x11223344;
    const uint32_t second = 5;
    ASSERT_EQ(ZrOsSetProductParam("Prod", 1, &first, 4), ZR_OK);
    ASSERT_EQ(ZrOsSetProductParam("Prod", 2, &second, 4), ZR_OK);
    uint32_t value = 0;
    uint32_t len = 4;
    ASSERT_EQ(ZrOsGetProductParam("Prod", 1, &value, &len), ZR_OK);
    EXPECT_EQ(value, first);
    EXPECT_EQ(len, 4u);
    ASSERT_EQ(ZrOsGetProductParam("Prod", 2, &value, &len), ZR_OK);
    EXPECT_EQ(value, second);

    // The file: the temporary folder, the name's bytes in upper-case hex.
    std::string host;
    ASSERT_TRUE(zr::platform::MapRootPath(zr::platform::TempPath() + "50726F64.bin", &host));
    const auto file = zr::test::ReadFileBytes(host);
    ASSERT_EQ(file.size(), 512u);
    // 44332211 is 0x11223344 in little-endian order, 05000000 is 5, then zeros.
    EXPECT_EQ(zr::test::ToHex({file.begin(), file.begin() + 12}), "443322110500000000000000");

    value = 0xAAAAAAAA;
    // Type 3 returns ZR_OK but copies nothing, so value keeps its fill.
    EXPECT_EQ(ZrOsGetProductParam("Prod", 3, &value, &len), ZR_OK);
    EXPECT_EQ(value, 0xAAAAAAAAu) << "another type hands out nothing";
    len = 3;
    // A 3-byte buffer is too small, and len comes back as the 4 bytes needed.
    EXPECT_EQ(ZrOsGetProductParam("Prod", 1, &value, &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(ZrOsGetProductParam("Other", 1, &value, &len), 2u);
    EXPECT_EQ(ZrOsGetProductParam("", 1, &value, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrOsGetProductParam("Prod", 1, nullptr, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrOsSetProductParam("Prod", 1, &first, 0), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrOsSetProductParam(nullptr, 1, &first, 4), ZR_ERR_INVALID_PARAM);
}

// 36 characters plus NUL need 37 bytes; larger buffers are accepted, and 36 fails without writing.
TEST(Uuid, RandomVersion4Text) {
    char a[37];
    char b[40];
    ASSERT_EQ(ZrGenUuid(a, 37), ZR_OK);
    ASSERT_EQ(ZrGenUuid(b, sizeof b), ZR_OK);
    // xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx, lower-case hex, Y one of 8 9 a b.
    const std::string form = "hhhhhhhh-hhhh-4hhh-Yhhh-hhhhhhhhhhhh";
    ASSERT_EQ(std::strlen(a), form.size());
    for (size_t i = 0; i < form.size(); ++i) {
        const char c = a[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        const bool ok = form[i] == 'h'   ? hex
                        : form[i] == 'Y' ? std::strchr("89ab", c) != nullptr
                                         : c == form[i];
        EXPECT_TRUE(ok) << a << " at " << i;
    }
    EXPECT_STRNE(a, b);
    char small[36] = {'x'};
    EXPECT_EQ(ZrGenUuid(small, 36), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small[0], 'x');

    // With random bytes 0..15, byte 6 gets version nibble 4 (06 becomes 46) and byte 8 gets top
    // bits 10 (08 becomes 88); the rest print as they are.
    zr::testing::SetRandomSource([](uint8_t* buf, size_t len) {
        for (size_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(i);
        return true;
    });
    ZrGenUuid(a, 37);
    zr::testing::SetRandomSource(nullptr);
    EXPECT_STREQ(a, "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

// A version resource as Windows lays it out: header, the UTF-16 key, padding
// to 4, then the fixed block.
std::string VersionResource(uint16_t valueLength, uint32_t signature, uint32_t ms, uint32_t ls) {
    std::string r;
    auto u16 = [&r](uint16_t v) {
        r.push_back(static_cast<char>(v & 0xFF));
        r.push_back(static_cast<char>(v >> 8));
    };
    auto u32 = [&u16](uint32_t v) {
        u16(static_cast<uint16_t>(v & 0xFFFF));
        u16(static_cast<uint16_t>(v >> 16));
    };
    // Header words: total length, fixed at 0x2F0, then value length and type.
    u16(0x2F0);
    u16(valueLength);
    u16(0);
    // The key takes 16 UTF-16 units with its NUL, so 6 + 32 = 38 bytes; two padding bytes put the
    // fixed block at offset 40, a multiple of 4.
    for (const char* k = "VS_VERSION_INFO"; *k != 0; ++k) u16(static_cast<uint16_t>(*k));
    u16(0);
    u16(0);  // padding
    // 13 words, 52 bytes, matching valueLength 52: signature, structure version, the two version
    // words, then nine zeros.
    if (valueLength != 0) {
        u32(signature);
        u32(0x00010000);
        u32(ms);
        u32(ls);
        for (int i = 0; i < 9; ++i) u32(0);
    }
    return r;
}

// v.dll puts the resource after 77 filler bytes, at an odd offset, and it is still found;
// 0x0001000A and 0x0003FFFF print as 1.10.3.65535, each half-word in decimal. A missing fixed
// block or other signature gives ZR_ERR_INVALID_PARAM, no key at all 1813.
TEST(FileVersion, ReadsTheFixedVersionBlock) {
    const std::string dir = zr::test::TestRoot() + "/drive_c/";
    std::filesystem::create_directories(dir);
    const struct {
        const char* name;
        std::string content;
        uint32_t result;
        const char* text;
    } cases[] = {
        {"v.dll", std::string(77, 'x') + VersionResource(52, 0xFEEF04BD, 0x0001000A, 0x0003FFFF),
         ZR_OK, "1.10.3.65535"},
        {"nofixed.dll", "MZ" + VersionResource(0, 0, 0, 0), ZR_ERR_INVALID_PARAM, nullptr},
        {"badsig.dll", VersionResource(52, 0x12345678, 1, 1), ZR_ERR_INVALID_PARAM, nullptr},
        {"plain.dll", "no version here", 1813, nullptr},
        {"empty.dll", "", 1813, nullptr},
    };
    for (const auto& c : cases) {
        zr::test::WriteFile(dir + c.name, c.content);
        char out[32] = {};
        uint32_t len = sizeof out;
        EXPECT_EQ(ZrOsGetFileVersion((std::string("C:\\") + c.name).c_str(), out, &len), c.result)
            << c.name;
        if (c.text != nullptr) {
            EXPECT_STREQ(out, c.text);
            EXPECT_EQ(len, std::strlen(c.text) + 1);
        }
    }
    uint32_t len = 0;
    // A null buffer asks only for the size: len becomes 13, the 12 characters plus NUL.
    EXPECT_EQ(ZrOsGetFileVersion("C:\\v.dll", nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 13u);
    EXPECT_EQ(ZrOsGetFileVersion("C:\\missing.dll", nullptr, &len), 2u);
    // A file of the host is not read.
    EXPECT_EQ(ZrOsGetFileVersion("/proc/self/exe", nullptr, &len), 123u);
    EXPECT_EQ(ZrOsGetFileVersion(nullptr, nullptr, &len), ZR_ERR_INVALID_PARAM);
}

// Agrees with /proc/uptime within 2 s; the 32-bit count is the low half of the 64-bit one, and a
// 30 ms sleep advances it by at least 30.
TEST(TickCount, CountsMillisecondsSinceBoot) {
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    const uint64_t t0 = ZrOsGetTickCount64();
    EXPECT_NEAR(static_cast<double>(t0), uptime * 1000, 2000);
    EXPECT_EQ(ZrOsGetTickCount(), static_cast<uint32_t>(ZrOsGetTickCount64()));
    EXPECT_EQ(ZrOsSleep(30), ZR_OK);
    EXPECT_GE(ZrOsGetTickCount64() - t0, 30u);
}

// CAS32 returns 0 when the compare fails and leaves the value; CASVal32 returns the old value
// either way. Add and Sub return the value before the change, 12 - 13 wraps to 0xFFFFFFFF, and a
// null pointer gives 0.
TEST(Atomics, ReturnPreviousValues) {
    uint32_t v = 1;
    EXPECT_EQ(ZrAtomicCAS32(&v, 0, 5), 0u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(ZrAtomicCAS32(&v, 1, 5), 1u);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(ZrAtomicCASVal32(&v, 4, 9), 5u);
    EXPECT_EQ(ZrAtomicCASVal32(&v, 5, 9), 5u);
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(ZrAtomicAdd32(&v, 3), 9u);
    EXPECT_EQ(ZrAtomicSub32(&v, 13), 12u);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(ZrAtomicAdd32(nullptr, 1), 0u);
    EXPECT_EQ(ZrAtomicCAS32(nullptr, 0, 1), 0u);
    EXPECT_EQ(ZrAtomicCASVal32(nullptr, 0, 1), 0u);
}

}  // namespace
