// UnRegCert: the certificates of a store that the product's provider
// registered for the key, chosen by key algorithm (CertType naming "RSA"
// and/or "SM2"), key spec (KeySpec naming "KEYEXCHANGE" and/or
// "SIGNATURE"), provider (CspName) and container (CntName).
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionUnRegCert : public CZrAction {
public:
    explicit CZrActionUnRegCert(CZrXmlConfigItem* config);
    ~CZrActionUnRegCert() override;

protected:
    const char* ElementName() const override { return "UnRegCert"; }
    const char* ClassName() const override { return "CZrActionUnRegCert"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;

private:
    CZrString storeName_;
    CZrString certType_;
    CZrString keySpec_;
    CZrString cspName_;
    CZrString cntName_;
};

}  // namespace zr::setup
