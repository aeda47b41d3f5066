/*
 * Reads registry values through the platform layer, converting the UTF-16 key and value names to
 * UTF-8 and choosing the native or 32-bit view from key64. ZrRegQueryValue does the reading and
 * keeps the size convention. ZrRegGetString and ZrRegGetDword call it with fixed buffers and
 * reshape its bytes into characters or one number.
 */
#include "Modules/ZrSetupAPI/source/BaseAPI_Register.h"

#include <cstring>
#include <string>
#include <vector>

#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "platform/registry/Registry.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {

uint32_t ZrRegQueryValue(uint32_t root, const char16_t* subKey, const char16_t* valueName,
                         uint32_t* type, void* data, uint32_t* inoutBytes, int key64) {
    if (inoutBytes == nullptr) return platform::kErrInvalidParameter;
    std::string key;
    std::string name;
    // A null key or name becomes empty; a name that cannot be converted fails before the registry
    // is touched.
    if (!platform::FromUtf16(platform::kCodePageUtf8, subKey != nullptr ? subKey : u"", &key) ||
        !platform::FromUtf16(platform::kCodePageUtf8, valueName != nullptr ? valueName : u"",
                             &name)) {
        return platform::kErrInvalidParameter;
    }
    uint32_t t = 0;
    std::vector<uint8_t> bytes;
    const uint32_t rc = platform::RegQueryValueData(
        root, key, name, &t, &bytes,
        key64 != 0 ? platform::RegView::kNative : platform::RegView::k32);
    if (rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return rc;
    }
    if (type != nullptr) *type = t;
    const uint32_t capacity = *inoutBytes;
    *inoutBytes = static_cast<uint32_t>(bytes.size());
    if (data == nullptr) return 0;
    if (capacity < bytes.size()) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", kErrMoreData);
        return kErrMoreData;
    }
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    return 0;
}

uint32_t ZrRegGetString(const ZrRegKeyParam* param, char16_t* out, uint32_t* inoutChars) {
    if (param == nullptr || inoutChars == nullptr) return ZR_ERR_INVALID_PARAM;
    std::vector<uint8_t> buffer(kRegStringBufferBytes);
    uint32_t bytes = kRegStringBufferBytes;
    if (const uint32_t rc = ZrRegQueryValue(param->root, param->subKey, param->valueName, nullptr,
                                            buffer.data(), &bytes, param->key64);
        rc != 0) {
        return rc;
    }
    // Characters from bytes, plus one for a terminator: a 6-byte value gives 4.
    const uint32_t needed = bytes == 0 ? 0 : bytes / 2 + 1;
    if (out == nullptr) {
        *inoutChars = needed;
        return 0;
    }
    if (*inoutChars < needed) {
        *inoutChars = needed;
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    // Zeroing the caller's whole buffer before the copy leaves the text terminated after its last
    // character.
    std::memset(out, 0, static_cast<size_t>(*inoutChars) * sizeof(char16_t));
    std::memcpy(out, buffer.data(), bytes);
    *inoutChars = needed;
    return 0;
}

uint32_t ZrRegGetDword(const ZrRegKeyParam* param, uint32_t* out) {
    if (param == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
    uint8_t b[4] = {};
    uint32_t bytes = sizeof b;
    const uint32_t rc = ZrRegQueryValue(param->root, param->subKey, param->valueName, nullptr, b,
                                        &bytes, param->key64);
    // Assembled little-endian; a value shorter than four bytes leaves the missing high bytes 0,
    // and a longer one has already failed in ZrRegQueryValue with kErrMoreData.
    if (rc == 0) *out = static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
    return rc;
}

}  // namespace zr::setup
