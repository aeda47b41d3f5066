/*
 * Reads an installed product's data from its Uninstall key under HKEY_LOCAL_MACHINE in the 32-bit
 * view, and does the packed-version arithmetic it needs. Each read builds the key with ProductKey,
 * which bounds its length, and reads through ZrRegGetString or ZrRegGetDword. ZrProductGetInfo
 * reuses ZrProductGetVersion, which parses the text through ZrVersionParse, ZrVersionTextToNumber
 * and ZrVersionSplit.
 */
#include "Modules/ZrSetupAPI/source/BaseAPI_Prodcut.h"

#include <cstring>
#include <memory>
#include <string>

#include "Modules/ZrSetupAPI/source/BaseAPI_Os.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_Register.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "platform/registry/Registry.h"

namespace zr::setup {
namespace {

inline constexpr uint32_t kVersionChars = 128;

uint32_t CheckArgs(const char* function, const char16_t* productId, const void* out,
                   const char* outName) {
    if (productId == nullptr || *productId == 0) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s()->Parameter pszProductId can not be NULL!", function);
        return ZR_ERR_INVALID_PARAM;
    }
    if (out == nullptr) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s()->Parameter %s can not be NULL!", function, outName);
        return ZR_ERR_INVALID_PARAM;
    }
    return ZR_OK;
}

// The product's key, refused when longer than a key path may be.
bool ProductKey(const char16_t* productId, std::u16string* key) {
    *key = std::u16string(kUninstallKey) + productId;
    // size() counts no terminator, so a key of 259 characters passes and one of 260 is refused;
    // this bound also keeps productId shorter than its 260-character field in ZrProductInfo.
    return key->size() < kMaxKeyPath;
}

uint32_t ReadString(const std::u16string& key, const char16_t* name, char16_t* out,
                    uint32_t chars) {
    const ZrRegKeyParam param{platform::kHkeyLocalMachine, key.c_str(), name, 0};
    // A local count, because ZrRegGetString rewrites it with the needed length and the caller's
    // capacity must stay as given.
    uint32_t n = chars;
    return ZrRegGetString(&param, out, &n);
}

}  // namespace

uint32_t ZrProductGetVersion(const char16_t* productId, ZrVersion* out) {
    if (const uint32_t rc = CheckArgs("ZrProductGetVersion", productId, out, "pblkVersion");
        rc != ZR_OK) {
        return rc;
    }
    std::u16string key;
    if (!ProductKey(productId, &key)) return ZR_ERR_INVALID_PARAM;
    char16_t text[kVersionChars] = {};
    if (const uint32_t rc = ReadString(key, u"DisplayVersion", text, kVersionChars); rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return rc;
    }
    ZrVersionParse(text, out);
    return ZR_OK;
}

uint32_t ZrProductGetInfo(const char16_t* productId, ZrProductInfo* out) {
    if (const uint32_t rc = CheckArgs("ZrProductGetInfo", productId, out, "pblkProductInfo");
        rc != ZR_OK) {
        return rc;
    }
    std::u16string key;
    if (!ProductKey(productId, &key)) return ZR_ERR_INVALID_PARAM;
    *out = ZrProductInfo{};
    std::memcpy(out->productId, productId,
                std::char_traits<char16_t>::length(productId) * sizeof(char16_t));
    uint32_t rc = ReadString(key, u"UninstallString", out->uninstallString,
                             sizeof out->uninstallString / sizeof(char16_t));
    // The uninstall string and the version are both required; a missing one fails the whole call
    // and leaves whatever was already read in out.
    if (rc == 0) rc = ZrProductGetVersion(productId, &out->version);
    if (rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return rc;
    }
    const ZrRegKeyParam param{platform::kHkeyLocalMachine, key.c_str(), u"Language", 0};
    // Language is optional: a missing or unreadable value becomes 0 instead of a failure.
    if (ZrRegGetDword(&param, &out->language) != 0) out->language = 0;
    return ZR_OK;
}

void ZrVersionSplit(uint64_t packed, ZrVersion* out) {
    if (out == nullptr) return;
    out->major = static_cast<uint32_t>(packed >> 48 & 0xFFFF);
    out->minor = static_cast<uint32_t>(packed >> 32 & 0xFFFF);
    out->build = static_cast<uint32_t>(packed >> 16 & 0xFFFF);
    out->revision = static_cast<uint32_t>(packed & 0xFFFF);
}

uint64_t ZrVersionPack(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // Multiplying by 65536 moves each part 16 bits up, so (1,2,3,4) gives 0x0001000200030004; a
    // part above 65535 carries into the part before it.
    return ((static_cast<uint64_t>(a) * 65536 + b) * 65536 + c) * 65536 + d;
}

int ZrVersionCompare(uint32_t a1, uint32_t b1, uint32_t c1, uint32_t d1, uint32_t a2, uint32_t b2,
                     uint32_t c2, uint32_t d2) {
    const uint32_t first[4] = {a1, b1, c1, d1};
    const uint32_t second[4] = {a2, b2, c2, d2};
    for (int i = 0; i < 4; ++i) {
        if (first[i] != second[i]) return first[i] < second[i] ? -1 : 1;
    }
    return 0;
}

int ZrVersionParse(const char16_t* text, ZrVersion* out) {
    uint64_t packed = 0;
    if (text != nullptr && ZrVersionTextToNumber(text, &packed) == 1) {
        ZrVersionSplit(packed, out);
        return 0;
    }
    if (out != nullptr) *out = ZrVersion{};
    return -1;
}

}  // namespace zr::setup
