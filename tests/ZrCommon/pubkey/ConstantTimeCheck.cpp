// Run under valgrind's memcheck with the secrets marked undefined: memcheck
// then reports every branch and every memory index that depends on them.
//
// Without an argument, or with "leak", the SM2 arithmetic, with the private
// key and the nonce marked: a clean run shows that signing, [k]G, [d]P and
// the pair [k]G, [k]P of encryption take the same path and touch the same
// memory whatever the secrets are.
// With the argument "leak" it branches on the key on purpose: memcheck must
// catch that, which shows the check itself works. It runs on every field
// path and table lookup the processor offers; valgrind's emulated processor
// reports no ADX, so under memcheck the field code is the portable one (the
// MULX code has no branch and no table index at all: straight-line
// arithmetic and CMOV), with the lookups both portable and in AVX2.
//
// With the argument "pkcs1", the check of a decrypted PKCS#1 v1.5 block,
// with the block marked: well-formed and malformed blocks alike are read
// without a branch on their octets, so a refusal says nothing of where the
// block went wrong.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cipher/Pkcs1Block.h"
#include "core/ZrCpu.h"
#include "pubkey/Sm2Field.h"
#include "pubkey/Sm2Point.h"

namespace p = zr::sm2p;

namespace {

// 0 when every block checks as expected, else 4.
int Pkcs1Blocks() {
    struct Case {
        uint8_t bt;
        size_t psLen;  // the zero separator follows
        bool ok;
    };
    const Case cases[] = {{2, 8, true}, {2, 7, false}, {2, 29, true}, {2, 30, false},
                          {1, 8, true}, {1, 7, false}, {1, 29, true}};
    for (const Case& c : cases) {
        uint8_t block[32];
        block[0] = 0;
        block[1] = c.bt;
        for (size_t i = 2; i < sizeof block; ++i) {
            block[i] = c.bt == 1 ? 0xFF : static_cast<uint8_t>(0x31 + i);
        }
        if (2 + c.psLen < sizeof block) block[2 + c.psLen] = 0;
        VALGRIND_MAKE_MEM_UNDEFINED(block, sizeof block);
        size_t start = 0;
        const uint64_t good = zr::Pkcs1BlockCheck(block, sizeof block, c.bt, &start);
        // The verdict and where the message starts are public once made.
        VALGRIND_MAKE_MEM_DEFINED(&good, sizeof good);
        VALGRIND_MAKE_MEM_DEFINED(&start, sizeof start);
        if ((good != 0) != c.ok || (c.ok && start != 3 + c.psLen)) return 4;
    }
    std::puts("PKCS#1 blocks checked without a branch on their octets");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "pkcs1") == 0) return Pkcs1Blocks();
    uint8_t d[32], k[32], e[32], r[32], s[32], X[32], Y[32], Q[32], R[32];
    for (int i = 0; i < 32; ++i) {
        d[i] = static_cast<uint8_t>(0x3B + 7 * i);
        k[i] = static_cast<uint8_t>(0x59 + 13 * i);
        e[i] = static_cast<uint8_t>(0xB5 ^ i);
    }
    d[0] = k[0] = 0x7F;  // below n
    // A public point, and the table of multiples of G, made from public data.
    if (!p::BaseMul(e, X, Y)) return 2;

    const zr::CpuFeatures& has = zr::testing::CpuDetected();
    const struct { bool mulx, avx2; } paths[] = {{false, false}, {false, true}, {true, true}};
    for (const auto& path : paths) {
        if ((path.mulx && !has.mulx) || (path.avx2 && !has.avx2)) continue;
        zr::CpuFeatures allowed;
        allowed.mulx = path.mulx;
        allowed.avx2 = path.avx2;
        zr::testing::LimitCpuFeatures(&allowed);
        VALGRIND_MAKE_MEM_UNDEFINED(d, sizeof d);
        VALGRIND_MAKE_MEM_UNDEFINED(k, sizeof k);
        if (argc > 1 && std::strcmp(argv[1], "leak") == 0 && (d[3] & 1)) std::puts("odd");

        uint64_t ok = p::SignWithNonce(d, e, k, r, s);
        bool base = p::BaseMul(k, Q, R);
        bool var = p::sm2_point_mul32(Q, R, d, X, Y);
        uint8_t C1x[32], C1y[32];
        bool both = p::BaseMulAndMul(k, X, Y, C1x, C1y, Q, R);

        // The results are public once made.
        VALGRIND_MAKE_MEM_DEFINED(&ok, sizeof ok);
        VALGRIND_MAKE_MEM_DEFINED(&base, sizeof base);
        VALGRIND_MAKE_MEM_DEFINED(&var, sizeof var);
        VALGRIND_MAKE_MEM_DEFINED(&both, sizeof both);
        VALGRIND_MAKE_MEM_DEFINED(r, sizeof r);
        VALGRIND_MAKE_MEM_DEFINED(s, sizeof s);
        VALGRIND_MAKE_MEM_DEFINED(Q, sizeof Q);
        if (ok == 0 || !base || !var || !both) return 3;
        std::printf("%s field, %s lookups: signed, r starts %02X, s starts %02X\n",
                    p::UseMulx() ? "MULX, ADCX, ADOX" : "portable",
                    zr::Cpu().avx2 ? "AVX2" : "portable", r[0], s[0]);
    }
    return 0;
}
