// TarvelCertSrvCfg: the service's own steps of its installation, which the
// product's installer runs beside the installed service (InstallStep.h,
// ServiceStart.h). Its usage (--help) says what each does.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/AsciiCase.h"
#include "certservice/server/InstallStep.h"
#include "certservice/server/ServiceFolder.h"
#include "certservice/server/ServiceStart.h"

namespace {

// Printed to standard output for --help, and to standard error with exit code 2 for any other
// argument.
constexpr char kUsage[] =
    "TarvelCertSrvCfg: the service's own steps of its installation, which the\n"
    "installer of TarvelCertSrv runs; it works on the service's folder.\n"
    "\n"
    "usage: TarvelCertSrvCfg /install | /start | /uninstall | --help\n"
    "  /install    settings with device credentials of this machine's own (kept\n"
    "              when there), and TLS credentials made on this machine\n"
    "              (server.pem, ca.pem, TarvelCertSrvCA.der; renewed within 90\n"
    "              days of their end)\n"
    "  /start      starts TarvelCertSrv and waits up to 60 seconds for it to answer\n"
    "              GetVersion over TLS, its certificate checked against the CA\n"
    "              in the machine's ROOT store; a service that ends or does not\n"
    "              answer fails the step, with its reason from TarvelCertSrv.log\n"
    "  /uninstall  ends TarvelCertSrv where it still runs from this folder (asked\n"
    "              to end, killed after 5 seconds; fails when it cannot be ended),\n"
    "              then this machine's CA out of the ROOT store and the files\n"
    "              /install made away\n"
    "  --help      this text\n"
    "\n"
    "Environment:\n"
    "  TARVEL_CERTSRV_DIR  the service's folder (default: this program's folder)\n"
    "  ZR_SYSROOT          the system root (the ROOT store, the registry)\n"
    "\n"
    "Exit codes: 0 done, 1 failed (the reason on standard error), 2 usage.\n";

}  // namespace

int main(int argc, char** argv) {
    // The help words are matched exactly and only as the sole argument, unlike the step names
    // below.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                      std::strcmp(argv[1], "/?") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Step names ignore case, so "/INSTALL" and "/Install" both select the install step; no
    // arguments or two arguments match none.
    const bool install = argc == 2 && zr::EqualsNoCase(argv[1], "/install");
    const bool start = argc == 2 && zr::EqualsNoCase(argv[1], "/start");
    const bool uninstall = argc == 2 && zr::EqualsNoCase(argv[1], "/uninstall");
    if (!install && !start && !uninstall) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string folder = zr::FindServiceFolder();
    // Without its folder no step runs, and the exit code is 1.
    if (folder.empty()) {
        std::fprintf(stderr, "TarvelCertSrvCfg: cannot find the folder of its own program file\n");
        return 1;
    }
    std::string error;
    // The && runs UninstallServiceFiles only after StopService succeeded, so files are never
    // removed from under a service that still runs.
    const bool ok = install ? zr::InstallServiceFiles(folder, &error)
                    : start ? zr::StartServiceAndCheck(folder, zr::kServiceAnswerSeconds, &error)
                            : zr::StopService(&error) && zr::UninstallServiceFiles(folder, &error);
    if (!ok) {
        // The reason is the last line.
        const size_t last = error.rfind('\n');
        // An error "line A\nline B\nport taken" prints "line A\nline B\n" as it is, then
        // "TarvelCertSrvCfg: port taken". An error without a line end is printed whole after the
        // prefix.
        if (last != std::string::npos) std::fputs(error.substr(0, last + 1).c_str(), stderr);
        std::fprintf(stderr, "TarvelCertSrvCfg: %s\n",
                     (last == std::string::npos ? error : error.substr(last + 1)).c_str());
        return 1;
    }
    return 0;
}
