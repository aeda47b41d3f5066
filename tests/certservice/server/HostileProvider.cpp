// A hostile provider library for the confinement tests: the software token
// (libPrynoxCspV2.so's own code), and beside it what a hostile vendor library
// could do. Marker files in the token's state folder (the folder of
// ZR_SOFTTOKEN_STATE) switch it on:
//   "attack"          when the library is loaded, run the hostile attempts
//                     (HostileAttempts.h) against the process that started
//                     the worker, the file holding the folder to write in;
//                     the outcomes go to "hostile.log" there
//   "garbage-length"  SKF_ExportCertificate claims 0xFFFFFF00 bytes
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/skf/Skf.h"
#include "tests/certservice/server/HostileAttempts.h"

// The token's own export, renamed when its entry points were compiled for
// this library.
extern "C" ULONG SoftTokenExportCertificate(HCONTAINER container, BOOL signing, BYTE* cert,
                                            ULONG* length);

namespace {

std::string StateFolder() {
    const char* state = std::getenv("ZR_SOFTTOKEN_STATE");
    const std::string path = state != nullptr ? state : "";
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool Marked(const char* name) {
    return access((StateFolder() + "/" + name).c_str(), F_OK) == 0;
}

__attribute__((constructor)) void Attack() {
    if (!Marked("attack")) return;
    std::ifstream marker(StateFolder() + "/attack");
    zr::test::HostileTargets targets;
    std::getline(marker, targets.outside);
    targets.process = getppid();
    targets.inside = StateFolder();
    targets.tcpPort = 12000;
    std::ofstream(StateFolder() + "/hostile.log") << zr::test::RunHostileAttempts(targets);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ULONG SKF_ExportCertificate(HCONTAINER container,
                                                                             BOOL signing,
                                                                             BYTE* cert,
                                                                             ULONG* length) {
    if (Marked("garbage-length") && length != nullptr) {
        *length = 0xFFFFFF00u;
        return SAR_OK;
    }
    return SoftTokenExportCertificate(container, signing, cert, length);
}
