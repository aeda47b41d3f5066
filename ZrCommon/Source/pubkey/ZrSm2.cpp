/*
 * Exported SM2 entry points on the recommended curve: key generation, signing and verifying a
 * digest, signing a whole message, computing Z_A, and encryption and decryption in either
 * ciphertext order. Every call gets the curve through Curve(), checks its arguments inside
 * zr::Guarded and delegates to the sm2 core functions. The encrypt and decrypt calls share
 * SizeQuery: a null out, or a too-small *outLenInOut, returns the needed size before any
 * cryptographic work. The streaming ZrSm2EncEx keeps its progress in the caller's ZrSm2EncCtx from
 * one call to the next.
 */
#include "ZrSm2.h"

#include <cstring>

#include "ZrError.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "pubkey/Sm2Core.h"

using zr::ByteView;
namespace sm2 = zr::sm2;

namespace {

// Every entry point in this file uses this one recommended curve; none of them takes a curve
// argument.
const sm2::Curve& Curve() {
    return sm2::Recommended();
}

// The size query of the output-length convention, done before any work so
// that a query costs nothing: true when the caller only asked for the size
// (or gave too little room), with *rc set.
bool SizeQuery(uint8_t* out, uint32_t* outLenInOut, uint32_t need, uint32_t* rc) {
    // A null out is a pure size query and succeeds, with *outLenInOut overwritten by need.
    if (out == nullptr) {
        *outLenInOut = need;
        *rc = ZR_OK;
        return true;
    }
    // With out given, *outLenInOut is the capacity. For example, need 200 with capacity 100 sets
    // it to 200 and reports ZR_ERR_BUFFER_TOO_SMALL.
    if (*outLenInOut < need) {
        *outLenInOut = need;
        *rc = ZR_ERR_BUFFER_TOO_SMALL;
        return true;
    }
    // There is enough room; the caller goes on and later writes the final length itself.
    return false;
}

}  // namespace

ZR_API uint32_t ZrSm2GenKey(uint8_t* d, uint8_t* X, uint8_t* Y) {
    return zr::Guarded([&]() -> uint32_t {
        if (d == nullptr || X == nullptr || Y == nullptr) return ZR_ERR_INVALID_PARAM;
        return sm2::Sm2GenKeyCore(Curve(), d, X, Y);
    });
}

ZR_API uint32_t ZrSm2Sign(const uint8_t* d, const uint8_t* digest, uint8_t* r, uint8_t* s) {
    return zr::Guarded([&]() -> uint32_t {
        if (d == nullptr || digest == nullptr || r == nullptr || s == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        // digest is the already-hashed value. ZrSm2SignMsg below builds it from a message instead.
        return sm2::Sm2SignCore(Curve(), d, digest, r, s);
    });
}

ZR_API uint32_t ZrSm2Verify(const uint8_t* X, const uint8_t* Y, const uint8_t* digest,
                            const uint8_t* r, const uint8_t* s) {
    return zr::Guarded([&]() -> uint32_t {
        if (X == nullptr || Y == nullptr || digest == nullptr || r == nullptr || s == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        return sm2::Sm2VerifyCore(Curve(), X, Y, digest, r, s);
    });
}

ZR_API uint32_t ZrSm2Enc(const uint8_t* X, const uint8_t* Y, const uint8_t* in, uint32_t inLen,
                         uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        // The default order is C1 || C3 || C2. The nested entry point runs inside its own
        // zr::Guarded as well.
        return ZrSm2EncWithMode(X, Y, in, inLen, out, outLenInOut, ZR_SM2_C1C3C2);
    });
}

ZR_API uint32_t ZrSm2EncWithMode(const uint8_t* X, const uint8_t* Y, const uint8_t* in,
                                 uint32_t inLen, uint8_t* out, uint32_t* outLenInOut,
                                 uint32_t mode) {
    return zr::Guarded([&]() -> uint32_t {
        // inLen is capped at UINT32_MAX - kOverhead so that inLen + kOverhead cannot wrap a
        // uint32_t. An empty plaintext is refused.
        if ((mode != ZR_SM2_C1C2C3 && mode != ZR_SM2_C1C3C2) || X == nullptr || Y == nullptr ||
            in == nullptr || outLenInOut == nullptr || inLen == 0 ||
            inLen > UINT32_MAX - sm2::kOverhead) {
            return ZR_ERR_INVALID_PARAM;
        }
        const uint32_t need = inLen + sm2::kOverhead;
        uint32_t rc;
        if (SizeQuery(out, outLenInOut, need, &rc)) return rc;
        // The core writes C1 || C2 || C3, which is the layout the reorder below starts from.
        rc = sm2::Sm2EncryptOnce(Curve(), X, Y, ByteView(in, inLen), out);
        if (rc != ZR_OK) return rc;
        if (mode == ZR_SM2_C1C3C2) {
            // C1 || C2 || C3 -> C1 || C3 || C2
            uint8_t c3[sm2::kC3Len];
            // C3 sits after C2, at offset kC1Len + inLen. It is saved first because the memmove
            // below writes over that area.
            std::memcpy(c3, out + sm2::kC1Len + inLen, sm2::kC3Len);
            // memmove rather than memcpy: C2 shifts right by kC3Len, and its old and new ranges
            // overlap whenever inLen is larger than kC3Len.
            std::memmove(out + sm2::kC1Len + sm2::kC3Len, out + sm2::kC1Len, inLen);
            std::memcpy(out + sm2::kC1Len, c3, sm2::kC3Len);
        }
        *outLenInOut = need;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrSm2EncEx(const uint8_t* X, const uint8_t* Y, uint32_t final, ZrSm2EncCtx* ctx,
                           const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        // Non-final chunks must be multiples of 64 bytes. A final call may carry a short tail or
        // nothing at all, but an empty final call is refused if ctx->started is 0. in may be null
        // only on an empty final call.
        if (X == nullptr || Y == nullptr || ctx == nullptr || outLenInOut == nullptr ||
            (in == nullptr && (inLen != 0 || final == 0)) || inLen > UINT32_MAX - sm2::kOverhead ||
            (final == 0 && inLen % 64 != 0) || (final != 0 && inLen == 0 && ctx->started == 0)) {
            return ZR_ERR_INVALID_PARAM;
        }
        // The output size depends on what ctx already holds, so EncryptUpdateLen reads the context
        // before the size query.
        const uint32_t need = static_cast<uint32_t>(sm2::EncryptUpdateLen(*ctx, inLen, final != 0));
        uint32_t rc;
        if (SizeQuery(out, outLenInOut, need, &rc)) return rc;
        rc = sm2::Sm2EncryptUpdate(Curve(), X, Y, *ctx, ByteView(in, inLen), final != 0, out);
        // *outLenInOut changes only on success; on failure it keeps the caller's capacity.
        if (rc == ZR_OK) *outLenInOut = need;
        return rc;
    });
}

namespace {

// Shared decryption path. mode values from 0 to 3 pass the check, and ZrSm2Dec passes the OR of
// both order flags.
uint32_t DecryptOrders(const uint8_t* d, const uint8_t* in, uint32_t inLen, uint8_t* out,
                       uint32_t* outLenInOut, uint32_t mode) {
    // The installer's build needs at least one plaintext byte.
    const uint32_t minLen = sm2::kOverhead + (zr::flavour::kInstallerBuild ? 1 : 0);
    if (mode > 3 || d == nullptr || in == nullptr || outLenInOut == nullptr || inLen < minLen) {
        return ZR_ERR_INVALID_PARAM;
    }
    uint32_t rc;
    // The plaintext is inLen - kOverhead bytes, and the minLen check keeps that subtraction from
    // wrapping.
    if (SizeQuery(out, outLenInOut, inLen - sm2::kOverhead, &rc)) return rc;
    // plain holds the plaintext in SecureBytes until it is copied to out.
    zr::SecureBytes plain;
    rc = sm2::Sm2DecryptCore(Curve(), d, ByteView(in, inLen), mode, plain);
    if (rc != ZR_OK) {
        // The installer's build reports an undecryptable input as bad data.
        const bool bad = rc == ZR_SM2_ERR_FAILED || rc == ZR_SM2_ERR_POINT;
        return zr::flavour::kInstallerBuild && bad ? ZR_ERR_BAD_DATA : rc;
    }
    // The copy is skipped for an empty plaintext, which outside the installer build happens when
    // inLen equals kOverhead.
    if (!plain.empty()) std::memcpy(out, plain.data(), plain.size());
    *outLenInOut = static_cast<uint32_t>(plain.size());
    return ZR_OK;
}

}  // namespace

ZR_API uint32_t ZrSm2Dec(const uint8_t* d, const uint8_t* in, uint32_t inLen, uint8_t* out,
                         uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        return DecryptOrders(d, in, inLen, out, outLenInOut, ZR_SM2_C1C2C3 | ZR_SM2_C1C3C2);
    });
}

ZR_API uint32_t ZrSm2DecWithMode(const uint8_t* d, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                 uint32_t* outLenInOut, uint32_t mode) {
    return zr::Guarded([&]() -> uint32_t {
        // The installer's build takes exactly one order.
        if (zr::flavour::kInstallerBuild && mode != ZR_SM2_C1C2C3 && mode != ZR_SM2_C1C3C2) {
            return ZR_ERR_INVALID_PARAM;
        }
        return DecryptOrders(d, in, inLen, out, outLenInOut, mode);
    });
}

ZR_API uint32_t ZrSm2GetZa(const char* id, const uint8_t* X, const uint8_t* Y, uint8_t* za) {
    return zr::Guarded([&]() -> uint32_t {
        // The installer's build takes a missing identity as the default one.
        if constexpr (zr::flavour::kInstallerBuild) {
            // The default id replaces both a null id and an empty one, so in this build the check
            // below only catches the key and output pointers.
            if (id == nullptr || id[0] == '\0') id = sm2::kDefaultId.data();
        }
        if (id == nullptr || id[0] == '\0' || X == nullptr || Y == nullptr || za == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        return sm2::Sm2ZaCore(Curve(), id, X, Y, za);
    });
}

ZR_API uint32_t ZrSm2SignMsg(const uint8_t* d, const uint8_t* msg, uint32_t msgLen, uint8_t* sig,
                             uint32_t* sigLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (d == nullptr || msg == nullptr || msgLen == 0 || sig == nullptr ||
            sigLenOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        // X, Y and e are kLen bytes each. sig receives r and then s, 2 * kLen bytes in all.
        uint8_t X[sm2::kLen], Y[sm2::kLen], e[sm2::kLen];
        // The public point is derived from d because DigestWithZ needs it alongside the message.
        // Each later step runs only if the step before it returned ZR_OK.
        uint32_t rc = sm2::Sm2PublicFromPrivate(Curve(), d, X, Y);
        if (rc == ZR_OK) rc = sm2::DigestWithZ(Curve(), X, Y, ByteView(msg, msgLen), e);
        if (rc == ZR_OK) rc = sm2::Sm2SignCore(Curve(), d, e, sig, sig + sm2::kLen);
        // *sigLenOut is set only on success.
        if (rc == ZR_OK) *sigLenOut = 2 * sm2::kLen;
        return rc;
    });
}
