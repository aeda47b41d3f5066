/*
 * Adds one web address to the trusted sites. ReadAttributes reads the required Url, Describe fills
 * "$[url]", and Perform calls ZrAddTrustedSite with it.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionAddTrustedSite.h"

#include "Modules/ZrSetupAPI/source/BaseAPI_TrustedSite.h"
#include "Modules/ZrSetupAPI/source/ZrHresult.h"
#include "ZrError.h"
#include "ZrLog.h"

namespace zr::setup {

CZrActionAddTrustedSite::CZrActionAddTrustedSite(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kLeave) {}

CZrActionAddTrustedSite::~CZrActionAddTrustedSite() {
    url_.Clear();
}

uint32_t CZrActionAddTrustedSite::ReadAttributes() {
    // A failure is returned without a trace line; only a Url that was read is logged.
    const uint32_t rc = ReadRequired("Url", &url_);
    if (rc == ZR_OK) {
        Log(ZR_LOG_TRACE, "%s: Url in AddTrustedSite is: %s", "CZrActionAddTrustedSite::LoadConfig",
            url_.Encoded());
    }
    return rc;
}

void CZrActionAddTrustedSite::Describe(CZrString* text) {
    text->Replace(u"$[url]", url_.Wide());
}

uint32_t CZrActionAddTrustedSite::Perform(CZrSetupInfo* /*info*/) {
    // Any other code from ZrAddTrustedSite passes through unchanged.
    const uint32_t rc = ZrAddTrustedSite(url_.Wide());
    // Installing over an earlier installation finds the site mapped.
    return rc == kHrFileExists ? ZR_OK : rc;
}

}  // namespace zr::setup
