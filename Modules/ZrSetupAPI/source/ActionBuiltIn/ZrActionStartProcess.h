// StartProcess: starts a program of the system root, hidden when Silent,
// and with Wait waits until it ends; a program that then fails fails the
// action.
#pragma once

#include <string>

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionStartProcess : public CZrAction {
public:
    explicit CZrActionStartProcess(CZrXmlConfigItem* config);
    std::vector<PathAttribute> Paths() const override;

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

private:
    // Src without the double quotes the shell takes a program path in.
    std::u16string Program() const;
};

}  // namespace zr::setup
