/*
 * Imports a certificate file into a system store. ReadAttributes reads the required Src and the
 * StoreName, falling back to "MY" when StoreName is absent. Describe fills "$[src]" and
 * "$[store]", Paths reports Src, and Perform passes both strings to ZrRegCertFile.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionRegCertFile.h"

#include "Modules/ZrSetupAPI/source/BaseAPI_CertStore.h"
#include "ZrError.h"
#include "ZrLog.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {

CZrActionRegCertFile::CZrActionRegCertFile(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kLeave) {}

CZrActionRegCertFile::~CZrActionRegCertFile() {
    src_.Clear();
    storeName_.Clear();
}

uint32_t CZrActionRegCertFile::ReadAttributes() {
    constexpr const char* kName = "CZrActionRegCertFile::LoadConfig";
    if (const uint32_t rc = ReadRequired("Src", &src_); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: Src in xml is: %s", kName, src_.Encoded());
    const uint32_t rc = ReadRequired("StoreName", &storeName_);
    // Only an absent StoreName is replaced by "MY" and treated as success.
    if (rc == ZR_ERR_XML_NO_ATTRIBUTE) {
        storeName_ = u"MY";
        return ZR_OK;
    }
    if (rc == ZR_OK) Log(ZR_LOG_TRACE, "%s: StoreName in xml is: %s", kName, storeName_.Encoded());
    // Any other error from reading StoreName fails the load.
    return rc;
}

void CZrActionRegCertFile::Describe(CZrString* text) {
    text->Replace(u"$[src]", src_.Wide());
    text->Replace(u"$[store]", storeName_.Wide());
}

std::vector<CZrAction::PathAttribute> CZrActionRegCertFile::Paths() const {
    // Only the certificate file is reported for checks; the store name is not a path.
    return {{"Src", platform::Utf16ToUtf8(src_.Wide())}};
}

uint32_t CZrActionRegCertFile::Perform(CZrSetupInfo* /*info*/) {
    return ZrRegCertFile(src_.Wide(), storeName_.Wide());
}

}  // namespace zr::setup
