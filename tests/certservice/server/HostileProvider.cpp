// A hostile provider library for the confinement tests: the software token
// (libPrynoxCspV2.so's own code), and beside it what a hostile vendor library
// could do. Marker files in the token's state folder (the folder of
// ZR_SOFTTOKEN_STATE) switch it on:
//   "attack"          when the library is loaded, run the hostile attempts
//                     (HostileAttempts.h) against the targets the file
//                     names (the service its process); the outcomes go to
//                     "hostile.log" there
//   "garbage-length"  the entry it names (SKF_EnumDev, SKF_EnumContainer or
//                     SKF_ExportCertificate) claims 0xFFFFFF00 bytes
//   "hang"            SKF_EnumDev waits while the file is there (and says so
//                     by making "hanging")
//   "open-dev"        when the library is loaded, open the nodes of /dev the
//                     file names, a line each, and write "name errno" lines
//                     (0 when it opened) to "dev.log" there
//   "start"           when the library is loaded, run the attempts on what
//                     the worker was handed at its start
//                     (RunStartAttempts) with the targets the file names;
//                     the outcomes go to "start.log" there
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/skf/Skf.h"
#include "tests/certservice/server/HostileAttempts.h"

// The token's own entries, renamed when its entry points were compiled for
// this library.
extern "C" ULONG SoftTokenEnumDev(BOOL present, LPSTR names, ULONG* size);
extern "C" ULONG SoftTokenEnumContainer(HAPPLICATION application, LPSTR names, ULONG* size);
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

__attribute__((constructor)) void OpenDevices() {
    if (!Marked("open-dev")) return;
    std::ifstream names(StateFolder() + "/open-dev");
    std::ofstream log(StateFolder() + "/dev.log");
    for (std::string name; std::getline(names, name);) {
        const int fd = open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        log << name << " " << (fd >= 0 ? 0 : errno) << "\n";
        if (fd >= 0) close(fd);
    }
}

// Where the test marked it: the attempts of `run` on the targets written
// to the state folder's file `targets`, their rows into `log` beside it.
void RunMarked(const char* targets, std::string (*run)(const zr::test::HostileTargets&),
               const char* log) {
    if (!Marked(targets)) return;
    zr::test::HostileTargets t;
    const std::string rows = zr::test::ReadHostileTargets(StateFolder() + "/" + targets, &t)
                                 ? run(t)
                                 : "unreadable targets\n";
    std::ofstream(StateFolder() + "/" + log) << rows;
}

__attribute__((constructor)) void Attack() {
    RunMarked("attack", zr::test::RunHostileAttempts, "hostile.log");
}

__attribute__((constructor)) void TryWhatItWasHanded() {
    RunMarked("start", zr::test::RunStartAttempts, "start.log");
}

}  // namespace

namespace {

// Whether the entry `name` is to answer garbage: it then claims 0xFFFFFF00
// bytes, whatever room it was given.
bool Lies(const char* name, ULONG* length) {
    std::ifstream marker(StateFolder() + "/garbage-length");
    std::string which;
    if (!std::getline(marker, which) || which != name || length == nullptr) return false;
    *length = 0xFFFFFF00u;
    return true;
}

}  // namespace

#define HOSTILE_EXPORT extern "C" __attribute__((visibility("default")))

HOSTILE_EXPORT ULONG SKF_EnumDev(BOOL present, LPSTR names, ULONG* size) {
    if (Marked("hang")) std::ofstream(StateFolder() + "/hanging");
    while (Marked("hang")) usleep(10000);
    return Lies("SKF_EnumDev", size) ? SAR_OK : SoftTokenEnumDev(present, names, size);
}

HOSTILE_EXPORT ULONG SKF_EnumContainer(HAPPLICATION application, LPSTR names, ULONG* size) {
    return Lies("SKF_EnumContainer", size) ? SAR_OK
                                           : SoftTokenEnumContainer(application, names, size);
}

HOSTILE_EXPORT ULONG SKF_ExportCertificate(HCONTAINER container, BOOL signing, BYTE* cert,
                                           ULONG* length) {
    return Lies("SKF_ExportCertificate", length)
               ? SAR_OK
               : SoftTokenExportCertificate(container, signing, cert, length);
}
