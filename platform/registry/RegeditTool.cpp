#include "platform/registry/RegeditTool.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/AsciiCase.h"
#include "base/UniqueFd.h"
#include "platform/fileio/KnownContent.h"
#include "platform/registry/Registry.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {
namespace {

bool IsSilentSwitch(const std::string& arg) {
    return zr::EqualsNoCase(arg, "/s") || zr::EqualsNoCase(arg, "-s");
}

}  // namespace

std::vector<std::string> RegeditPathArguments(const std::vector<std::string>& args) {
    std::vector<std::string> paths;
    for (const std::string& a : args) {
        if (!IsSilentSwitch(a)) paths.push_back(a);
    }
    return paths;
}

int RegeditMain(int argc, char** argv) {
    if (argc < 3) return 1;
    const std::string view = argv[1];
    if (view != "--native" && view != "--wow64") return 1;
    const std::vector<std::string> args(argv + 2, argv + argc);
    bool silent = false;
    for (const std::string& a : args) silent = silent || IsSilentSwitch(a);
    const std::vector<std::string> paths = RegeditPathArguments(args);
    if (paths.size() != 1) return 1;
    const std::string& path = paths.front();
    SetFsRedirection(view == "--wow64");
    // Only a file of the system root is imported, or the bytes the starter
    // hands over in a sealed memory file of its own (the installer's
    // checked payload). A refused path is said even with /s: the starter
    // names it in its failure.
    std::string host, why;
    UniqueFd handed;
    if (OpenStartersSealedFile(path, &handed)) {
        host = "/proc/self/fd/" + std::to_string(handed.get());
    } else if (const uint32_t rc = MapWindowsPath(path, &host, &why); rc != 0) {
        std::fprintf(stderr, "regedit: \"%s\" %s%s; nothing was imported\n", path.c_str(),
                     rc == kErrInvalidName ? "" : "is refused: ", why.c_str());
        return 1;
    }
    const uint32_t rc = RegImportFile(
        host, view == "--wow64" ? RegView::k32 : RegView::kNative);
    if (rc != 0 && !silent)
        std::fprintf(stderr, "regedit: cannot import %s (%u)\n", path.c_str(), rc);
    return rc == 0 ? 0 : 1;
}

}  // namespace zr::platform
