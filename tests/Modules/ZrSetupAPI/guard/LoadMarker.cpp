// A component that records being loaded: as the loader maps it, before any
// entry of it is called, it writes "loaded" beside its own file. The
// setup-file tests put it outside the system root, where nothing may load
// it, and inside the root, where regsvr32.exe may.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

__attribute__((constructor)) void RecordTheLoad() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&RecordTheLoad), &info) == 0 || info.dli_fname == nullptr) {
        return;
    }
    const std::string self = info.dli_fname;
    const std::string mark = self.substr(0, self.rfind('/') + 1) + "loaded";
    if (FILE* f = std::fopen(mark.c_str(), "w")) std::fclose(f);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
    return 0;
}

extern "C" __attribute__((visibility("default"))) int32_t DllUnregisterServer() {
    return 0;
}
