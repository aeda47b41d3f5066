/*
 * Turns a Windows-style library name into a `.so` path in one fixed folder and loads it with
 * dlopen. `SharedObjectName` reduces the name to a bare file name. `ResolveDynamicLibrary` joins
 * that name onto the folder from `ZR_LIBRARY_DIR`, which must be absolute, or else onto the
 * executable's folder. `LoadDynamicLibrary` opens the result, while `LoadDynamicLibraryFile` skips
 * the naming step and accepts only an absolute host path. The handles they return go to
 * `FindSymbol` and `FreeDynamicLibrary`, both of which ignore null.
 */
#include "platform/dynlib/DynamicLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/AsciiCase.h"

namespace zr::platform {

namespace {

constexpr char kLibraryDirVariable[] = "ZR_LIBRARY_DIR";

// "Name.dll" -> "libName.so"; a plain "libName.so" stays; anything with a
// folder part, or empty, is refused.
std::string SharedObjectName(std::string_view name) {
    // Separators, a drive colon, an embedded NUL and the dot names are refused, so the result is
    // always a single file name that cannot leave the chosen folder.
    if (name.empty() || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || name == "." || name == "..") {
        return {};
    }
    // The suffix match ignores case: "Foo.DLL" becomes "libFoo.so", and a bare ".dll" leaves
    // nothing and is refused.
    if (EndsWithNoCase(name, ".dll")) {
        name.remove_suffix(4);
        if (name.empty()) return {};
        return "lib" + std::string(name) + ".so";
    }
    // A name already ending in ".so" is kept without adding "lib", so "foo.so" stays "foo.so";
    // "zlib" becomes "libzlib.so".
    if (EndsWithNoCase(name, ".so")) return std::string(name);
    return "lib" + std::string(name) + ".so";
}

}  // namespace

std::string ExecutableDirectory() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink does not add a terminator, so only n bytes are used; a result filling the buffer
    // may be cut short and is treated as unknown.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size() - 1) return {};
    std::string path(buf.data(), static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // An executable at "/prog" yields "/", not an empty string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ResolveDynamicLibrary(std::string_view name) {
    const std::string file = SharedObjectName(name);
    if (file.empty()) return {};
    std::string dir;
    const char* override = std::getenv(kLibraryDirVariable);
    // An empty variable counts as unset.
    if (override != nullptr && override[0] != '\0') {
        // A relative folder would be looked up from the current folder.
        if (override[0] != '/') return {};
        dir = override;
    } else {
        dir = ExecutableDirectory();
    }
    if (dir.empty()) return {};
    if (dir.back() != '/') dir += '/';
    return dir + file;
}

void* LoadDynamicLibrary(std::string_view name, std::string* error) {
    const std::string path = ResolveDynamicLibrary(name);
    if (path.empty()) {
        if (error) *error = "refused library name or no library folder: " + std::string(name);
        return nullptr;
    }
    // RTLD_NOW resolves every symbol now, so a missing dependency fails here rather than at a
    // later call; RTLD_LOCAL keeps its symbols out of other libraries' lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error) {
        const char* why = dlerror();
        *error = why ? why : ("cannot load " + path);
    }
    return handle;
}

void* LoadDynamicLibraryFile(const std::string& hostPath, std::string* error) {
    if (hostPath.empty() || hostPath[0] != '/') {
        if (error) *error = "not an absolute path: " + hostPath;
        return nullptr;
    }
    void* handle = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error) {
        const char* why = dlerror();
        *error = why ? why : ("cannot load " + hostPath);
    }
    return handle;
}

void* FindSymbol(void* library, const char* symbol) {
    if (library == nullptr || symbol == nullptr) return nullptr;
    return dlsym(library, symbol);
}

void FreeDynamicLibrary(void* library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace zr::platform
