/*
 * Registers the module's ASN.1 key method and its operation method with OpenSSL once per process,
 * and keeps pointers to them for the accessors below. CRYPTO_THREAD_run_once runs Register a
 * single time, so a failed registration is never retried: later calls keep returning 0 from
 * g_result. Pointers are stored with release and loaded with acquire.
 */
#include "crypto/keymeth/sm2_keymeth.h"

#include <openssl/crypto.h>

#include <atomic>
#include <initializer_list>

#include "crypto/gm_start.h"
#include "crypto/keymeth/sm2_keymeth_internal.h"

namespace zr::gm {
namespace {

std::atomic<EVP_PKEY_METHOD*> g_pmeth{nullptr};
std::atomic<EVP_PKEY_ASN1_METHOD*> g_ameth{nullptr};
std::atomic<int> g_result{0};
CRYPTO_ONCE g_once = CRYPTO_ONCE_STATIC_INIT;

void Register() {
    if (gm_add_all_algorithms() != 1) return;
    EVP_PKEY_ASN1_METHOD* ameth = keymeth::MakeAsn1Method();
    if (ameth == nullptr || EVP_PKEY_asn1_add0(ameth) != 1) {
        EVP_PKEY_asn1_free(ameth);
        return;
    }
    g_ameth.store(ameth, std::memory_order_release);
    // id-ecPublicKey keys, and elliptic-curve keys on the SM2 curve, which
    // OpenSSL 3 types apart.
    for (int id : {EVP_PKEY_EC, EVP_PKEY_SM2}) {
        EVP_PKEY_METHOD* pmeth = keymeth::MakePkeyMethod(id);
        if (pmeth == nullptr || EVP_PKEY_meth_add0(pmeth) != 1) {
            EVP_PKEY_meth_free(pmeth);
            return;
        }
        // Only the EC-id method is kept for sm2_pkey_method; the SM2-id one lives on in OpenSSL's
        // table alone.
        if (id == EVP_PKEY_EC) g_pmeth.store(pmeth, std::memory_order_release);
    }
    g_result.store(1, std::memory_order_release);
}

}  // namespace

int gm_add_sm2_key_methods() {
    if (CRYPTO_THREAD_run_once(&g_once, Register) != 1) return 0;
    return g_result.load(std::memory_order_acquire);
}

const EVP_PKEY_METHOD* sm2_pkey_method() {
    return g_pmeth.load(std::memory_order_acquire);
}

const EVP_PKEY_ASN1_METHOD* sm2_asn1_method() {
    return g_ameth.load(std::memory_order_acquire);
}

}  // namespace zr::gm
