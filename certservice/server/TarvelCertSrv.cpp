// The service's entry. It reads no command line, except for the one
// argument with which the service starts its own device worker, and
// --help, which only prints the usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "certservice/server/ConnectionLoop.h"
#include "certservice/server/DeviceWorker.h"
#include "platform/confine/ProcessConfinement.h"
#include "platform/memory/FreedMemory.h"

namespace {

constexpr char kUsage[] =
    "TarvelCertSrv: the local HTTPS service of the USB key. Web pages on this\n"
    "machine (origins listed in its settings) and the user's own programs call it\n"
    "at https://127.0.0.1:12000/ with JSON requests; it serves only its own user's\n"
    "processes and runs the key's provider library in a confined worker process.\n"
    "\n"
    "usage: TarvelCertSrv          serves until SIGINT, SIGTERM or SIGHUP\n"
    "       TarvelCertSrv --help   this text (the service is not started)\n"
    "\n"
    "Its folder (TARVEL_CERTSRV_DIR, else the folder of this program) holds its\n"
    "settings TarvelCertSrv.conf, its TLS credentials server.pem and ca.pem, and\n"
    "its log TarvelCertSrv.log: start-up messages and errors, at most 256 KiB,\n"
    "the older part in TarvelCertSrv.log.1.\n"
    "\n"
    "Environment:\n"
    "  TARVEL_CERTSRV_DIR   the folder above (./run.sh names its runtime/)\n"
    "  ZR_SOFTTOKEN_STATE   the software token's state file (the demo provider),\n"
    "                       in a folder of its own named softtoken (one found in\n"
    "                       another folder is moved to softtoken/ below it)\n"
    "  PCSCLITE_CSOCK_NAME  the PC/SC daemon's socket (/run/pcscd/pcscd.comm),\n"
    "                       for a provider that uses PC/SC (ProviderUsesPcsc)\n"
    "  ZR_LIBRARY_DIR       the folder the provider library is loaded from\n"
    "                       (default: the folder of this program)\n"
    "  ZR_SYSROOT           the system root (default $XDG_DATA_HOME/zr-sysroot,\n"
    "                       else ~/.local/share/zr-sysroot)\n"
    "  ZR_ANSI_CODEPAGE     936 to read \"ANSI\" text as GBK (default UTF-8)\n"
    "\n"
    "Exit codes: 0 stopped by a signal; 1 could not start (why is on standard\n"
    "error and in the log: settings or credentials it cannot use, port 12000\n"
    "taken, ...).\n";

}  // namespace

int main(int argc, char** argv) {
    // Before anything else, in the service and its worker alike (exec makes
    // a process dumpable again): no other process of the user, the worker's
    // provider included, attaches to it or opens its memory.
    if (!zr::platform::MakeProcessUndumpable()) return 1;
    if (argc >= 2 && std::strcmp(argv[1], zr::kDeviceWorkerArgument) == 0) {
        return zr::RunDeviceWorker(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // So that what a burst of connections took goes back to the system.
    zr::platform::RestartWithoutThreadCaches(argv);
    return zr::RunServer();
}
