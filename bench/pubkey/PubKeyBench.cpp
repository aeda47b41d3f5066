// SM2 key generation, sign, verify, encrypt and decrypt and the RSA-2048
// private operation and signature verification, ours against OpenSSL's EVP on
// the same keys, measured in the same run: <case>_Zr and <case>_OpenSsl. SM2
// signing and verification also beside OpenSSL's ECDSA on P-256 (its
// hand-written assembly, the anchor for a 256-bit curve: <case>_P256), and
// on four threads at once (<case>_Zr/real_time/threads:4), ours and
// OpenSSL's, for how each scales. compare.py prints the ratios.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "ZrCommon.h"
#include "base/OsslPtr.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds an EVP_PKEY of the given type holding a full key pair from the builder's parameters. Any
// failure aborts, because a case with no key has nothing to measure. The builder stays the
// caller's to free.
EVP_PKEY* FromData(const char* type, OSSL_PARAM_BLD* bld) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) != 1) {
        abort();
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return key;
}

// BN_bin2bn reads the n bytes as one big-endian unsigned number (bytes 01 00 give 256) and returns
// a new BIGNUM that the caller frees.
BIGNUM* Bn(const uint8_t* p, size_t n) {
    return BN_bin2bn(p, static_cast<int>(n), nullptr);
}

// One SM2 key pair generated by the common library and copied into OpenSSL, so both sides sign,
// verify, encrypt and decrypt with the same private and public key.
struct Sm2Fixture {
    ZrAsymKey key{};
    EVP_PKEY* evp = nullptr;
    // A fixed 32-byte value, used as the signed digest and also as the 32-byte plaintext of the
    // encryption cases.
    Bytes digest = Bytes(32, 0x5A);
    Sm2Fixture() {
        key.type = ZR_KEY_SM2;
        key.len = 32;
        if (ZrAsymGenKeyPair(&key) != ZR_OK) abort();
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        // The uncompressed point form that OSSL_PKEY_PARAM_PUB_KEY takes: the byte 04, then X,
        // then Y, for 1 + 32 + 32 = 65 bytes.
        uint8_t pub[65] = {0x04};
        std::memcpy(pub + 1, key.sm2.X, 32);
        std::memcpy(pub + 33, key.sm2.Y, 32);
        BIGNUM* d = Bn(key.sm2.d, 32);
        // A length of 0 makes the builder take the string's length from its terminating null.
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
        evp = FromData("SM2", bld);
        OSSL_PARAM_BLD_free(bld);
        // d has to stay alive until FromData has turned the builder into parameters, because the
        // builder keeps only a reference to it until then.
        BN_free(d);
    }
};

// A function-local static, so the key pair is made once, by the first case that asks for it,
// before that case's timed loop starts.
Sm2Fixture& Sm2() {
    static Sm2Fixture f;
    return f;
}

struct RsaFixture {
    ZrAsymKey key{};
    EVP_PKEY* evp = nullptr;
    Bytes block = Bytes(256, 0x37);
    Bytes digest = Bytes(32, 0x6B);  // a SHA-256 value
    Bytes sig = Bytes(256);          // its PKCS#1 v1.5 signature, made by OpenSSL
    RsaFixture() {
        key.type = ZR_KEY_RSA;
        // Two hundred fifty-six bytes, a 2048-bit modulus.
        key.len = 256;
        if (ZrAsymGenKeyPair(&key) != ZR_OK) abort();
        // The leading zero byte keeps the block, read as a big-endian number, below the modulus,
        // whose top bit is set. This lets the bare private-key operation accept it.
        block[0] = 0;
        const ZrRsaKeyPart& r = key.rsa;
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        // The key parts are fixed-length big-endian byte arrays: 256 bytes for n and d, 128 for
        // the primes and CRT values, and 4 for e. keep holds the numbers so they can be freed
        // after FromData.
        std::vector<BIGNUM*> keep = {Bn(r.n, 256), Bn(r.e, 4),    Bn(r.d, 256),  Bn(r.p, 128),
                                     Bn(r.q, 128), Bn(r.dp, 128), Bn(r.dq, 128), Bn(r.qinv, 128)};
        // These names are in the same order as keep, and the loop pairs them by index.
        const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                               OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                               OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                               OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
        for (size_t i = 0; i < keep.size(); ++i) OSSL_PARAM_BLD_push_BN(bld, names[i], keep[i]);
        evp = FromData("RSA", bld);
        OSSL_PARAM_BLD_free(bld);
        for (BIGNUM* b : keep) BN_free(b);
        // OpenSSL signs the digest once, with PKCS#1 v1.5 padding. Setting SHA-256 makes the sign
        // call wrap the 32 bytes in that digest's DigestInfo, and the length must come out as
        // exactly 256.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(evp, nullptr);
        size_t len = sig.size();
        if (EVP_PKEY_sign_init(ctx) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) != 1 ||
            EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size()) != 1 ||
            len != sig.size()) {
            abort();
        }
        EVP_PKEY_CTX_free(ctx);
    }
};

RsaFixture& Rsa() {
    static RsaFixture f;
    return f;
}

// A P-256 key of OpenSSL's and its signature over the same digest.
struct P256Fixture {
    // Member initialisers run before the constructor body, so the null check there sees the
    // generated key.
    EVP_PKEY* evp = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    Bytes digest = Bytes(32, 0x5A);
    P256Fixture() {
        if (evp == nullptr) abort();
    }
};

P256Fixture& P256() {
    static P256Fixture f;
    return f;
}

// Operations per second, summed over the threads of a multi-threaded run.
void Ops(benchmark::State& state) {
    // One item is one operation, so the report shows operations per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Sign and verify through OpenSSL's EVP with a context of this thread's own.
void EvpSign(benchmark::State& state, EVP_PKEY* key, const Bytes& digest) {
    // Each thread of a threaded run executes this body, so each thread has its own context while
    // all of them share the one key.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (EVP_PKEY_sign_init(ctx) != 1) abort();
    uint8_t sig[80];
    for (auto _ : state) {
        size_t len = sizeof sig;
        // The 32 bytes are signed as given, as an already computed digest.
        if (EVP_PKEY_sign(ctx, sig, &len, digest.data(), digest.size()) != 1) abort();
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_CTX_free(ctx);
    Ops(state);
}

void EvpVerify(benchmark::State& state, EVP_PKEY* key, const Bytes& digest) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    uint8_t sig[80];
    size_t len = sizeof sig;
    // Signs once, then initialises the same context again for verification. len carries the
    // signature's actual DER length into each verify call.
    if (EVP_PKEY_sign_init(ctx) != 1 ||
        EVP_PKEY_sign(ctx, sig, &len, digest.data(), digest.size()) != 1 ||
        EVP_PKEY_verify_init(ctx) != 1) {
        abort();
    }
    for (auto _ : state) {
        if (EVP_PKEY_verify(ctx, sig, len, digest.data(), digest.size()) != 1) abort();
    }
    EVP_PKEY_CTX_free(ctx);
    Ops(state);
}

void Sm2Sign_Zr(benchmark::State& state) {
    Sm2Fixture& f = Sm2();
    // Sixty-four bytes, the signature length the verify case passes.
    uint8_t sig[64];
    for (auto _ : state) {
        uint32_t len = sizeof sig;
        if (ZrAsymSign(&f.key, f.digest.data(), sig, &len) != ZR_OK) abort();
        benchmark::DoNotOptimize(sig);
    }
    Ops(state);
}

void Sm2Sign_OpenSsl(benchmark::State& state) {
    EvpSign(state, Sm2().evp, Sm2().digest);
}

void Sm2Sign_P256(benchmark::State& state) {
    EvpSign(state, P256().evp, P256().digest);
}

void Sm2Verify_Zr(benchmark::State& state) {
    Sm2Fixture& f = Sm2();
    uint8_t sig[64];
    uint32_t len = sizeof sig;
    if (ZrAsymSign(&f.key, f.digest.data(), sig, &len) != ZR_OK) abort();
    for (auto _ : state) {
        // Verification failing aborts the run, so a timing is only reported for signatures that
        // check out.
        if (ZrAsymVerifySignature(&f.key, ZR_HASH_SM3, f.digest.data(), sig, 64) != ZR_OK) {
            abort();
        }
    }
    Ops(state);
}

void Sm2Verify_OpenSsl(benchmark::State& state) {
    EvpVerify(state, Sm2().evp, Sm2().digest);
}

void Sm2Verify_P256(benchmark::State& state) {
    EvpVerify(state, P256().evp, P256().digest);
}

// A fresh key structure each iteration, with type and length set before the call, so every
// iteration generates a whole new key pair.
void Sm2KeyGen_Zr(benchmark::State& state) {
    for (auto _ : state) {
        ZrAsymKey key{};
        key.type = ZR_KEY_SM2;
        key.len = 32;
        if (ZrAsymGenKeyPair(&key) != ZR_OK) abort();
        benchmark::DoNotOptimize(key);
    }
    Ops(state);
}

void Sm2KeyGen_OpenSsl(benchmark::State& state) {
    // OpenSSL's context is created and initialised once, outside the loop; only the generation
    // itself and freeing each key are timed.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    if (EVP_PKEY_keygen_init(ctx) != 1) abort();
    for (auto _ : state) {
        EVP_PKEY* key = nullptr;
        if (EVP_PKEY_generate(ctx, &key) != 1) abort();
        EVP_PKEY_free(key);
    }
    EVP_PKEY_CTX_free(ctx);
    Ops(state);
}

// A 32-byte message: a session key, as the key envelopes carry.
void Sm2Encrypt_Zr(benchmark::State& state) {
    Sm2Fixture& f = Sm2();
    uint8_t out[32 + 96];
    for (auto _ : state) {
        // The length is passed by address and is reset to the buffer's size before every
        // encryption.
        uint32_t len = sizeof out;
        if (ZrSm2Enc(f.key.sm2.X, f.key.sm2.Y, f.digest.data(), 32, out, &len) != ZR_OK) abort();
        benchmark::DoNotOptimize(out);
    }
    Ops(state);
}

void Sm2Encrypt_OpenSsl(benchmark::State& state) {
    Sm2Fixture& f = Sm2();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(f.evp, nullptr);
    if (EVP_PKEY_encrypt_init(ctx) != 1) abort();
    // Two hundred bytes of room for OpenSSL's ciphertext of the 32-byte message.
    uint8_t out[200];
    for (auto _ : state) {
        size_t len = sizeof out;
        if (EVP_PKEY_encrypt(ctx, out, &len, f.digest.data(), 32) != 1) abort();
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(ctx);
    Ops(state);
}

void Sm2Decrypt_Zr(benchmark::State& state) {
    Sm2Fixture& f = Sm2();
    uint8_t in[32 + 96], out[32];
    uint32_t inLen = sizeof in;
    // This module's ciphertext is made once, and inLen keeps its actual length for every
    // decryption.
    if (ZrSm2Enc(f.key.sm2.X, f.key.sm2.Y, f.digest.data(), 32, in, &inLen) != ZR_OK) abort();
    for (auto _ : state) {
        uint32_t len = sizeof out;
        if (ZrSm2Dec(f.key.sm2.d, in, inLen, out, &len) != ZR_OK) abort();
        benchmark::DoNotOptimize(out);
    }
    Ops(state);
}

void Sm2Decrypt_OpenSsl(benchmark::State& state) {
    Sm2Fixture& f = Sm2();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(f.evp, nullptr);
    uint8_t in[200], out[200];
    size_t inLen = sizeof in;
    // OpenSSL encrypts once with the context, which is then initialised again for decryption and
    // reused in every iteration.
    if (EVP_PKEY_encrypt_init(ctx) != 1 ||
        EVP_PKEY_encrypt(ctx, in, &inLen, f.digest.data(), 32) != 1 ||
        EVP_PKEY_decrypt_init(ctx) != 1) {
        abort();
    }
    for (auto _ : state) {
        size_t len = sizeof out;
        if (EVP_PKEY_decrypt(ctx, out, &len, in, inLen) != 1) abort();
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(ctx);
    Ops(state);
}

// The counterpart below is OpenSSL's decryption with no padding, the bare private-key
// exponentiation of the same 256-byte block.
void Rsa2048Private_Zr(benchmark::State& state) {
    RsaFixture& f = Rsa();
    uint8_t out[256];
    for (auto _ : state) {
        uint32_t len = sizeof out;
        if (ZrAsymSign(&f.key, f.block.data(), out, &len) != ZR_OK) abort();
        benchmark::DoNotOptimize(out);
    }
    Ops(state);
}

void Rsa2048Private_OpenSsl(benchmark::State& state) {
    RsaFixture& f = Rsa();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(f.evp, nullptr);
    // With no padding, the input has to be exactly the modulus length and below the modulus, which
    // the fixture's zeroed leading byte provides.
    if (EVP_PKEY_decrypt_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) != 1) {
        abort();
    }
    uint8_t out[256];
    for (auto _ : state) {
        size_t len = sizeof out;
        if (EVP_PKEY_decrypt(ctx, out, &len, f.block.data(), 256) != 1) abort();
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(ctx);
    Ops(state);
}

// A PKCS#1 v1.5 signature over a SHA-256 value, e = 65537.
void Rsa2048Verify_Zr(benchmark::State& state) {
    RsaFixture& f = Rsa();
    for (auto _ : state) {
        // The signature was made by OpenSSL in the fixture, so a mismatch between the two
        // libraries aborts the run instead of being timed.
        if (ZrAsymVerifySignature(&f.key, ZR_HASH_SHA256, f.digest.data(), f.sig.data(),
                                  static_cast<uint32_t>(f.sig.size())) != ZR_OK) {
            abort();
        }
    }
    Ops(state);
}

void Rsa2048Verify_OpenSsl(benchmark::State& state) {
    RsaFixture& f = Rsa();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(f.evp, nullptr);
    // The same padding and digest that made the fixture's signature.
    if (EVP_PKEY_verify_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) != 1) {
        abort();
    }
    for (auto _ : state) {
        if (EVP_PKEY_verify(ctx, f.sig.data(), f.sig.size(), f.digest.data(), f.digest.size()) !=
            1) {
            abort();
        }
    }
    EVP_PKEY_CTX_free(ctx);
    Ops(state);
}

}  // namespace

BENCHMARK(Sm2Sign_Zr);
BENCHMARK(Sm2Sign_OpenSsl);
BENCHMARK(Sm2Sign_P256);
// Threads(4) runs the body on four threads at once, and UseRealTime reports wall-clock time, so
// the summed operations per second show how signing scales.
BENCHMARK(Sm2Sign_Zr)->Threads(4)->UseRealTime();
BENCHMARK(Sm2Sign_OpenSsl)->Threads(4)->UseRealTime();
BENCHMARK(Sm2Verify_Zr);
BENCHMARK(Sm2Verify_OpenSsl);
BENCHMARK(Sm2Verify_P256);
// The same four-thread, wall-clock measurement, for verification.
BENCHMARK(Sm2Verify_Zr)->Threads(4)->UseRealTime();
BENCHMARK(Sm2Verify_OpenSsl)->Threads(4)->UseRealTime();
BENCHMARK(Sm2KeyGen_Zr);
BENCHMARK(Sm2KeyGen_OpenSsl);
BENCHMARK(Sm2Encrypt_Zr);
BENCHMARK(Sm2Encrypt_OpenSsl);
BENCHMARK(Sm2Decrypt_Zr);
BENCHMARK(Sm2Decrypt_OpenSsl);
BENCHMARK(Rsa2048Private_Zr);
BENCHMARK(Rsa2048Private_OpenSsl);
BENCHMARK(Rsa2048Verify_Zr);
BENCHMARK(Rsa2048Verify_OpenSsl);
// Supplies main, which parses the framework's flags and runs every case registered above.
BENCHMARK_MAIN();
