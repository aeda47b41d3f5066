// AddRegister: writes one REG_SZ, REG_DWORD or REG_BINARY value, creating
// the key path.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionAddRegister : public CZrAction {
public:
    explicit CZrActionAddRegister(CZrXmlConfigItem* config);

    CZrString Root;
    CZrString SubKey;
    CZrString ValueName;
    CZrString ValueType;
    CZrString ValueData;
    int Key64 = 0;

protected:
    const char* ElementName() const override { return "AddRegister"; }
    const char* ClassName() const override { return "CZrActionAddRegister"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;
};

}  // namespace zr::setup
