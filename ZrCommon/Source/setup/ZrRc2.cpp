/*
 * Exports RC2 key setup and ECB and CBC encryption and decryption, each wrapped in zr::Guarded.
 * The four cipher exports share one checked path into zr::Rc2Crypt and differ only in the CBC and
 * decrypt flags and whether an iv is passed. ZrRc2SetKey must fill the schedule before any cipher
 * call uses it.
 */
#include "setup/ZrRc2.h"

#include "ZrError.h"
#include "cipher/Rc2.h"
#include "core/ZrGuarded.h"

namespace {

uint32_t Crypt(const uint32_t* schedule, const uint8_t* iv, const uint8_t* in, uint32_t len,
               uint8_t* out, bool cbc, bool decrypt) {
    // Lengths that are not whole blocks of zr::kRc2Block are rejected before any output is
    // written. With 8-byte blocks, len 20 returns ZR_ERR_INVALID_PARAM and out is left as it was.
    if (schedule == nullptr || in == nullptr || out == nullptr || len == 0 ||
        len % zr::kRc2Block != 0) {
        return ZR_ERR_INVALID_PARAM;
    }
    zr::Rc2Crypt(schedule, iv, in, len, out, cbc, decrypt);
    return ZR_OK;
}

}  // namespace

ZR_API uint32_t ZrRc2SetKey(const uint8_t* key, int32_t keyLen, uint32_t* schedule) {
    return zr::Guarded([&]() -> uint32_t {
        if (key == nullptr || keyLen <= 0 || schedule == nullptr) return ZR_ERR_INVALID_PARAM;
        // The effective key bits follow the length actually used. 16 bytes give 128 bits, while
        // 200 bytes are cut to 128 and give 1024.
        const size_t len = keyLen > 128 ? 128 : static_cast<size_t>(keyLen);
        zr::Rc2ExpandKey(key, len, static_cast<uint32_t>(8 * len), schedule);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrRc2EncryptEcb(const uint32_t* schedule, const uint8_t* in, uint32_t len,
                                uint8_t* out) {
    return zr::Guarded(
        [&]() -> uint32_t { return Crypt(schedule, nullptr, in, len, out, false, false); });
}

ZR_API uint32_t ZrRc2DecryptEcb(const uint32_t* schedule, const uint8_t* in, uint32_t len,
                                uint8_t* out) {
    return zr::Guarded(
        [&]() -> uint32_t { return Crypt(schedule, nullptr, in, len, out, false, true); });
}

ZR_API uint32_t ZrRc2EncryptCbc(const uint8_t* in, uint8_t* out, uint32_t len, const uint8_t* iv,
                                const uint32_t* schedule) {
    return zr::Guarded(
        [&]() -> uint32_t { return Crypt(schedule, iv, in, len, out, true, false); });
}

ZR_API uint32_t ZrRc2DecryptCbc(const uint8_t* in, uint8_t* out, uint32_t len, const uint8_t* iv,
                                const uint32_t* schedule) {
    return zr::Guarded([&]() -> uint32_t { return Crypt(schedule, iv, in, len, out, true, true); });
}
