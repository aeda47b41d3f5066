#include "ZrStdCtrlSetup/Windows/Project/ZrSetupEngineAdapter.h"

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "Modules/ZrSetupAPI/source/ZrPackageFiles.h"
#include "platform/sysroot/SysRoot.h"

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

// The engine keeps the folder in its Windows form; the window opens files
// on the host.
std::string CZrSetupEngineAdapter::SetupDir() {
    CZrString dir;
    engine_.GetSetupDir(&dir);
    std::string host;
    if (*dir.Encoded() == 0 || !platform::MapRootPath(dir.Encoded(), &host)) return {};
    return host;
}

// Read from the payload, not from the folder (ZrPackageFiles.h).
std::string CZrSetupEngineAdapter::PackageFilePath(const std::string& relative) {
    CZrString dir;
    engine_.GetSetupDir(&dir);
    std::string win = dir.Encoded();
    for (char c : relative) win += c == '/' ? '\\' : c;
    const std::string path = ZrPackageFiles::ReadablePath(win);
    std::string host;
    if (path != win) return path;  // the payload's bytes, or empty when there are none
    return platform::MapRootPath(win, &host) ? host : std::string();
}

}  // namespace zr::setup
