// Helpers shared by the digest and cipher tests: OpenSSL as an independent
// oracle, and patterned test data.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZrSymm.h"
#include "core/ZrCpu.h"
#include "tests/ZrCommon/alg/BlockCiphers.h"

namespace zr::test {

// Runs body on each code path this processor has: portable, with SHA-NI and
// AES-NI, with GFNI as well, and with BMI2 and AVX2, then AVX-512 (SM3).
inline void ForEachCodePath(const std::function<void()>& body) {
    const CpuFeatures& has = zr::testing::CpuDetected();
    const struct {
        const char* name;
        CpuFeatures allowed;
        bool present;
    } paths[] = {
        {"portable", {}, true},
        {"SHA-NI, AES-NI", {true, true, false}, has.sha || has.aesni},
        {"GFNI", {true, true, true}, has.gfni},
        {"BMI2, AVX2", {true, true, true, true, true, true, false}, has.bmi2 && has.avx2},
        {"AVX-512", {true, true, true, true, true, true, true}, has.bmi2 && has.avx512},
    };
    for (const auto& p : paths) {
        if (!p.present) continue;
        SCOPED_TRACE(p.name);
        zr::testing::LimitCpuFeatures(&p.allowed);
        body();
    }
    zr::testing::LimitCpuFeatures(nullptr);
}

// n bytes of a fixed, non-repeating pattern.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

inline std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The digest of data by OpenSSL's implementation of the named algorithm.
inline std::vector<uint8_t> OsslDigest(const char* name, const std::vector<uint8_t>& data) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (md == nullptr || EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1) {
        len = 0;
    }
    EVP_MD_free(md);
    out.resize(len);
    return out;
}

// Encryption or decryption by OpenSSL's implementation of the named cipher
// (the legacy provider holds single DES and RC4); empty on failure.
inline std::vector<uint8_t> OsslCrypt(const char* name, const std::vector<uint8_t>& key,
                                      const std::vector<uint8_t>& iv,
                                      const std::vector<uint8_t>& data, bool encrypt,
                                      bool padding) {
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* const deflt = OSSL_PROVIDER_load(nullptr, "default");
    const bool providers = legacy != nullptr && deflt != nullptr;
    std::vector<uint8_t> out(data.size() + 64);
    EVP_CIPHER* cipher = providers ? EVP_CIPHER_fetch(nullptr, name, nullptr) : nullptr;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, last = 0;
    const bool ok =
        cipher != nullptr && ctx != nullptr &&
        EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out.data() + len, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize(ok ? static_cast<size_t>(len + last) : 0);
    return out;
}

}  // namespace zr::test
