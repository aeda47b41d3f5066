#include "ZrStdCtrlSetup/Windows/Project/ZrSetupEngineAdapter.h"

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"

namespace zr::setup {

int CZrSetupEngineAdapter::HandleSetupResources(const char16_t* scriptPath) {
    return engine_.HandleSetupResources(kPayloadResourceId, scriptPath, 0);
}

bool CZrSetupEngineAdapter::GetString(const char* key, std::string* out) {
    CZrString name(key, kCpUtf8, kCpUtf8);
    CZrString value;
    if (!engine_.GetString(&name, &value)) return false;
    *out = value.Encoded();
    return true;
}

std::string CZrSetupEngineAdapter::SetupDir() {
    CZrString dir;
    engine_.GetSetupDir(&dir);
    return dir.Encoded();
}

}  // namespace zr::setup
