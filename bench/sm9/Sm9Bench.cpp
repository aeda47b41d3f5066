// SM9: the pairing and its parts, signing and verification (also with the
// signer's precomputed part), encryption and decryption. No other SM9
// implementation is available here, so the figures are absolute; the
// OpenSSL SM2 signature in the same run gives a scale for the machine.
// items_per_second is operations (pairings, signatures, ...) per second.
// The library keeps the pairing values of a few master keys; the rows named
// ...NewMasterKey take another master key on every call, so that none of them
// is found there (what a process serving many authorities pays).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "ZrSm9.h"
#include "base/OsslPtr.h"
#include "sm9/Sm9Pairing.h"
#include "sm9/Sm9Params.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace sm9 = zr::sm9;

// Keys for one signing and one encryption master key, built by the constructor so that each call
// feeds the next: the master sign key gives ppubS, which with ks gives Alice's dsA, the
// precomputed part P and the signature h, S of msg, while the encryption master key gives Bob's
// deB. The identity values 1 and 3 and the names are passed again, unchanged, by the verify and
// encrypt rows below, which rely on them matching.
struct Keys {
    Bytes ks = Bytes(32, 0), ke = Bytes(32, 0);
    Bytes ppubS = Bytes(128), dsA = Bytes(64), P = Bytes(128);
    Bytes ppubE = Bytes(64), deB = Bytes(128);
    Bytes msg = Bytes(32, 0x5A), h = Bytes(32), S = Bytes(64);
    Keys() {
        // Any failing call aborts the run, so no row times an error path or checks a signature
        // made from half-built keys.
        if (ZrSM9GenMasterSignKey(ks.data(), ppubS.data()) != ZR_OK ||
            ZrSM9GenUserSignKey(1, ks.data(), "Alice", dsA.data()) != ZR_OK ||
            ZrSM9VerifyPre(1, ppubS.data(), "Alice", P.data()) != ZR_OK ||
            ZrSM9GenMasterEncKey(ke.data(), ppubE.data()) != ZR_OK ||
            ZrSM9GenUserEncKey(3, ke.data(), "Bob", deB.data()) != ZR_OK ||
            ZrSM9Sign(ppubS.data(), dsA.data(), msg.data(), 32, h.data(), S.data()) != ZR_OK) {
            abort();
        }
    }
};

// Built once, on the first call, and shared by every row that uses a single master key.
const Keys& K() {
    static const Keys keys;
    return keys;
}

// More master keys than the library keeps, used in turn.
constexpr size_t kMasterKeys = 16;

// Default-constructs kMasterKeys separate Keys, each with its own newly generated master keys, so
// the first call pays for 16 full key setups.
const std::vector<Keys>& ManyKeys() {
    static const std::vector<Keys> keys(kMasterKeys);
    return keys;
}

void BM_Sm9Pairing(benchmark::State& state) {
    const sm9::Params& prm = sm9::SystemParams();
    sm9::Fp12 r;
    for (auto _ : state) {
        // Both arguments are the fixed generators from the system parameters, so every iteration
        // computes the same pairing.
        sm9::Pairing(r, prm.p1, prm.p2);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9Pairing)->Unit(benchmark::kMicrosecond);

void BM_Sm9MillerLoop(benchmark::State& state) {
    const sm9::Params& prm = sm9::SystemParams();
    for (auto _ : state) {
        sm9::Fp12 f = sm9::MillerLoop(prm.p1, prm.p2);
        benchmark::DoNotOptimize(f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9MillerLoop)->Unit(benchmark::kMicrosecond);

void BM_Sm9FinalExp(benchmark::State& state) {
    const sm9::Params& prm = sm9::SystemParams();
    // The Miller loop result is computed once before timing, so only FinalExp is measured.
    const sm9::Fp12 f = sm9::MillerLoop(prm.p1, prm.p2);
    sm9::Fp12 r;
    for (auto _ : state) {
        sm9::FinalExp(r, f);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9FinalExp)->Unit(benchmark::kMicrosecond);

void BM_Sm9GtPow(benchmark::State& state) {
    const sm9::Params& prm = sm9::SystemParams();
    sm9::Fp12 g, r;
    // g is the pairing of the two generators, computed outside the timed loop; the exponent is the
    // 32-byte ks buffer of the shared keys.
    sm9::Pairing(g, prm.p1, prm.p2);
    for (auto _ : state) {
        sm9::GtPow(r, g, K().ks.data());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9GtPow)->Unit(benchmark::kMicrosecond);

void BM_Sm9G1Mul(benchmark::State& state) {
    uint8_t out[64];
    for (auto _ : state) {
        // The scalar is again ks; out holds 64 bytes here and 128 in the G2 row, the sizes of dsA
        // and ppubS in Keys.
        sm9::G1MulToBytes(out, sm9::SystemParams().p1, K().ks.data());
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9G1Mul)->Unit(benchmark::kMicrosecond);

void BM_Sm9G2Mul(benchmark::State& state) {
    uint8_t out[128];
    for (auto _ : state) {
        sm9::G2MulToBytes(out, sm9::SystemParams().p2, K().ks.data());
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9G2Mul)->Unit(benchmark::kMicrosecond);

void BM_Sm9Sign(benchmark::State& state) {
    const Keys& k = K();
    // Each signature goes into local h and S, so the shared k.h and k.S that the verify rows check
    // stay as the constructor made them.
    uint8_t h[32], S[64];
    for (auto _ : state) {
        if (ZrSM9Sign(k.ppubS.data(), k.dsA.data(), k.msg.data(), 32, h, S) != ZR_OK) abort();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9Sign)->Unit(benchmark::kMicrosecond);

void BM_Sm9Verify(benchmark::State& state) {
    const Keys& k = K();
    for (auto _ : state) {
        // Verifies the constructor's signature each time, with the identity value 1 and name that
        // dsA was made for; any rejection aborts.
        if (ZrSM9Verify(1, k.ppubS.data(), "Alice", k.msg.data(), 32, k.h.data(), k.S.data()) !=
            ZR_OK) {
            abort();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9Verify)->Unit(benchmark::kMicrosecond);

void BM_Sm9SignNewMasterKey(benchmark::State& state) {
    const std::vector<Keys>& keys = ManyKeys();
    uint8_t h[32], S[64];
    size_t i = 0;
    for (auto _ : state) {
        // Round robin over the keys: with 16 entries, i = 16 gives index 0 again, so a master key
        // comes back only every 16 calls.
        const Keys& k = keys[i++ % keys.size()];
        if (ZrSM9Sign(k.ppubS.data(), k.dsA.data(), k.msg.data(), 32, h, S) != ZR_OK) abort();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9SignNewMasterKey)->Unit(benchmark::kMicrosecond);

void BM_Sm9VerifyNewMasterKey(benchmark::State& state) {
    const std::vector<Keys>& keys = ManyKeys();
    size_t i = 0;
    for (auto _ : state) {
        const Keys& k = keys[i++ % keys.size()];
        if (ZrSM9Verify(1, k.ppubS.data(), "Alice", k.msg.data(), 32, k.h.data(), k.S.data()) !=
            ZR_OK) {
            abort();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9VerifyNewMasterKey)->Unit(benchmark::kMicrosecond);

void BM_Sm9Verify2(benchmark::State& state) {
    const Keys& k = K();
    for (auto _ : state) {
        // Takes the precomputed P in place of the identity and its value; ZrSM9VerifyPre derived P
        // once in the constructor.
        if (ZrSM9Verify2(k.ppubS.data(), k.P.data(), k.msg.data(), 32, k.h.data(), k.S.data()) !=
            ZR_OK) {
            abort();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9Verify2)->Unit(benchmark::kMicrosecond);

void BM_Sm9Encrypt(benchmark::State& state) {
    const Keys& k = K();
    // Room for the 32-byte message plus 96 more bytes; len receives the length written.
    uint8_t ct[32 + 96];
    uint32_t len = 0;
    for (auto _ : state) {
        if (ZrSM9Enc(3, k.ppubE.data(), "Bob", k.msg.data(), 32, ZR_SM9_ENC_STREAM, 0, nullptr, 16,
                     32, ct, &len) != ZR_OK) {
            abort();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9Encrypt)->Unit(benchmark::kMicrosecond);

void BM_Sm9EncryptNewMasterKey(benchmark::State& state) {
    const std::vector<Keys>& keys = ManyKeys();
    uint8_t ct[32 + 96];
    uint32_t len = 0;
    size_t i = 0;
    for (auto _ : state) {
        const Keys& k = keys[i++ % keys.size()];
        if (ZrSM9Enc(3, k.ppubE.data(), "Bob", k.msg.data(), 32, ZR_SM9_ENC_STREAM, 0, nullptr, 16,
                     32, ct, &len) != ZR_OK) {
            abort();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9EncryptNewMasterKey)->Unit(benchmark::kMicrosecond);

void BM_Sm9Decrypt(benchmark::State& state) {
    const Keys& k = K();
    uint8_t ct[32 + 96], m[32];
    uint32_t len = 0;
    // The ciphertext is made once before timing, and the decrypt call repeats the mode arguments
    // of the encrypt call that made it.
    if (ZrSM9Enc(3, k.ppubE.data(), "Bob", k.msg.data(), 32, ZR_SM9_ENC_STREAM, 0, nullptr, 16, 32,
                 ct, &len) != ZR_OK) {
        abort();
    }
    uint32_t mLen = 0;
    for (auto _ : state) {
        if (ZrSM9Dec(k.deB.data(), "Bob", ct, len, ZR_SM9_ENC_STREAM, 0, nullptr, 16, 32, m,
                     &mLen) != ZR_OK) {
            abort();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm9Decrypt)->Unit(benchmark::kMicrosecond);

// OpenSSL's SM2 signature on this machine, as a scale.
void BM_OpensslSm2Sign(benchmark::State& state) {
    // The SM2 key is generated once, outside timing; the loop times context setup plus signing.
    zr::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    const Bytes msg(32, 0x5A);
    Bytes sig(80);
    for (auto _ : state) {
        zr::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        // len is reset to the buffer size on each pass because EVP_DigestSign overwrites it with
        // the length written.
        size_t len = sig.size();
        if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sm3(), nullptr, key.get()) != 1 ||
            EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()) != 1) {
            abort();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpensslSm2Sign)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which runs every registered row.
BENCHMARK_MAIN();
