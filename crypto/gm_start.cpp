#include "crypto/gm_start.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <atomic>

#include "crypto/engine/gm_engine.h"
#include "crypto/err/gm_err.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/sm3/sm3_md.h"
#include "crypto/sm4/sm4.h"

namespace zr::gm {
namespace {

std::atomic<int> g_result{0};
CRYPTO_ONCE g_once = CRYPTO_ONCE_STATIC_INIT;

bool AddRecords() {
    const EVP_MD* sm3 = gm_sm3_za_md();
    const int sm4Nid = gm_nid_to_ossl(GM_NID_sm4);
    if (sm3 == nullptr || sm4Nid == NID_undef || !sm4_record_make(sm4Nid)) return false;
    // The SM3 record names sm3WithSM2 as its signature type, so adding it
    // also makes OpenSSL's names of that object ("SM2-SM3", "SM2-with-SM3")
    // aliases of "SM3"; the GM names join them. The SM4 record is not
    // registered by name: "SM4" is also a name of the providers' SM4-CBC,
    // which OpenSSL could then no longer fetch by any of its names (they
    // would stand for two different records).
    return EVP_add_digest(sm3) == 1 && EVP_add_digest_alias(SN_sm3, "SM3-SM2") == 1 &&
           EVP_add_digest_alias(SN_sm3, "sm3WithSM2") == 1;
}

void Start() {
    // OpenSSL registers its own records by name on first use; that must be
    // over before ours replace some of them.
    const bool ok = OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                                        nullptr) == 1 &&
                    gm_err_start() && gm_obj_register() && AddRecords() && gm_engine_start();
    g_result.store(ok ? 1 : 0, std::memory_order_release);
}

}  // namespace

int gm_add_all_algorithms() {
    if (CRYPTO_THREAD_run_once(&g_once, Start) != 1) return 0;
    return g_result.load(std::memory_order_acquire);
}

bool gm_started() {
    return g_result.load(std::memory_order_acquire) == 1;
}

}  // namespace zr::gm
