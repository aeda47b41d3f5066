/*
 * Finds the file behind running code: the executable through the /proc/self/exe link, and any
 * other module through dladdr, made absolute with realpath.
 */
#include "platform/module/Module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace zr::platform {

std::string ExecutablePath() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink neither ends the text nor reports cutting it short, so only a result shorter
        // than the buffer is whole; otherwise the buffer doubles and the read repeats.
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == 0) {
        return {};
    }
    // The main program may be reported by the bare name it was started with.
    if (std::string(info.dli_fname).find('/') == std::string::npos) return ExecutablePath();
    char* real = realpath(info.dli_fname, nullptr);
    if (real == nullptr) return info.dli_fname;
    std::string path(real);
    free(real);
    return path;
}

}  // namespace zr::platform
