// The exported SM9 functions: argument checks, then the core (Sm9Core.h).
// No library mutex: the parameters never change after they are made and
// every call works on its own values.
#include "ZrSm9.h"

#include <cstring>
#include <exception>
#include <new>

#include "core/ZrGuarded.h"
#include "sm9/Sm9Core.h"
#include "sm9/Sm9Params.h"

namespace sm9 = zr::sm9;
using zr::ByteView;
using zr::SecureBytes;

namespace {

// The length comes from strlen and stops at the first zero, so id must be non-null; each caller
// checks it with AnyNull before calling this.
ByteView Id(const char* id) {
    return ByteView(reinterpret_cast<const uint8_t*>(id), std::strlen(id));
}

// Runs the core; allocation failures come back as the SM9 code.
template <typename Fn>
uint32_t Guard(Fn fn) {
    // Any std::exception from the core becomes ZR_SM9_ERR_NO_MEMORY, not only std::bad_alloc;
    // other thrown types pass on to the outer zr::Guarded.
    try {
        return fn();
    } catch (const std::exception&) {
        return ZR_SM9_ERR_NO_MEMORY;
    }
}

// The empty pack ends the recursion with false.
bool AnyNull() {
    return false;
}

// Each pointer's type is deduced on its own, so const and non-const pointers of different types
// mix in one call; the check stops at the first null from the left.
template <typename P, typename... Rest>
bool AnyNull(const P* p, const Rest*... rest) {
    return p == nullptr || AnyNull(rest...);
}

// No size check here: the destination must have room for k.size() bytes, a length set by the core,
// e.g. the kLen asked for in encapsulation.
void CopyOut(uint8_t* out, const SecureBytes& k) {
    std::memcpy(out, k.data(), k.size());
}

}  // namespace

ZR_API uint32_t ZrSm9Init(void) {
    return zr::Guarded([&]() -> uint32_t {
        return Guard([] {
            const sm9::Params& prm = sm9::SystemParams();
            // P1 is checked before P2, so when both flags are false the P1 code is returned.
            if (!prm.p1Ok) return ZR_SM9_ERR_P1;
            if (!prm.p2Ok) return ZR_SM9_ERR_P2;
            return ZR_OK;
        });
    });
}

ZR_API uint32_t ZrSM9GenMasterSignKey(uint8_t* ks, uint8_t* PpubS) {
    return zr::Guarded([&]() -> uint32_t {
        // The null check runs before Guard, so an invalid argument never reaches the core.
        if (AnyNull(ks, PpubS)) return ZR_ERR_INVALID_PARAM;
        return Guard([&] { return sm9::GenMasterSignKey(ks, PpubS); });
    });
}

ZR_API uint32_t ZrSM9GenUserSignKey(uint8_t hid, const uint8_t* ks, const char* id, uint8_t* dsA) {
    return zr::Guarded([&]() -> uint32_t {
        if (AnyNull(ks, id, dsA)) return ZR_ERR_INVALID_PARAM;
        return Guard([&] { return sm9::GenUserSignKey(hid, ks, Id(id), dsA); });
    });
}

ZR_API uint32_t ZrSM9GenMasterEncKey(uint8_t* ke, uint8_t* PpubE) {
    return zr::Guarded([&]() -> uint32_t {
        if (AnyNull(ke, PpubE)) return ZR_ERR_INVALID_PARAM;
        return Guard([&] { return sm9::GenMasterEncKey(ke, PpubE); });
    });
}

ZR_API uint32_t ZrSM9GenUserEncKey(uint8_t hid, const uint8_t* ke, const char* id, uint8_t* deB) {
    return zr::Guarded([&]() -> uint32_t {
        if (AnyNull(ke, id, deB)) return ZR_ERR_INVALID_PARAM;
        return Guard([&] { return sm9::GenUserEncKey(hid, ke, Id(id), deB); });
    });
}

ZR_API uint32_t ZrSM9Sign(const uint8_t* PpubS, const uint8_t* dsA, const uint8_t* msg,
                          uint32_t msgLen, uint8_t* h, uint8_t* S) {
    return zr::Guarded([&]() -> uint32_t {
        // An empty message may be null when msgLen is 0; a null message with a non-zero length is
        // refused.
        if (AnyNull(PpubS, dsA, h, S) || (msg == nullptr && msgLen != 0))
            return ZR_ERR_INVALID_PARAM;
        return Guard([&] { return sm9::Sign(PpubS, dsA, ByteView(msg, msgLen), h, S); });
    });
}

ZR_API uint32_t ZrSM9Verify(uint8_t hid, const uint8_t* PpubS, const char* id, const uint8_t* msg,
                            uint32_t msgLen, const uint8_t* h, const uint8_t* S) {
    return zr::Guarded([&]() -> uint32_t {
        if (AnyNull(PpubS, id, h, S) || (msg == nullptr && msgLen != 0))
            return ZR_ERR_INVALID_PARAM;
        return Guard([&] {
            // p holds the kG2Len-byte result of VerifyPre. This one call matches ZrSM9VerifyPre
            // followed by ZrSM9Verify2, and an error from the first step is returned without
            // running the second.
            uint8_t p[sm9::kG2Len];
            const uint32_t rc = sm9::VerifyPre(hid, PpubS, Id(id), p);
            return rc != ZR_OK ? rc : sm9::Verify2(PpubS, p, ByteView(msg, msgLen), h, S);
        });
    });
}

// P depends only on hid, PpubS and id, so one P can be passed to ZrSM9Verify2 for many messages
// under the same identity.
ZR_API uint32_t ZrSM9VerifyPre(uint8_t hid, const uint8_t* PpubS, const char* id, uint8_t* P) {
    return zr::Guarded([&]() -> uint32_t {
        if (AnyNull(PpubS, id, P)) return ZR_ERR_INVALID_PARAM;
        return Guard([&] { return sm9::VerifyPre(hid, PpubS, Id(id), P); });
    });
}

ZR_API uint32_t ZrSM9Verify2(const uint8_t* PpubS, const uint8_t* P, const uint8_t* msg,
                             uint32_t msgLen, const uint8_t* h, const uint8_t* S) {
    return zr::Guarded([&]() -> uint32_t {
        if (AnyNull(PpubS, P, h, S) || (msg == nullptr && msgLen != 0)) return ZR_ERR_INVALID_PARAM;
        return Guard([&] { return sm9::Verify2(PpubS, P, ByteView(msg, msgLen), h, S); });
    });
}

ZR_API uint32_t ZrSM9Enc(uint8_t hid, const uint8_t* PpubE, const char* id, const uint8_t* msg,
                         uint32_t msgLen, uint32_t encType, uint32_t cbc, const uint8_t* iv,
                         uint32_t k1Len, uint32_t k2Len, uint8_t* ct, uint32_t* ctLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        // Unlike the signing calls, msg must be non-null here even when msgLen is 0; iv is not
        // checked for null.
        if (AnyNull(PpubE, id, msg, ct, ctLenOut)) return ZR_ERR_INVALID_PARAM;
        return Guard([&] {
            // A non-zero cbc counts as true; iv, k1Len and k2Len are passed on to the core
            // unchanged.
            const sm9::EncMode mode = {encType, cbc != 0, iv, k1Len, k2Len};
            std::vector<uint8_t> out;
            const uint32_t rc = sm9::Encrypt(hid, PpubE, Id(id), ByteView(msg, msgLen), mode, out);
            if (rc == ZR_OK) {
                // ct gets out.size() bytes with no capacity check, so the caller's buffer must
                // hold whatever Encrypt produced; ct and *ctLenOut are left untouched on failure.
                std::memcpy(ct, out.data(), out.size());
                *ctLenOut = static_cast<uint32_t>(out.size());
            }
            return rc;
        });
    });
}

ZR_API uint32_t ZrSM9Dec(const uint8_t* deB, const char* id, const uint8_t* ct, uint32_t ctLen,
                         uint32_t encType, uint32_t cbc, const uint8_t* iv, uint32_t k1Len,
                         uint32_t k2Len, uint8_t* M, uint32_t* mLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (AnyNull(deB, id, ct, M, mLenOut)) return ZR_ERR_INVALID_PARAM;
        return Guard([&] {
            const sm9::EncMode mode = {encType, cbc != 0, iv, k1Len, k2Len};
            // The plaintext stays in SecureBytes until copied; M and *mLenOut are written only on
            // success.
            SecureBytes plain;
            const uint32_t rc = sm9::Decrypt(deB, Id(id), ByteView(ct, ctLen), mode, plain);
            if (rc == ZR_OK) {
                CopyOut(M, plain);
                *mLenOut = static_cast<uint32_t>(plain.size());
            }
            return rc;
        });
    });
}

ZR_API uint32_t ZrSM9KeyEncap(uint8_t hid, const uint8_t* PpubE, const char* id, uint32_t kLen,
                              uint8_t* Ce, uint8_t* K) {
    return zr::Guarded([&]() -> uint32_t {
        if (AnyNull(PpubE, id, Ce, K)) return ZR_ERR_INVALID_PARAM;
        return Guard([&] {
            SecureBytes k;
            // Ce is written by the core itself, while K receives the key only after a successful
            // call.
            const uint32_t rc = sm9::Encapsulate(hid, PpubE, Id(id), kLen, Ce, k);
            if (rc == ZR_OK) CopyOut(K, k);
            return rc;
        });
    });
}

ZR_API uint32_t ZrSM9KeyDecap(const char* id, const uint8_t* deB, const uint8_t* Ce, uint32_t kLen,
                              uint8_t* K) {
    return zr::Guarded([&]() -> uint32_t {
        if (AnyNull(id, deB, Ce, K)) return ZR_ERR_INVALID_PARAM;
        return Guard([&] {
            SecureBytes k;
            const uint32_t rc = sm9::Decapsulate(Id(id), deB, Ce, kLen, k);
            if (rc == ZR_OK) CopyOut(K, k);
            return rc;
        });
    });
}

ZR_API uint32_t ZrSM9KeyExA1(uint8_t hid, const uint8_t* PpubE, const char* idB, uint8_t* rA,
                             uint8_t* RA) {
    return zr::Guarded([&]() -> uint32_t {
        if (AnyNull(PpubE, idB, rA, RA)) return ZR_ERR_INVALID_PARAM;
        // First step for A: rA and RA are written here; RA goes to B's ZrSM9KeyExB1, and rA and RA
        // are needed again by ZrSM9KeyExA2.
        return Guard([&] { return sm9::ExchangeA1(hid, PpubE, Id(idB), rA, RA); });
    });
}

ZR_API uint32_t ZrSM9KeyExB1(uint8_t hid, const uint8_t* PpubE, const char* idA, const uint8_t* RA,
                             const char* idB, const uint8_t* deB, uint32_t kLen, uint8_t* rB,
                             uint8_t* RB, uint8_t* SB, uint8_t* g1, uint8_t* g2, uint8_t* g3,
                             uint8_t* SKB) {
    return zr::Guarded([&]() -> uint32_t {
        // Split into two calls only for length; the result matches one AnyNull over all twelve
        // pointers.
        if (AnyNull(PpubE, idA, RA, idB, deB, rB, RB, SB) || AnyNull(g1, g2, g3, SKB)) {
            return ZR_ERR_INVALID_PARAM;
        }
        return Guard([&] {
            SecureBytes sk;
            // g1, g2 and g3 are written here and passed back in to ZrSM9KeyExB2 together with RA
            // and RB, so B must keep them; SKB is written only on success.
            const uint32_t rc = sm9::ExchangeB1(hid, PpubE, Id(idA), RA, Id(idB), deB, kLen, rB, RB,
                                                SB, g1, g2, g3, sk);
            if (rc == ZR_OK) CopyOut(SKB, sk);
            return rc;
        });
    });
}

ZR_API uint32_t ZrSM9KeyExA2(const uint8_t* PpubE, const char* idA, const uint8_t* deA,
                             const uint8_t* rA, const uint8_t* RA, const char* idB,
                             const uint8_t* RB, const uint8_t* SB, uint32_t kLen, uint8_t* SKA,
                             uint8_t* SA) {
    return zr::Guarded([&]() -> uint32_t {
        if (AnyNull(PpubE, idA, deA, rA, RA, idB, RB, SB) || AnyNull(SKA, SA)) {
            return ZR_ERR_INVALID_PARAM;
        }
        return Guard([&] {
            SecureBytes sk;
            // A's second step takes B's RB and SB with its own rA and RA, writes SA for B's
            // ZrSM9KeyExB2, and copies the key to SKA only on success.
            const uint32_t rc =
                sm9::ExchangeA2(PpubE, Id(idA), deA, rA, RA, Id(idB), RB, SB, kLen, sk, SA);
            if (rc == ZR_OK) CopyOut(SKA, sk);
            return rc;
        });
    });
}

ZR_API uint32_t ZrSM9KeyExB2(const char* idA, const char* idB, const uint8_t* g1, const uint8_t* g2,
                             const uint8_t* g3, const uint8_t* RA, const uint8_t* RB,
                             const uint8_t* SA) {
    return zr::Guarded([&]() -> uint32_t {
        if (AnyNull(idA, idB, g1, g2, g3, RA, RB, SA)) return ZR_ERR_INVALID_PARAM;
        // All pointers are const, so this step writes nothing and returns only a status; B's key
        // already came from ZrSM9KeyExB1.
        return Guard([&] { return sm9::ExchangeB2(Id(idA), Id(idB), g1, g2, g3, RA, RB, SA); });
    });
}
