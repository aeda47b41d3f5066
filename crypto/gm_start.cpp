#include "crypto/gm_start.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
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
    // aliases of "SM3"; the GM names join them.
    if (EVP_add_digest(sm3) != 1 || EVP_add_digest_alias(SN_sm3, "SM3-SM2") != 1 ||
        EVP_add_digest_alias(SN_sm3, "sm3WithSM2") != 1) {
        return false;
    }
    // The SM4 record under "SM4" and "sm4" (its object's names), for
    // EVP_get_cipherbyname, while fetches in the default library context
    // keep finding the providers' SM4-CBC by all its names ("SM4" among
    // them). OpenSSL builds a provider's algorithm once, when it is first
    // fetched in a library context, and then looks up each of its names
    // among the records registered by name: a record under "SM4" with
    // another number than SM4-CBC's would make it refuse to build SM4-CBC.
    // So SM4-CBC is fetched first (the module uses it: gm_sm4_cbc), which
    // builds the default context's ciphers, and the record named after;
    // where OpenSSL has no SM4-CBC to fetch, the record is not named.
    // Library contexts made later build their ciphers again and find the
    // record: there SM4-CBC cannot be fetched once the extension started.
    ERR_set_mark();
    const bool haveSm4Cbc = gm_sm4_cbc() != nullptr;
    ERR_pop_to_mark();
    return !haveSm4Cbc || EVP_add_cipher(EVP_sm4()) == 1;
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
