/*
 * Answers about the system come from process-wide overrides when tests have set them, and
 * otherwise from fixed values, the locale environment or uname. One mutex guards all three
 * overrides. Each getter reads its override under that lock and releases it before asking the
 * system. Each setter replaces one override, or clears it with nullopt.
 */
#include "platform/osinfo/OsInfo.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace zr::platform {
namespace {

std::mutex g_overrideMutex;
std::optional<WindowsVersion> g_version;
std::optional<uint16_t> g_langId;
std::optional<uint16_t> g_arch;

struct LocaleLanguage {
    const char* prefix;  // language, or language_TERRITORY
    uint16_t langId;
};

// The languages the library tells apart; every other locale reads as US
// English, which the library treats the same as any unlisted language.
const LocaleLanguage kLocaleLanguages[] = {
    {"zh_CN", 0x0804}, {"zh_SG", 0x1004}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_MO", 0x1404},
    {"zh", 0x0804},    {"fr", 0x040C},    {"ru", 0x0419},    {"ja", 0x0411},    {"id", 0x0421},
    {"de", 0x0407},    {"ar", 0x0401},    {"ko", 0x0412},    {"kk", 0x043F},
};

}  // namespace

WindowsVersion CurrentWindowsVersion() {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    if (g_version) return *g_version;
    // Without an override, the fields not set here keep their WindowsVersion defaults: NT
    // platform, workstation product, NT version numbers present.
    WindowsVersion v;
    v.major = 10;
    v.minor = 0;
    v.build = 19045;
    return v;
}

void SetWindowsVersionForTesting(std::optional<WindowsVersion> version) {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_version = version;
}

uint16_t LanguageIdFromLocale(const char* locale) {
    if (locale == nullptr || *locale == 0) return 0x0409;
    // Cut the code set and modifier: "zh_CN.UTF-8@pinyin" -> "zh_CN".
    std::string name(locale, std::strcspn(locale, ".@"));
    // The longest matching prefix wins, so a territory entry beats the bare language: "zh_TW.Big5"
    // cuts to "zh_TW", which matches both "zh_TW" (length 5) and "zh" (length 2, followed by '_'),
    // and yields the zh_TW id.
    const LocaleLanguage* best = nullptr;
    size_t bestLen = 0;
    for (const auto& entry : kLocaleLanguages) {
        const size_t len = std::strlen(entry.prefix);
        // A prefix counts only when it is the whole name or is followed by '_', so "zhx" does not
        // match "zh".
        const bool matches =
            name.compare(0, len, entry.prefix) == 0 && (name.size() == len || name[len] == '_');
        if (matches && len > bestLen) {
            best = &entry;
            bestLen = len;
        }
    }
    return best != nullptr ? best->langId : 0x0409;
}

uint16_t DefaultLanguageId() {
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        if (g_langId) return *g_langId;
    }
    // Only the first variable that is set and non-empty decides: an LC_ALL of "C" yields the
    // default id, and LANG is not consulted.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != 0) return LanguageIdFromLocale(value);
    }
    return 0x0409;
}

void SetDefaultLanguageIdForTesting(std::optional<uint16_t> langId) {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_langId = langId;
}

uint16_t NativeArchitecture() {
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        if (g_arch) return *g_arch;
    }
    utsname u{};
    if (uname(&u) != 0) return kArchUnknown;
    const std::string machine = u.machine;
    if (machine == "x86_64") return kArchAmd64;
    if (machine == "aarch64") return kArchArm64;
    if (machine == "ia64") return kArchIa64;
    // Accepts any four-letter "i?86" name, such as "i386" or "i686".
    if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0) {
        return kArchIntel;
    }
    return kArchUnknown;
}

void SetNativeArchitectureForTesting(std::optional<uint16_t> arch) {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_arch = arch;
}

}  // namespace zr::platform
