// AddTrustedSite: a web address into the current user's zone of trusted
// sites; a site mapped already counts as success.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionAddTrustedSite : public CZrAction {
public:
    explicit CZrActionAddTrustedSite(CZrXmlConfigItem* config);
    ~CZrActionAddTrustedSite() override;

protected:
    const char* ElementName() const override { return "AddTrustedSite"; }
    const char* ClassName() const override { return "CZrActionAddTrustedSite"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;

private:
    CZrString url_;
};

}  // namespace zr::setup
