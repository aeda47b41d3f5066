// The two-pass key exchange with confirmation values: A1 (initiator sends
// RA), B1 (responder sends RB and SB), A2 (initiator checks SB, sends SA),
// B2 (responder checks SA).
#include <openssl/crypto.h>

#include <cstring>

#include "hash/Sm3.h"
#include "sm9/Sm9Core.h"
#include "sm9/Sm9Params.h"

namespace zr::sm9 {

namespace {

// The one-byte prefix of the outer hash keeps SB (0x82) and SA (0x83) distinct even though both
// hash the same transcript, so a peer cannot echo one as the other.
constexpr uint8_t kTagB = 0x82;  // SB = S1
constexpr uint8_t kTagA = 0x83;  // SA = S2

// Borrowed pointers into caller buffers, not owned: RA and RB are kG1Len bytes each, and g1, g2,
// g3 are kFp12Len bytes each. Both sides must fill them with equal values for the session keys and
// confirmations to match.
struct Transcript {
    ByteView idA, idB;
    const uint8_t* RA;
    const uint8_t* RB;
    const uint8_t* g1;
    const uint8_t* g2;
    const uint8_t* g3;
};

// SM3(tag || g1 || SM3(g2 || g3 || idA || idB || RA || RB)).
void Confirmation(uint8_t tag, const Transcript& t, uint8_t* out) {
    // The inner digest is finished first because the outer hash takes it as input. The same
    // context is re-initialised for the outer pass.
    uint8_t inner[kSm3DigestLen];
    Sm3SmallCtx ctx;
    Sm3SmallInit(&ctx);
    Sm3SmallUpdate(kFp12Len, &ctx, t.g2);
    Sm3SmallUpdate(kFp12Len, &ctx, t.g3);
    Sm3SmallUpdate(t.idA.size(), &ctx, t.idA.data());
    Sm3SmallUpdate(t.idB.size(), &ctx, t.idB.data());
    Sm3SmallUpdate(kG1Len, &ctx, t.RA);
    Sm3SmallUpdate(kG1Len, &ctx, t.RB);
    Sm3SmallFinal(&ctx, inner);
    Sm3SmallInit(&ctx);
    Sm3SmallUpdate(1, &ctx, &tag);
    Sm3SmallUpdate(kFp12Len, &ctx, t.g1);
    Sm3SmallUpdate(sizeof inner, &ctx, inner);
    Sm3SmallFinal(&ctx, out);
    OPENSSL_cleanse(&ctx, sizeof ctx);
}

// SK = KDF(idA || idB || RA || RB || g1 || g2 || g3, kLen).
void SessionKey(const Transcript& t, size_t kLen, SecureBytes& sk) {
    // The concatenation is secret because it holds g1 to g3. The reserve sizes it once for the
    // known total length.
    SecureBytes z;
    z.reserve(t.idA.size() + t.idB.size() + 2 * kG1Len + 3 * kFp12Len);
    z.insert(z.end(), t.idA.begin(), t.idA.end());
    z.insert(z.end(), t.idB.begin(), t.idB.end());
    z.insert(z.end(), t.RA, t.RA + kG1Len);
    z.insert(z.end(), t.RB, t.RB + kG1Len);
    z.insert(z.end(), t.g1, t.g1 + kFp12Len);
    z.insert(z.end(), t.g2, t.g2 + kFp12Len);
    z.insert(z.end(), t.g3, t.g3 + kFp12Len);
    sk.assign(kLen, 0);
    Sm3Kdf(sk.data(), z.data(), z.size(), kLen);
}

// [r]([H1(id || hid)]P1 + Ppub-e).
bool ExchangePoint(uint8_t hid, const G1& ppub, ByteView id, const uint8_t* r, uint8_t* out) {
    // Builds the point on the peer's identity: idB in A1 and idA in B1. It fails when IdPoint or
    // the multiplication fails.
    G1 q;
    return IdPoint(q, id, hid, ppub) && G1MulToBytes(out, q, r);
}

// e(Ppub-e, P2)^r.
uint32_t PowerOfBase(const G1& ppub, const uint8_t* r, Fp12& out) {
    // The first call for a master key computes and checks the pairing. Later calls reuse the kept
    // comb. Holding g keeps the value alive even if ReleaseBases runs meanwhile.
    MasterBasePtr g;
    const uint32_t rc = EncBase(ppub, g);
    if (rc == ZR_OK) GtCombPow(out, g->comb, r);
    return rc;
}

}  // namespace

// An all-zero rA is replaced by a drawn scalar and written back. The caller must keep rA and RA
// for ExchangeA2.
uint32_t ExchangeA1(uint8_t hid, const uint8_t* ppubE, ByteView idB, uint8_t* rA, uint8_t* RA) {
    G1 ppub;
    if (!G1FromBytes(ppub, ppubE)) return ZR_ERR_INVALID_PARAM;
    const uint32_t rc = TakeOrDrawScalar(rA);
    if (rc != ZR_OK) return rc;
    return ExchangePoint(hid, ppub, idB, rA, RA) ? ZR_OK : ZR_ERR_INVALID_PARAM;
}

uint32_t ExchangeB1(uint8_t hid, const uint8_t* ppubE, ByteView idA, const uint8_t* RA,
                    ByteView idB, const uint8_t* deB, size_t kLen, uint8_t* rB, uint8_t* RB,
                    uint8_t* SB, uint8_t* g1, uint8_t* g2, uint8_t* g3, SecureBytes& SKB) {
    // A zero-length session key is refused before any work.
    if (kLen == 0) return ZR_ERR_INVALID_PARAM;
    G1 ppub;
    G2 de;
    if (!G1FromBytes(ppub, ppubE) || !G2FromBytes(de, deB)) return ZR_ERR_INVALID_PARAM;
    // The responder's own inputs are checked, and RB is made, before the peer's RA is parsed. A
    // bad RA gives ZR_SM9_ERR_POINT, which is distinct from the caller's own parameter errors.
    uint32_t rc = TakeOrDrawScalar(rB);
    if (rc != ZR_OK) return rc;
    if (!ExchangePoint(hid, ppub, idA, rB, RB)) return ZR_ERR_INVALID_PARAM;
    G1 ra;
    if (!G1FromBytes(ra, RA)) return ZR_SM9_ERR_POINT;
    // g1 = e(RA, deB), g2 = e(Ppub-e, P2)^rB, and g3 = g1^rB. With RA = [rA]QB, QB = [h+ke]P1 and
    // deB = [ke/(h+ke)]P2, g1 equals e(Ppub-e, P2)^rA, which is the initiator's g1.
    SecretFp12 e1, e2, e3;
    rc = CheckedPairing(e1, ra, de);
    if (rc == ZR_OK) rc = PowerOfBase(ppub, rB, e2);
    if (rc != ZR_OK) return rc;
    GtPow(e3, e1, rB);
    // The caller must keep g1 to g3 with RA and RB, because ExchangeB2 rebuilds the transcript
    // from these bytes alone.
    Fp12ToBytes(g1, e1);
    Fp12ToBytes(g2, e2);
    Fp12ToBytes(g3, e3);
    const Transcript t = {idA, idB, RA, RB, g1, g2, g3};
    SessionKey(t, kLen, SKB);
    Confirmation(kTagB, t, SB);
    return ZR_OK;
}

uint32_t ExchangeA2(const uint8_t* ppubE, ByteView idA, const uint8_t* deA, const uint8_t* rA,
                    const uint8_t* RA, ByteView idB, const uint8_t* RB, const uint8_t* SB,
                    size_t kLen, SecureBytes& SKA, uint8_t* SA) {
    if (kLen == 0) return ZR_ERR_INVALID_PARAM;
    G1 ppub;
    G2 de;
    // rA is only range-checked here, not redrawn, since it must be the value used in ExchangeA1.
    if (!G1FromBytes(ppub, ppubE) || !G2FromBytes(de, deA) || !ScalarInRange(rA)) {
        return ZR_ERR_INVALID_PARAM;
    }
    G1 rb;
    if (!G1FromBytes(rb, RB)) return ZR_SM9_ERR_POINT;
    SecretFp12 e1, e2, e3;
    // On the initiator's side, g1 = e(Ppub-e, P2)^rA, g2 = e(RB, deA), and g3 = g2^rA, mirroring
    // the responder's values.
    uint32_t rc = PowerOfBase(ppub, rA, e1);
    if (rc == ZR_OK) rc = CheckedPairing(e2, rb, de);
    if (rc != ZR_OK) return rc;
    GtPow(e3, e2, rA);
    SecureBytes g(3 * kFp12Len);
    Fp12ToBytes(g.data(), e1);
    Fp12ToBytes(g.data() + kFp12Len, e2);
    Fp12ToBytes(g.data() + 2 * kFp12Len, e3);
    // The transcript points into the local secret buffer g, so it is valid only while g lives.
    const Transcript t = {idA, idB, RA, RB, g.data(), g.data() + kFp12Len, g.data() + 2 * kFp12Len};
    uint8_t s1[kSm3DigestLen];
    Confirmation(kTagB, t, s1);
    // SB is compared in constant time before SKA or SA are produced, so a responder whose SB does
    // not match gets neither.
    if (CRYPTO_memcmp(s1, SB, sizeof s1) != 0) return ZR_SM9_ERR_SB;
    SessionKey(t, kLen, SKA);
    Confirmation(kTagA, t, SA);
    return ZR_OK;
}

uint32_t ExchangeB2(ByteView idA, ByteView idB, const uint8_t* g1, const uint8_t* g2,
                    const uint8_t* g3, const uint8_t* RA, const uint8_t* RB, const uint8_t* SA) {
    // No pairing is done here: the check rests on the g1 to g3 saved from ExchangeB1. A match is
    // the only confirmation of the SKB that B1 produced.
    const Transcript t = {idA, idB, RA, RB, g1, g2, g3};
    uint8_t s2[kSm3DigestLen];
    Confirmation(kTagA, t, s2);
    return CRYPTO_memcmp(s2, SA, sizeof s2) == 0 ? ZR_OK : ZR_SM9_ERR_SA;
}

}  // namespace zr::sm9
