// Prime-field elliptic curves on OpenSSL's EC layer: the curve object, the
// byte forms of points and scalars, key pairs and ECDSA. The SM2 core and
// the installer build's nine-curve layer both run on it. Every routine makes
// its own BN_CTX; a Curve is immutable once made, so threads may share it.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/ByteReader.h"
#include "base/OsslPtr.h"

namespace zr::ec {

// Longest scalar or coordinate (P-521: 66 bytes).
inline constexpr size_t kMaxBytes = 66;

// y^2 = x^3 + ax + b over GF(p) with a generator of prime order n and
// cofactor 1. Scalars and coordinates are keyBytes() long, big-endian,
// right-aligned: the longer of p and n (secp224k1: 29 bytes).
class Curve {
public:
    // A named curve of OpenSSL, made once per process; null when OpenSSL
    // does not know it.
    static const Curve* Named(int nid);
    // A curve from big-endian p, a, b, Gx, Gy and n; null when they do not
    // describe a curve or are longer than kMaxBytes.
    static std::unique_ptr<Curve> FromParams(ByteView p, ByteView a, ByteView b, ByteView gx,
                                             ByteView gy, ByteView n);

    const EC_GROUP* group() const { return group_.get(); }
    const BIGNUM* order() const { return EC_GROUP_get0_order(group_.get()); }
    const BIGNUM* field() const { return field_.get(); }
    BN_MONT_CTX* orderMont() const { return orderMont_.get(); }
    size_t keyBytes() const { return keyBytes_; }
    int orderBits() const { return BN_num_bits(order()); }
    // p, a, b, Gx, Gy, n in this order, keyBytes() each.
    const uint8_t* param(int i) const { return params_.data() + i * keyBytes_; }
    // a || b || Gx || Gy, as the SM2 Z value hashes them.
    ByteView zParams() const { return ByteView(param(1), 4 * keyBytes_); }

private:
    explicit Curve(EcGroupPtr group);
    bool Init();

    EcGroupPtr group_;
    BnPtr field_;
    BnMontCtxPtr orderMont_;
    size_t keyBytes_ = 0;
    std::vector<uint8_t> params_;
};

BnPtr FromBytes(const uint8_t* in, size_t len);
bool ToBytes(const BIGNUM* v, uint8_t* out, size_t len);
// A secret number, flagged so that OpenSSL takes its constant-time paths.
BnSecretPtr SecretFromBytes(const uint8_t* in, size_t len);

// The point (X, Y), or null when a coordinate is not below p or the point is
// not on the curve (OpenSSL would reduce large coordinates, letting two
// encodings stand for one point).
EcPointPtr ecc_point_from_bytes(const Curve& curve, const uint8_t* X, const uint8_t* Y, BN_CTX* bn);
// The affine coordinates of p; false at infinity.
bool ecc_point_to_bytes(const Curve& curve, const EC_POINT* p, uint8_t* X, uint8_t* Y, BN_CTX* bn);
// True when (X, Y) is a point of the curve.
bool PointOnCurve(const Curve& curve, const uint8_t* X, const uint8_t* Y);

// A scalar uniform in [1, upper - 1], drawn through the library's one random
// source (so that tests can inject the fixed k of the standards' examples).
bool RandomScalar(const BIGNUM* upper, BIGNUM* out);
// d as a secret number when it lies in [1, n-2], the range of private keys
// (for SM2, 1 + d must be invertible; the same range serves every curve).
BnSecretPtr LoadPrivate(const Curve& curve, const uint8_t* d);

// d uniform in [1, n-2] and (X, Y) = [d]G; false when the generator fails.
bool GenKey(const Curve& curve, uint8_t* d, uint8_t* X, uint8_t* Y);
// (X, Y) = [d]G; ZR_ERR_INVALID_PARAM for a d outside [1, n-2].
uint32_t PublicFromPrivate(const Curve& curve, const uint8_t* d, uint8_t* X, uint8_t* Y);

// ECDSA over e (keyBytes long, already cut to the order's length): r || s.
// ZR_ERR_INVALID_PARAM for a d outside [1, n-2].
uint32_t EcdsaSign(const Curve& curve, const uint8_t* d, const uint8_t* e, uint8_t* r, uint8_t* s);
// ZR_OK, ZR_ERR_VERIFY_FAILED (also for r or s zero or not below n), or
// ZR_ERR_INVALID_PARAM when (X, Y) is not a point of the curve.
uint32_t EcdsaVerify(const Curve& curve, const uint8_t* X, const uint8_t* Y, const uint8_t* e,
                     const uint8_t* r, const uint8_t* s);

}  // namespace zr::ec
