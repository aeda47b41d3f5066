// TarvelCertSrvCfg: the service's own step of its installation, which the
// product's installer runs beside the installed service (InstallStep.h).
//   TarvelCertSrvCfg /install      settings and TLS credentials of this machine
//   TarvelCertSrvCfg /uninstall    this machine's CA and the service's files away
// The folder is the service's (TARVEL_CERTSRV_DIR, else this program's own).
// Exit codes: 0 done, 1 failed (the reason on standard error), 2 usage.
#include <cstdio>
#include <string>

#include "base/AsciiCase.h"
#include "certservice/server/InstallStep.h"
#include "certservice/server/ServiceFolder.h"

int main(int argc, char** argv) {
    const bool install = argc == 2 && zr::EqualsNoCase(argv[1], "/install");
    const bool uninstall = argc == 2 && zr::EqualsNoCase(argv[1], "/uninstall");
    if (!install && !uninstall) {
        std::fprintf(stderr, "usage: TarvelCertSrvCfg /install | /uninstall\n");
        return 2;
    }
    const std::string folder = zr::FindServiceFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "TarvelCertSrvCfg: cannot find the folder of its own program file\n");
        return 1;
    }
    std::string error;
    const bool ok = install ? zr::InstallServiceFiles(folder, &error)
                            : zr::UninstallServiceFiles(folder, &error);
    if (!ok) {
        std::fprintf(stderr, "TarvelCertSrvCfg: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
