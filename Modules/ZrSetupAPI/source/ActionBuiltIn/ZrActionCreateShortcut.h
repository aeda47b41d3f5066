// CreateShortcut: a shell link RootPath\SubDirName\Name(.lnk) for Src.
#pragma once

#include "Modules/ZrSetupAPI/source/ZrAction.h"

namespace zr::setup {

class CZrActionCreateShortcut : public CZrAction {
public:
    explicit CZrActionCreateShortcut(CZrXmlConfigItem* config);
    // Yields RootPath, Src and, only when it is set, Icon.
    std::vector<PathAttribute> Paths() const override;
    ~CZrActionCreateShortcut() override;

protected:
    const char* ElementName() const override { return "CreateShortcut"; }
    const char* ClassName() const override { return "CZrActionCreateShortcut"; }
    uint32_t ReadAttributes() override;
    void Describe(CZrString* text) override;
    uint32_t Perform(CZrSetupInfo* info) override;

private:
    // Required base folder; subDirName_ below it may be empty.
    CZrString rootPath_;
    CZrString subDirName_;
    CZrString name_;
    CZrString src_;
    CZrString icon_;
    // Icon index from Index, 0 when absent.
    int index_ = 0;
    // Optional; passed through unchanged to ZrCreateShortcutExW.
    CZrString cmdLine_;
};

}  // namespace zr::setup
