#include "platform/registry/RegeditTool.h"

#include <cstdio>
#include <string>

#include "base/AsciiCase.h"
#include "platform/registry/Registry.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {

int RegeditMain(int argc, char** argv) {
    if (argc < 3) return 1;
    const std::string view = argv[1];
    if (view != "--native" && view != "--wow64") return 1;
    bool silent = false;
    std::string path;
    for (int i = 2; i < argc; ++i) {
        if (zr::EqualsNoCase(argv[i], "/s") || zr::EqualsNoCase(argv[i], "-s")) {
            silent = true;
        } else if (path.empty()) {
            path = argv[i];
        } else {
            return 1;
        }
    }
    SetFsRedirection(view == "--wow64");
    std::string host;
    if (path.empty() || !MapPath(path, &host)) return 1;
    const uint32_t rc = RegImportFile(
        host, view == "--wow64" ? RegView::k32 : RegView::kNative);
    if (rc != 0 && !silent)
        std::fprintf(stderr, "regedit: cannot import %s (%u)\n", path.c_str(), rc);
    return rc == 0 ? 0 : 1;
}

}  // namespace zr::platform
