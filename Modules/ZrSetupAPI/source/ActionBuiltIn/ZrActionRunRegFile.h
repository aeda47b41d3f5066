// RunRegFile: imports a .reg file silently with the registry editor; with
// os "os64" only on a 64-bit system, otherwise only on a 32-bit one.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionRunRegFile : public CZrAction {
public:
    explicit CZrActionRunRegFile(CZrXmlConfigItem* config);
    std::vector<PathAttribute> Paths() const override;

    CZrString Src;
    int Key64 = 0;

protected:
    const char* ElementName() const override { return "RunRegFile"; }
    const char* ClassName() const override { return "CZrActionRunRegFile"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;
    bool SkipOnThisSystem() override;
};

}  // namespace zr::setup
