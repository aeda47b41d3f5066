#include "Modules/ZrSetupAPI/source/BaseAPI_TrustedSite.h"

#include <memory>
#include <string>

#include "Modules/ZrSetupAPI/source/BaseAPI_Os.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "platform/text/TextCodec.h"
#include "platform/zonemap/ZoneMap.h"

namespace zr::setup {
namespace {}  // namespace

uint32_t ZrSetTrustedSiteMapping(const char16_t* url, int remove) {
    if (url == nullptr || *url == 0) return ZR_ERR_INVALID_PARAM;
    const std::string site = platform::Utf16ToUtf8(url);
    // The zone's demand for verified servers stays as the user set it: a
    // site without TLS is refused by a zone that demands it, instead of the
    // demand being switched off around the mapping (which a crash in
    // between would leave off).
    const uint32_t rc = remove ? platform::RemoveZoneMapping(platform::kZoneTrusted, site)
                               : platform::AddZoneMapping(platform::kZoneTrusted, site);
    if (rc != 0) ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
    return rc;
}

uint32_t ZrAddTrustedSite(const char16_t* url) {
    const uint32_t rc = ZrSetTrustedSiteMapping(url, 0);
    if (rc != 0) ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
    return rc;
}

uint32_t ZrDelTrustedSite(const char16_t* url) {
    return ZrSetTrustedSiteMapping(url, 1);
}

}  // namespace zr::setup
