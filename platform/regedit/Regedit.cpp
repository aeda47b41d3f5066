// Stand-in for regedit.exe as installers use it: importing a .reg file.
//   zr-regedit --native|--wow64 [/s] path
// --native stands for the Windows folder's copy (the system's own registry
// view, paths seen without redirection), --wow64 for the SysWOW64 copy (a
// 32-bit program's view). The path is in Windows form. Exit code 0 when
// the file was imported, 1 otherwise.
#include <strings.h>

#include <cstdio>
#include <string>

#include "platform/registry/Registry.h"
#include "platform/sysroot/SysRoot.h"

int main(int argc, char** argv) {
    if (argc < 3) return 1;
    const std::string view = argv[1];
    if (view != "--native" && view != "--wow64") return 1;
    bool silent = false;
    std::string path;
    for (int i = 2; i < argc; ++i) {
        if (strcasecmp(argv[i], "/s") == 0 || strcasecmp(argv[i], "-s") == 0) {
            silent = true;
        } else if (path.empty()) {
            path = argv[i];
        } else {
            return 1;
        }
    }
    zr::platform::SetFsRedirection(view == "--wow64");
    std::string host;
    if (path.empty() || !zr::platform::MapPath(path, &host)) return 1;
    const uint32_t rc = zr::platform::RegImportFile(
        host, view == "--wow64" ? zr::platform::RegView::k32 : zr::platform::RegView::kNative);
    if (rc != 0 && !silent)
        std::fprintf(stderr, "regedit: cannot import %s (%u)\n", path.c_str(), rc);
    return rc == 0 ? 0 : 1;
}
