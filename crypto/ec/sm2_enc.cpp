/*
 * Implements SM2 public-key encryption and decryption on OpenSSL's elliptic-curve primitives.
 * Encrypt builds the 04 || C1 || C2 || C3 layout, and Decrypt checks it, with sm2_kdf turning the
 * shared point into the keystream. The _ossl entry points add size queries, overflow checks and
 * capacity checks around that work. sm2_encrypt and sm2_decrypt repeat the argument checks and
 * then forward to the method found on the key. The _bytes helpers call those twice: first with a
 * null buffer to learn the size, then to fill it.
 */
#include "crypto/ec/sm2_enc.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "crypto/err/gm_err.h"
#include "crypto/gm_rand.h"
#include "crypto/sm2dsa/sm2_key.h"
#include "crypto/sm2dsa/sm2dsa_meth.h"
#include "crypto/sm3/sm3.h"

namespace zr::gm {
namespace {

constexpr size_t kCoord = 32;
// C2 starts after the 04 byte and C1's two coordinates, at 1 + 64 = 65; for L = 5, C2 fills bytes
// 65..69 and C3 fills bytes 70..101, which is 102 = 5 + 97 bytes in all.
constexpr size_t kC2Offset = 1 + 2 * kCoord;

// A fixed test nonce that gives an all-zero t must not loop forever.
constexpr int kMaxEncryptAttempts = 16;

// Visits every byte with no early exit; n = 0 returns true.
bool AllZero(const uint8_t* p, size_t n) {
    uint8_t acc = 0;
    for (size_t i = 0; i < n; ++i) acc |= p[i];
    return acc == 0;
}

// Both GM curves have 32-byte coordinates, which the byte layout assumes.
bool LayoutFits(const Sm2Key& key) {
    return sm2_field_bytes(key.group.get()) == kCoord;
}

// Encrypts into out (inlen + 97 bytes).
bool Encrypt(const Sm2Key& key, ByteView plain, uint8_t* out) {
    const EC_GROUP* group = key.group.get();
    const BIGNUM* n = EC_GROUP_get0_order(group);
    BnCtxPtr ctx(BN_CTX_new());
    BnSecretPtr k(BN_secure_new());
    EcPointPtr c1(EC_POINT_new(group)), shared(EC_POINT_new(group));
    if (!ctx || !k || !c1 || !shared) return false;
    // k is the secret nonce, so OpenSSL is told to take its constant-time paths with it.
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    SecureBytes xy2(2 * kCoord);
    SecureBytes t(plain.size());
    // Each attempt draws a fresh k; only an all-zero keystream leads to another attempt, and every
    // other failure ends the call.
    for (int attempt = 0; attempt < kMaxEncryptAttempts; ++attempt) {
        // C1 = [k]G goes straight into bytes 1..64 of out, and (x2, y2) = [k]P goes into xy2,
        // whose 64 bytes are the KDF input z.
        if (!gm_rand_scalar(k.get(), n) ||
            EC_POINT_mul(group, c1.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
            EC_POINT_mul(group, shared.get(), nullptr, key.pub.get(), k.get(), ctx.get()) != 1 ||
            !sm2_point_to_xy(group, c1.get(), out + 1, out + 1 + kCoord, ctx.get()) ||
            !sm2_point_to_xy(group, shared.get(), xy2.data(), xy2.data() + kCoord, ctx.get()) ||
            !sm2_kdf(ByteView(xy2.data(), xy2.size()), t.data(), t.size())) {
            return false;
        }
        // An empty plaintext has an empty t, which AllZero reports as zero, so the check is
        // skipped for it; otherwise an all-zero t is refused and a new k is drawn.
        if (!plain.empty() && AllZero(t.data(), t.size())) continue;
        out[0] = 0x04;
        uint8_t* c2 = out + kC2Offset;
        for (size_t i = 0; i < plain.size(); ++i) c2[i] = plain[i] ^ t[i];
        Sm3Digest c3;
        // C3 hashes x2, the plaintext and y2 in that order, and lands right after C2.
        if (!sm3_digest(
                {ByteView(xy2.data(), kCoord), plain, ByteView(xy2.data() + kCoord, kCoord)},
                &c3)) {
            return false;
        }
        std::memcpy(c2 + plain.size(), c3.data(), c3.size());
        return true;
    }
    // Reached only after 16 all-zero keystreams in a row.
    return false;
}

// Decrypts a ciphertext of at least 97 bytes into plain (inlen - 97 bytes);
// true only when C3 matches.
bool Decrypt(const Sm2Key& key, ByteView in, SecureBytes* plain) {
    const EC_GROUP* group = key.group.get();
    // Callers guarantee in.size() >= 97, so this length cannot wrap.
    const size_t len = in.size() - SM2_CIPHERTEXT_OVERHEAD;
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return false;
    // C1 is parsed from bytes 1..64; byte 0 is not read.
    EcPointPtr c1 =
        sm2_point_from_xy(group, in.Sub(1, kCoord), in.Sub(1 + kCoord, kCoord), ctx.get());
    EcPointPtr shared(EC_POINT_new(group));
    SecureBytes xy2(2 * kCoord);
    // plain first receives the keystream t and is then XORed with C2 in place, so t needs no
    // buffer of its own.
    plain->assign(len, 0);
    if (!c1 || !shared ||
        EC_POINT_mul(group, shared.get(), nullptr, c1.get(), key.priv.get(), ctx.get()) != 1 ||
        !sm2_point_to_xy(group, shared.get(), xy2.data(), xy2.data() + kCoord, ctx.get()) ||
        !sm2_kdf(ByteView(xy2.data(), xy2.size()), plain->data(), len)) {
        return false;
    }
    // An all-zero t is refused, as in Encrypt; an empty body skips the check.
    if (len > 0 && AllZero(plain->data(), len)) return false;
    const uint8_t* c2 = in.data() + kC2Offset;
    for (size_t i = 0; i < len; ++i) (*plain)[i] ^= c2[i];
    Sm3Digest u;
    if (!sm3_digest({ByteView(xy2.data(), kCoord), ByteView(plain->data(), len),
                     ByteView(xy2.data() + kCoord, kCoord)},
                    &u)) {
        return false;
    }
    // C3 starts at 65 + len; CRYPTO_memcmp takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(u.data(), c2 + len, u.size()) == 0;
}

}  // namespace

// Appends SM3(z || counter) digests, with a 4-byte big-endian counter starting at 1, until len
// bytes are written. For len = 40, counter 1 gives bytes 0..31 and counter 2 gives the first 8
// bytes of its digest. len = 0 hashes nothing and returns true.
bool sm2_kdf(ByteView z, uint8_t* out, size_t len) {
    uint32_t counter = 1;
    for (size_t done = 0; done < len; ++counter) {
        const uint8_t ct[4] = {static_cast<uint8_t>(counter >> 24),
                               static_cast<uint8_t>(counter >> 16),
                               static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
        Sm3Digest h;
        if (!sm3_digest({z, ByteView(ct, sizeof ct)}, &h)) return false;
        const size_t n = std::min(h.size(), len - done);
        std::memcpy(out + done, h.data(), n);
        // The digest bytes are keystream, so each one is wiped before the next round.
        OPENSSL_cleanse(h.data(), h.size());
        done += n;
    }
    return true;
}

int sm2_encrypt_ossl(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                     const EVP_PKEY* key) {
    // Refuses inlen values for which inlen + 97 would overflow size_t, before any size is
    // reported.
    if (outlen == nullptr || (in == nullptr && inlen != 0) ||
        inlen > SIZE_MAX - SM2_CIPHERTEXT_OVERHEAD) {
        return 0;
    }
    const size_t need = inlen + SM2_CIPHERTEXT_OVERHEAD;
    // Size query: a null out only reports the needed length, and nothing is encrypted.
    if (out == nullptr) {
        *outlen = need;
        return 1;
    }
    // *outlen is cleared right after the capacity is read, so every later failure leaves it at 0.
    const size_t capacity = *outlen;
    *outlen = 0;
    if (capacity < need) return 0;
    std::optional<Sm2Key> k = sm2_key_get(key, false);
    // LayoutFits refuses curves whose coordinates are not 32 bytes, because the offsets are fixed.
    if (!k || !LayoutFits(*k) || !Encrypt(*k, ByteView(in, inlen), out)) return 0;
    *outlen = need;
    return 1;
}

int sm2_decrypt_ossl(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                     const EVP_PKEY* key) {
    if (outlen == nullptr) return 0;
    // Fewer than 97 bytes cannot hold the prefix byte, C1 and C3.
    if (in == nullptr || inlen < SM2_CIPHERTEXT_OVERHEAD) {
        *outlen = 0;
        return 0;
    }
    const size_t len = inlen - SM2_CIPHERTEXT_OVERHEAD;
    if (out == nullptr) {
        *outlen = len;
        return 1;
    }
    const size_t capacity = *outlen;
    *outlen = 0;
    if (capacity < len) return 0;
    std::optional<Sm2Key> k = sm2_key_get(key, true);
    SecureBytes plain;
    // Decrypt fills a local buffer, so out is written only after C3 has matched.
    if (!k || !LayoutFits(*k) || !Decrypt(*k, ByteView(in, inlen), &plain)) return 0;
    if (len > 0) std::memcpy(out, plain.data(), len);
    *outlen = len;
    return 1;
}

int sm2_encrypt(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                const EVP_PKEY* key) {
    if (outlen == nullptr || (in == nullptr && inlen != 0) ||
        inlen > SIZE_MAX - SM2_CIPHERTEXT_OVERHEAD) {
        return 0;
    }
    if (out == nullptr) {
        *outlen = inlen + SM2_CIPHERTEXT_OVERHEAD;
        return 1;
    }
    // The capacity is checked here too, so a buffer that is too small is reported on the error
    // queue before the method runs.
    if (*outlen < inlen + SM2_CIPHERTEXT_OVERHEAD) {
        GM_SM2EC_ERR("sm2_encrypt", GM_R_BUFFER_TOO_SMALL);
        *outlen = 0;
        return 0;
    }
    // The method comes from the key's SM2 data; a missing entry fails without calling anything.
    const SM2DSA_DATA* data = sm2dsa_check(key);
    if (data == nullptr || data->meth->sm2_encrypt == nullptr) {
        *outlen = 0;
        return 0;
    }
    return data->meth->sm2_encrypt(in, inlen, out, outlen, key);
}

int sm2_decrypt(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                const EVP_PKEY* key) {
    if (outlen == nullptr) return 0;
    if (in == nullptr || inlen < SM2_CIPHERTEXT_OVERHEAD) {
        GM_SM2EC_ERR("sm2_decrypt", GM_R_BUFFER_TOO_SMALL);
        *outlen = 0;
        return 0;
    }
    if (out == nullptr) {
        *outlen = inlen - SM2_CIPHERTEXT_OVERHEAD;
        return 1;
    }
    const SM2DSA_DATA* data = sm2dsa_check(key);
    if (data == nullptr || data->meth->sm2_decrypt == nullptr) {
        *outlen = 0;
        return 0;
    }
    return data->meth->sm2_decrypt(in, inlen, out, outlen, key);
}

std::optional<std::vector<uint8_t>> sm2_encrypt_bytes(const EVP_PKEY* key, ByteView plain) {
    size_t len = 0;
    // The first call only sizes the buffer; the second encrypts, drawing its own nonce.
    if (sm2_encrypt(plain.data(), plain.size(), nullptr, &len, key) != 1) return std::nullopt;
    std::vector<uint8_t> out(len);
    if (sm2_encrypt(plain.data(), plain.size(), out.data(), &len, key) != 1) return std::nullopt;
    return out;
}

std::optional<SecureBytes> sm2_decrypt_bytes(const EVP_PKEY* key, ByteView cipher) {
    size_t len = 0;
    if (sm2_decrypt(cipher.data(), cipher.size(), nullptr, &len, key) != 1) return std::nullopt;
    // One spare byte so that an empty plaintext still has a buffer to point at.
    SecureBytes out(len + 1);
    if (sm2_decrypt(cipher.data(), cipher.size(), out.data(), &len, key) != 1) {
        return std::nullopt;
    }
    // Drops the spare byte, leaving the length the second call reported.
    out.resize(len);
    return out;
}

}  // namespace zr::gm
