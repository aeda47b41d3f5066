/*
 * Binds each EVP_PKEY to an SM2DSA_METHOD through an SM2DSA_DATA stored in an ex-data slot of the
 * key. sm2dsa_check makes that data on a key's first use, taking the default engine's method if
 * there is a default engine, else the process default method. The slot's dup callback gives a
 * copied key new data of its own, and its free callback releases the data with the key. The
 * built-in method's entries check their arguments, extract the key with sm2_key_get, and hand the
 * work to the detail arithmetic. SM2DSA_set_default_method affects only data made after it; keys
 * that already have data keep their method until SM2DSA_set_method.
 */
#include "crypto/sm2dsa/sm2dsa_meth.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>

#include <atomic>

#include "crypto/ec/sm2_enc.h"
#include "crypto/engine/gm_engine.h"
#include "crypto/err/gm_err.h"
#include "crypto/sm2dsa/sm2_internal.h"

namespace zr::gm {
namespace {

// The module's own entries behind SM2DSA_OpenSSL().
SM2DSA_SIG* OsslDoSign(const unsigned char* dgst, int dlen, const BIGNUM* k, const BIGNUM* r,
                       const EVP_PKEY* key) {
    // Signing needs the private scalar, so a public-only key fails here with the same reason as a
    // null digest.
    std::optional<Sm2Key> sk = sm2_key_get(key, true);
    if (dgst == nullptr || dlen < 0 || !sk) {
        GM_SM2DSA_ERR("SM2DSA_do_sign", GM_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    return detail::Sm2Sign(*sk, ByteView(dgst, static_cast<size_t>(dlen)), k, r);
}

int OsslSignSetup(const EVP_PKEY* key, BN_CTX* ctx, const unsigned char* dgst, int dlen,
                  BIGNUM** kp, BIGNUM** rp) {
    // Set-up needs only the group and the public parts, so a public key is accepted; the digest is
    // folded into r.
    std::optional<Sm2Key> sk = sm2_key_get(key, false);
    if (dgst == nullptr || dlen < 0 || kp == nullptr || rp == nullptr || !sk) {
        GM_SM2DSA_ERR("SM2DSA_sign_setup", GM_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    // own holds a context only when the caller passed none, so a context the caller passed is
    // never freed here.
    BnCtxPtr own(ctx == nullptr ? BN_CTX_new() : nullptr);
    if (ctx == nullptr) ctx = own.get();
    BnSecretPtr k(BN_secure_new());
    BnPtr r(BN_new());
    if (!k || !r || ctx == nullptr) {
        GM_SM2DSA_ERR("SM2DSA_sign_setup", GM_R_MALLOC_FAILURE);
        return 0;
    }
    if (!detail::Sm2SignSetup(*sk, ByteView(dgst, static_cast<size_t>(dlen)), ctx, k.get(),
                              r.get())) {
        return 0;
    }
    // The outputs are replaced only after a successful set-up, so after a failure *kp and *rp
    // still hold what they held before. The old k is cleared before it is freed because it is a
    // nonce.
    BN_clear_free(*kp);
    BN_free(*rp);
    *kp = k.release();
    *rp = r.release();
    return 1;
}

int OsslDoVerify(const unsigned char* dgst, int dlen, const SM2DSA_SIG* sig, const EVP_PKEY* key) {
    std::optional<Sm2Key> sk = sm2_key_get(key, false);
    // Every bad argument gives -1 (error), which callers can tell apart from 0 (invalid
    // signature).
    if (dgst == nullptr || dlen < 0 || sig == nullptr || !sk) {
        GM_SM2DSA_ERR("SM2DSA_do_verify", GM_R_MISSING_PARAMETERS);
        return -1;
    }
    return detail::Sm2Verify(*sk, ByteView(dgst, static_cast<size_t>(dlen)), sig);
}

// Fields in struct order: name, sign, set-up, verify, encrypt, decrypt, flags 0, no application
// data.
const SM2DSA_METHOD kOpensslMethod = {
    "OpenSSL SM2DSA method", OsslDoSign, OsslSignSetup, OsslDoVerify, sm2_encrypt_ossl,
    sm2_decrypt_ossl,        0,          nullptr,
};

// Atomic, so setting and reading the default from different threads do not race on the pointer.
// Null means SM2DSA_OpenSSL().
std::atomic<const SM2DSA_METHOD*> g_default{nullptr};

void DeleteData(SM2DSA_DATA* data) {
    // The application ex data is freed first, while engine and meth are still set, so free_func
    // callbacks see the data whole.
    CRYPTO_free_ex_data(CRYPTO_EX_INDEX_APP, data, &data->ex_data);
    if (data->engine != nullptr) ENGINE_finish(data->engine);
    data->engine = nullptr;
    data->meth = nullptr;
    OPENSSL_cleanse(&data->flags, sizeof data->flags);
    delete data;
}

// New key data: the default engine's method, else the default method; its
// application data made (new_func callbacks). Null, with the failure
// queued, when the default engine has no method or memory runs out.
SM2DSA_DATA* NewData() {
    // The nothrow form returns null on allocation failure instead of throwing through this C-style
    // interface.
    auto* data = new (std::nothrow) SM2DSA_DATA();
    if (data == nullptr) {
        GM_SM2DSA_ERR("sm2dsa_check", GM_R_MALLOC_FAILURE);
        return nullptr;
    }
    if (CRYPTO_new_ex_data(CRYPTO_EX_INDEX_APP, data, &data->ex_data) != 1) {
        GM_SM2DSA_ERR("sm2dsa_check", GM_R_MALLOC_FAILURE);
        delete data;
        return nullptr;
    }
    data->meth = SM2DSA_get_default_method();
    // The engine reference held here is finished in DeleteData. An engine without an SM2DSA method
    // therefore makes creation fail, and deleting the data releases that reference.
    data->engine = ENGINE_get_default_SM2DSA();
    if (data->engine != nullptr) {
        data->meth = ENGINE_get_SM2DSA(data->engine);
        if (data->meth == nullptr) {
            GM_SM2DSA_ERR("sm2dsa_check", GM_R_ENGINE_LIB);
            DeleteData(data);
            return nullptr;
        }
    }
    // The flags are copied from the method when the data is made; SM2DSA_set_method copies them
    // again.
    data->flags = data->meth->flags;
    return data;
}

void FreeData(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    // ptr is null for a key whose data was never made.
    if (ptr != nullptr) DeleteData(static_cast<SM2DSA_DATA*>(ptr));
}

// A copy of a key gets fresh data: nothing is copied.
int DupData(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void** fromData, int, long, void*) {
    // A source key without data gives a copy without data. Otherwise the copy's slot is replaced
    // by new data, so the two keys never share one engine reference.
    if (*fromData == nullptr) return 1;
    *fromData = NewData();
    return *fromData != nullptr ? 1 : 0;
}

int KeyDataIndex() {
    // The function-local static registers the slot once, with thread-safe initialisation. A failed
    // registration leaves a negative index for the life of the process, and sm2dsa_check then
    // always returns null.
    static const int index = EVP_PKEY_get_ex_new_index(0, nullptr, nullptr, DupData, FreeData);
    return index;
}

}  // namespace

const SM2DSA_METHOD* SM2DSA_OpenSSL() {
    return &kOpensslMethod;
}

void SM2DSA_set_default_method(const SM2DSA_METHOD* meth) {
    g_default = meth;
}

const SM2DSA_METHOD* SM2DSA_get_default_method() {
    // The default is loaded once, so the null test and the result use the same value.
    const SM2DSA_METHOD* meth = g_default;
    return meth != nullptr ? meth : SM2DSA_OpenSSL();
}

SM2DSA_DATA* sm2dsa_check(const EVP_PKEY* key) {
    if (key == nullptr || KeyDataIndex() < 0) return nullptr;
    // The data belongs to the key as OpenSSL's own method data does, also
    // to a key the caller holds as const.
    auto* pkey = const_cast<EVP_PKEY*>(key);
    auto* data = static_cast<SM2DSA_DATA*>(EVP_PKEY_get_ex_data(pkey, KeyDataIndex()));
    // Data already attached is reused. Otherwise it is made and attached, so the first call on a
    // key fixes its method.
    if (data != nullptr) return data;
    data = NewData();
    if (data == nullptr) return nullptr;
    if (EVP_PKEY_set_ex_data(pkey, KeyDataIndex(), data) != 1) {
        GM_SM2DSA_ERR("sm2dsa_check", GM_R_MALLOC_FAILURE);
        // If attaching fails, the data is deleted so that its engine reference is released.
        DeleteData(data);
        return nullptr;
    }
    return data;
}

int SM2DSA_set_method(const EVP_PKEY* key, const SM2DSA_METHOD* meth) {
    SM2DSA_DATA* data = sm2dsa_check(key);
    if (data == nullptr) return 0;
    if (data->engine != nullptr) ENGINE_finish(data->engine);
    data->engine = nullptr;
    // A null meth goes to the process default; no engine is consulted here, unlike NewData.
    data->meth = meth != nullptr ? meth : SM2DSA_get_default_method();
    data->flags = data->meth->flags;
    return 1;
}

int SM2DSA_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func,
                            CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func) {
    return CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_APP, argl, argp, new_func, dup_func,
                                   free_func);
}

int SM2DSA_set_ex_data(const EVP_PKEY* key, int idx, void* arg) {
    SM2DSA_DATA* data = sm2dsa_check(key);
    // A negative index is refused. Setting or getting a slot on a key with no data makes and
    // attaches data first.
    if (data == nullptr || idx < 0) return 0;
    return CRYPTO_set_ex_data(&data->ex_data, idx, arg);
}

void* SM2DSA_get_ex_data(const EVP_PKEY* key, int idx) {
    SM2DSA_DATA* data = sm2dsa_check(key);
    if (data == nullptr || idx < 0) return nullptr;
    return CRYPTO_get_ex_data(&data->ex_data, idx);
}

}  // namespace zr::gm
