// The SM9 algorithms over spans, returning the codes of ZrSm9.h. The
// exports (ZrSm9.cpp) check pointers and call these; tests call both.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ZrSm9.h"
#include "base/ByteReader.h"
#include "base/SecureBuffer.h"
#include "sm9/Sm9Pairing.h"

namespace zr::sm9 {

// ---- shared helpers (Sm9Common.cpp) ----

// H1(id || hid, N) and H2(msg || w, N): 40 bytes of the SM3 KDF over the
// prefix byte (1 or 2) and the data, mod (N - 1), plus 1.
void H1(ByteView id, uint8_t hid, uint8_t* out);
void H2(ByteView msg, const uint8_t* w, uint8_t* out);

// 1 <= k <= N - 1.
bool ScalarInRange(const uint8_t* k);
// A uniform scalar in [1, N-1] from the library's random source; false when
// the source fails.
bool RandomScalar(uint8_t* k);
// A caller's master key or exchange random: all zero bytes asks for a
// random one (written back), else it must be in range.
uint32_t TakeOrDrawScalar(uint8_t* k);
// t2 = k / (h + k) mod N; ZR_ERR_INVALID_PARAM when h + k = 0 mod N.
uint32_t UserKeyScalar(const uint8_t* k, const uint8_t* h, uint8_t* t2);
// (a - b) mod N.
void ScalarSub(const uint8_t* a, const uint8_t* b, uint8_t* out);

// Q = [H1(id || hid)]P1 + Ppub-e.
bool IdPoint(G1& q, ByteView id, uint8_t hid, const G1& ppubE);
// k = KDF(c || w || id, k.size()) for a G1 point c (C1 of encryption, Ce of
// encapsulation).
void DeriveKey(const uint8_t* c, const Fp12& w, ByteView id, SecureBytes& k);
// Whether the n bytes at p are all zero, in time that does not depend on them.
bool AllZero(const uint8_t* p, size_t n);
// The sender's half of encryption and encapsulation: draws r, writes
// C = [r]QB at c and k = KDF(C || e(Ppub-e, P2)^r || id, k.size()), and draws
// again while the first checkedLen bytes of k are all zero.
uint32_t DrawAndDerive(const G1& ppub, const G1& qb, ByteView id, uint8_t* c, SecureBytes& k,
                       size_t checkedLen);
// e(p, q) with the membership test: ZR_SM9_ERR_PAIRING or
// ZR_SM9_ERR_NOT_IN_GT on failure.
uint32_t CheckedPairing(Fp12& r, const G1& p, const G2& q);

// ---- pairing values of master public keys (Sm9MasterBase.cpp) ----

// e(P1, Ppub-s) for signatures, e(Ppub-e, P2) for encryption, encapsulation
// and exchange: checked, with its comb for powers. Each depends on the
// master public key alone, so it is made once per key and kept (a few keys
// at a time) for the next calls on any thread.
struct MasterBase {
    Fp12 g;
    GtComb comb;
};
using MasterBasePtr = std::shared_ptr<const MasterBase>;
uint32_t SignBase(const G2& ppubS, MasterBasePtr& out);
uint32_t EncBase(const G1& ppubE, MasterBasePtr& out);
// Drops every kept value; the next call for a key makes it again.
void ReleaseBases();

// ---- keys (Sm9Keys.cpp) ----
uint32_t GenMasterSignKey(uint8_t* ks, uint8_t* ppubS);
uint32_t GenUserSignKey(uint8_t hid, const uint8_t* ks, ByteView id, uint8_t* dsA);
uint32_t GenMasterEncKey(uint8_t* ke, uint8_t* ppubE);
uint32_t GenUserEncKey(uint8_t hid, const uint8_t* ke, ByteView id, uint8_t* deB);

// ---- signatures (Sm9Sign.cpp) ----
uint32_t Sign(const uint8_t* ppubS, const uint8_t* dsA, ByteView msg, uint8_t* h, uint8_t* s);
uint32_t VerifyPre(uint8_t hid, const uint8_t* ppubS, ByteView id, uint8_t* p);
uint32_t Verify2(const uint8_t* ppubS, const uint8_t* p, ByteView msg, const uint8_t* h,
                 const uint8_t* s);

// ---- encryption (Sm9Encrypt.cpp) ----
struct EncMode {
    uint32_t encType;  // ZR_SM9_ENC_STREAM or a block type
    bool cbc;
    const uint8_t* iv;  // null: zeros
    uint32_t k1Len;
    uint32_t k2Len;
};
// ct = C1 || C3 || C2.
uint32_t Encrypt(uint8_t hid, const uint8_t* ppubE, ByteView id, ByteView msg, const EncMode& mode,
                 std::vector<uint8_t>& ct);
// The plaintext, only once C3 has matched.
uint32_t Decrypt(const uint8_t* deB, ByteView id, ByteView ct, const EncMode& mode,
                 SecureBytes& plain);

// ---- key encapsulation (Sm9Kem.cpp) ----
uint32_t Encapsulate(uint8_t hid, const uint8_t* ppubE, ByteView id, size_t kLen, uint8_t* ce,
                     SecureBytes& k);
uint32_t Decapsulate(ByteView id, const uint8_t* deB, const uint8_t* ce, size_t kLen,
                     SecureBytes& k);

// ---- key exchange (Sm9Exchange.cpp) ----
uint32_t ExchangeA1(uint8_t hid, const uint8_t* ppubE, ByteView idB, uint8_t* rA, uint8_t* RA);
// rB in and out as in ExchangeA1.
uint32_t ExchangeB1(uint8_t hid, const uint8_t* ppubE, ByteView idA, const uint8_t* RA,
                    ByteView idB, const uint8_t* deB, size_t kLen, uint8_t* rB, uint8_t* RB,
                    uint8_t* SB, uint8_t* g1, uint8_t* g2, uint8_t* g3, SecureBytes& SKB);
uint32_t ExchangeA2(const uint8_t* ppubE, ByteView idA, const uint8_t* deA, const uint8_t* rA,
                    const uint8_t* RA, ByteView idB, const uint8_t* RB, const uint8_t* SB,
                    size_t kLen, SecureBytes& SKA, uint8_t* SA);
uint32_t ExchangeB2(ByteView idA, ByteView idB, const uint8_t* g1, const uint8_t* g2,
                    const uint8_t* g3, const uint8_t* RA, const uint8_t* RB, const uint8_t* SA);

}  // namespace zr::sm9
