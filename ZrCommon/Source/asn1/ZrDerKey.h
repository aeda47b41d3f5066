// DER forms of keys and SM2 signatures on the BER tree. Internal.
#pragma once

#include <cstdint>
#include <vector>

#include "ZrAsym.h"
#include "asn1/ZrBer.h"
#include "base/ByteReader.h"

namespace zr {

// AlgorithmIdentifier for a key type and hash id: NULL parameters, except an
// SM2 key without hash, which becomes id-ecPublicKey with the SM2 curve.
uint32_t ZrDerNewAlgorithmIdFor(uint32_t keyType, uint32_t hashId, BerNodePtr* outNode);
// RSA: SEQUENCE { INTEGER n, INTEGER e }; any other type: BIT STRING 04 X Y.
uint32_t ZrDerNewPublicKeyNode(const ZrAsymKey& key, BerNodePtr* outNode);
// SubjectPublicKeyInfo of the key (its own algorithm identifier).
uint32_t ZrDerNewSpki(const ZrAsymKey& key, BerNodePtr* outNode);

// The subjectPublicKey BIT STRING to a (zeroed, then filled) key record.
uint32_t ZrDecodePubKeyBits(ZrAsymKey* key, const ZrBerNode* bitStringNode);
// The installer build's reading: the subjectPublicKey octets behind the
// unused-bits octet, as the algorithm's key type says (RSA, SM2, or an EC
// curve id with 04 X Y of the curve's key length).
uint32_t ZrDecodePubKeyBits(ByteView bits, uint32_t keyType, ZrAsymKey* key);
// SubjectPublicKeyInfo node; the algorithm must match the key.
uint32_t ZrDerDecodeSpkiNode(ZrAsymKey* key, const ZrBerNode* spkiNode);
// SubjectPublicKeyInfo bytes; the algorithm is not looked at.
uint32_t ZrDerDecodeSpki(ByteView der, ZrAsymKey* key);

// A certificate's or request's signature BIT STRING to raw octets (SM2:
// r || s, 64 octets). At most 512 octets, the callers' signature area.
uint32_t ZrDerParseSignatureBits(const ZrBerNode* bitStringNode, uint32_t keyType,
                                 std::vector<uint8_t>* out);
// r || s (64 octets; the installer's build: any even length) to
// SEQUENCE { INTEGER r, INTEGER s }.
uint32_t Sm2SignatureToDer(ByteView rs, std::vector<uint8_t>* out);

inline constexpr size_t kSignatureArea = 512;
// The longest r or s a DER signature may carry (a 2048-bit curve).
inline constexpr size_t kMaxSignatureHalf = 256;

// SEQUENCE { INTEGER r, INTEGER s } with r and s of up to 256 octets (one
// 00 in front dropped) to r || s, the shorter right-aligned to the longer.
uint32_t RelaxedSignatureFromDer(ByteView der, std::vector<uint8_t>* rs);
// r || s (even length, at most 2 * half) with each half right-aligned in
// half octets.
uint32_t PadSignatureHalves(ByteView rs, size_t half, std::vector<uint8_t>* out);

}  // namespace zr
