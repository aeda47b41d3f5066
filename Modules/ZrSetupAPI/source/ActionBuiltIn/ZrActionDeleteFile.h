// DelFile: deletes a file now, or at the next restart when it is busy.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionDeleteFile : public CZrAction {
public:
    explicit CZrActionDeleteFile(CZrXmlConfigItem* config);
    std::vector<PathAttribute> Paths() const override;

    CZrString Src;
    int Unregister = 0;  // changes only the description

protected:
    const char* ElementName() const override { return "DelFile"; }
    const char* ClassName() const override { return "CZrActionDeleteFile"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;
};

}  // namespace zr::setup
