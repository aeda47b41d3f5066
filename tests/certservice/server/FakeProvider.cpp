// A stand-in provider library for the service's failure tests: the device
// list is empty, and marker files in the folder FAKE_PROVIDER_DIR make the
// device enumeration hang ("hang") or crash the process ("crash"). Every
// enumeration is logged to "calls.log" in that folder with the id of the
// process that made it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t SKF_EnumDev(int32_t, char* list,
                                                                       uint32_t* size) {
    const char* dir = std::getenv("FAKE_PROVIDER_DIR");
    const std::string folder = dir != nullptr ? dir : ".";
    std::ofstream(folder + "/calls.log", std::ios::app) << "SKF_EnumDev " << getpid() << "\n";
    if (Exists(folder + "/crash")) std::abort();
    while (Exists(folder + "/hang")) sleep(1);
    if (list != nullptr && *size >= 2) list[0] = list[1] = '\0';
    *size = 0;
    return 0;
}

extern "C" __attribute__((visibility("default"))) uint32_t SKF_ConnectDev(char*, void** dev) {
    *dev = nullptr;
    return 0x0A000023;  // no such device
}
