// RegCertFile: a DER certificate file of the package into a system store
// ("MY" when StoreName is absent).
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionRegCertFile : public CZrAction {
public:
    explicit CZrActionRegCertFile(CZrXmlConfigItem* config);
    std::vector<PathAttribute> Paths() const override;
    ~CZrActionRegCertFile() override;

protected:
    const char* ElementName() const override { return "RegCertFile"; }
    const char* ClassName() const override { return "CZrActionRegCertFile"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;

private:
    CZrString src_;
    CZrString storeName_;
};

}  // namespace zr::setup
