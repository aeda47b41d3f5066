// SM2 of this module against OpenSSL's own SM2 (EVP, same key, same run).
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/OsslPtr.h"
#include "crypto/ec/sm2_enc.h"
#include "crypto/sm2dsa/sm2dsa.h"

namespace {

using namespace zr;

// One SM2 key, generated by OpenSSL the first time any case asks for it and shared by all cases,
// so both implementations work on the same key. The static is initialised only once.
EVP_PKEY* Key() {
    static EVP_PKEY* const key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    return key;
}

// A 256-byte message, signed and verified by every signing case.
const std::string kMsg(256, 'm');

void BM_Sign_Ours(benchmark::State& state) {
    // Each iteration signs the whole message from scratch, so the time includes hashing it.
    for (auto _ : state) benchmark::DoNotOptimize(gm::sm2_sign_message(Key(), ByteView(kMsg)));
}

void BM_Sign_OpenSsl(benchmark::State& state) {
    for (auto _ : state) {
        // A new context each iteration makes the OpenSSL time include context creation and
        // initialisation as well, matching a one-call sign of a whole message.
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        EVP_PKEY_CTX* pctx = nullptr;
        EVP_DigestSignInit(ctx.get(), &pctx, EVP_sm3(), nullptr, Key());
        // The identity is set on the key context that DigestSignInit hands back in pctx, so this
        // call can only come after the init.
        EVP_PKEY_CTX_set1_id(pctx, gm::SM2_DEFAULT_ID, gm::SM2_DEFAULT_ID_LENGTH);
        // Eighty bytes is more than the 72 that a DER signature of two 256-bit integers can take.
        unsigned char sig[80];
        size_t len = sizeof sig;
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(kMsg.data()),
                       kMsg.size());
        benchmark::DoNotOptimize(sig);
    }
}

void BM_Verify_Ours(benchmark::State& state) {
    // The signature is made once, outside the timed loop, by this module. Both verify cases check
    // that same signature, and the dereference relies on the signing having succeeded.
    const auto sig = *gm::sm2_sign_message(Key(), ByteView(kMsg));
    for (auto _ : state)
        benchmark::DoNotOptimize(gm::sm2_verify_message(Key(), ByteView(kMsg), sig));
}

void BM_Verify_OpenSsl(benchmark::State& state) {
    const auto sig = *gm::sm2_sign_message(Key(), ByteView(kMsg));
    for (auto _ : state) {
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        EVP_PKEY_CTX* pctx = nullptr;
        EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sm3(), nullptr, Key());
        EVP_PKEY_CTX_set1_id(pctx, gm::SM2_DEFAULT_ID, gm::SM2_DEFAULT_ID_LENGTH);
        benchmark::DoNotOptimize(
            EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                             reinterpret_cast<const unsigned char*>(kMsg.data()), kMsg.size()));
    }
}

void BM_Encrypt_Ours(benchmark::State& state) {
    // A 16-byte plaintext of repeated bytes, the size of a session key.
    const std::vector<uint8_t> key(16, 7);
    for (auto _ : state) benchmark::DoNotOptimize(gm::sm2_encrypt_bytes(Key(), key));
}

void BM_Encrypt_OpenSsl(benchmark::State& state) {
    const std::vector<uint8_t> key(16, 7);
    for (auto _ : state) {
        // A fresh context each iteration, as in the OpenSSL signing case.
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(Key(), nullptr));
        EVP_PKEY_encrypt_init(ctx.get());
        unsigned char out[256];
        size_t len = sizeof out;
        EVP_PKEY_encrypt(ctx.get(), out, &len, key.data(), key.size());
        benchmark::DoNotOptimize(out);
    }
}

void BM_Decrypt_Ours(benchmark::State& state) {
    // This module decrypts a ciphertext it made itself, once, before the loop.
    const auto c = *gm::sm2_encrypt_bytes(Key(), std::vector<uint8_t>(16, 7));
    for (auto _ : state) benchmark::DoNotOptimize(gm::sm2_decrypt_bytes(Key(), c));
}

void BM_Decrypt_OpenSsl(benchmark::State& state) {
    // The ciphertext is made once by OpenSSL, outside the timed loop, and clen keeps its actual
    // length for every decryption.
    EvpPkeyCtxPtr ectx(EVP_PKEY_CTX_new(Key(), nullptr));
    EVP_PKEY_encrypt_init(ectx.get());
    const std::vector<uint8_t> key(16, 7);
    unsigned char c[256];
    size_t clen = sizeof c;
    EVP_PKEY_encrypt(ectx.get(), c, &clen, key.data(), key.size());
    for (auto _ : state) {
        // Each decryption gets a new context, so setup is timed together with the decryption.
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(Key(), nullptr));
        EVP_PKEY_decrypt_init(ctx.get());
        unsigned char out[64];
        size_t len = sizeof out;
        EVP_PKEY_decrypt(ctx.get(), out, &len, c, clen);
        benchmark::DoNotOptimize(out);
    }
}

// Each operation is registered with this module's case before OpenSSL's, so the two appear side by
// side in the report.
BENCHMARK(BM_Sign_Ours);
BENCHMARK(BM_Sign_OpenSsl);
BENCHMARK(BM_Verify_Ours);
BENCHMARK(BM_Verify_OpenSsl);
BENCHMARK(BM_Encrypt_Ours);
BENCHMARK(BM_Encrypt_OpenSsl);
BENCHMARK(BM_Decrypt_Ours);
BENCHMARK(BM_Decrypt_OpenSsl);

}  // namespace
