// StartProcess: starts a program, hidden when Silent, and with Wait waits
// until it ends; a program that then fails fails the action.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionStartProcess : public CZrAction {
public:
    explicit CZrActionStartProcess(CZrXmlConfigItem* config);

    CZrString Src;
    CZrString CmdLine;
    int Silent = 1;
    int Wait = 1;

protected:
    const char* ElementName() const override { return "StartProcess"; }
    const char* ClassName() const override { return "CZrActionStartProcess"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;
};

}  // namespace zr::setup
