// OpenSSL 3 keeps the ENGINE functions deprecated; they are used here on
// purpose.
#include "crypto/engine/gm_engine.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace zr::gm {
namespace {

std::atomic<int> g_exIndex{-1};

// The table under the dummy key 1. It holds a structural reference to every
// registered engine and a functional one to the default, released by
// unregistration or when OpenSSL cleans up.
struct Sm2DsaTable {
    std::recursive_mutex lock;
    std::vector<ENGINE*> engines;
    ENGINE* funct = nullptr;
    bool uptodate = false;
    bool cleanupSet = false;
};

Sm2DsaTable& Table() {
    static Sm2DsaTable* const table = new Sm2DsaTable();  // outlives OpenSSL's cleanup
    return *table;
}

void Cleanup() {
    Sm2DsaTable& t = Table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    if (t.funct != nullptr) ENGINE_finish(t.funct);
    t.funct = nullptr;
    for (ENGINE* e : t.engines) ENGINE_free(e);
    t.engines.clear();
    t.uptodate = false;
}

// OpenSSL's engine_table_register for one engine.
int Register(ENGINE* e, bool setDefault) {
    if (e == nullptr) return 0;
    if (ENGINE_get_SM2DSA(e) == nullptr) return 1;
    Sm2DsaTable& t = Table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    if (!t.cleanupSet) {
        if (OPENSSL_atexit(Cleanup) != 1) return 0;
        t.cleanupSet = true;
    }
    // A registered engine moves to the end of the list.
    auto it = std::find(t.engines.begin(), t.engines.end(), e);
    if (it != t.engines.end()) {
        t.engines.erase(it);
    } else if (ENGINE_up_ref(e) != 1) {
        return 0;
    }
    t.engines.push_back(e);
    t.uptodate = false;
    if (setDefault) {
        if (ENGINE_init(e) != 1) return 0;
        if (t.funct != nullptr) ENGINE_finish(t.funct);
        t.funct = e;
        t.uptodate = true;
    }
    return 1;
}

}  // namespace

bool gm_engine_start() {
    if (g_exIndex.load(std::memory_order_acquire) >= 0) return true;
    const int index = ENGINE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    if (index < 0) return false;
    g_exIndex.store(index, std::memory_order_release);
    return true;
}

int ENGINE_set_SM2DSA(ENGINE* e, const SM2DSA_METHOD* meth) {
    const int index = g_exIndex.load(std::memory_order_acquire);
    if (e == nullptr || index < 0) return 0;
    return ENGINE_set_ex_data(e, index, const_cast<SM2DSA_METHOD*>(meth)) == 1 ? 1 : 0;
}

const SM2DSA_METHOD* ENGINE_get_SM2DSA(const ENGINE* e) {
    const int index = g_exIndex.load(std::memory_order_acquire);
    if (e == nullptr || index < 0) return nullptr;
    return static_cast<const SM2DSA_METHOD*>(ENGINE_get_ex_data(e, index));
}

int ENGINE_register_SM2DSA(ENGINE* e) {
    return Register(e, false);
}

int ENGINE_set_default_SM2DSA(ENGINE* e) {
    return Register(e, true);
}

void ENGINE_unregister_SM2DSA(ENGINE* e) {
    if (e == nullptr) return;
    Sm2DsaTable& t = Table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto it = std::find(t.engines.begin(), t.engines.end(), e);
    if (it != t.engines.end()) {
        t.engines.erase(it);
        t.uptodate = false;
        ENGINE_free(e);
    }
    if (t.funct == e) {
        ENGINE_finish(e);
        t.funct = nullptr;
    }
}

void ENGINE_register_all_SM2DSA() {
    // ENGINE_get_next releases the reference to the engine it moves from.
    for (ENGINE* e = ENGINE_get_first(); e != nullptr; e = ENGINE_get_next(e)) {
        ENGINE_register_SM2DSA(e);
    }
}

ENGINE* ENGINE_get_default_SM2DSA() {
    Sm2DsaTable& t = Table();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    if (t.funct != nullptr && ENGINE_init(t.funct) == 1) return t.funct;
    if (t.uptodate) return nullptr;
    t.uptodate = true;
    for (ENGINE* e : t.engines) {
        if (ENGINE_init(e) != 1) continue;
        // One functional reference stays with the table, one goes to the
        // caller.
        if (t.funct != e && ENGINE_init(e) == 1) {
            if (t.funct != nullptr) ENGINE_finish(t.funct);
            t.funct = e;
        }
        return e;
    }
    return nullptr;
}

}  // namespace zr::gm
