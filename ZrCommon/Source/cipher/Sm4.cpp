/*
 * Runs SM4 over whole blocks. On x86-64, groups of four go to a GFNI or AES-NI vector path when
 * the processor has one, and the rest run portably. Sm4Crypt wraps this in ECB or CBC with a key
 * schedule made per call.
 */
#include "cipher/Sm4.h"

#include <openssl/crypto.h>

#include "cipher/BlockModes.h"
#include "core/ZrCpu.h"

namespace zr {

void Sm4Blocks(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count) {
#if defined(__x86_64__)
    // Fewer than four blocks cannot fill a vector group, so they skip the feature check. The
    // vector path leaves up to three blocks: for 11 blocks, it does 8 and the portable code does
    // 3.
    if (count >= 4) {
        const CpuFeatures cpu = Cpu();
        size_t done = 0;
        // GFNI is tried first; AES-NI is used only when GFNI is absent.
        if (cpu.gfni) {
            done = Sm4BlocksGfni(roundKeys, in, out, count);
        } else if (cpu.aesni) {
            done = Sm4BlocksAesni(roundKeys, in, out, count);
        }
        in += done * kSm4BlockLen;
        out += done * kSm4BlockLen;
        count -= done;
    }
#endif
    Sm4BlocksPortable(roundKeys, in, out, count);
}

int Sm4Crypt(const uint8_t* iv, const uint8_t* in, const uint8_t* key, size_t len, uint8_t* out,
             size_t* outLenOut, int cbc, int decrypt) {
    if (in == nullptr || out == nullptr || key == nullptr || len == 0 || len % kSm4BlockLen != 0) {
        return 0;
    }
    uint32_t rk[32];
    // The direction is given to the key schedule, and the block functions take only round keys, so
    // the same block code serves both directions.
    Sm4KeySchedule(key, rk, decrypt != 0);
    CryptEcbCbc<kSm4BlockLen>(
        iv, in, out, len, cbc != 0, decrypt != 0,
        [&rk](const uint8_t* src, uint8_t* dst, size_t n) { Sm4Blocks(rk, src, dst, n); });
    // Clears the round keys from the stack.
    OPENSSL_cleanse(rk, sizeof rk);
    if (outLenOut != nullptr) *outLenOut = len;
    return 1;
}

}  // namespace zr
