/*
 * Runs as regsvr32. The first argument picks the redirection view, and the rest is parsed for
 * switches and exactly one Windows path. That path is mapped to a host file under the chosen view,
 * loaded, and its DllRegisterServer or DllUnregisterServer is called; the process ends with a
 * regsvr32 exit code. `Parse` also feeds `Regsvr32PathArguments`, so a starter checks the same
 * path list this tool will read.
 */
#include "platform/dynlib/Regsvr32Tool.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/AsciiCase.h"
#include "platform/dynlib/DynamicLibrary.h"
#include "platform/syserror/SysError.h"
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

// The match is case-insensitive and by prefix, so "/U" matches "u" and "/i:anything" matches "i".
bool IsSwitch(const std::string& arg, const char* name) {
    return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') &&
           StartsWithNoCase(arg.c_str() + 1, name);
}

// The command line as regsvr32 reads it (after the view).
struct Regsvr32Args {
    bool unregister = false;
    bool silent = false;
    bool noEntry = false;
    std::vector<std::string> paths;
};

Regsvr32Args Parse(const std::vector<std::string>& args) {
    Regsvr32Args r;
    for (const std::string& a : args) {
        // These three switches must be exactly two characters; "/uu" or "/silent" fall through and
        // count as paths.
        if (IsSwitch(a, "u") && a.size() == 2) {
            r.unregister = true;
        } else if (IsSwitch(a, "s") && a.size() == 2) {
            r.silent = true;
        } else if (IsSwitch(a, "n") && a.size() == 2) {
            r.noEntry = true;
        } else if (IsSwitch(a, "i")) {
            // DllInstall is not supported by the components we register.
        } else {
            r.paths.push_back(a);
        }
    }
    return r;
}

int Fail(bool silent, int code, const std::string& message) {
    if (!silent) std::fprintf(stderr, "regsvr32: %s\n", message.c_str());
    return code;
}

}  // namespace

std::vector<std::string> Regsvr32PathArguments(const std::vector<std::string>& args) {
    return Parse(args).paths;
}

int Regsvr32Main(int argc, char** argv) {
    // A missing or unknown view gives exit code 1 with no message, whatever /s says.
    if (argc < 2) return kFailArgs;
    const std::string view = argv[1];
    if (view != "--native" && view != "--wow64") return kFailArgs;
    const Regsvr32Args a = Parse(std::vector<std::string>(argv + 2, argv + argc));
    if (a.paths.size() > 1) return Fail(a.silent, kFailArgs, "more than one file named");
    // /n without any /i leaves no entry to call.
    if (a.paths.empty() || a.noEntry)
        return Fail(a.silent, kFailArgs, "no file, or nothing to call");
    const std::string& path = a.paths.front();

    // This is set before the path is mapped, so the mapping follows the chosen view.
    SetFsRedirection(view == "--wow64");
    // Only a library of the system root is loaded. A refused path is said
    // even with /s: the starter names it in its failure.
    std::string host, why;
    if (const uint32_t rc = MapWindowsPath(path, &host, &why); rc != 0) {
        // An invalid-name failure prints the reason as it is; every other failure is prefixed with
        // "is refused:".
        return Fail(false, kFailLoad,
                    "\"" + path + "\" " + (rc == kErrInvalidName ? why : "is refused: " + why) +
                        "; nothing was loaded");
    }
    std::string error;
    void* lib = LoadDynamicLibraryFile(host, &error);
    if (lib == nullptr)
        return Fail(a.silent, kFailLoad, "LoadLibrary(\"" + path + "\") failed: " + error);
    const char* entry = a.unregister ? "DllUnregisterServer" : "DllRegisterServer";
    using EntryFn = int32_t (*)();
    auto fn = reinterpret_cast<EntryFn>(FindSymbol(lib, entry));
    if (fn == nullptr) {
        FreeDynamicLibrary(lib);
        return Fail(a.silent, kFailEntry, std::string(entry) + " not found in " + path);
    }
    // The entry is called as a function taking nothing and returning a 32-bit status.
    const int32_t hr = fn();
    // The library is freed before the status is checked, so it is released on both outcomes.
    FreeDynamicLibrary(lib);
    // Only a negative status, one with the high bit set, is a failure, printed as its eight hex
    // digits; zero and positive values count as success.
    if (hr < 0) {
        char text[64];
        std::snprintf(text, sizeof text, " failed with 0x%08x", static_cast<uint32_t>(hr));
        return Fail(a.silent, kFailReg, std::string(entry) + " in " + path + text);
    }
    if (!a.silent) std::printf("%s in %s succeeded.\n", entry, path.c_str());
    return kOk;
}

}  // namespace zr::platform
