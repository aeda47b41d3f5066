/*
 * Wraps the crypto library's EVP, BIGNUM and ASN.1 calls into the token's fixed-size key and blob
 * formats. SM2 and RSA keys move between library objects and raw points, scalars, moduli, PKCS#8
 * and SubjectPublicKeyInfo. Signatures and ciphertexts are turned from the library's DER into
 * fixed-width fields and rebuilt into DER on the way back. The file also holds digests and SM4
 * block ciphers with a one-shot wrapper. PINs pass through a bounded KDF, whose second half wraps
 * a random token key that seals private keys with AES-256-GCM under a label. Hex and base64
 * helpers read and write the state file's texts.
 */
#include "platform/softtoken/SoftTokenCrypto.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "base/Base64.h"
#include "base/DigestInfo.h"
#include "base/Sm2ZValue.h"
#include "platform/skf/Skf.h"

namespace zr::softtoken {

namespace {

// Deleter for a parsed ASN.1 SEQUENCE. It frees every element and then the stack, so the whole
// structure is owned by one pointer.
void FreeAsn1Sequence(STACK_OF(ASN1_TYPE) * sk) {
    sk_ASN1_TYPE_pop_free(sk, ASN1_TYPE_free);
}
using Asn1SequencePtr = OsslPtr<STACK_OF(ASN1_TYPE), FreeAsn1Sequence>;

// Byte width of each SM2 coordinate, scalar, signature half, digest and C3 hash used below.
constexpr size_t kSm2FieldSize = 32;

// Writes `bn` big-endian, left-padded with zeros to exactly `n` bytes. For example, a 31-byte r
// becomes 32 bytes with one leading zero. It fails on null, or when the value needs more than `n`
// bytes.
bool BnToFixed(const BIGNUM* bn, uint8_t* out, size_t n) {
    return bn != nullptr && BN_bn2binpad(bn, out, static_cast<int>(n)) == static_cast<int>(n);
}

EcGroupPtr Sm2Group() {
    return EcGroupPtr(EC_GROUP_new_by_curve_name(NID_sm2));
}

// Builds the SEC1 uncompressed encoding 0x04 || x || y, 1 + 32 + 32 = 65 bytes. Both the library
// and the comparisons below expect this form.
Bytes Uncompressed(const Sm2Point& p) {
    Bytes out;
    out.reserve(65);
    out.push_back(0x04);
    out.insert(out.end(), p.x.begin(), p.x.end());
    out.insert(out.end(), p.y.begin(), p.y.end());
    return out;
}

// oct2point rejects coordinates that are not on the SM2 curve, so an invalid outside key is
// refused before any key object is built.
bool PointOnCurve(const EC_GROUP* group, const Sm2Point& p) {
    const Bytes oct = Uncompressed(p);
    EcPointPtr point(EC_POINT_new(group));
    return point && EC_POINT_oct2point(group, point.get(), oct.data(), oct.size(), nullptr) == 1;
}

// Turns a parameter builder into a key of `type`. `selection` decides whether a key pair or only a
// public key is made. Null on any failure.
EvpPkeyPtr FromData(const char* type, int selection, OSSL_PARAM_BLD* bld) {
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) return nullptr;
    return EvpPkeyPtr(key);
}

// Maps SGD hash identifiers to library digests. Null means unsupported, which makes Digest::Init
// and Digest::Size fail or report 0.
const EVP_MD* DigestFor(uint32_t alg) {
    switch (alg) {
        case SGD_SM3:
            return EVP_sm3();
        case SGD_SHA1:
            return EVP_sha1();
        case SGD_SHA256:
            return EVP_sha256();
        case SGD_SHA384:
            return EVP_sha384();
        case SGD_SHA512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

// Copies an OCTET STRING element. Any other type, or null, yields false.
bool OctetOf(const ASN1_TYPE* t, Bytes* out) {
    if (t == nullptr || ASN1_TYPE_get(t) != V_ASN1_OCTET_STRING) return false;
    const ASN1_OCTET_STRING* s = t->value.octet_string;
    const uint8_t* p = ASN1_STRING_get0_data(s);
    out->assign(p, p + ASN1_STRING_length(s));
    return true;
}

// Reads an INTEGER element into exactly `n` big-endian bytes. Negative values are rejected, and so
// are values too wide for `n`.
bool IntegerOf(const ASN1_TYPE* t, uint8_t* out, size_t n) {
    if (t == nullptr || ASN1_TYPE_get(t) != V_ASN1_INTEGER) return false;
    BnPtr bn(ASN1_INTEGER_to_BN(t->value.integer, nullptr));
    return bn && !BN_is_negative(bn.get()) && BnToFixed(bn.get(), out, n);
}

// Appends a value of the given type; the sequence takes it over.
template <typename T, void (*Free)(T*)>
bool PushValue(STACK_OF(ASN1_TYPE) * sk, int type, OsslPtr<T, Free> value) {
    // Ownership: `value` moves into the ASN1_TYPE, and `t` is released only after the push
    // succeeds. On failure `t`'s deleter frees both, and nothing leaks into or out of the stack.
    Asn1TypePtr t(ASN1_TYPE_new());
    if (!value || !t) return false;
    ASN1_TYPE_set(t.get(), type, value.release());
    if (sk_ASN1_TYPE_push(sk, t.get()) <= 0) return false;
    t.release();
    return true;
}

bool PushInteger(STACK_OF(ASN1_TYPE) * sk, ByteView big) {
    // BN_bin2bn drops leading zero bytes, so the INTEGER gets a minimal DER encoding even when a
    // fixed-width coordinate starts with zeros.
    BnPtr bn(BN_bin2bn(big.data(), static_cast<int>(big.size()), nullptr));
    return bn &&
           PushValue(sk, V_ASN1_INTEGER, Asn1IntegerPtr(BN_to_ASN1_INTEGER(bn.get(), nullptr)));
}

bool PushOctets(STACK_OF(ASN1_TYPE) * sk, ByteView bytes) {
    Asn1OctetStringPtr s(ASN1_OCTET_STRING_new());
    return s && ASN1_OCTET_STRING_set(s.get(), bytes.data(), static_cast<int>(bytes.size())) == 1 &&
           PushValue(sk, V_ASN1_OCTET_STRING, std::move(s));
}

// Guards every size_t-to-int cast made for the library's int length parameters.
bool FitsInt(size_t n) {
    return n <= static_cast<size_t>(std::numeric_limits<int>::max());
}

// The state file's texts, as its writer makes them: whole groups, "=" only
// at the end, nothing else.
constexpr Base64Reading kStateBase64Reading{Base64Reading::Skip::kNothing,
                                            Base64Reading::Pads::kRequired};

}  // namespace

// A zero-length request succeeds without calling the generator. Bytes come from the library's
// private DRBG.
bool RandomBytes(uint8_t* out, size_t n) {
    return n == 0 || (FitsInt(n) && RAND_priv_bytes(out, static_cast<int>(n)) == 1);
}

// ---- Keys ----

KeyKind KindOf(const EVP_PKEY* key) {
    // Only SM2 and RSA are recognised, and every other key type maps to None. Decoders use this to
    // reject keys the token cannot use.
    if (key == nullptr) return KeyKind::None;
    if (EVP_PKEY_is_a(key, "SM2")) return KeyKind::Sm2;
    if (EVP_PKEY_is_a(key, "RSA")) return KeyKind::Rsa;
    return KeyKind::None;
}

EvpPkeyPtr GenerateSm2() {
    return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

// The quick keygen call for RSA reads its bit count as a size_t variadic argument, hence the cast.
EvpPkeyPtr GenerateRsa(uint32_t bits) {
    return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

// Rebuilds an SM2 key pair from a raw 32-byte scalar. It first proves the scalar belongs to
// `expectedPublic`, so a mismatched import yields null instead of a key pair with the wrong public
// half.
EvpPkeyPtr Sm2FromPrivate(ByteView d, const Sm2Point& expectedPublic) {
    if (d.size() != kSm2FieldSize) return nullptr;
    EcGroupPtr group = Sm2Group();
    BnCtxPtr bnCtx(BN_CTX_new());
    BnSecretPtr scalar(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
    if (!group || !bnCtx || !scalar) return nullptr;
    // d must lie in [1, n - 2].
    BnPtr limit(BN_dup(EC_GROUP_get0_order(group.get())));
    // limit = n - 1, and scalar >= limit is refused. Together with the zero check this keeps d
    // within [1, n - 2], because SM2 signing needs (1 + d) to be invertible mod n.
    if (!limit || BN_sub_word(limit.get(), 1) != 1) return nullptr;
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), limit.get()) >= 0) return nullptr;

    EcPointPtr pub(EC_POINT_new(group.get()));
    if (!pub ||
        EC_POINT_mul(group.get(), pub.get(), scalar.get(), nullptr, nullptr, bnCtx.get()) != 1) {
        return nullptr;
    }
    uint8_t oct[65];
    if (EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, oct, sizeof oct,
                           bnCtx.get()) != sizeof oct) {
        return nullptr;
    }
    const Bytes expected = Uncompressed(expectedPublic);
    // Constant-time comparison of the computed and the expected public point, both in 65-byte
    // uncompressed form.
    if (CRYPTO_memcmp(oct, expected.data(), sizeof oct) != 0) return nullptr;

    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof oct) !=
            1) {
        return nullptr;
    }
    // The computed encoding doubles as the key's public half, so the stored pair is consistent by
    // construction.
    return FromData("SM2", EVP_PKEY_KEYPAIR, bld.get());
}

EvpPkeyPtr Sm2FromPublic(const Sm2Point& point) {
    EcGroupPtr group = Sm2Group();
    if (!group || !PointOnCurve(group.get(), point)) return nullptr;
    const Bytes oct = Uncompressed(point);
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, oct.data(),
                                         oct.size()) != 1) {
        return nullptr;
    }
    return FromData("SM2", EVP_PKEY_PUBLIC_KEY, bld.get());
}

// Builds an RSA public key from big-endian modulus and exponent. A zero value or an even modulus
// is refused, since neither can come from a real RSA key.
EvpPkeyPtr RsaFromPublic(const RsaPublic& pub) {
    BnPtr n(BN_bin2bn(pub.modulus.data(), static_cast<int>(pub.modulus.size()), nullptr));
    BnPtr e(BN_bin2bn(pub.exponent.data(), static_cast<int>(pub.exponent.size()), nullptr));
    if (!n || !e || BN_is_zero(n.get()) || BN_is_zero(e.get()) || !BN_is_odd(n.get())) {
        return nullptr;
    }
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return nullptr;
    }
    return FromData("RSA", EVP_PKEY_PUBLIC_KEY, bld.get());
}

bool Sm2PublicOf(const EVP_PKEY* key, Sm2Point* out) {
    if (KindOf(key) != KeyKind::Sm2) return false;
    uint8_t oct[65];
    size_t n = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, oct, sizeof oct, &n) != 1 ||
        n != sizeof oct || oct[0] != 0x04) {
        return false;
    }
    std::copy(oct + 1, oct + 33, out->x.begin());
    std::copy(oct + 33, oct + 65, out->y.begin());
    return true;
}

// Exports minimal big-endian bytes. For a 2048-bit key, the modulus is 256 bytes, bits is 2048,
// and exponent 65537 gives the 3 bytes 01 00 01. Each BIGNUM is wrapped right after it is fetched,
// so an early return frees it.
bool RsaPublicOf(const EVP_PKEY* key, RsaPublic* out) {
    if (KindOf(key) != KeyKind::Rsa) return false;
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return false;
    BnPtr nOwned(n);
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1) return false;
    BnPtr eOwned(e);
    out->modulus.resize(static_cast<size_t>(BN_num_bytes(n)));
    out->exponent.resize(static_cast<size_t>(BN_num_bytes(e)));
    BN_bn2bin(n, out->modulus.data());
    BN_bn2bin(e, out->exponent.data());
    out->bits = static_cast<uint32_t>(BN_num_bits(n));
    return true;
}

// Byte size of the key's modulus. A non-positive library answer becomes 0, so the size checks in
// the RSA helpers fail.
size_t RsaSize(const EVP_PKEY* key) {
    const int n = EVP_PKEY_get_size(key);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// PKCS#8 DER of the private key, base64-encoded into a secure string. It returns empty on any
// failure, with the DER held in secure memory meanwhile.
SecureString EncodePrivateKey(const EVP_PKEY* key) {
    Pkcs8Ptr p8(EVP_PKEY2PKCS8(key));
    if (!p8) return {};
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr);
    if (n <= 0) return {};
    SecureBytes der(static_cast<size_t>(n));
    uint8_t* p = der.data();
    if (i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &p) != n) return {};
    return Base64Encode<SecureString>(ByteView(der.data(), der.size()));
}

// Empty text and base64 that breaks the state file's strict reading both give null.
EvpPkeyPtr DecodePrivateKey(std::string_view base64) {
    SecureBytes der;
    if (base64.empty() || !Base64Decode(base64, kStateBase64Reading, &der)) return nullptr;
    return DecodePrivateKeyDer(ByteView(der.data(), der.size()));
}

// The parse must use up every byte: trailing data after the PKCS#8 structure is refused, and so
// are key types other than SM2 and RSA.
EvpPkeyPtr DecodePrivateKeyDer(ByteView der) {
    if (der.empty() || !FitsInt(der.size())) return nullptr;
    const uint8_t* p = der.data();
    Pkcs8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    if (!p8 || p != der.data() + der.size()) return nullptr;
    EvpPkeyPtr key(EVP_PKCS82PKEY(p8.get()));
    if (KindOf(key.get()) == KeyKind::None) return nullptr;
    return key;
}

// Seals the PKCS#8 DER under the token key. `label` is bound as additional data, so the blob opens
// only under the same label.
bool SealPrivateKey(const EVP_PKEY* key, ByteView tokenKey, std::string_view label, Bytes* out) {
    Pkcs8Ptr p8(EVP_PKEY2PKCS8(key));
    if (!p8) return false;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr);
    if (n <= 0) return false;
    SecureBytes der(static_cast<size_t>(n));
    uint8_t* p = der.data();
    return i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &p) == n &&
           Seal(tokenKey, ByteView(der.data(), der.size()), ByteView(label), out);
}

// Fails and returns null if the token key or label differ, or if the blob was altered, because the
// GCM tag check fails first.
EvpPkeyPtr OpenPrivateKey(ByteView sealed, ByteView tokenKey, std::string_view label) {
    SecureBytes der;
    if (!Open(tokenKey, sealed, ByteView(label), &der)) return nullptr;
    return DecodePrivateKeyDer(ByteView(der.data(), der.size()));
}

// SubjectPublicKeyInfo DER. Empty on failure.
Bytes EncodePublicKey(const EVP_PKEY* key) {
    const int n = i2d_PUBKEY(key, nullptr);
    if (n <= 0) return {};
    Bytes der(static_cast<size_t>(n));
    uint8_t* p = der.data();
    if (i2d_PUBKEY(key, &p) != n) return {};
    return der;
}

// Same strictness as the private decoder: the whole input must parse, and the key must be SM2 or
// RSA.
EvpPkeyPtr DecodePublicKey(ByteView der) {
    if (der.empty() || !FitsInt(der.size())) return nullptr;
    const uint8_t* p = der.data();
    EvpPkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    if (!key || p != der.data() + der.size()) return nullptr;
    if (KindOf(key.get()) == KeyKind::None) return nullptr;
    return key;
}

// Parses a PKCS#1 RSAPrivateKey that was decrypted from whole cipher blocks, so the data may
// legitimately end in fewer than kBlock bytes after the structure.
EvpPkeyPtr DecodeRsaPrivateKeyDer(ByteView der) {
    if (!FitsInt(der.size())) return nullptr;
    const uint8_t* p = der.data();
    EvpPkeyPtr key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
    if (!key) return nullptr;
    // The key was encrypted in whole blocks: at most one block of filler.
    const size_t used = static_cast<size_t>(p - der.data());
    // Anything at or above a full block of filler is refused. For example, with used = der.size()
    // - 3 the key is accepted, while with kBlock bytes left over it is not.
    if (der.size() - used >= BlockCipher::kBlock) return nullptr;
    return key;
}

// ---- SM2 ----

bool Sm2SignDigest(EVP_PKEY* key, ByteView digest, Sm2Signature* out) {
    // `digest` is the already computed 32-byte value to sign. The library returns a DER
    // ECDSA-style signature, which is at most 72 bytes for 256-bit r and s, so 80 bytes is enough.
    if (KindOf(key) != KeyKind::Sm2 || digest.size() != kSm2FieldSize) return false;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    uint8_t der[80];
    size_t n = sizeof der;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), der, &n, digest.data(), digest.size()) != 1) {
        return false;
    }
    const uint8_t* p = der;
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n)));
    if (!sig) return false;
    // Converts the DER r and s into fixed 32-byte halves.
    return BnToFixed(ECDSA_SIG_get0_r(sig.get()), out->r.data(), kSm2FieldSize) &&
           BnToFixed(ECDSA_SIG_get0_s(sig.get()), out->s.data(), kSm2FieldSize);
}

// Rebuilds DER from the fixed r and s because the library verifies only the DER form.
bool Sm2VerifyDigest(EVP_PKEY* key, ByteView digest, const Sm2Signature& sig) {
    if (KindOf(key) != KeyKind::Sm2 || digest.size() != kSm2FieldSize) return false;
    EcdsaSigPtr s(ECDSA_SIG_new());
    BnPtr r(BN_bin2bn(sig.r.data(), kSm2FieldSize, nullptr));
    BnPtr sv(BN_bin2bn(sig.s.data(), kSm2FieldSize, nullptr));
    if (!s || !r || !sv || ECDSA_SIG_set0(s.get(), r.get(), sv.get()) != 1) return false;
    // ECDSA_SIG_set0 succeeded and now owns r and s, so the local owners must give them up to
    // avoid a double free.
    r.release();
    sv.release();
    uint8_t* der = nullptr;
    const int n = i2d_ECDSA_SIG(s.get(), &der);
    const OsslBytesPtr owned(der);
    if (n <= 0) return false;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(n), digest.data(), digest.size()) ==
               1;
}

// The first encrypt call only asks for the output size. The second writes the DER ciphertext.
bool Sm2Encrypt(EVP_PKEY* publicKey, ByteView plain, Sm2Cipher* out) {
    if (KindOf(publicKey) != KeyKind::Sm2 || plain.empty()) return false;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(publicKey, nullptr));
    size_t n = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size()) != 1) {
        return false;
    }
    Bytes der(n);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &n, plain.data(), plain.size()) != 1) return false;
    // The library writes SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING,
    // cipher OCTET STRING }.
    const uint8_t* p = der.data();
    Asn1SequencePtr seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(n)));
    // The sequence must have exactly four elements. C1's coordinates must fit 32 bytes, the C3
    // hash must be exactly 32 bytes, and C2 must match the plaintext length. Any mismatch fails.
    if (!seq || sk_ASN1_TYPE_num(seq.get()) != 4) return false;
    Bytes hash;
    if (!IntegerOf(sk_ASN1_TYPE_value(seq.get(), 0), out->c1.x.data(), kSm2FieldSize) ||
        !IntegerOf(sk_ASN1_TYPE_value(seq.get(), 1), out->c1.y.data(), kSm2FieldSize) ||
        !OctetOf(sk_ASN1_TYPE_value(seq.get(), 2), &hash) || hash.size() != kSm2FieldSize ||
        !OctetOf(sk_ASN1_TYPE_value(seq.get(), 3), &out->cipher) ||
        out->cipher.size() != plain.size()) {
        return false;
    }
    std::copy(hash.begin(), hash.end(), out->hash.begin());
    return true;
}

// Rebuilds the library's DER SEQUENCE { x, y, hash, cipher } from the fixed fields, then decrypts
// it with the two-call size pattern.
bool Sm2Decrypt(EVP_PKEY* key, const Sm2Cipher& in, SecureBytes* plain) {
    if (KindOf(key) != KeyKind::Sm2 || in.cipher.empty()) return false;
    Asn1SequencePtr seq(sk_ASN1_TYPE_new_null());
    if (!seq || !PushInteger(seq.get(), ByteView(in.c1.x.data(), in.c1.x.size())) ||
        !PushInteger(seq.get(), ByteView(in.c1.y.data(), in.c1.y.size())) ||
        !PushOctets(seq.get(), ByteView(in.hash.data(), in.hash.size())) ||
        !PushOctets(seq.get(), ByteView(in.cipher))) {
        return false;
    }
    uint8_t* der = nullptr;
    const int n = i2d_ASN1_SEQUENCE_ANY(seq.get(), &der);
    const OsslBytesPtr owned(der);
    if (n <= 0) return false;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t outLen = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, der, static_cast<size_t>(n)) != 1) {
        return false;
    }
    plain->assign(outLen, 0);
    const bool ok =
        EVP_PKEY_decrypt(ctx.get(), plain->data(), &outLen, der, static_cast<size_t>(n)) == 1;
    // On failure the output is emptied instead of keeping the zero-filled buffer.
    plain->resize(ok ? outLen : 0);
    return ok;
}

// Computes the SM3 Z value of `point` and `id` over the SM2 curve. It fails unless exactly 32
// bytes come back.
bool Sm2ZValue(const Sm2Point& point, ByteView id, std::array<uint8_t, 32>* z) {
    EcGroupPtr group = Sm2Group();
    std::vector<uint8_t> out;
    if (!group ||
        !zr::Sm2ZValue(group.get(), id, ByteView(point.x.data(), point.x.size()),
                       ByteView(point.y.data(), point.y.size()), EVP_sm3(), &out) ||
        out.size() != z->size()) {
        return false;
    }
    std::copy(out.begin(), out.end(), z->begin());
    return true;
}

// ---- RSA ----

namespace {

// Creates a context for `key`, runs the given operation's init and sets its padding. It returns
// null for non-RSA keys or on any failure, and each RSA helper below relies on that.
EvpPkeyCtxPtr RsaContext(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*), int padding) {
    if (KindOf(key) != KeyKind::Rsa) return nullptr;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) {
        return nullptr;
    }
    return ctx;
}

}  // namespace

bool RsaSignPkcs1(EVP_PKEY* key, ByteView input, Bytes* signature) {
    EvpPkeyCtxPtr ctx = RsaContext(key, EVP_PKEY_sign_init, RSA_PKCS1_PADDING);
    // PKCS#1 v1.5 type 1 padding needs at least 11 bytes. For a 2048-bit key (256 bytes), input
    // may be at most 245 bytes, typically a DigestInfo and hash.
    if (!ctx || input.size() + 11 > RsaSize(key)) return false;
    size_t n = RsaSize(key);
    signature->assign(n, 0);
    if (EVP_PKEY_sign(ctx.get(), signature->data(), &n, input.data(), input.size()) != 1) {
        return false;
    }
    signature->resize(n);
    return true;
}

bool RsaVerifyPkcs1(EVP_PKEY* key, ByteView input, ByteView signature) {
    EvpPkeyCtxPtr ctx = RsaContext(key, EVP_PKEY_verify_init, RSA_PKCS1_PADDING);
    // Checks a PKCS#1 v1.5 signature over the raw `input`. Any library failure reads as a
    // mismatch.
    return ctx && EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), input.data(),
                                  input.size()) == 1;
}

bool RsaDecryptPkcs1(EVP_PKEY* key, ByteView input, SecureBytes* plain) {
    EvpPkeyCtxPtr ctx = RsaContext(key, EVP_PKEY_decrypt_init, RSA_PKCS1_PADDING);
    // The ciphertext must be exactly the modulus size. The plaintext is cleared when decryption
    // fails, so no partial data is returned.
    if (!ctx || input.size() != RsaSize(key)) return false;
    size_t n = RsaSize(key);
    plain->assign(n, 0);
    if (EVP_PKEY_decrypt(ctx.get(), plain->data(), &n, input.data(), input.size()) != 1) {
        plain->clear();
        return false;
    }
    plain->resize(n);
    return true;
}

// The raw public operation m^e mod n with no padding. The input must be exactly the modulus size,
// and so is the output.
bool RsaPublicRaw(EVP_PKEY* key, ByteView input, Bytes* output) {
    EvpPkeyCtxPtr ctx = RsaContext(key, EVP_PKEY_encrypt_init, RSA_NO_PADDING);
    if (!ctx || input.size() != RsaSize(key)) return false;
    size_t n = RsaSize(key);
    output->assign(n, 0);
    if (EVP_PKEY_encrypt(ctx.get(), output->data(), &n, input.data(), input.size()) != 1) {
        return false;
    }
    output->resize(n);
    return true;
}

// Maps an SGD hash identifier to its DER DigestInfo prefix for PKCS#1 signing. Unlisted algorithms
// give an empty result.
Bytes DigestInfoPrefix(uint32_t hashAlg) {
    struct Row {
        uint32_t alg;
        DigestInfoHash hash;
    };
    static constexpr Row kRows[] = {{SGD_SHA1, DigestInfoHash::Sha1},
                                    {SGD_SHA256, DigestInfoHash::Sha256},
                                    {SGD_SHA384, DigestInfoHash::Sha384},
                                    {SGD_SHA512, DigestInfoHash::Sha512},
                                    {SGD_SM3, DigestInfoHash::Sm3}};
    for (const auto& row : kRows) {
        if (row.alg == hashAlg) return zr::DigestInfoPrefix(row.hash).ToVector();
    }
    return {};
}

// ---- Digests ----

bool Digest::Init(uint32_t hashAlg) {
    // An unsupported algorithm fails before the context is replaced.
    const EVP_MD* md = DigestFor(hashAlg);
    if (md == nullptr) return false;
    ctx_.reset(EVP_MD_CTX_new());
    // alg_ is recorded even if the init below fails, so Size reports the requested algorithm.
    alg_ = hashAlg;
    return ctx_ && EVP_DigestInit_ex(ctx_.get(), md, nullptr) == 1;
}

bool Digest::Update(ByteView data) {
    return ctx_ && EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) == 1;
}

// Final ends the digest: the context is dropped, so Update and Final fail until the next Init.
bool Digest::Final(Bytes* digest) {
    if (!ctx_) return false;
    // Writes into a buffer of the maximum digest size, then shrinks to the real length, or to
    // empty on failure.
    digest->assign(EVP_MAX_MD_SIZE, 0);
    unsigned int n = 0;
    const bool ok = EVP_DigestFinal_ex(ctx_.get(), digest->data(), &n) == 1;
    digest->resize(ok ? n : 0);
    ctx_.reset();
    return ok;
}

size_t Digest::Size() const {
    const EVP_MD* md = DigestFor(alg_);
    return md ? static_cast<size_t>(EVP_MD_get_size(md)) : 0;
}

// ---- Block ciphers ----

bool TripleDesEcbDecrypt(ByteView key, ByteView in, SecureBytes* out) {
    // Needs a 24-byte three-key key. The output buffer gets one spare DES block. The library's
    // default padding stays on, so DecryptFinal checks and strips PKCS padding and fails on bad
    // padding.
    if (key.size() != 24 || in.empty() || !FitsInt(in.size() + 8)) return false;
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    SecureBytes plain(in.size() + 8);
    int n = 0, last = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &n, in.data(), static_cast<int>(in.size())) !=
            1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &last) != 1) {
        return false;
    }
    plain.resize(static_cast<size_t>(n + last));
    *out = std::move(plain);
    return true;
}

// Only SM4 in ECB and CBC modes is supported.
bool IsSupportedBlockCipher(uint32_t alg) {
    return alg == SGD_SM4_ECB || alg == SGD_SM4_CBC;
}

bool BlockCipher::Init(uint32_t alg, ByteView key, ByteView iv, bool encrypt, bool pkcsPadding) {
    const EVP_CIPHER* cipher = alg == SGD_SM4_ECB   ? EVP_sm4_ecb()
                               : alg == SGD_SM4_CBC ? EVP_sm4_cbc()
                                                    : nullptr;
    if (cipher == nullptr || key.size() != kKeySize) return false;
    // CBC needs a full-block IV. ECB ignores the IV and passes null.
    if (alg == SGD_SM4_CBC && iv.size() != kBlock) return false;
    ctx_.reset(EVP_CIPHER_CTX_new());
    return ctx_ &&
           EVP_CipherInit_ex(ctx_.get(), cipher, nullptr, key.data(),
                             alg == SGD_SM4_CBC ? iv.data() : nullptr, encrypt ? 1 : 0) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx_.get(), pkcsPadding ? 1 : 0) == 1;
}

// Appends to whatever `out` already holds. Room for in.size() + kBlock covers bytes buffered from
// earlier calls. On failure `out` gets back its old size, and on success it is trimmed to the
// bytes written.
bool BlockCipher::Update(ByteView in, SecureBytes* out) {
    if (!ctx_ || !FitsInt(in.size() + kBlock)) return false;
    const size_t old = out->size();
    out->resize(old + in.size() + kBlock);
    int n = 0;
    if (EVP_CipherUpdate(ctx_.get(), out->data() + old, &n, in.data(),
                         static_cast<int>(in.size())) != 1) {
        out->resize(old);
        return false;
    }
    out->resize(old + static_cast<size_t>(n));
    return true;
}

// Appends the last output: a padding block when encrypting, or the final unpadded block when
// decrypting with padding. The context is dropped afterwards, so the cipher needs Init again.
bool BlockCipher::Final(SecureBytes* out) {
    if (!ctx_) return false;
    const size_t old = out->size();
    out->resize(old + kBlock);
    int n = 0;
    const bool ok = EVP_CipherFinal_ex(ctx_.get(), out->data() + old, &n) == 1;
    out->resize(old + (ok ? static_cast<size_t>(n) : 0));
    ctx_.reset();
    return ok;
}

// One-shot SM4 with no padding. The input must be a whole number of blocks, and `out` is cleared
// first, so it holds only this result.
bool Sm4Crypt(uint32_t alg, ByteView key, ByteView iv, bool encrypt, ByteView in,
              SecureBytes* out) {
    BlockCipher cipher;
    out->clear();
    return in.size() % BlockCipher::kBlock == 0 && cipher.Init(alg, key, iv, encrypt, false) &&
           cipher.Update(in, out) && cipher.Final(out);
}

// ---- PINs and the token key ----

namespace {

// Keeps a damaged or hostile state file from asking for gigabytes or hours.
constexpr uint64_t kMaxScryptMemory = 256u << 20;
// Upper bound on PBKDF2 iterations read from the state file.
constexpr uint32_t kMaxPbkdf2Iterations = 100000000;
constexpr size_t kGcmIvSize = 12;
constexpr size_t kGcmTagSize = 16;

// N must be a power of two from 2 to 2^24, since n & (n - 1) is zero only for powers of two. r and
// p must each lie in 1..64, and the memory estimate must stay within kMaxScryptMemory.
bool ValidScrypt(const PinKdf& kdf) {
    return kdf.n >= 2 && (kdf.n & (kdf.n - 1)) == 0 && kdf.n <= (1u << 24) && kdf.r >= 1 &&
           kdf.r <= 64 && kdf.p >= 1 && kdf.p <= 64 && ScryptMemory(kdf) <= kMaxScryptMemory;
}

}  // namespace

// Example: N = 16384, r = 8, p = 1 gives 128 · 8 · (16384 + 1 + 2) = 16,780,288 bytes, about 16
// MiB.
uint64_t ScryptMemory(const PinKdf& kdf) {
    // B (p blocks), V (N blocks) and two scratch blocks, of 128 * r bytes each.
    return 128ull * kdf.r * (uint64_t{kdf.n} + kdf.p + 2);
}

// Any algorithm other than the two listed is invalid.
bool IsValidPinKdf(const PinKdf& kdf) {
    if (kdf.alg == PinKdf::kScrypt) return ValidScrypt(kdf);
    return kdf.alg == PinKdf::kPbkdf2Sha256 && kdf.iterations >= 1 &&
           kdf.iterations <= kMaxPbkdf2Iterations;
}

bool DerivePinSecrets(std::string_view pin, ByteView salt, const PinKdf& kdf, PinSecrets* out) {
    if (!IsValidPinKdf(kdf) || !FitsInt(pin.size()) || !FitsInt(salt.size())) return false;
    // Gives an empty PIN a valid non-null data pointer for the KDF calls.
    if (pin.empty()) pin = std::string_view("", 0);
    if (kdf.alg == PinKdf::kPbkdf2Sha256) {
        // Hashes of the first format: a check value only, no wrapping key.
        out->hasKek = false;
        // Writes only the hash. The kek stays unset, and callers must check hasKek before using
        // it.
        return PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(),
                                 static_cast<int>(salt.size()), static_cast<int>(kdf.iterations),
                                 EVP_sha256(), kPinHashSize, out->hash.data()) == 1;
    }
    // One run gives both halves: the check value and the key that wraps
    // the token key; neither tells anything about the other.
    std::array<uint8_t, 2 * kPinHashSize> both{};
    const bool ok =
        EVP_PBE_scrypt(pin.data(), pin.size(), salt.data(), salt.size(), kdf.n, kdf.r, kdf.p,
                       ScryptMemory(kdf) + (1u << 20), both.data(), both.size()) == 1;
    std::copy(both.begin(), both.begin() + kPinHashSize, out->hash.begin());
    std::copy(both.begin() + kPinHashSize, both.end(), out->kek.begin());
    // Wipes the combined output once it has been split into its two halves.
    OPENSSL_cleanse(both.data(), both.size());
    out->hasKek = ok;
    return ok;
}

// Output layout: random 12-byte IV || ciphertext || 16-byte tag. For example, 100 bytes of
// plaintext seal into 128. The label is fed as GCM additional data and is skipped when empty.
bool Seal(ByteView key, ByteView plain, ByteView label, Bytes* out) {
    if (key.size() != kTokenKeySize || !FitsInt(plain.size()) || !FitsInt(label.size())) {
        return false;
    }
    Bytes sealed(kGcmIvSize + plain.size() + kGcmTagSize);
    if (!RandomBytes(sealed.data(), kGcmIvSize)) return false;
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    const bool ok =
        ctx &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
        (label.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &n, label.data(),
                                            static_cast<int>(label.size())) == 1) &&
        EVP_EncryptUpdate(ctx.get(), sealed.data() + kGcmIvSize, &n, plain.data(),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), sealed.data() + kGcmIvSize + n, &n) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize,
                            sealed.data() + kGcmIvSize + plain.size()) == 1;
    if (!ok) return false;
    *out = std::move(sealed);
    return true;
}

// Accepts only data at least as long as IV plus tag. It decrypts, then sets the tag so that
// DecryptFinal can verify it, and `out` is filled only when verification succeeds.
bool Open(ByteView key, ByteView sealed, ByteView label, SecureBytes* out) {
    out->clear();
    if (key.size() != kTokenKeySize || sealed.size() < kGcmIvSize + kGcmTagSize ||
        !FitsInt(sealed.size()) || !FitsInt(label.size())) {
        return false;
    }
    const size_t len = sealed.size() - kGcmIvSize - kGcmTagSize;
    // One spare byte keeps the buffer non-empty even for an empty plaintext, and it is trimmed
    // before returning.
    SecureBytes plain(len + 1);
    Bytes tag(sealed.end() - kGcmTagSize, sealed.end());
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int last = 0;
    const bool ok =
        ctx &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
        (label.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &n, label.data(),
                                            static_cast<int>(label.size())) == 1) &&
        EVP_DecryptUpdate(ctx.get(), plain.data(), &n, sealed.data() + kGcmIvSize,
                          static_cast<int>(len)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &last) == 1;
    if (!ok) return false;
    plain.resize(len);
    *out = std::move(plain);
    return true;
}

// Draws a fresh random salt and derives the secrets. The salt and check value come back as
// lowercase hex. `secrets` may be null, in which case a local copy absorbs the derived key.
bool HashPin(std::string_view pin, const PinKdf& kdf, std::string* saltHex, std::string* hashHex,
             PinSecrets* secrets) {
    uint8_t salt[kPinSaltSize];
    PinSecrets own;
    PinSecrets& out = secrets ? *secrets : own;
    if (!RandomBytes(salt, sizeof salt) ||
        !DerivePinSecrets(pin, ByteView(salt, sizeof salt), kdf, &out)) {
        return false;
    }
    *saltHex = ToHex(ByteView(salt, sizeof salt));
    *hashHex = ToHex(ByteView(out.hash.data(), out.hash.size()));
    return true;
}

// Re-derives with the stored salt and KDF. The stored hash must be exactly kPinHashSize bytes, and
// the comparison runs in constant time.
bool PinMatches(std::string_view pin, const PinKdf& kdf, const std::string& saltHex,
                const std::string& hashHex, PinSecrets* secrets) {
    Bytes salt, expected;
    PinSecrets own;
    PinSecrets& out = secrets ? *secrets : own;
    if (!FromHex(saltHex, &salt) || !FromHex(hashHex, &expected) ||
        expected.size() != kPinHashSize || !DerivePinSecrets(pin, ByteView(salt), kdf, &out)) {
        return false;
    }
    return CRYPTO_memcmp(out.hash.data(), expected.data(), kPinHashSize) == 0;
}

// A fresh random token key of kTokenKeySize bytes.
bool NewTokenKey(SecureBytes* out) {
    out->assign(kTokenKeySize, 0);
    return RandomBytes(out->data(), out->size());
}

// ---- Text ----

std::string ToHex(ByteView data) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// Accepts either case and rejects odd lengths or any non-hex character, in which case `out` may
// hold a partial result.
bool FromHex(std::string_view hex, Bytes* out) {
    if (hex.size() % 2 != 0) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out->clear();
    out->reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

std::string ToBase64(ByteView data) {
    return Base64Encode(data);
}

// Uses the state file's strict reading and leaves `out` empty on failure.
bool FromBase64(std::string_view text, Bytes* out) {
    if (Base64Decode(text, kStateBase64Reading, out)) return true;
    out->clear();
    return false;
}

}  // namespace zr::softtoken
