/*
 * Removes one web address from the trusted sites. The required Url feeds both "$[url]" and
 * ZrDelTrustedSite. Do loads the configuration and performs the removal itself.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionDelTrustedSite.h"

#include "Modules/ZrSetupAPI/source/BaseAPI_TrustedSite.h"
#include "ZrError.h"
#include "ZrLog.h"

namespace zr::setup {

CZrActionDelTrustedSite::CZrActionDelTrustedSite(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kLeave) {}

CZrActionDelTrustedSite::~CZrActionDelTrustedSite() {
    url_.Clear();
}

uint32_t CZrActionDelTrustedSite::ReadAttributes() {
    const uint32_t rc = ReadRequired("Url", &url_);
    if (rc == ZR_OK) {
        Log(ZR_LOG_TRACE, "%s: Url in xml is: %s", "CZrActionDelTrustedSite::LoadConfig",
            url_.Encoded());
    }
    return rc;
}

void CZrActionDelTrustedSite::Describe(CZrString* text) {
    text->Replace(u"$[url]", url_.Wide());
}

uint32_t CZrActionDelTrustedSite::Do(CZrSetupInfo* info) {
    // Perform runs only when loading succeeded, so a missing Url never reaches ZrDelTrustedSite.
    uint32_t rc = LoadConfig(0);
    if (rc == ZR_OK) rc = Perform(info);
    // A failure from either step gives one line; a code of 5 is logged as "u4Result = 00000005".
    if (rc != ZR_OK) Log(ZR_LOG_RESULT, "u4Result = %08X", rc);
    return rc;
}

uint32_t CZrActionDelTrustedSite::Perform(CZrSetupInfo* /*info*/) {
    return ZrDelTrustedSite(url_.Wide());
}

}  // namespace zr::setup
