/*
 * Implements the C hash interface over opaque heap contexts, each holding an algorithm id and a
 * union of per-algorithm states. A HashAlg table maps each id to sizes and function pointers.
 * Every call finds its entry by the stored id and dispatches init, update, final and the mid-value
 * calls through it. The MD5_SHA1 and EXTERNAL ids have sizes but no functions: their contexts can
 * be created and queried but not fed. An EXTERNAL context instead holds a caller-supplied value
 * through the mid-value calls. A context is made by ZrHashInit and must be freed with
 * ZrHashRelease.
 */
#include "ZrHash.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "ZrError.h"
#include "ZrMem.h"
#include "base/DigestInfo.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "hash/Keccak.h"
#include "hash/Md5.h"
#include "hash/Ripemd160.h"
#include "hash/Sha1.h"
#include "hash/Sha256.h"
#include "hash/Sha512.h"
#include "hash/Sm3.h"
#include "hash/ZrHashInternal.h"

// The state area holds the core context of the context's algorithm.
struct ZrHashCtx {
    // The id is set once by ZrHashInit and selects the table entry for every later call.
    uint32_t algId;
    union State {
        zr::Md5Ctx md5;
        zr::Sha1Ctx sha1;
        zr::Sha256Ctx sha256;
        zr::Sha384Ctx sha384;
        zr::Sha512Ctx sha512;
        zr::Sm3Ctx sm3;
        zr::Ripemd160Ctx ripemd160;
        zr::KeccakCtx keccak;
        // The EXTERNAL value: len bytes set by ZrHashSetMidValue, at most ZR_HASH_EXTERNAL_MAX. A
        // new context starts with len 0.
        struct {
            uint32_t len;
            uint8_t value[ZR_HASH_EXTERNAL_MAX];
        } external;
    } state;
};
static_assert(sizeof(ZrHashCtx::State) <= 720, "the state area is 720 bytes");

namespace zr {
namespace {

// What the interface needs of one algorithm. Ids without a core (MD5 || SHA-1,
// external) have sizes only.
struct HashAlg {
    uint32_t id;
    uint32_t blockLen;
    // Byte length of the mid value that ZrHashGetMidValue copies out.
    uint32_t stateLen;
    uint32_t digestLen;
    // Null function pointers mark ids that have sizes only; Feedable rejects them.
    void (*init)(ZrHashCtx::State*);
    void (*update)(ZrHashCtx::State*, const uint8_t*, size_t);
    void (*final)(ZrHashCtx::State*, uint8_t*);
    bool (*getMid)(const ZrHashCtx::State*, uint8_t*, uint64_t*);
    void (*setMid)(ZrHashCtx::State*, const uint8_t*, uint64_t);
};

// Builds an entry from the MdDigest constants of Ctx. kMember chooses the union member, and the
// captureless lambdas convert to the plain function pointers of HashAlg.
template <typename Ctx, Ctx ZrHashCtx::State::*kMember>
constexpr HashAlg MdAlg(uint32_t id) {
    return {id,
            static_cast<uint32_t>(Ctx::kBlock),
            static_cast<uint32_t>(Ctx::kStateLen),
            static_cast<uint32_t>(Ctx::kDigestLen),
            [](ZrHashCtx::State* s) { (s->*kMember).Init(); },
            [](ZrHashCtx::State* s, const uint8_t* p, size_t n) { (s->*kMember).Update(p, n); },
            [](ZrHashCtx::State* s, uint8_t* out) { (s->*kMember).Final(out); },
            [](const ZrHashCtx::State* s, uint8_t* out, uint64_t* count) {
                return (s->*kMember).GetMidValue(out, count);
            },
            [](ZrHashCtx::State* s, const uint8_t* in, uint64_t count) {
                (s->*kMember).SetMidValue(in, count);
            }};
}

// SM3 is written out by hand because its context is not an MdDigest and its functions take their
// arguments in a different order.
constexpr HashAlg kHashAlgs[] = {
    MdAlg<Md5Ctx, &ZrHashCtx::State::md5>(ZR_HASH_MD5),
    MdAlg<Sha1Ctx, &ZrHashCtx::State::sha1>(ZR_HASH_SHA1),
    MdAlg<Sha256Ctx, &ZrHashCtx::State::sha256>(ZR_HASH_SHA256),
    MdAlg<Sha384Ctx, &ZrHashCtx::State::sha384>(ZR_HASH_SHA384),
    MdAlg<Sha512Ctx, &ZrHashCtx::State::sha512>(ZR_HASH_SHA512),
    {ZR_HASH_SM3, 64, 32, 32, [](ZrHashCtx::State* s) { Sm3Init(&s->sm3); },
     [](ZrHashCtx::State* s, const uint8_t* p, size_t n) { Sm3Update(n, &s->sm3, p); },
     [](ZrHashCtx::State* s, uint8_t* out) { Sm3Final(out, &s->sm3); },
     [](const ZrHashCtx::State* s, uint8_t* out, uint64_t* count) {
         return Sm3GetMidValue(out, count, &s->sm3);
     },
     [](ZrHashCtx::State* s, const uint8_t* in, uint64_t count) {
         Sm3SetMidValue(in, count, &s->sm3);
     }},
    {ZR_HASH_MD5_SHA1, 64, 36, 36, nullptr, nullptr, nullptr, nullptr, nullptr},
    MdAlg<Ripemd160Ctx, &ZrHashCtx::State::ripemd160>(ZR_HASH_RIPEMD160),
    {ZR_HASH_EXTERNAL, 64, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// SHA-3 and the original Keccak: the installer's build only.
template <uint32_t kDigestLen, uint8_t kPad>
constexpr HashAlg KeccakAlg(uint32_t id) {
    // The block length comes from ZrSha3BlockLen for the digest length; the state length is the
    // full kKeccakStateLen for all eight ids.
    return {id,
            ZrSha3BlockLen(kDigestLen),
            static_cast<uint32_t>(kKeccakStateLen),
            kDigestLen,
            [](ZrHashCtx::State* s) { s->keccak.Init(kDigestLen, kPad); },
            [](ZrHashCtx::State* s, const uint8_t* p, size_t n) { s->keccak.Update(p, n); },
            [](ZrHashCtx::State* s, uint8_t* out) { s->keccak.Final(out); },
            [](const ZrHashCtx::State* s, uint8_t* out, uint64_t* count) {
                return s->keccak.GetMidValue(out, count);
            },
            [](ZrHashCtx::State* s, const uint8_t* in, uint64_t count) {
                s->keccak.SetMidValue(in, count);
            }};
}

constexpr HashAlg kInstallerHashAlgs[] = {
    KeccakAlg<28, kSha3Pad>(ZR_HASH_SHA3_224),     KeccakAlg<32, kSha3Pad>(ZR_HASH_SHA3_256),
    KeccakAlg<48, kSha3Pad>(ZR_HASH_SHA3_384),     KeccakAlg<64, kSha3Pad>(ZR_HASH_SHA3_512),
    KeccakAlg<28, kKeccakPad>(ZR_HASH_KECCAK_224), KeccakAlg<32, kKeccakPad>(ZR_HASH_KECCAK_256),
    KeccakAlg<48, kKeccakPad>(ZR_HASH_KECCAK_384), KeccakAlg<64, kKeccakPad>(ZR_HASH_KECCAK_512),
};

// Linear search of the main table, then of the installer table only in the installer build. An
// unknown id gives null.
const HashAlg* FindAlg(uint32_t id) {
    for (const auto& a : kHashAlgs) {
        if (a.id == id) return &a;
    }
    if constexpr (flavour::kInstallerBuild) {
        for (const auto& a : kInstallerHashAlgs) {
            if (a.id == id) return &a;
        }
    }
    return nullptr;
}

// The algorithm of a context whose hash can be fed, or null.
const HashAlg* Feedable(const ZrHashCtx* ctx) {
    const HashAlg* alg = FindAlg(ctx->algId);
    return alg != nullptr && alg->update != nullptr ? alg : nullptr;
}

// The hashes with a PKCS#1 DigestInfo prefix (SM3 has none here: its
// signatures are SM2's).
struct PrefixedHash {
    uint32_t id;
    DigestInfoHash hash;
};
constexpr PrefixedHash kPrefixed[] = {
    {ZR_HASH_MD5, DigestInfoHash::Md5},       {ZR_HASH_SHA1, DigestInfoHash::Sha1},
    {ZR_HASH_SHA256, DigestInfoHash::Sha256}, {ZR_HASH_SHA384, DigestInfoHash::Sha384},
    {ZR_HASH_SHA512, DigestInfoHash::Sha512},
};
// The installer's build also has prefixes for SHA-3 and SM3.
constexpr PrefixedHash kInstallerPrefixed[] = {
    {ZR_HASH_SHA3_224, DigestInfoHash::Sha3_224}, {ZR_HASH_SHA3_256, DigestInfoHash::Sha3_256},
    {ZR_HASH_SHA3_384, DigestInfoHash::Sha3_384}, {ZR_HASH_SHA3_512, DigestInfoHash::Sha3_512},
    {ZR_HASH_SM3, DigestInfoHash::Sm3},
};

}  // namespace

// Returns the digest length, or 0 when the id cannot be fed or a pointer is missing. A null data
// is accepted only with len 0, which gives the digest of the empty message.
size_t HashData(uint32_t hashId, const uint8_t* data, size_t len, uint8_t* out) {
    const HashAlg* alg = FindAlg(hashId);
    if (alg == nullptr || alg->update == nullptr || out == nullptr ||
        (data == nullptr && len != 0)) {
        return 0;
    }
    ZrHashCtx::State state;
    alg->init(&state);
    if (len != 0) alg->update(&state, data, len);
    alg->final(&state, out);
    return alg->digestLen;
}

// Hashes a followed by b as one message. Either part may be null with length 0, and an error code
// is returned instead of a length.
uint32_t ZrHashTwoParts(uint32_t hashId, const uint8_t* a, size_t aLen, const uint8_t* b,
                        size_t bLen, uint8_t* out) {
    const HashAlg* alg = FindAlg(hashId);
    if (alg == nullptr || alg->update == nullptr || out == nullptr || (a == nullptr && aLen != 0) ||
        (b == nullptr && bLen != 0)) {
        return ZR_ERR_INVALID_PARAM;
    }
    ZrHashCtx::State state;
    alg->init(&state);
    if (aLen != 0) alg->update(&state, a, aLen);
    if (bLen != 0) alg->update(&state, b, bLen);
    alg->final(&state, out);
    return ZR_OK;
}

uint32_t HashCtxAlgId(const ZrHashCtx* ctx) {
    return ctx->algId;
}

}  // namespace zr

using zr::FindAlg;
using zr::HashAlg;

ZR_API uint32_t ZrHashInit(ZrHashCtx** ctxOut, const uint8_t* midValue, uint32_t hashId) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctxOut == nullptr) return ZR_ERR_INVALID_PARAM;
        const HashAlg* alg = FindAlg(hashId);
        // MD5_SHA1 has no setMid, so a mid value for it is refused. For EXTERNAL, init is null, so
        // a midValue is not applied.
        if (alg == nullptr || (hashId == ZR_HASH_MD5_SHA1 && midValue != nullptr)) {
            return ZR_ERR_INVALID_PARAM;
        }
        auto* ctx = new (std::nothrow) ZrHashCtx;
        if (ctx == nullptr) return ZR_ERR_NO_MEMORY;
        // Zeroing gives EXTERNAL a len of 0 and leaves the state of size-only ids defined.
        std::memset(ctx, 0, sizeof *ctx);
        ctx->algId = hashId;
        if (alg->init != nullptr) {
            alg->init(&ctx->state);
            // The mid value is loaded with a byte count of 0.
            if (midValue != nullptr) alg->setMid(&ctx->state, midValue, 0);
        }
        *ctxOut = ctx;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrHashUpdate(ZrHashCtx* ctx, const uint8_t* data, uint32_t len) {
    return zr::Guarded([&]() -> uint32_t {
        // Unlike HashData, data must be non-null even when len is 0.
        if (ctx == nullptr || data == nullptr) return ZR_ERR_INVALID_PARAM;
        const HashAlg* alg = zr::Feedable(ctx);
        if (alg == nullptr) return ZR_ERR_INVALID_PARAM;
        if (len != 0) alg->update(&ctx->state, data, len);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrHashFinal(ZrHashCtx* ctx, uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctx == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        const HashAlg* alg = zr::Feedable(ctx);
        if (alg == nullptr) return ZR_ERR_INVALID_PARAM;
        alg->final(&ctx->state, out);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrHashGetMidValue(ZrHashCtx* ctx, uint8_t* buf, uint32_t* countOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctx == nullptr || buf == nullptr) return ZR_ERR_INVALID_PARAM;
        // For EXTERNAL, countOut is in and out: it carries the buffer's capacity in and the
        // value's length out. For example, with capacity 16 and a 20-byte value, countOut becomes
        // 20, the first 16 bytes of buf are zeroed, and the call fails.
        if (ctx->algId == ZR_HASH_EXTERNAL) {
            if (countOut == nullptr) return ZR_ERR_INVALID_PARAM;
            const auto& ext = ctx->state.external;
            const uint32_t capacity = *countOut;
            *countOut = ext.len;
            if (capacity < ext.len) {
                std::memset(buf, 0, capacity);
                return ZR_ERR_BUFFER_TOO_SMALL;
            }
            std::memcpy(buf, ext.value, ext.len);
            return ZR_OK;
        }
        const HashAlg* alg = zr::Feedable(ctx);
        if (alg == nullptr) return ZR_ERR_INVALID_PARAM;
        // The mid value passes through this local buffer. Only stateLen bytes reach buf, and the
        // local copy is cleared afterwards.
        uint8_t mid[zr::kKeccakStateLen];
        uint64_t count = 0;
        // Fails when getMid refuses (SM3 does while bytes wait for a whole block) or when the byte
        // count does not fit the 32-bit out parameter.
        if (!alg->getMid(&ctx->state, mid, &count) || count > UINT32_MAX) {
            return ZR_ERR_BAD_LENGTH;
        }
        std::memcpy(buf, mid, alg->stateLen);
        OPENSSL_cleanse(mid, sizeof mid);
        if (countOut != nullptr) *countOut = static_cast<uint32_t>(count);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrHashSetMidValue(ZrHashCtx* ctx, const uint8_t* data, uint32_t count) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctx == nullptr || data == nullptr) return ZR_ERR_INVALID_PARAM;
        if (ctx->algId == ZR_HASH_EXTERNAL) {
            // For EXTERNAL, count is the value's length; for the other ids it is the byte count
            // handed to setMid.
            if (count > ZR_HASH_EXTERNAL_MAX) return ZR_ERR_BAD_LENGTH;
            ctx->state.external.len = count;
            std::memcpy(ctx->state.external.value, data, count);
            return ZR_OK;
        }
        const HashAlg* alg = zr::Feedable(ctx);
        if (alg == nullptr) return ZR_ERR_INVALID_PARAM;
        alg->setMid(&ctx->state, data, count);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrHashRelease(ZrHashCtx* ctx) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctx == nullptr) return ZR_ERR_INVALID_PARAM;
        // The whole context, state included, is cleared before its memory is freed.
        OPENSSL_cleanse(ctx, sizeof *ctx);
        delete ctx;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrHashGetInfo(ZrHashCtx* ctx, uint32_t* blockLenOut, uint32_t* stateLenOut,
                              uint32_t* digestLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctx == nullptr) return ZR_ERR_INVALID_PARAM;
        const HashAlg* alg = FindAlg(ctx->algId);
        if (alg == nullptr) return ZR_ERR_INVALID_PARAM;
        const bool external = ctx->algId == ZR_HASH_EXTERNAL;
        if (blockLenOut != nullptr) *blockLenOut = alg->blockLen;
        // For EXTERNAL, state and digest lengths report the stored value's length, while the block
        // length comes from the table.
        if (stateLenOut != nullptr)
            *stateLenOut = external ? ctx->state.external.len : alg->stateLen;
        if (digestLenOut != nullptr) {
            *digestLenOut = external ? ctx->state.external.len : alg->digestLen;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrHashGetParam(uint32_t hashId, uint32_t* blockLenOut, uint32_t* stateLenOut,
                               uint32_t* digestLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        ZrHashCtx* ctx = nullptr;
        // A temporary context is created so that ZrHashGetInfo can be reused. For EXTERNAL this
        // reports lengths of 0, since the new context is zeroed.
        uint32_t rc = ZrHashInit(&ctx, nullptr, hashId);
        if (rc != ZR_OK) return rc;
        rc = ZrHashGetInfo(ctx, blockLenOut, stateLenOut, digestLenOut);
        ZrHashRelease(ctx);
        return rc;
    });
}

// Returns the DigestInfo prefix length, or 0 for ids without a prefix. A null out asks only for
// the length.
ZR_API uint8_t ZrHashGetOid(uint32_t hashId, uint8_t* out) {
    return zr::GuardedOr<uint8_t>(0, [&]() -> uint8_t {
        auto copy = [&](zr::DigestInfoHash hash) {
            const zr::ByteView prefix = zr::DigestInfoPrefix(hash);
            if (out != nullptr) std::memcpy(out, prefix.data(), prefix.size());
            return static_cast<uint8_t>(prefix.size());
        };
        // The main list is searched first. SM3 and the SHA-3 ids have prefixes only in the
        // installer build.
        for (const auto& p : zr::kPrefixed) {
            if (p.id == hashId) return copy(p.hash);
        }
        if constexpr (zr::flavour::kInstallerBuild) {
            for (const auto& p : zr::kInstallerPrefixed) {
                if (p.id == hashId) return copy(p.hash);
            }
        }
        return 0;
    });
}

ZR_API uint8_t ZrHashData(uint32_t hashId, const uint8_t* data, uint32_t len, uint8_t* out) {
    return zr::GuardedOr<uint8_t>(0, [&]() -> uint8_t {
        // Empty input gives 0 here, although HashData itself would accept it. Otherwise the result
        // is the digest length, or 0 on failure.
        if (data == nullptr || len == 0 || out == nullptr) return 0;
        return static_cast<uint8_t>(zr::HashData(hashId, data, len, out));
    });
}
