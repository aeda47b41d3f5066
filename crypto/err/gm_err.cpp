/*
 * Puts the module's failures on OpenSSL's error queue, but only once gm_err_start has set the
 * flag; before that, gm_err_lib yields 0 and gm_err_raise queues nothing.
 */
#include "crypto/err/gm_err.h"

#include <openssl/err.h>

#include <atomic>

namespace zr::gm {
namespace {

std::atomic<bool> g_started{false};

}  // namespace

int gm_err_lib(GmErrLib lib) {
    if (!g_started.load(std::memory_order_acquire)) return 0;
    return lib == GmErrLib::kSm2Dsa ? ERR_LIB_ECDSA : ERR_LIB_EC;
}

bool gm_err_start() {
    g_started.store(true, std::memory_order_release);
    return true;
}

void gm_err_raise(GmErrLib lib, int reason, const char* func) {
    const int code = gm_err_lib(lib);
    if (code == 0) return;
    ERR_new();
    // The recorded file and line are this one's; func carries the caller's name.
    ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, func);
    ERR_set_error(code, reason, nullptr);
}

}  // namespace zr::gm
