// DelRegister: deletes one value, or the whole key with everything below
// it when ValueName is empty.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionDelRegister : public CZrAction {
public:
    explicit CZrActionDelRegister(CZrXmlConfigItem* config);

    CZrString Root;
    CZrString SubKey;
    CZrString ValueName;
    int m_b64Key = 0;

protected:
    const char* ElementName() const override { return "DelRegister"; }
    const char* ClassName() const override { return "CZrActionDelRegister"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;
};

}  // namespace zr::setup
