// Our digests, HMACs and block ciphers against OpenSSL's EVP on the same
// input, fed in the pieces the input asks for. The first octet picks the
// family (its value % 3) and the algorithm (its value / 3):
//   0 digest   MD5, SHA-1, SHA-256, SHA-384, SHA-512, SM3
//   1 HMAC     the same digests, [key length][key][message]
//   2 cipher   DES, 3DES (two and three keys), AES-128/192/256, SM4 in ECB
//              or CBC, padded or not, encrypting or decrypting;
//              [key][iv][plan length][plan][data]
// Then [plan length % 8][plan][...]: each plan octet is one piece of the
// message (its value % 80 octets), the rest the last piece. The same result,
// or the same refusal, on both sides; we differ from OpenSSL only where a
// call's contract refuses an empty input, and there it must refuse it with
// ZR_ERR_INVALID_PARAM (or a digest length of 0): RefusesEmpty() below.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>

#include "ZrError.h"
#include "ZrHash.h"
#include "ZrHmac.h"
#include "ZrSymm.h"
#include "ZrSymmCipher.h"
#include "tests/ZrCommon/alg/BlockCiphers.h"
#include "tests/fuzz/FuzzOpenssl.h"

namespace {

using zr::ByteView;
using zr::fuzz::Bytes;
using zr::fuzz::Disagree;

struct Digest {
    uint32_t id;
    const char* name;
};
constexpr Digest kDigests[] = {
    {ZR_HASH_MD5, "MD5"},       {ZR_HASH_SHA1, "SHA1"},     {ZR_HASH_SHA256, "SHA256"},
    {ZR_HASH_SHA384, "SHA384"}, {ZR_HASH_SHA512, "SHA512"}, {ZR_HASH_SM3, "SM3"},
};

using Cipher = zr::test::BlockCipher;
using zr::test::kBlockCiphers;

// Where we differ on purpose: the one-shot ZrHashData and ZrHmac take no
// empty message, ZrHmacInit and ZrHmac no empty key, and an update carries
// data; each refuses what its contract excludes, with that code and no
// other. OpenSSL takes them all.
void RefusesEmpty(const char* what, bool refused) {
    if (!refused) Disagree(what, true, true);
}

// [plan length % 8][plan][rest]: the rest and the sizes of its pieces.
bool Split(ByteView in, ByteView* rest, std::vector<size_t>* pieces) {
    if (in.empty()) return false;
    const size_t planLen = in[0] % 8u;
    if (in.size() < 1 + planLen) return false;
    *rest = in.Sub(1 + planLen);
    *pieces = zr::fuzz::PieceSizes(in.Sub(1, planLen), rest->size(), 1, 80);
    return true;
}

void Digests(const Digest& d, ByteView in) {
    ByteView msg;
    std::vector<size_t> pieces;
    if (!Split(in, &msg, &pieces)) return;
    uint8_t theirs[EVP_MAX_MD_SIZE];
    unsigned theirLen = 0;
    FUZZ_CHECK(EVP_Digest(msg.data(), msg.size(), theirs, &theirLen, EVP_get_digestbyname(d.name),
                          nullptr) == 1);
    ZrHashCtx* ctx = nullptr;
    FUZZ_CHECK(ZrHashInit(&ctx, nullptr, d.id) == ZR_OK);
    size_t at = 0;
    for (size_t n : pieces) {
        FUZZ_CHECK(ZrHashUpdate(ctx, msg.data() + at, static_cast<uint32_t>(n)) == ZR_OK);
        at += n;
    }
    uint8_t ours[64];
    FUZZ_CHECK(ZrHashFinal(ctx, ours) == ZR_OK);
    ZrHashRelease(ctx);
    if (std::memcmp(ours, theirs, theirLen) != 0) Disagree(d.name, true, true);
    uint8_t once[64];
    const uint8_t onceLen = ZrHashData(d.id, msg.data(), static_cast<uint32_t>(msg.size()), once);
    if (msg.empty()) {
        RefusesEmpty("ZrHashData of an empty message", onceLen == 0);
    } else if (onceLen != theirLen || std::memcmp(once, theirs, theirLen) != 0) {
        Disagree(d.name, true, true);
    }
}

void Hmacs(const Digest& d, ByteView in) {
    if (in.empty()) return;
    const size_t keyLen = in[0];
    if (in.size() < 1 + keyLen) return;
    const ByteView key = in.Sub(1, keyLen);
    ByteView msg;
    std::vector<size_t> pieces;
    if (!Split(in.Sub(1 + keyLen), &msg, &pieces)) return;
    if (key.empty()) {
        ZrHmacCtx* ctx = nullptr;
        uint8_t mac[64];
        uint32_t macLen = sizeof mac;
        RefusesEmpty("ZrHmacInit with an empty key",
                     ZrHmacInit(d.id, nullptr, key.data(), 0, &ctx) == ZR_ERR_INVALID_PARAM &&
                         ctx == nullptr);
        RefusesEmpty("ZrHmac with an empty key",
                     ZrHmac(d.id, key.data(), 0, msg.data(), static_cast<uint32_t>(msg.size()), mac,
                            &macLen) == ZR_ERR_INVALID_PARAM);
        return;
    }
    uint8_t theirs[EVP_MAX_MD_SIZE];
    size_t theirLen = 0;
    FUZZ_CHECK(EVP_Q_mac(nullptr, "HMAC", nullptr, d.name, nullptr, key.data(), key.size(),
                         msg.data(), msg.size(), theirs, sizeof theirs, &theirLen) != nullptr);
    ZrHmacCtx* ctx = nullptr;
    FUZZ_CHECK(ZrHmacInit(d.id, nullptr, key.data(), static_cast<uint32_t>(key.size()), &ctx) ==
               ZR_OK);
    size_t at = 0;
    for (size_t n : pieces) {
        FUZZ_CHECK(ZrHmacUpdate(ctx, msg.data() + at, static_cast<uint32_t>(n)) == ZR_OK);
        at += n;
    }
    uint8_t ours[64];
    uint32_t ourLen = sizeof ours;
    FUZZ_CHECK(ZrHmacFinal(ctx, ours, &ourLen) == ZR_OK);
    ZrHmacRelease(ctx);
    if (ourLen != theirLen || std::memcmp(ours, theirs, theirLen) != 0) {
        Disagree(d.name, true, true);
    }
    ourLen = sizeof ours;
    const uint32_t rc = ZrHmac(d.id, key.data(), static_cast<uint32_t>(key.size()), msg.data(),
                               static_cast<uint32_t>(msg.size()), ours, &ourLen);
    if (msg.empty()) {
        RefusesEmpty("ZrHmac of an empty message", rc == ZR_ERR_INVALID_PARAM);
    } else if (rc != ZR_OK || ourLen != theirLen || std::memcmp(ours, theirs, theirLen) != 0) {
        Disagree(d.name, true, true);
    }
}

bool TheirCipher(const Cipher& c, bool cbc, bool encrypt, bool padding, ByteView key, ByteView iv,
                 ByteView data, Bytes* out) {
    // Single DES lives in the legacy provider.
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* const deflt = OSSL_PROVIDER_load(nullptr, "default");
    FUZZ_CHECK(legacy != nullptr && deflt != nullptr);
    zr::OsslPtr<EVP_CIPHER, EVP_CIPHER_free> cipher(
        EVP_CIPHER_fetch(nullptr, cbc ? c.cbc : c.ecb, nullptr));
    zr::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    FUZZ_CHECK(cipher != nullptr && ctx != nullptr &&
               EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, key.data(),
                                 cbc ? iv.data() : nullptr, encrypt ? 1 : 0) == 1 &&
               EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) == 1);
    out->assign(data.size() + 2 * c.block, 0);
    int len = 0, last = 0;
    FUZZ_CHECK(EVP_CipherUpdate(ctx.get(), out->data(), &len, data.data(),
                                static_cast<int>(data.size())) == 1);
    if (EVP_CipherFinal_ex(ctx.get(), out->data() + len, &last) != 1) return false;
    out->resize(static_cast<size_t>(len + last));
    return true;
}

bool OurCipher(const Cipher& c, bool cbc, bool encrypt, bool padding, ByteView key, ByteView iv,
               ByteView data, const std::vector<size_t>& pieces, Bytes* out) {
    ZrSymmCipherCtx* ctx = nullptr;
    FUZZ_CHECK(ZrSymmCipherInit(0, c.id, c.block, key.data(), c.keyLen, iv.data(), c.block,
                                cbc ? ZR_SYMM_MODE_CBC : ZR_SYMM_MODE_ECB, padding ? 1 : 0,
                                &ctx) == ZR_OK);
    out->clear();
    size_t at = 0;
    bool ok = true;
    for (size_t n : pieces) {
        Bytes piece(n + 2 * c.block);
        auto len = static_cast<uint32_t>(piece.size());
        const uint32_t rc = ZrSymmCipherUpdate(ctx, encrypt ? 1 : 0, piece.data(), &len,
                                               data.data() + at, static_cast<uint32_t>(n));
        if (n == 0) {
            RefusesEmpty("ZrSymmCipherUpdate of no data", rc == ZR_ERR_INVALID_PARAM);
            continue;
        }
        ok = rc == ZR_OK;
        if (!ok) break;
        out->insert(out->end(), piece.begin(), piece.begin() + len);
        at += n;
    }
    if (ok) {
        Bytes piece(2 * c.block);
        auto len = static_cast<uint32_t>(piece.size());
        ok = ZrSymmCipherFinal(ctx, encrypt ? 1 : 0, piece.data(), &len) == ZR_OK;
        if (ok) out->insert(out->end(), piece.begin(), piece.begin() + len);
    }
    ZrSymmCipherRelease(ctx);
    return ok;
}

void Ciphers(uint8_t choice, ByteView in) {
    const Cipher& c = kBlockCiphers[choice % 7];
    const bool cbc = (choice / 7) % 2 != 0, encrypt = (choice / 14) % 2 != 0,
               padding = (choice / 28) % 2 != 0;
    if (in.size() < c.keyLen + c.block) return;
    const ByteView key = in.Sub(0, c.keyLen), iv = in.Sub(c.keyLen, c.block);
    ByteView data;
    std::vector<size_t> pieces;
    if (!Split(in.Sub(c.keyLen + c.block), &data, &pieces)) return;
    Bytes ours, theirs;
    const bool theirOk = TheirCipher(c, cbc, encrypt, padding, key, iv, data, &theirs);
    const bool ourOk = OurCipher(c, cbc, encrypt, padding, key, iv, data, pieces, &ours);
    if (ourOk != theirOk || (ourOk && ours != theirs)) Disagree(c.ecb, ourOk, theirOk);
    // The one-shot calls, which pad nothing: whole blocks, as OpenSSL
    // without padding takes them; no data at all is refused by contract.
    if (!padding) {
        Bytes once(data.size() + c.block);
        auto len = static_cast<uint32_t>(once.size());
        const uint32_t rc = cbc ? (encrypt ? ZrSymmEncCbc : ZrSymmDecCbc)(
                                      c.id, key.data(), iv.data(), data.data(),
                                      static_cast<uint32_t>(data.size()), once.data(), &len)
                                : (encrypt ? ZrSymmEncEcb : ZrSymmDecEcb)(
                                      c.id, key.data(), data.data(),
                                      static_cast<uint32_t>(data.size()), once.data(), &len);
        if (data.empty()) {
            RefusesEmpty("a one-shot call on no data", rc == ZR_ERR_INVALID_PARAM);
            return;
        }
        once.resize(rc == ZR_OK ? len : 0);
        if ((rc == ZR_OK) != theirOk || (theirOk && once != theirs)) {
            Disagree(c.ecb, rc == ZR_OK, theirOk);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t selector = zr::fuzz::TakeSelector(&data, &size);
    if (size > 8192) return 0;
    const ByteView in(data, size);
    const uint8_t choice = selector / 3;
    switch (selector % 3) {
        case 0:
            Digests(kDigests[choice % 6], in);
            break;
        case 1:
            Hmacs(kDigests[choice % 6], in);
            break;
        default:
            Ciphers(choice, in);
            break;
    }
    return 0;
}
