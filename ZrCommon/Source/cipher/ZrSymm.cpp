/*
 * Runs the library's symmetric block and stream ciphers by algorithm id in ECB or CBC, and derives
 * a 4-byte CBC-MAC from them. Each id is looked up in a table of block and key lengths.
 * ZrSymmCrypt then checks the length and the output buffer and either calls a function registered
 * for one of the two extern ids or dispatches to an engine through RunEngine. The exported Enc/Dec
 * wrappers and ZrSymmMac all reach ZrSymmCrypt, and ZrSymmSetExternImpl fills the shared slots
 * that ZrSymmCrypt reads.
 */
#include "ZrSymm.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "ZrError.h"
#include "ZrOutput.h"
#include "cipher/Aes.h"
#include "cipher/Des.h"
#include "cipher/Rc2.h"
#include "cipher/Rc4.h"
#include "cipher/Sm4.h"
#include "cipher/ZrSymmInternal.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"

namespace zr {
namespace {

// Rc4Info is listed so that ZrSymmGetInfo can answer for the 40-bit RC4 id; ZrSymmCrypt refuses
// it, and RunEngine has no engine for it.
enum class Engine { Des, Des2, Des3, Sm4, Aes128, Aes192, Aes256, Rc4, Extern, Rc2, Rc4Info };

// One supported id. blockLen is the unit that inputs must be a multiple of (1 for RC4, so any
// length), and keyLen is the exact key size in bytes.
struct SymmAlg {
    uint32_t id;
    Engine engine;
    uint32_t blockLen;
    uint32_t keyLen;
};

constexpr SymmAlg kSymmAlgs[] = {
    {ZR_SYMM_DES, Engine::Des, 8, 8},          {ZR_SYMM_3DES_2KEY, Engine::Des2, 8, 16},
    {ZR_SYMM_3DES_3KEY, Engine::Des3, 8, 24},  {ZR_SYMM_AES128, Engine::Aes128, 16, 16},
    {ZR_SYMM_AES192, Engine::Aes192, 16, 24},  {ZR_SYMM_AES256, Engine::Aes256, 16, 32},
    {ZR_SYMM_EXTERN1, Engine::Extern, 16, 16}, {ZR_SYMM_EXTERN2, Engine::Extern, 16, 16},
    {ZR_SYMM_SM4, Engine::Sm4, 16, 16},        {ZR_SYMM_RC4, Engine::Rc4, 1, 16},
};

// The installer's build: RC2 with 128, 64 and 40 effective key bits, and a
// 40-bit RC4 that only ZrSymmGetInfo knows.
constexpr SymmAlg kInstallerSymmAlgs[] = {
    {ZR_SYMM_RC4_40, Engine::Rc4Info, 1, 5},
    {ZR_SYMM_RC2_128, Engine::Rc2, 8, 16},
    {ZR_SYMM_RC2_64, Engine::Rc2, 8, 8},
    {ZR_SYMM_RC2_40, Engine::Rc2, 8, 5},
};

// The standard table is searched first, and the installer table only when the build flag is set,
// so in other builds its ids are unknown.
const SymmAlg* ZrSymmGetAlgParams(uint32_t id) {
    for (const auto& a : kSymmAlgs) {
        if (a.id == id) return &a;
    }
    if constexpr (flavour::kInstallerBuild) {
        for (const auto& a : kInstallerSymmAlgs) {
            if (a.id == id) return &a;
        }
    }
    return nullptr;
}

// The caller's ciphers. Registering while another thread encrypts with the
// same id is the caller's business; the atomics only keep each read whole.
struct ExternSlot {
    std::atomic<uint32_t> flags{0};
    std::atomic<ZrSymmExternFunc> func{nullptr};
};
ExternSlot g_slots[2];

// Callers pass only the two extern ids: EXTERN1 maps to slot 0, and any other id maps to slot 1.
ExternSlot& Slot(uint32_t id) {
    return g_slots[id == ZR_SYMM_EXTERN1 ? 0 : 1];
}

// The engines; false when the engine refuses.
bool RunEngine(const SymmAlg& alg, const uint8_t* key, const uint8_t* iv, bool cbc, bool decrypt,
               const uint8_t* in, uint8_t* out, size_t len) {
    size_t done = 0;
    switch (alg.engine) {
        case Engine::Des:
            // The DES engines report no failure, so these three cases always return true.
            ZrDesCrypt(iv, in, key, DesKind::Single, len, out, &done, cbc, decrypt);
            return true;
        case Engine::Des2:
            ZrDesCrypt(iv, in, key, DesKind::TwoKey, len, out, &done, cbc, decrypt);
            return true;
        case Engine::Des3:
            ZrDesCrypt(iv, in, key, DesKind::ThreeKey, len, out, &done, cbc, decrypt);
            return true;
        case Engine::Sm4:
            // Sm4Crypt reports success as 1.
            return Sm4Crypt(iv, in, key, len, out, &done, cbc, decrypt) == 1;
        case Engine::Aes128:
        case Engine::Aes192:
        case Engine::Aes256:
            return ZrAesCrypt(key, alg.keyLen, iv, in, len, out, cbc, decrypt);
        case Engine::Rc4: {
            // Every call starts a new keystream; both directions are the same.
            if (out != in) std::memmove(out, in, len);
            Rc4State state;
            ZrRc4Init(&state, key, alg.keyLen);
            ZrRc4Crypt(&state, out, len);
            OPENSSL_cleanse(&state, sizeof state);
            return true;
        }
        case Engine::Rc2: {
            uint32_t schedule[kRc2ScheduleWords];
            // The effective key bits are eight times the key length: 40, 64 and 128 for the three
            // RC2 ids.
            Rc2ExpandKey(key, alg.keyLen, 8 * alg.keyLen, schedule);
            Rc2Crypt(schedule, iv, in, len, out, cbc, decrypt);
            OPENSSL_cleanse(schedule, sizeof schedule);
            return true;
        }
        case Engine::Extern:
        case Engine::Rc4Info:
            // Extern ids are handled before RunEngine is called, and Rc4Info has no engine, so
            // both fall through to false.
            break;
    }
    return false;
}

}  // namespace

// Shared core of the exported calls, run without Guarded. It validates the arguments, answers a
// size query when out is null and checks *outLenInOut against len. len is also the output length,
// because no padding is added here.
uint32_t ZrSymmCrypt(uint32_t len, uint32_t algId, const uint8_t* key, const uint8_t* iv, bool cbc,
                     bool decrypt, const uint8_t* in, uint8_t* out, uint32_t* outLenInOut) {
    const SymmAlg* alg = ZrSymmGetAlgParams(algId);
    if (alg == nullptr || alg->engine == Engine::Rc4Info || key == nullptr || in == nullptr ||
        len == 0 || outLenInOut == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    // DES with 12 bytes gives ZR_ERR_BAD_LENGTH, while RC4, with a block of 1, accepts any length.
    if (len % alg->blockLen != 0) return ZR_ERR_BAD_LENGTH;
    if (out == nullptr) {
        *outLenInOut = len;
        return ZR_OK;
    }
    if (*outLenInOut < len) {
        *outLenInOut = len;
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    if (alg->engine == Engine::Extern) {
        const ExternSlot& slot = Slot(algId);
        // The acquire load pairs with the release store in ZrSymmSetExternImpl, so flags stored
        // before the function was published are seen along with it.
        const ZrSymmExternFunc func = slot.func.load(std::memory_order_acquire);
        if (func == nullptr || (cbc && (slot.flags.load() & ZR_SYMM_EXTERN_CBC) == 0)) {
            return ZR_ERR_UNSUPPORTED;
        }
        // The extern function gets 1 for CBC, 1 for encrypt and 0 for decrypt, and the IV only in
        // CBC; it sets *outLenInOut itself.
        return func(algId, cbc ? 1 : 0, decrypt ? 0 : 1, key, cbc ? iv : nullptr, in, len, out,
                    outLenInOut);
    }
    if (alg->engine == Engine::Rc4 && cbc) return ZR_ERR_RC4_CBC;
    // An engine refusal is reported as bad data; on success the output is exactly len bytes.
    if (!RunEngine(*alg, key, iv, cbc, decrypt, in, out, len)) return ZR_ERR_BAD_DATA;
    *outLenInOut = len;
    return ZR_OK;
}

namespace {

// The chaining cipher and unit of the CBC-MAC. Two-key triple DES chains
// with single DES under K1 (MAC algorithm 3). Every other id chains with
// itself over its own cipher block: three-key triple DES included, whose
// 8-byte block was once run in 16-byte units, which left the second half of
// the last unit and any tail beyond 8 bytes outside the MAC.
struct MacChain {
    uint32_t id;
    uint32_t unit;
};

// RC2 and the other 8-byte ciphers chain in units of 8; 16-byte ciphers, and RC4 with its block of
// 1, chain in units of 16.
MacChain MacChainOf(const SymmAlg& alg) {
    if (alg.id == ZR_SYMM_DES || alg.id == ZR_SYMM_3DES_2KEY) return {ZR_SYMM_DES, 8};
    if (alg.blockLen == 8) return {alg.id, 8};
    return {alg.id, 16};
}

}  // namespace
}  // namespace zr

ZR_API uint32_t ZrSymmGetInfo(uint32_t algId, uint32_t* blockLenOut, uint32_t* keyLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        const zr::SymmAlg* alg = zr::ZrSymmGetAlgParams(algId);
        // The installer's build also answers for RC4 (block 1).
        if (alg == nullptr || (alg->engine == zr::Engine::Rc4 && !zr::flavour::kInstallerBuild)) {
            return ZR_ERR_INVALID_PARAM;
        }
        // Null output pointers are allowed, so a caller can ask for only one of the two lengths.
        if (blockLenOut != nullptr) *blockLenOut = alg->blockLen;
        if (keyLenOut != nullptr) *keyLenOut = alg->keyLen;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrSymmEncEcb(uint32_t algId, const uint8_t* key, const uint8_t* in, uint32_t inLen,
                             uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        // ZrSymmCrypt takes cbc and then decrypt; ECB passes no IV.
        return zr::ZrSymmCrypt(inLen, algId, key, nullptr, false, false, in, out, outLenInOut);
    });
}

ZR_API uint32_t ZrSymmDecEcb(uint32_t algId, const uint8_t* key, const uint8_t* in, uint32_t inLen,
                             uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        return zr::ZrSymmCrypt(inLen, algId, key, nullptr, false, true, in, out, outLenInOut);
    });
}

ZR_API uint32_t ZrSymmEncCbc(uint32_t algId, const uint8_t* key, const uint8_t* iv,
                             const uint8_t* in, uint32_t inLen, uint8_t* out,
                             uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        return zr::ZrSymmCrypt(inLen, algId, key, iv, true, false, in, out, outLenInOut);
    });
}

ZR_API uint32_t ZrSymmDecCbc(uint32_t algId, const uint8_t* key, const uint8_t* iv,
                             const uint8_t* in, uint32_t inLen, uint8_t* out,
                             uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        return zr::ZrSymmCrypt(inLen, algId, key, iv, true, true, in, out, outLenInOut);
    });
}

ZR_API uint32_t ZrSymmSetExternImpl(uint32_t algId, uint32_t flags, ZrSymmExternFunc func) {
    return zr::Guarded([&]() -> uint32_t {
        // Only the two extern ids have slots. A null func empties a slot, after which ZrSymmCrypt
        // answers ZR_ERR_UNSUPPORTED for that id.
        if (algId != ZR_SYMM_EXTERN1 && algId != ZR_SYMM_EXTERN2) return ZR_ERR_INVALID_PARAM;
        zr::ExternSlot& slot = zr::Slot(algId);
        // Flags are written before the function is published with release, so a reader that sees
        // the new function also sees its flags.
        slot.flags.store(flags);
        slot.func.store(func, std::memory_order_release);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrSymmMac(uint32_t algId, const uint8_t* key, const uint8_t* iv,
                          const uint8_t* data, uint32_t dataLen, uint8_t* mac,
                          uint32_t* macLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        // Only the first 4 bytes of the final encrypted block are returned.
        constexpr uint32_t kMacLen = 4;
        const zr::SymmAlg* alg = zr::ZrSymmGetAlgParams(algId);
        if (alg == nullptr || key == nullptr || iv == nullptr || data == nullptr || dataLen == 0 ||
            mac == nullptr || macLenInOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        if (*macLenInOut < kMacLen) {
            *macLenInOut = kMacLen;
            return ZR_ERR_BUFFER_TOO_SMALL;
        }
        const zr::MacChain chain = zr::MacChainOf(*alg);
        uint8_t value[16] = {};
        // value is the running CBC state; iv must supply at least chain.unit bytes.
        std::memcpy(value, iv, chain.unit);
        // Whole units go through one CBC call, and the tail of fewer than unit bytes is padded
        // below. For DES with 13 bytes, whole is 8 and rest is 5.
        const uint32_t whole = dataLen - dataLen % chain.unit;
        if (whole != 0) {
            std::vector<uint8_t> work(whole);
            uint32_t len = whole;
            const uint32_t rc =
                zr::ZrSymmCrypt(whole, chain.id, key, value, true, false, data, work.data(), &len);
            if (rc != ZR_OK) return rc;
            // The last ciphertext unit is the chaining value after all the whole units.
            std::memcpy(value, work.data() + whole - chain.unit, chain.unit);
        }
        // Padding method 2: the rest of the data, then 0x80 (a whole padding
        // unit when nothing is left).
        const uint32_t rest = dataLen - whole;
        for (uint32_t i = 0; i < rest; ++i) value[i] ^= data[whole + i];
        // rest is below unit, so value[rest] is in range. With 16 bytes of DES data, rest is 0 and
        // the extra unit is 80 followed by zeros.
        value[rest] ^= 0x80;
        uint8_t result[16];
        uint32_t len = chain.unit;
        const uint32_t rc =
            zr::ZrSymmCrypt(chain.unit, algId, key, nullptr, false, false, value, result, &len);
        // value is wiped before the error check, so it is cleared on both paths.
        OPENSSL_cleanse(value, sizeof value);
        if (rc != ZR_OK) return rc;
        return ZrGetReturnData(result, kMacLen, mac, macLenInOut);
    });
}
