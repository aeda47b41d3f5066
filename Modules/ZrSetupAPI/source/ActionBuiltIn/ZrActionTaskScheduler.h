// SetAppTaskScheduler: create, delete, run or end (Type "Create",
// "Delete", "Run", "End") the scheduled task Name that starts AppPath with
// Param every Interval minutes.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionTaskScheduler : public CZrAction {
public:
    explicit CZrActionTaskScheduler(CZrXmlConfigItem* config);
    std::vector<PathAttribute> Paths() const override;
    ~CZrActionTaskScheduler() override;

protected:
    const char* ElementName() const override { return "SetAppTaskScheduler"; }
    const char* ClassName() const override { return "CZrActionTaskScheduler"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;

private:
    bool IsCreate() const;

    CZrString name_;
    CZrString appPath_;
    CZrString type_;
    CZrString param_;
    int interval_ = 0;
    CZrString description_;
};

}  // namespace zr::setup
