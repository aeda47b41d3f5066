// Digests and ciphers of the common library against OpenSSL's EVP interface
// on the same inputs, 64 bytes, 1 KiB and 1 MiB, and SM3 also against
// libgcrypt's. Each is named <case>/Zr/<size>, <case>/OpenSSL/<size> or
// <case>/libgcrypt/<size>; compare.py prints the ratios.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#if defined(ZR_BENCH_LIBGCRYPT)
#include <gcrypt.h>
#endif

#include <cstdint>
#include <vector>

#include "ZrCommon.h"

namespace {

// The same bytes for every library and every run: byte i is the low eight bits of i*131+7, for
// example 7, 138 and 13 for i = 0, 1 and 2. All three sizes are multiples of 16, so the ciphers
// always get whole blocks.
std::vector<uint8_t> Input(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

// Thirty-two bytes so that the AES-256 cases have a full key. OpenSSL's SM4 and AES-128 read only
// their 16-byte key length from it.
const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// One 16-byte IV, the block length of both SM4 and AES, used by every CBC case. The ECB cases pass
// none.
const uint8_t kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// The byte count is iterations times message length, so the report shows bytes per second that
// compare across sizes and libraries.
void Bytes(benchmark::State& state, size_t n) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Digests ---------------------------------------------------------------

void ZrDigest(benchmark::State& state, uint32_t hashId) {
    // The input is built before the loop, so only the hashing itself is timed.
    const auto in = Input(static_cast<size_t>(state.range(0)));
    // Sixty-four bytes is larger than any digest benchmarked here: 32 for SM3 and SHA-256, 20 for
    // SHA-1.
    uint8_t out[64];
    for (auto _ : state) {
        // Keeping the return value stops the compiler from dropping the call. The result code is
        // not checked in this case.
        benchmark::DoNotOptimize(
            ZrHashData(hashId, in.data(), static_cast<uint32_t>(in.size()), out));
    }
    Bytes(state, in.size());
}

void OsslDigest(benchmark::State& state, const char* name) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    // The digest is fetched once, outside the timed loop, and freed after it, so the provider
    // lookup is not part of the measurement.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    uint8_t out[64];
    unsigned len = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_Digest(in.data(), in.size(), out, &len, md, nullptr));
    }
    EVP_MD_free(md);
    Bytes(state, in.size());
}

#if defined(ZR_BENCH_LIBGCRYPT)
// The whole message in one call, as ZrHashData and EVP_Digest take it.
void GcryptDigest(benchmark::State& state, int algo) {
    // Calling gcry_check_version with null initialises libgcrypt. Because the result is static,
    // this happens once per process, on the first libgcrypt case to run.
    static const char* const version = gcry_check_version(nullptr);
    // After SkipWithError before the loop, the framework does not run the timed loop, and the case
    // is reported as skipped.
    if (version == nullptr) state.SkipWithError("libgcrypt did not start");
    const auto in = Input(static_cast<size_t>(state.range(0)));
    uint8_t out[64];
    for (auto _ : state) {
        gcry_md_hash_buffer(algo, out, in.data(), in.size());
        // gcry_md_hash_buffer returns nothing, so the output buffer is what is kept alive instead.
        benchmark::DoNotOptimize(out);
    }
    Bytes(state, in.size());
}
#endif

// Ciphers: one message from the key each time, padding off ---------------

enum class Op { EcbEncrypt, CbcEncrypt, CbcDecrypt };

void ZrCipher(benchmark::State& state, uint32_t algId, Op op) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    // With padding off and whole blocks, the output is exactly as long as the input.
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        // The call takes the length by address, so it is set back to the buffer's capacity before
        // every call.
        uint32_t len = static_cast<uint32_t>(out.size());
        const uint32_t n = static_cast<uint32_t>(in.size());
        uint32_t rc = 0;
        switch (op) {
            case Op::EcbEncrypt:
                rc = ZrSymmEncEcb(algId, kKey, in.data(), n, out.data(), &len);
                break;
            case Op::CbcEncrypt:
                rc = ZrSymmEncCbc(algId, kKey, kIv, in.data(), n, out.data(), &len);
                break;
            case Op::CbcDecrypt:
                rc = ZrSymmDecCbc(algId, kKey, kIv, in.data(), n, out.data(), &len);
                break;
        }
        // A failing call marks the whole case as skipped rather than reporting a time for failed
        // work.
        if (rc != ZR_OK) state.SkipWithError("cipher failed");
        benchmark::DoNotOptimize(out.data());
    }
    Bytes(state, in.size());
}

void OsslCipher(benchmark::State& state, const char* name, Op op) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    // The 32 spare bytes leave room for EVP's rule that an update may write up to the input length
    // plus one block less one byte, and for the final call writing after len.
    std::vector<uint8_t> out(in.size() + 32);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Only CBC decryption runs the cipher in decrypt mode; the other two operations encrypt.
    const int enc = op == Op::CbcDecrypt ? 0 : 1;
    for (auto _ : state) {
        int len = 0, last = 0;
        // Initialising again each time makes OpenSSL pay the key setup for every message, as the
        // ZrCipher calls do. With padding off, the final call writes nothing for whole-block
        // input.
        if (EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, op == Op::EcbEncrypt ? nullptr : kIv,
                              enc) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
            EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) != 1 ||
            EVP_CipherFinal_ex(ctx, out.data() + len, &last) != 1) {
            state.SkipWithError("cipher failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    Bytes(state, in.size());
}

// Each case runs at three sizes: 64 bytes (four SM4 or AES blocks), 1 KiB and 1 MiB.
#define ZR_SIZES Arg(64)->Arg(1 << 10)->Arg(1 << 20)

// Each algorithm's library case comes first, followed by OpenSSL's case, and for SM3 also
// libgcrypt's, at the same sizes and on the same input.
BENCHMARK_CAPTURE(ZrDigest, Sm3 / Zr, ZR_HASH_SM3)->ZR_SIZES;
BENCHMARK_CAPTURE(OsslDigest, Sm3 / OpenSSL, "SM3")->ZR_SIZES;
#if defined(ZR_BENCH_LIBGCRYPT)
BENCHMARK_CAPTURE(GcryptDigest, Sm3 / libgcrypt, GCRY_MD_SM3)->ZR_SIZES;
#endif
BENCHMARK_CAPTURE(ZrDigest, Sha256 / Zr, ZR_HASH_SHA256)->ZR_SIZES;
BENCHMARK_CAPTURE(OsslDigest, Sha256 / OpenSSL, "SHA256")->ZR_SIZES;
BENCHMARK_CAPTURE(ZrDigest, Sha1 / Zr, ZR_HASH_SHA1)->ZR_SIZES;
BENCHMARK_CAPTURE(OsslDigest, Sha1 / OpenSSL, "SHA1")->ZR_SIZES;

// SM4 is measured for ECB encryption and CBC decryption only. CBC encryption appears only for
// AES-256.
BENCHMARK_CAPTURE(ZrCipher, Sm4EcbEncrypt / Zr, ZR_SYMM_SM4, Op::EcbEncrypt)->ZR_SIZES;
BENCHMARK_CAPTURE(OsslCipher, Sm4EcbEncrypt / OpenSSL, "SM4-ECB", Op::EcbEncrypt)->ZR_SIZES;
BENCHMARK_CAPTURE(ZrCipher, Sm4CbcDecrypt / Zr, ZR_SYMM_SM4, Op::CbcDecrypt)->ZR_SIZES;
BENCHMARK_CAPTURE(OsslCipher, Sm4CbcDecrypt / OpenSSL, "SM4-CBC", Op::CbcDecrypt)->ZR_SIZES;

BENCHMARK_CAPTURE(ZrCipher, Aes128EcbEncrypt / Zr, ZR_SYMM_AES128, Op::EcbEncrypt)->ZR_SIZES;
BENCHMARK_CAPTURE(OsslCipher, Aes128EcbEncrypt / OpenSSL, "AES-128-ECB", Op::EcbEncrypt)->ZR_SIZES;
BENCHMARK_CAPTURE(ZrCipher, Aes256CbcEncrypt / Zr, ZR_SYMM_AES256, Op::CbcEncrypt)->ZR_SIZES;
BENCHMARK_CAPTURE(OsslCipher, Aes256CbcEncrypt / OpenSSL, "AES-256-CBC", Op::CbcEncrypt)->ZR_SIZES;
BENCHMARK_CAPTURE(ZrCipher, Aes128CbcDecrypt / Zr, ZR_SYMM_AES128, Op::CbcDecrypt)->ZR_SIZES;
BENCHMARK_CAPTURE(OsslCipher, Aes128CbcDecrypt / OpenSSL, "AES-128-CBC", Op::CbcDecrypt)->ZR_SIZES;

}  // namespace

// BENCHMARK_MAIN supplies main, which reads the framework's command-line flags and runs every
// registered case.
BENCHMARK_MAIN();
