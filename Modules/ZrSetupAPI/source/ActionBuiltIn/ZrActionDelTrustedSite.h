// DelTrustedSite: a web address out of the current user's zone of trusted
// sites; a site that is not mapped fails.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionDelTrustedSite : public CZrAction {
public:
    explicit CZrActionDelTrustedSite(CZrXmlConfigItem* config);
    ~CZrActionDelTrustedSite() override;

    // Writes only the result line of a failure, no entry and end lines.
    uint32_t Do(CZrSetupInfo* info) override;

protected:
    const char* ElementName() const override { return "DelTrustedSite"; }
    const char* ClassName() const override { return "CZrActionDelTrustedSite"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;

private:
    CZrString url_;
};

}  // namespace zr::setup
