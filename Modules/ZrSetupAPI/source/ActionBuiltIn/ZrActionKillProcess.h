// KillProcess: ends the running instances of a program (by its path or
// bare name, only inside the system root), or one process by its id.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionKillProcess : public CZrAction {
public:
    explicit CZrActionKillProcess(CZrXmlConfigItem* config);
    std::vector<PathAttribute> Paths() const override;

    CZrString Name;  // full path or bare file name; empty when absent
    int Pid = 0;     // read only without a Name

protected:
    const char* ElementName() const override { return "KillProcess"; }
    const char* ClassName() const override { return "CZrActionKillProcess"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;
};

}  // namespace zr::setup
