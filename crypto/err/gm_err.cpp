#include "crypto/err/gm_err.h"

#include <openssl/err.h>

#include <atomic>

namespace zr::gm {
namespace {

std::atomic<int> g_libs[2] = {0, 0};

int Index(GmErrLib lib) {
    return lib == GmErrLib::kSm2Dsa ? 0 : 1;
}

}  // namespace

int gm_err_lib(GmErrLib lib) {
    return g_libs[Index(lib)].load(std::memory_order_acquire);
}

bool gm_err_start() {
    for (auto& lib : g_libs) {
        if (lib.load(std::memory_order_acquire) != 0) continue;
        const int code = ERR_get_next_error_library();
        if (code <= 0) return false;
        lib.store(code, std::memory_order_release);
    }
    return true;
}

void gm_err_raise(GmErrLib lib, int reason, const char* func) {
    const int code = gm_err_lib(lib);
    if (code == 0) return;
    ERR_new();
    ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, func);
    ERR_set_error(code, reason, nullptr);
}

}  // namespace zr::gm
