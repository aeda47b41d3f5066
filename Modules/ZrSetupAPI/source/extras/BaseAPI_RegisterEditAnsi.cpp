// The ANSI entry points of BaseAPI_RegisterEdit.h: each converts its texts and
// calls the UTF-16 function. Nothing in the installers calls them: they are
// built into ZrSetupAPIExtras, which only the tests link.
#include "Modules/ZrSetupAPI/source/BaseAPI_RegisterEdit.h"

#include <cstring>

#include "Modules/ZrSetupAPI/source/ZrAnsiArg.h"
#include "ZrError.h"
#include "platform/registry/Registry.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {

// Converts the path and passes use64 through unchanged; a failed conversion ends with
// ZR_ERR_NO_MEMORY before the UTF-16 call is made.
uint32_t ZrRunRegFileA(const char* path, int use64) {
    const ZrAnsiArg wide(path);
    if (!wide.ok()) return ZR_ERR_NO_MEMORY;
    return ZrAnsiResult(ZrRunRegFile(wide.get(), use64));
}

uint32_t ZrRegSetValueA(uint32_t root, const char* subKey, const char* valueName, uint32_t type,
                        const void* data, uint32_t dataBytes, int key64) {
    const ZrAnsiArg key(subKey);
    const ZrAnsiArg name(valueName);
    // Only the key's conversion decides the out-of-memory result; data and dataBytes are passed
    // through as raw bytes, with no text conversion.
    if (!key.ok()) return ZR_ERR_NO_MEMORY;
    return ZrAnsiResult(ZrRegSetValue(root, key.get(), name.get(), type, data, dataBytes, key64));
}

uint32_t ZrRegSetStringA(uint32_t root, const char* subKey, const char* valueName, const char* text,
                         int key64) {
    const ZrAnsiArg key(subKey);
    const ZrAnsiArg name(valueName);
    const ZrAnsiArg value(text);
    if (!key.ok()) return ZR_ERR_NO_MEMORY;
    const ZrRegKeyParam param{root, key.get(), name.get(), key64};
    // A text that does not convert is written as an empty string instead of failing the call.
    return ZrAnsiResult(ZrRegSetString(&param, value.ok() ? value.get() : u""));
}

uint32_t ZrRegSetDwordA(uint32_t root, const char* subKey, const char* valueName, uint32_t value,
                        int key64) {
    const ZrAnsiArg key(subKey);
    const ZrAnsiArg name(valueName);
    if (!key.ok()) return ZR_ERR_NO_MEMORY;
    const ZrRegKeyParam param{root, key.get(), name.get(), key64};
    return ZrAnsiResult(ZrRegSetDword(&param, value));
}

uint32_t ZrRegSetBinaryA(uint32_t root, const char* subKey, const char* valueName,
                         const uint8_t* bytes, uint32_t length, int key64) {
    const ZrAnsiArg key(subKey);
    const ZrAnsiArg name(valueName);
    if (!key.ok()) return ZR_ERR_NO_MEMORY;
    const ZrRegKeyParam param{root, key.get(), name.get(), key64};
    return ZrAnsiResult(ZrRegSetBinary(&param, bytes, length));
}

uint32_t ZrRegGetStringA(uint32_t root, const char* subKey, const char* valueName, char* out,
                         uint32_t* inoutChars, int key64) {
    const ZrAnsiArg key(subKey);
    const ZrAnsiArg name(valueName);
    if (!key.ok()) return ZR_ERR_NO_MEMORY;
    // The size pointer is needed in both modes: with out null it receives the size; otherwise it
    // gives the caller's buffer size in chars.
    if (inoutChars == nullptr) return ZR_ERR_INVALID_PARAM;
    const ZrRegKeyParam param{root, key.get(), name.get(), key64};
    // Room for the largest string the UTF-16 query serves: kRegStringBufferBytes bytes counted as
    // UTF-16 units, plus one for the terminator (1024 bytes would give 513 units). The query then
    // sets chars to what it read.
    uint32_t chars = kRegStringBufferBytes / 2 + 1;
    std::vector<char16_t> wide(chars);
    if (const uint32_t rc = ZrRegGetString(&param, wide.data(), &chars); rc != 0) {
        return ZrAnsiResult(rc);
    }
    // As the ANSI query returns it: the text in the ANSI code page.
    const std::string text = platform::Utf16ToAnsi(wide.data());
    // The size is counted in ANSI bytes plus the terminator, not in UTF-16 units: "abc" gives 4.
    // When the query reports chars 0, needed is 0.
    const uint32_t needed = chars == 0 ? 0 : static_cast<uint32_t>(text.size()) + 1;
    // A null buffer makes this a size query, and only *inoutChars is set.
    if (out == nullptr) {
        *inoutChars = needed;
        return ZR_OK;
    }
    // When the buffer is too small, the caller gets the size to retry with and out is left
    // untouched.
    if (*inoutChars < needed) {
        *inoutChars = needed;
        return ZrAnsiResult(ZR_ERR_BUFFER_TOO_SMALL);
    }
    // The whole caller buffer is zeroed first. The copy below leaves out the terminator, yet the
    // result still ends in a NUL, because the buffer holds at least text.size() + 1 bytes.
    std::memset(out, 0, *inoutChars);
    std::memcpy(out, text.data(), text.size());
    *inoutChars = needed;
    return ZR_OK;
}

uint32_t ZrRegGetDwordA(uint32_t root, const char* subKey, const char* valueName, uint32_t* out,
                        int key64) {
    const ZrAnsiArg key(subKey);
    const ZrAnsiArg name(valueName);
    if (!key.ok()) return ZR_ERR_NO_MEMORY;
    const ZrRegKeyParam param{root, key.get(), name.get(), key64};
    // A number needs no text conversion; out is handed on as given.
    return ZrAnsiResult(ZrRegGetDword(&param, out));
}

uint32_t ZrRegGetBinaryA(uint32_t root, const char* subKey, const char* valueName, uint8_t* out,
                         uint32_t* inoutBytes, int key64) {
    const ZrAnsiArg key(subKey);
    const ZrAnsiArg name(valueName);
    if (!key.ok()) return ZR_ERR_NO_MEMORY;
    const ZrRegKeyParam param{root, key.get(), name.get(), key64};
    // Binary data needs no text conversion; out and inoutBytes go to the UTF-16 query as given.
    return ZrAnsiResult(ZrRegGetBinary(&param, out, inoutBytes));
}

uint32_t ZrRegDeleteKeyA(uint32_t root, const char* subKey, int key64) {
    const ZrAnsiArg key(subKey);
    if (!key.ok()) return ZR_ERR_NO_MEMORY;
    // Deleting a key takes no value name, so that slot of the parameter carries null.
    const ZrRegKeyParam param{root, key.get(), nullptr, key64};
    return ZrAnsiResult(ZrRegDeleteKey(&param));
}

uint32_t ZrRegDeleteValueA(uint32_t root, const char* subKey, const char* valueName, int key64) {
    const ZrAnsiArg key(subKey);
    const ZrAnsiArg name(valueName);
    // Unlike the setters and getters above, both the key and the value name must convert, because
    // the value name selects what is removed.
    if (!key.ok() || !name.ok()) return ZR_ERR_NO_MEMORY;
    const ZrRegKeyParam param{root, key.get(), name.get(), key64};
    return ZrAnsiResult(ZrRegDeleteValue(&param));
}

}  // namespace zr::setup
