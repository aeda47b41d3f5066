/*
 * Reads an UnRegCert element and turns its CertType and KeySpec texts into the bit masks that
 * ZrCertUnregister uses to filter a certificate store. StoreName, CertType and KeySpec are
 * required and are read in that order, stopping at the first failure. CspName and CntName are
 * optional, and an empty value means no filter on that field.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionUnRegCert.h"

#include <cstring>

#include "Modules/ZrSetupAPI/source/BaseAPI_CertStore.h"
#include "ZrError.h"
#include "ZrLog.h"

namespace zr::setup {

CZrActionUnRegCert::CZrActionUnRegCert(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kLeave) {}

CZrActionUnRegCert::~CZrActionUnRegCert() {
    for (CZrString* s : {&storeName_, &certType_, &keySpec_, &cspName_, &cntName_}) s->Clear();
}

uint32_t CZrActionUnRegCert::ReadAttributes() {
    const struct {
        const char* attr;
        CZrString* out;
    } required[] = {{"StoreName", &storeName_}, {"CertType", &certType_}, {"KeySpec", &keySpec_}};
    for (const auto& r : required) {
        if (const uint32_t rc = ReadRequired(r.attr, r.out); rc != ZR_OK) return rc;
        Log(ZR_LOG_TRACE, "%s: %s in xml is: %s", "CZrActionUnRegCert::LoadConfig", r.attr,
            r.out->Encoded());
    }
    cspName_.Clear();
    cntName_.Clear();
    if (const uint32_t rc = ReadOptional("CspName", &cspName_); rc != ZR_OK) return rc;
    return ReadOptional("CntName", &cntName_);
}

void CZrActionUnRegCert::Describe(CZrString* text) {
    text->Replace(u"$[store]", storeName_.Wide());
    text->Replace(u"$[src]", certType_.Wide());
}

uint32_t CZrActionUnRegCert::Perform(CZrSetupInfo* /*info*/) {
    uint32_t algorithms = 0;
    // These are case-sensitive substring tests, so "RSA,SM2" sets both bits. A CertType naming
    // neither leaves the mask at 0, and then SkipReason keeps every certificate whose key is RSA
    // or SM2.
    if (std::strstr(certType_.Ansi(), "RSA") != nullptr) algorithms |= kCertAlgRsa;
    if (std::strstr(certType_.Ansi(), "SM2") != nullptr) algorithms |= kCertAlgSm2;
    uint32_t specs = 0;
    if (std::strstr(keySpec_.Ansi(), "KEYEXCHANGE") != nullptr) specs |= kCertSpecKeyExchange;
    if (std::strstr(keySpec_.Ansi(), "SIGNATURE") != nullptr) specs |= kCertSpecSignature;
    // An empty CspName or CntName is passed as null. ZrCertUnregister turns null into an empty
    // filter, which matches any provider or container.
    return ZrCertUnregister(algorithms, specs, cspName_.IsEmpty() ? nullptr : cspName_.Wide(),
                            cntName_.IsEmpty() ? nullptr : cntName_.Wide(), storeName_.Wide());
}

}  // namespace zr::setup
