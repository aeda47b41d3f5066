#include "platform/dynlib/Regsvr32Tool.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/AsciiCase.h"
#include "platform/dynlib/DynamicLibrary.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {
namespace {

// regsvr32's exit codes.
enum ExitCode {
    kOk = 0,
    kFailArgs = 1,
    kFailLoad = 3,
    kFailEntry = 4,
    kFailReg = 5,
};

bool IsSwitch(const char* arg, const char* name) {
    return (arg[0] == '/' || arg[0] == '-') && StartsWithNoCase(arg + 1, name);
}

int Fail(bool silent, int code, const std::string& message) {
    if (!silent) std::fprintf(stderr, "regsvr32: %s\n", message.c_str());
    return code;
}

}  // namespace

int Regsvr32Main(int argc, char** argv) {
    if (argc < 2) return kFailArgs;
    const std::string view = argv[1];
    if (view != "--native" && view != "--wow64") return kFailArgs;
    bool unregister = false;
    bool silent = false;
    bool noEntry = false;
    std::string path;
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        if (IsSwitch(a, "u") && a[2] == 0) {
            unregister = true;
        } else if (IsSwitch(a, "s") && a[2] == 0) {
            silent = true;
        } else if (IsSwitch(a, "n") && a[2] == 0) {
            noEntry = true;
        } else if (IsSwitch(a, "i")) {
            // DllInstall is not supported by the components we register.
        } else if (path.empty()) {
            path = a;
        } else {
            return Fail(silent, kFailArgs, "more than one file named");
        }
    }
    if (path.empty() || noEntry) return Fail(silent, kFailArgs, "no file, or nothing to call");

    SetFsRedirection(view == "--wow64");
    std::string host;
    if (!MapPath(path, &host) || host.empty() || host[0] != '/') {
        return Fail(silent, kFailLoad, "cannot find " + path);
    }
    std::string error;
    void* lib = LoadDynamicLibraryFile(host, &error);
    if (lib == nullptr)
        return Fail(silent, kFailLoad, "LoadLibrary(\"" + path + "\") failed: " + error);
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    using EntryFn = int32_t (*)();
    auto fn = reinterpret_cast<EntryFn>(FindSymbol(lib, entry));
    if (fn == nullptr) {
        FreeDynamicLibrary(lib);
        return Fail(silent, kFailEntry, std::string(entry) + " not found in " + path);
    }
    const int32_t hr = fn();
    FreeDynamicLibrary(lib);
    if (hr < 0) {
        char text[64];
        std::snprintf(text, sizeof text, " failed with 0x%08x", static_cast<uint32_t>(hr));
        return Fail(silent, kFailReg, std::string(entry) + " in " + path + text);
    }
    if (!silent) std::printf("%s in %s succeeded.\n", entry, path.c_str());
    return kOk;
}

}  // namespace zr::platform
