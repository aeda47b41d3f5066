/*
 * Forwards component registration to the package executor through one helper that refuses an empty
 * path and logs a failing result. Also reports the WOW64 state from the system's bitness,
 * duplicates text between the ANSI code page and UTF-16, parses dotted version texts and replaces
 * substrings. The functions keep no state and do not call one another.
 */
#include "Modules/ZrSetupAPI/source/BaseAPI_Os.h"

#include <cstring>
#include <string>

#include "Modules/ZrSetupAPI/source/Util.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "Modules/ZrSetupBase/source/ZrString.h"
#include "ZrError.h"
#include "ZrOs.h"

namespace zr::setup {
namespace {

uint32_t Register(const char16_t* path, int use64, int registerIt) {
    if (path == nullptr || *path == 0) return ZR_ERR_INVALID_PARAM;
    const uint32_t rc = CPackageExecutor::RegisterFile(path, use64, registerIt);
    if (rc != 0) ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
    return rc;
}

}  // namespace

uint32_t ZrRegisterFile(const char16_t* path, int use64) {
    return Register(path, use64, 1);
}

uint32_t ZrUnregisterFile(const char16_t* path, int use64) {
    return Register(path, use64, 0);
}

int ZrIsWow64Process() {
    // The installer is a 32-bit program: under WOW64 exactly on a 64-bit system.
    return ZrOsIs64Bit() != 0 ? 1 : 0;
}

uint32_t ZrWideToAnsiAlloc(const char16_t* wide, char** out) {
    if (!ZrWideToMultiByteDup(wide, kCpAcp, out)) return 0;
    // The length is taken from the new copy, so it counts ANSI bytes, not the input's characters.
    return static_cast<uint32_t>(std::strlen(*out));
}

uint32_t ZrAnsiToWideAlloc(const char* ansi, char16_t** out) {
    if (!ZrMultiByteToWideDup(ansi, kCpAcp, out)) return 0;
    return static_cast<uint32_t>(std::char_traits<char16_t>::length(*out));
}

int ZrVersionTextToNumber(const char16_t* text, uint64_t* out) {
    if (out == nullptr || text == nullptr) return 0;
    std::u16string t;
    for (const char16_t* p = text; *p != 0; ++p) {
        if (*p == u' ') continue;
        t += *p == u',' ? u'.' : *p;
    }
    uint64_t parts[4] = {};
    int dots = 0;
    uint64_t current = 0;
    size_t digits = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const char16_t c = t[i];
        if (c >= u'0' && c <= u'9') {
            // A part is at most 65535: more digits can only be refused.
            current = current * 10 + static_cast<uint64_t>(c - u'0');
            ++digits;
            if (current > 0xFFFF) return 0;
        } else if (c == u'.') {
            // Refuses a leading or trailing dot, two dots in a row and a fourth dot; the last
            // check also keeps parts[] within its four entries.
            if (i == 0 || i + 1 == t.size() || t[i - 1] == u'.' || dots == 3) return 0;
            parts[dots++] = current;
            current = 0;
            digits = 0;
        } else {
            return 0;
        }
    }
    if (dots != 3 || digits == 0) return 0;
    parts[3] = current;
    *out = parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
    return 1;
}

void ZrWStringReplaceAll(std::u16string* text, const char16_t* from, const char16_t* to) {
    if (text == nullptr || from == nullptr || *from == 0) return;
    const std::u16string f = from;
    const std::u16string w = to != nullptr ? to : u"";
    size_t pos = 0;
    while ((pos = text->find(f, pos)) != std::u16string::npos) {
        text->replace(pos, f.size(), w);
        // Resuming after the inserted copy keeps a `to` that contains `from` from being matched
        // again: "a" to "aa" in "aa" gives "aaaa" and ends.
        pos += w.size();
    }
}

}  // namespace zr::setup
