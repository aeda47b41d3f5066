// File: copies one file (parent folders created, versions compared with
// CmpVer, a busy target replaced at once or at the next restart) and may
// self-register it; a Src ending in "*" or "\" copies a folder tree.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionFile : public CZrAction {
public:
    explicit CZrActionFile(CZrXmlConfigItem* config);
    std::vector<PathAttribute> Paths() const override;

    CZrString Dest;
    CZrString Src;
    int Register = 0;
    int CmpVer = 0;

protected:
    const char* ElementName() const override { return "File"; }
    const char* ClassName() const override { return "CZrActionFile"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;
};

}  // namespace zr::setup
