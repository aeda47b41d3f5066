// The SM2 signature entry points over EVP_PKEYs, and the DER forms.
#include <openssl/asn1.h>

#include <climits>
#include <cstring>

#include "crypto/sm2dsa/sm2_internal.h"
#include "crypto/sm2dsa/sm2dsa.h"

namespace zr::gm {
namespace {

// Bytes of a DER header for a content of len bytes.
size_t DerHeaderSize(size_t len) {
    size_t n = 2;
    for (size_t l = len; l > 127; l >>= 8) ++n;
    return n;
}

ByteView Digest(const unsigned char* dgst, int dlen) {
    return ByteView(dgst, dlen > 0 ? static_cast<size_t>(dlen) : 0);
}

}  // namespace

int SM2DSA_size(const EVP_PKEY* key) {
    std::optional<Sm2Key> k = sm2_key_get(key, false);
    if (!k) return 0;
    const BIGNUM* n = EC_GROUP_get0_order(k->group.get());
    if (n == nullptr || BN_is_zero(n)) return 0;
    // An INTEGER below n with a leading 00 byte when its top bit is set.
    const size_t intLen = static_cast<size_t>(BN_num_bytes(n)) + 1;
    const size_t seqLen = 2 * (DerHeaderSize(intLen) + intLen);
    return static_cast<int>(DerHeaderSize(seqLen) + seqLen);
}

SM2DSA_SIG* SM2DSA_do_sign(const unsigned char* dgst, int dlen, const EVP_PKEY* key) {
    if (dgst == nullptr || dlen < 0) return nullptr;
    std::optional<Sm2Key> k = sm2_key_get(key, true);
    if (!k) return nullptr;
    return detail::Sm2Sign(*k, Digest(dgst, dlen));
}

int SM2DSA_do_verify(const unsigned char* dgst, int dlen, const SM2DSA_SIG* sig,
                     const EVP_PKEY* key) {
    if (dgst == nullptr || dlen < 0 || sig == nullptr) return -1;
    std::optional<Sm2Key> k = sm2_key_get(key, false);
    if (!k) return -1;
    return detail::Sm2Verify(*k, Digest(dgst, dlen), sig);
}

int SM2DSA_sign(int /*type*/, const unsigned char* dgst, int dlen, unsigned char* sig,
                unsigned int* siglen, const EVP_PKEY* key) {
    if (siglen == nullptr) return 0;
    *siglen = 0;
    if (sig == nullptr) return 0;
    EcdsaSigPtr s(SM2DSA_do_sign(dgst, dlen, key));
    if (!s) return 0;
    const int size = SM2DSA_size(key);
    const int len = i2d_ECDSA_SIG(s.get(), nullptr);
    // Never more than SM2DSA_size, as r and s are below the order.
    if (len <= 0 || len > size) return 0;
    unsigned char* p = sig;
    if (i2d_ECDSA_SIG(s.get(), &p) != len) return 0;
    *siglen = static_cast<unsigned int>(len);
    return 1;
}

int SM2DSA_verify(int /*type*/, const unsigned char* dgst, int dlen, const unsigned char* sig,
                  int siglen, const EVP_PKEY* key) {
    if (sig == nullptr || siglen <= 0) return -1;
    const unsigned char* p = sig;
    EcdsaSigPtr s(d2i_ECDSA_SIG(nullptr, &p, siglen));
    if (!s) return -1;
    // Only the exact DER of the decoded value: no trailing bytes, no BER.
    unsigned char* der = nullptr;
    const int derLen = i2d_ECDSA_SIG(s.get(), &der);
    const bool exact = p == sig + siglen && derLen == siglen && std::memcmp(der, sig, siglen) == 0;
    OPENSSL_free(der);
    if (!exact) return -1;
    return SM2DSA_do_verify(dgst, dlen, s.get(), key);
}

std::optional<std::vector<uint8_t>> sm2_sign_message(const EVP_PKEY* key, ByteView msg) {
    Sm3Digest e;
    if (!sm2_digest_za(key, msg, &e)) return std::nullopt;
    const int size = SM2DSA_size(key);
    if (size <= 0) return std::nullopt;
    std::vector<uint8_t> sig(static_cast<size_t>(size));
    unsigned int len = 0;
    if (SM2DSA_sign(0, e.data(), static_cast<int>(e.size()), sig.data(), &len, key) != 1) {
        return std::nullopt;
    }
    sig.resize(len);
    return sig;
}

int sm2_verify_message(const EVP_PKEY* key, ByteView msg, ByteView der) {
    Sm3Digest e;
    if (der.size() > INT_MAX || !sm2_digest_za(key, msg, &e)) return -1;
    return SM2DSA_verify(0, e.data(), static_cast<int>(e.size()), der.data(),
                         static_cast<int>(der.size()), key);
}

std::optional<std::array<uint8_t, 64>> sm2_sig_der_to_rs(ByteView der) {
    if (der.empty() || der.size() > INT_MAX) return std::nullopt;
    const unsigned char* p = der.data();
    EcdsaSigPtr s(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!s || p != der.end()) return std::nullopt;
    const BIGNUM* r = ECDSA_SIG_get0_r(s.get());
    const BIGNUM* sv = ECDSA_SIG_get0_s(s.get());
    std::array<uint8_t, 64> rs{};
    if (BN_is_negative(r) || BN_is_negative(sv) || BN_bn2binpad(r, rs.data(), 32) != 32 ||
        BN_bn2binpad(sv, rs.data() + 32, 32) != 32) {
        return std::nullopt;
    }
    return rs;
}

std::optional<std::vector<uint8_t>> sm2_sig_rs_to_der(ByteView rs) {
    if (rs.size() != 64) return std::nullopt;
    BnPtr r(BN_bin2bn(rs.data(), 32, nullptr));
    BnPtr s(BN_bin2bn(rs.data() + 32, 32, nullptr));
    EcdsaSigPtr sig(ECDSA_SIG_new());
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return std::nullopt;
    r.release();
    s.release();
    const int len = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (len <= 0) return std::nullopt;
    std::vector<uint8_t> der(static_cast<size_t>(len));
    unsigned char* p = der.data();
    if (i2d_ECDSA_SIG(sig.get(), &p) != len) return std::nullopt;
    return der;
}

}  // namespace zr::gm
