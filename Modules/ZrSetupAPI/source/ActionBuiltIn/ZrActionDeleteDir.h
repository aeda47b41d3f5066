// DelDir: deletes a folder tree (never through a symbolic link, never a
// drive or the root); with CheckIsEmpty a folder that is not empty (or no
// folder at all) is left and the action succeeds.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionDeleteDir : public CZrAction {
public:
    explicit CZrActionDeleteDir(CZrXmlConfigItem* config);
    std::vector<PathAttribute> Paths() const override;

    CZrString Src;
    int CheckIsEmpty = 1;

protected:
    const char* ElementName() const override { return "DelDir"; }
    const char* ClassName() const override { return "CZrActionDeleteDir"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;
};

}  // namespace zr::setup
