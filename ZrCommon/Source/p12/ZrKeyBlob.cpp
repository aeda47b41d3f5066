/*
 * Turns an RSA key blob from the platform's certificate store into a ZrAsymKey. The blob has a
 * type/version/reserved/algorithm header and an RSA header (magic, bit length, public exponent),
 * followed by the modulus and, in a private blob, five half-length CRT values and the private
 * exponent, each stored little-endian. Convert checks every header field and the remaining length
 * before it reads, then reverses each number into the record's big-endian field. ZrKeyBlobToKey
 * clears the record before Convert and again if Convert fails.
 */
#include "p12/ZrKeyBlob.h"

#include <algorithm>

#include "ZrError.h"
#include "ZrMem.h"
#include "ZrP12.h"
#include "platform/certstore/PfxStore.h"

namespace zr {
namespace {

// `len` little-endian octets from the reader, reversed into `out`.
bool ReadReversed(ByteReader* r, size_t len, uint8_t* out) {
    ByteView v;
    if (!r->ReadBytes(len, &v)) return false;
    // The blob stores numbers least-significant octet first, and the record wants them
    // most-significant first.
    std::reverse_copy(v.begin(), v.end(), out);
    return true;
}

uint32_t Convert(ZrAsymKey* key, ByteView blob) {
    ByteReader r(blob);
    uint8_t type = 0, version = 0;
    uint16_t reserved = 0;
    uint32_t alg = 0, magic = 0, bitlen = 0, pubexp = 0;
    if (!r.ReadU8(&type) || !r.ReadU8(&version)) return ZR_NTE_BAD_DATA;
    if (version != platform::kBlobVersion) return ZR_NTE_BAD_VER;
    if (type != platform::kBlobPublicKey && type != platform::kBlobPrivateKey) {
        return ZR_NTE_BAD_TYPE;
    }
    if (!r.ReadU16Le(&reserved) || !r.ReadU32Le(&alg)) return ZR_NTE_BAD_DATA;
    // Only RSA keys have a record form here.
    if (alg != platform::kAlgRsaSign && alg != platform::kAlgRsaKeyExchange) {
        return ZR_NTE_BAD_ALGID;
    }
    const bool isPrivate = type == platform::kBlobPrivateKey;
    // A private blob must carry zero in the reserved field; a public blob's reserved value is not
    // checked.
    if (isPrivate && reserved != 0) return ZR_NTE_BAD_DATA;
    if (!r.ReadU32Le(&magic) || !r.ReadU32Le(&bitlen) || !r.ReadU32Le(&pubexp)) {
        return ZR_NTE_BAD_DATA;
    }
    if (magic != (isPrivate ? platform::kMagicRsaPrivate : platform::kMagicRsaPublic)) {
        return ZR_NTE_BAD_DATA;
    }
    // The modulus fills whole 16-bit units and fits the record; the blob
    // must hold every field its bit length promises.
    const size_t full = bitlen / 8, half = bitlen / 16;
    // Example: bitlen 2048 gives full 256 and half 128; a private blob then needs 2*256 + 5*128 =
    // 1152 octets after the headers, and a public blob needs 256.
    if (bitlen == 0 || bitlen % 16 != 0 || full > sizeof key->rsa.n || half > sizeof key->rsa.p ||
        pubexp == 0) {
        return ZR_NTE_BAD_DATA;
    }
    // The whole length is checked up front, so a short blob fails before any key field is written.
    if (r.remaining() < (isPrivate ? 2 * full + 5 * half : full)) return ZR_NTE_BAD_DATA;

    key->type = ZR_KEY_RSA;
    key->len = static_cast<uint32_t>(full);
    // The exponent goes big-endian with its leading zero octets dropped: 65537 (0x00010001)
    // becomes 01 00 01 with eLen 3. pubexp was checked as nonzero, so the loop stops within the
    // four octets.
    uint8_t e[4] = {static_cast<uint8_t>(pubexp >> 24), static_cast<uint8_t>(pubexp >> 16),
                    static_cast<uint8_t>(pubexp >> 8), static_cast<uint8_t>(pubexp)};
    size_t skip = 0;
    while (e[skip] == 0) ++skip;
    std::copy(e + skip, e + 4, key->rsa.e);
    key->rsa.eLen = static_cast<uint32_t>(4 - skip);
    if (!ReadReversed(&r, full, key->rsa.n)) return ZR_NTE_BAD_DATA;
    if (!isPrivate) return ZR_OK;
    // After the modulus the blob holds p, q, dp, dq and qinv of half length, then d of full
    // length, in this order.
    uint8_t* halves[] = {key->rsa.p, key->rsa.q, key->rsa.dp, key->rsa.dq, key->rsa.qinv};
    for (uint8_t* field : halves) {
        if (!ReadReversed(&r, half, field)) return ZR_NTE_BAD_DATA;
    }
    return ReadReversed(&r, full, key->rsa.d) ? ZR_OK : ZR_NTE_BAD_DATA;
}

}  // namespace

uint32_t ZrKeyBlobToKey(ZrAsymKey* keyOut, ByteView blob) {
    if (keyOut == nullptr) return ZR_ERR_INVALID_PARAM;
    // Clearing first leaves every field that a public blob does not fill at zero.
    ZrMemSafeClear(keyOut, sizeof *keyOut);
    const uint32_t rc = Convert(keyOut, blob);
    if (rc != ZR_OK) ZrMemSafeClear(keyOut, sizeof *keyOut);
    return rc;
}

}  // namespace zr
