// CZrSetupInfo: what the engine knows about the run at hand (mode, silent
// flag, the product from the script, the folders), handed to every action.
#pragma once

#include "Modules/ZrSetupBase/source/ZrRefObject.h"
#include "Modules/ZrSetupBase/source/ZrString.h"
#include "Modules/ZrSetupBase/source/ZrVersion.h"

namespace zr::setup {

class CZrSetupInfo : public CZrRefObject {
public:
    CZrSetupInfo() = default;

    int mode = 0;
    int silent = 0;
    CZrString instanceId;
    CZrString productCode;
    CZrString productName;
    CZrString publisher;
    ZrVersion version;
    CZrString installDir;
    CZrString setupDir;
};

}  // namespace zr::setup
