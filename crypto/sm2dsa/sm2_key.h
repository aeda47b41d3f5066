// SM2 keys. Keys travel as OpenSSL EVP_PKEYs: an "SM2" key, or an "EC" key
// whose group is one of the GM curves (the example curve of the worked
// examples can only be held as an explicit-parameter "EC" key). Every other
// elliptic-curve key (P-256, ...) is an ECDSA key and is not taken for SM2.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/ByteReader.h"
#include "base/OsslPtr.h"

namespace zr::gm {

// What the SM2 arithmetic needs of a key.
struct Sm2Key {
    EcGroupPtr group;
    int curve = 0;     // GM_NID_sm2_256 or GM_NID_sm2_256v1
    EcPointPtr pub;    // the public point P = [d]G
    BnSecretPtr priv;  // d in [1, n-2]; null for a public key
};

// True for an SM2 key in the sense above.
bool sm2_pkey_is_sm2(const EVP_PKEY* pkey);

// The key's SM2 parts; nullopt when it is not an SM2 key, its point is not
// valid, or (needPrivate) it has no usable private scalar.
std::optional<Sm2Key> sm2_key_get(const EVP_PKEY* pkey, bool needPrivate);

// New keys on a GM curve (GM_NID_sm2_256 gives an "SM2" key, GM_NID_sm2_256v1
// an explicit "EC" key). d: 32 bytes big-endian in [1, n-2], public point
// computed; x, y: 32 bytes each, a point of the curve. Null on bad input.
EVP_PKEY* sm2_pkey_new_private(int curveNid, ByteView d);
EVP_PKEY* sm2_pkey_new_public(int curveNid, ByteView x, ByteView y);

// The group of any elliptic-curve key ("SM2" or "EC", GM curve or not);
// null for another key type.
EcGroupPtr sm2_pkey_group(const EVP_PKEY* pkey);

// The field size in bytes of the key's curve (32 for both GM curves).
size_t sm2_field_bytes(const EC_GROUP* group);

// The point (x, y) of the group from fixed-length big-endian coordinates; null
// when a coordinate has the wrong length, is not below p, or the point is not
// on the curve.
EcPointPtr sm2_point_from_xy(const EC_GROUP* group, ByteView x, ByteView y, BN_CTX* ctx);

// Writes a point's affine coordinates as two fixed-length big-endian values.
bool sm2_point_to_xy(const EC_GROUP* group, const EC_POINT* point, uint8_t* x, uint8_t* y,
                     BN_CTX* ctx);

}  // namespace zr::gm
