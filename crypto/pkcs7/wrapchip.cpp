/*
 * Converts between the raw SM2 ciphertext 04 || x || y || C2 || C3 and its DER WrapChip. The
 * template fixes the SEQUENCE order x, y, hash, data, and IMPLEMENT_ASN1_FUNCTIONS supplies the
 * new, free, d2i and i2d functions that both converters use.
 */
#include "crypto/pkcs7/wrapchip.h"

#include <openssl/asn1t.h>

#include <climits>
#include <cstring>

#include "base/OsslPtr.h"
#include "crypto/ec/sm2_enc.h"

namespace zr::gm {

ASN1_SEQUENCE(WrapChip) =
    {
        ASN1_SIMPLE(WrapChip, x, BIGNUM),
        ASN1_SIMPLE(WrapChip, y, BIGNUM),
        ASN1_SIMPLE(WrapChip, hash, ASN1_OCTET_STRING),
        ASN1_SIMPLE(WrapChip, data, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(WrapChip)

        IMPLEMENT_ASN1_FUNCTIONS(WrapChip)

            namespace {
    // Byte length of each C1 coordinate and of C3 on the 256-bit GM curve.
    constexpr size_t kCoord = 32;
    constexpr size_t kHash = 32;

}  // namespace

std::optional<std::vector<uint8_t>> sm2_ciphertext_to_der(ByteView raw) {
    // Example: 113 raw bytes give len 16. In that case x is bytes 1–32, y is 33–64, C2 is 65–80
    // and the hash is 81–112.
    if (raw.size() < SM2_CIPHERTEXT_OVERHEAD || raw.size() > INT_MAX) return std::nullopt;
    const size_t len = raw.size() - SM2_CIPHERTEXT_OVERHEAD;
    WrapChipPtr w(WrapChip_new());
    // BN_bin2bn drops leading zero bytes; from_der restores the 32-byte width with BN_bn2binpad.
    if (!w || BN_bin2bn(raw.data() + 1, kCoord, w->x) == nullptr ||
        BN_bin2bn(raw.data() + 1 + kCoord, kCoord, w->y) == nullptr ||
        ASN1_OCTET_STRING_set(w->data, raw.data() + 1 + 2 * kCoord, static_cast<int>(len)) != 1 ||
        ASN1_OCTET_STRING_set(w->hash, raw.data() + 1 + 2 * kCoord + len, kHash) != 1) {
        return std::nullopt;
    }
    const int derLen = i2d_WrapChip(w.get(), nullptr);
    if (derLen <= 0) return std::nullopt;
    std::vector<uint8_t> der(static_cast<size_t>(derLen));
    unsigned char* p = der.data();
    if (i2d_WrapChip(w.get(), &p) != derLen) return std::nullopt;
    return der;
}

std::optional<std::vector<uint8_t>> sm2_ciphertext_from_der(ByteView der) {
    if (der.empty() || der.size() > INT_MAX) return std::nullopt;
    const unsigned char* p = der.data();
    WrapChipPtr w(d2i_WrapChip(nullptr, &p, static_cast<long>(der.size())));
    // The hash must be exactly 32 bytes, while C2 may have any length, including zero.
    if (!w || p != der.end() || ASN1_STRING_length(w->hash) != static_cast<int>(kHash)) {
        return std::nullopt;
    }
    const size_t len = static_cast<size_t>(ASN1_STRING_length(w->data));
    std::vector<uint8_t> raw(SM2_CIPHERTEXT_OVERHEAD + len);
    raw[0] = 0x04;
    // BN_bn2binpad left-pads shorter coordinates and fails for ones longer than 32 bytes, which
    // yields nullopt.
    if (BN_bn2binpad(w->x, raw.data() + 1, kCoord) != static_cast<int>(kCoord) ||
        BN_bn2binpad(w->y, raw.data() + 1 + kCoord, kCoord) != static_cast<int>(kCoord)) {
        return std::nullopt;
    }
    uint8_t* c2 = raw.data() + 1 + 2 * kCoord;
    // Skipped for an empty C2, whose data pointer may be null.
    if (len > 0) std::memcpy(c2, ASN1_STRING_get0_data(w->data), len);
    std::memcpy(c2 + len, ASN1_STRING_get0_data(w->hash), kHash);
    return raw;
}

}  // namespace zr::gm
