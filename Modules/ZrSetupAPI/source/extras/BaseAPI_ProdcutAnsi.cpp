// The ANSI entry points of BaseAPI_Prodcut.h: each converts its texts and
// calls the UTF-16 function. Nothing in the installers calls them: they are
// built into ZrSetupAPIExtras, which only the tests link.
#include "Modules/ZrSetupAPI/source/BaseAPI_Prodcut.h"

#include <cstring>
#include <memory>

#include "Modules/ZrSetupAPI/source/ZrAnsiArg.h"
#include "ZrError.h"

namespace zr::setup {

uint32_t ZrProductGetVersionA(const char* productId, ZrVersion* out) {
    char16_t* wide = nullptr;
    if (ZrAnsiToWideAlloc(productId, &wide) == 0) return ZR_ERR_NO_MEMORY;
    std::unique_ptr<char16_t[]> owned(wide);
    const uint32_t rc = ZrProductGetVersion(wide, out);
    if (rc != ZR_OK) ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
    return rc;
}

uint32_t ZrProductGetInfoA(const char* productId, ZrProductInfoA* out) {
    if (out == nullptr) return ZR_ERR_INVALID_PARAM;
    char16_t* wide = nullptr;
    if (ZrAnsiToWideAlloc(productId, &wide) == 0) return ZR_ERR_NO_MEMORY;
    std::unique_ptr<char16_t[]> owned(wide);
    const size_t idLength = std::strlen(productId);
    if (idLength >= sizeof out->productId) return ZR_ERR_INVALID_PARAM;
    *out = ZrProductInfoA{};
    std::memcpy(out->productId, productId, idLength);
    auto info = std::make_unique<ZrProductInfo>();
    if (const uint32_t rc = ZrProductGetInfo(wide, info.get()); rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return rc;
    }
    char* ansi = nullptr;
    const uint32_t n = ZrWideToAnsiAlloc(info->uninstallString, &ansi);
    std::unique_ptr<char[]> ownedAnsi(ansi);
    if (n != 0 && n < sizeof out->uninstallString) std::memcpy(out->uninstallString, ansi, n);
    return ZR_OK;
}

}  // namespace zr::setup
