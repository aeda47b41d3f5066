/*
 * Derives cipher keys from a PKCS#12 password and decrypts content protected by it.
 * ZrP12DecryptContent first reads the algorithm identifier as a whole PKCS#12-style scheme through
 * ZrP12PbeParams, which derives both key and IV with the PKCS#12 derivation over the BMP form of
 * the password. If that fails, it reads it as PBES2 through ZrPbes2Params, which runs PBKDF2 over
 * the text form and takes the IV from the parameters. Both fill a PbeCipher, which is then
 * decrypted in CBC or ECB and, except for stream ciphers, stripped of PKCS#5 padding.
 * MakeP12Password builds both password forms beforehand.
 */
#include "setup/ZrP5.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ZrCodePage.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrHmac.h"
#include "ZrPadding.h"
#include "ZrSymm.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrOid.h"
#include "base/DerReader.h"

namespace zr {
namespace {

// Compared against the text OidText produces, so these must stay in dotted form.
constexpr const char* kPbes2Oid = "1.2.840.113549.1.5.13";
constexpr const char* kPbkdf2Oid = "1.2.840.113549.1.5.12";
// Key and IV areas of a scheme.
constexpr size_t kMaxKeyOrIv = 256;

// A nonzero hashId marks a scheme ZrP12PbeParams accepts, and zero a cipher only PBES2 accepts;
// mode 1 means CBC with an IV (or a stream cipher when the IV length is 0), mode 0 means ECB with
// no IV.
struct PbeRow {
    const char* oid;
    uint32_t hashId;  // 0: an encryption scheme of PBES2
    uint32_t symId;
    uint32_t mode;
};
// The first ten are whole password-based schemes, the rest PBES2's ciphers.
constexpr PbeRow kPbeRows[] = {
    {"1.2.840.113549.1.12.1.1", ZR_HASH_SHA1, ZR_SYMM_RC4, 1},
    {"1.2.840.113549.1.12.1.2", ZR_HASH_SHA1, ZR_SYMM_RC4_40, 1},
    {"1.2.840.113549.1.12.1.3", ZR_HASH_SHA1, ZR_SYMM_3DES_3KEY, 1},
    {"1.2.840.113549.1.12.1.4", ZR_HASH_SHA1, ZR_SYMM_3DES_2KEY, 1},
    {"1.2.840.113549.1.12.1.5", ZR_HASH_SHA1, ZR_SYMM_RC2_128, 1},
    {"1.2.840.113549.1.5.11", ZR_HASH_SHA1, ZR_SYMM_RC2_128, 1},
    {"1.2.840.113549.1.12.1.6", ZR_HASH_SHA1, ZR_SYMM_RC2_40, 1},
    {"1.2.840.113549.1.5.3", ZR_HASH_MD5, ZR_SYMM_DES, 1},
    {"1.2.840.113549.1.5.6", ZR_HASH_MD5, ZR_SYMM_RC2_128, 1},
    {"1.2.840.113549.1.5.10", ZR_HASH_SHA1, ZR_SYMM_DES, 1},
    {"2.16.840.1.101.3.4.1.2", 0, ZR_SYMM_AES128, 1},
    {"2.16.840.1.101.3.4.1.1", 0, ZR_SYMM_AES128, 0},
    {"2.16.840.1.101.3.4.1.22", 0, ZR_SYMM_AES192, 1},
    {"2.16.840.1.101.3.4.1.21", 0, ZR_SYMM_AES192, 0},
    {"2.16.840.1.101.3.4.1.42", 0, ZR_SYMM_AES256, 1},
    {"2.16.840.1.101.3.4.1.41", 0, ZR_SYMM_AES256, 0},
    {"1.3.14.3.2.7", 0, ZR_SYMM_DES, 1},
    {"1.3.14.3.2.6", 0, ZR_SYMM_DES, 0},
    {"1.2.840.113549.3.7", 0, ZR_SYMM_3DES_3KEY, 1},
};

// Maps a PBKDF2 prf identifier to the hash that Pbkdf2 uses for HMAC.
struct PrfRow {
    const char* oid;
    uint32_t hashId;
    uint32_t hLen;
};
constexpr PrfRow kPrfRows[] = {
    {"1.2.840.113549.2.6", ZR_HASH_MD5, 16},     {"1.2.840.113549.2.7", ZR_HASH_SHA1, 20},
    {"1.2.840.113549.2.9", ZR_HASH_SHA256, 32},  {"1.2.840.113549.2.10", ZR_HASH_SHA384, 48},
    {"1.2.840.113549.2.11", ZR_HASH_SHA512, 64},
};

// Every conversion error is reported as ZR_ERR_BAD_DATA, so a malformed identifier counts as bad
// data rather than as a separate error.
uint32_t OidText(ByteView content, std::string* out) {
    return ZrDerOidContentToText(content, out) == ZR_OK ? ZR_OK : ZR_ERR_BAD_DATA;
}

// The row of a table whose first column is the dotted identifier.
template <typename Row, size_t N>
uint32_t FindByOid(ByteView oidContent, const Row (&rows)[N], const Row** out) {
    // A linear search where the first matching row wins; an undecodable or unknown identifier
    // gives ZR_ERR_BAD_DATA and leaves out untouched.
    std::string text;
    if (OidText(oidContent, &text) != ZR_OK) return ZR_ERR_BAD_DATA;
    for (const auto& row : rows) {
        if (text == row.oid) {
            *out = &row;
            return ZR_OK;
        }
    }
    return ZR_ERR_BAD_DATA;
}

// Returns rows of both kinds, so callers check hashId to tell a whole scheme from a PBES2 cipher.
uint32_t ZrPbeOidToCipher(ByteView oidContent, const PbeRow** out) {
    return FindByOid(oidContent, kPbeRows, out);
}

uint32_t ZrPbkdf2PrfOid(ByteView oidContent, const PrfRow** out) {
    return FindByOid(oidContent, kPrfRows, out);
}

// Key and IV lengths of a symmetric id; stream ciphers have no IV.
uint32_t CipherSizes(uint32_t symId, size_t* keyLen, size_t* ivLen) {
    // RC4 sizes are fixed here (16 or 5 key octets); the IV length of 0 is what
    // ZrP12DecryptContent later uses to recognise a stream cipher.
    if (symId == ZR_SYMM_RC4 || symId == ZR_SYMM_RC4_40) {
        *keyLen = symId == ZR_SYMM_RC4 ? 16 : 5;
        *ivLen = 0;
        return ZR_OK;
    }
    uint32_t block = 0, key = 0;
    const uint32_t rc = ZrSymmGetInfo(symId, &block, &key);
    // For block ciphers the block size doubles as the IV length, and any lookup failure is
    // reported as unsupported.
    if (rc != ZR_OK) return ZR_ERR_UNSUPPORTED;
    *keyLen = key;
    *ivLen = block;
    return ZR_OK;
}

// A positive INTEGER up to 2^31 - 1; anything else is none.
bool ReadCount(ByteView v, uint32_t* out) {
    // Refuses empty values, more than four octets, and a set top bit (negative). For example 02 00
    // gives 512, while 80 00 00 00 is refused as negative. Zero passes, so callers check for it.
    if (v.empty() || v.size() > 4 || (v[0] & 0x80) != 0) return false;
    uint32_t n = 0;
    for (size_t i = 0; i < v.size(); ++i) n = n << 8 | v[i];
    *out = n;
    return true;
}

// The INTEGER's value, or 1 when it is absent, zero, negative or too large
// for an iteration count.
uint32_t IterationsOr1(ByteView v) {
    uint32_t n = 0;
    // An absent INTEGER arrives as an empty view, which ReadCount refuses, so the result becomes
    // 1.
    return ReadCount(v, &n) && n > 0 ? n : 1;
}

uint32_t HashSizes(uint32_t hashId, uint32_t* block, uint32_t* digest) {
    // Fills the hash's block size and digest size; the middle value is not asked for.
    if (ZrHashGetParam(hashId, block, nullptr, digest) != ZR_OK) return ZR_ERR_UNSUPPORTED;
    return ZR_OK;
}

}  // namespace

uint32_t MakeP12Password(const char* text, bool emptyAsTerminator, P12Password* out) {
    // text is only a view of the caller's string, so that string must outlive out.
    out->text = text == nullptr ? std::string_view() : std::string_view(text);
    out->bmp.clear();
    if (out->text.empty()) {
        // With an empty password, bmp is either empty or just 00 00, which are the two empty forms
        // callers try.
        if (emptyAsTerminator) out->bmp.assign(2, 0);
        return ZR_OK;
    }
    // UTF-16 as the platform store widens the text, big-endian, then 00 00.
    int32_t count = 0;
    // The first call only asks for the wide length; the second fills a buffer of that size.
    uint32_t rc = ZrChar2WChar(text, nullptr, &count);
    if (rc != ZR_OK || count <= 0) return ZR_ERR_INVALID_PARAM;
    std::u16string wide(static_cast<size_t>(count), u'\0');
    rc = ZrChar2WChar(text, wide.data(), &count);
    if (rc != ZR_OK) return ZR_ERR_INVALID_PARAM;
    out->bmp.reserve(2 * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // High octet first, so 'A' (0x0041) becomes 00 41.
        out->bmp.push_back(static_cast<uint8_t>(wide[i] >> 8));
        out->bmp.push_back(static_cast<uint8_t>(wide[i]));
    }
    // Wipes the wide copy of the password before it is freed.
    std::fill(wide.begin(), wide.end(), u'\0');
    return ZR_OK;
}

uint32_t P12DeriveKey(ByteView password, ByteView salt, uint8_t id, uint32_t iterations,
                      uint32_t hashId, uint8_t* out, size_t outLen) {
    uint32_t v = 0, u = 0;
    uint32_t rc = HashSizes(hashId, &v, &u);
    if (rc != ZR_OK) return rc;
    // v is the hash block size and u the digest size; any hash outside these bounds, or a count of
    // zero, is refused.
    if (v == 0 || v > 128 || u == 0 || u > 64 || iterations == 0) return ZR_ERR_UNSUPPORTED;
    // I = salt and password, each repeated to a multiple of v.
    auto repeated = [v](ByteView s) {
        SecureBytes r;
        if (s.empty()) return r;
        // Rounds up to a whole number of v-octet blocks. An 8-octet salt with v = 64 becomes 64
        // octets, the salt repeated eight times. Empty input contributes nothing.
        const size_t n = v * ((s.size() + v - 1) / v);
        r.resize(n);
        for (size_t i = 0; i < n; ++i) r[i] = s[i % s.size()];
        return r;
    };
    // D is v copies of id (1 key, 2 IV, 3 MAC key), placed ahead of I.
    SecureBytes buf(v, id);  // D || I
    const SecureBytes s = repeated(salt), p = repeated(password);
    buf.insert(buf.end(), s.begin(), s.end());
    buf.insert(buf.end(), p.begin(), p.end());
    SecureBytes a(u), b(v);
    for (size_t done = 0; done < outLen;) {
        // ZrHashData returns the digest length, so any other value is a failure.
        if (ZrHashData(hashId, buf.data(), static_cast<uint32_t>(buf.size()), a.data()) != u) {
            return ZR_ERR_FAILED;
        }
        for (uint32_t i = 1; i < iterations; ++i) {
            // Hashes A in place, iterations - 1 more times.
            if (ZrHashData(hashId, a.data(), u, a.data()) != u) return ZR_ERR_FAILED;
        }
        // Takes at most u octets per round. With outLen 24 and SHA-1 (u = 20), the first round
        // gives 20 octets and the second gives 4.
        const size_t n = outLen - done < u ? outLen - done : u;
        std::memcpy(out + done, a.data(), n);
        done += n;
        if (done == outLen) break;
        // Each v-octet block of I becomes I_j + B + 1 mod 2^(8v).
        for (size_t i = 0; i < v; ++i) b[i] = a[i % u];
        for (size_t j = v; j < buf.size(); j += v) {
            unsigned carry = 1;
            // Adds from the last octet backwards, with the carry starting at 1 for the "+ 1"; the
            // carry out of the top octet is dropped, which gives the modulus.
            for (size_t k = v; k-- > 0;) {
                carry += buf[j + k] + b[k];
                buf[j + k] = static_cast<uint8_t>(carry);
                carry >>= 8;
            }
        }
    }
    return ZR_OK;
}

uint32_t Pbkdf2(ByteView password, ByteView salt, uint32_t iterations, uint32_t hashId,
                uint8_t* out, size_t dkLen) {
    uint32_t block = 0, hLen = 0;
    uint32_t rc = HashSizes(hashId, &block, &hLen);
    if (rc != ZR_OK) return rc;
    if (iterations == 0 || dkLen == 0 || salt.empty()) return ZR_ERR_INVALID_PARAM;
    // An empty password passes a pointer to a dummy octet with length 0, so ZrHmac never gets a
    // null key.
    static const uint8_t kEmpty = 0;
    const uint8_t* key = password.empty() ? &kEmpty : password.data();
    SecureBytes u(hLen), t(hLen);
    SecureBytes first(salt.begin(), salt.end());
    // Leaves room for the 4-octet big-endian block index after the salt.
    first.resize(salt.size() + 4);
    // Counts blocks until dkLen is covered. With dkLen 32 and hLen 20, blocks 1 and 2 run and
    // block 3 stops, because 40 is not below 32.
    for (uint32_t i = 1; (i - 1) * size_t{hLen} < dkLen; ++i) {
        first[salt.size()] = static_cast<uint8_t>(i >> 24);
        first[salt.size() + 1] = static_cast<uint8_t>(i >> 16);
        first[salt.size() + 2] = static_cast<uint8_t>(i >> 8);
        first[salt.size() + 3] = static_cast<uint8_t>(i);
        uint32_t len = hLen;
        // len is reset before each call because ZrHmac writes the length back.
        rc = ZrHmac(hashId, key, static_cast<uint32_t>(password.size()), first.data(),
                    static_cast<uint32_t>(first.size()), u.data(), &len);
        if (rc != ZR_OK) return rc;
        t = u;
        for (uint32_t c = 1; c < iterations; ++c) {
            len = hLen;
            // U_c = HMAC(U_c-1), computed in place; T collects the XOR of all the U values.
            rc = ZrHmac(hashId, key, static_cast<uint32_t>(password.size()), u.data(), hLen,
                        u.data(), &len);
            if (rc != ZR_OK) return rc;
            for (size_t k = 0; k < hLen; ++k) t[k] ^= u[k];
        }
        const size_t at = (i - 1) * size_t{hLen};
        // The last block is cut short: in the example above, block 2 copies 12 octets at offset
        // 20.
        const size_t n = dkLen - at < hLen ? dkLen - at : hLen;
        std::memcpy(out + at, t.data(), n);
    }
    return ZR_OK;
}

uint32_t ZrP12PbeParams(ByteView pbeAlgId, const P12Password& password, PbeCipher* out) {
    DerReader alg, params;
    ByteView oid, salt, count;
    if (!DerEnterWhole(pbeAlgId, kTagSequence, &alg) || !alg.Read(kTagOid, &oid)) {
        return ZR_ERR_BAD_DATA;
    }
    const PbeRow* row = nullptr;
    uint32_t rc = ZrPbeOidToCipher(oid, &row);
    if (rc != ZR_OK) return rc;
    // PBES2 ciphers are refused here, which sends ZrP12DecryptContent on to ZrPbes2Params.
    if (row->hashId == 0) return ZR_ERR_BAD_DATA;  // a cipher, not a whole scheme
    size_t keyLen = 0, ivLen = 0;
    rc = CipherSizes(row->symId, &keyLen, &ivLen);
    if (rc != ZR_OK) return rc;
    // pkcs-12PbeParams ::= SEQUENCE { salt OCTET STRING, iterations INTEGER },
    // the count taken as 1 when it is missing or not above 0.
    if (!alg.Enter(kTagSequence, &params) || !alg.AtEnd() ||
        !params.Read(kTagOctetString, &salt) || salt.empty()) {
        return ZR_ERR_BAD_DATA;
    }
    // The count is optional in this path.
    if (params.NextIs(kTagInteger)) params.Read(kTagInteger, &count);
    if (!params.AtEnd()) return ZR_ERR_BAD_DATA;
    const uint32_t iterations = IterationsOr1(count);
    PbeCipher c;
    c.symId = row->symId;
    c.mode = row->mode;
    c.key.resize(keyLen);
    c.iv.resize(ivLen);
    rc = P12DeriveKey(password.Bmp(), salt, 1, iterations, row->hashId, c.key.data(), keyLen);
    // Stream ciphers have no IV to derive.
    if (rc == ZR_OK && ivLen != 0) {
        rc = P12DeriveKey(password.Bmp(), salt, 2, iterations, row->hashId, c.iv.data(), ivLen);
    }
    if (rc != ZR_OK) return rc;
    *out = std::move(c);
    return ZR_OK;
}

uint32_t ZrPbes2Params(ByteView pbeAlgId, const P12Password& password, PbeCipher* out) {
    DerReader alg, params, kdf, kdfParams, scheme;
    ByteView oid;
    if (!DerEnterWhole(pbeAlgId, kTagSequence, &alg) || !alg.Read(kTagOid, &oid)) {
        return ZR_ERR_BAD_DATA;
    }
    std::string text;
    // Returning ZR_ERR_UNSUPPORTED here, rather than bad data, is what ZrP12DecryptContent reports
    // for an identifier neither path knows.
    if (OidText(oid, &text) != ZR_OK || text != kPbes2Oid) return ZR_ERR_UNSUPPORTED;
    // PBES2-params ::= SEQUENCE { keyDerivationFunc, encryptionScheme }
    ByteView kdfOid, salt, count, keyLength, prfOid, schemeOid, iv;
    // The nesting is exact and no trailing elements are allowed at any level.
    if (!alg.Enter(kTagSequence, &params) || !alg.AtEnd() || !params.Enter(kTagSequence, &kdf) ||
        !params.Enter(kTagSequence, &scheme) || !params.AtEnd() || !kdf.Read(kTagOid, &kdfOid)) {
        return ZR_ERR_BAD_DATA;
    }
    if (OidText(kdfOid, &text) != ZR_OK || text != kPbkdf2Oid) return ZR_ERR_BAD_DATA;
    // PBKDF2-params ::= SEQUENCE { salt OCTET STRING (the specified choice),
    //   iterationCount INTEGER, keyLength INTEGER OPTIONAL, prf AlgorithmIdentifier }
    DerReader prf;
    if (!kdf.Enter(kTagSequence, &kdfParams) || !kdf.AtEnd() ||
        !kdfParams.Read(kTagOctetString, &salt) || salt.empty() ||
        !kdfParams.Read(kTagInteger, &count)) {
        return ZR_ERR_BAD_DATA;
    }
    uint32_t iterations = 0, wanted = 0;
    // A zero or malformed count is refused, unlike the PKCS#12 path, which falls back to 1.
    if (!ReadCount(count, &iterations) || iterations == 0) return ZR_ERR_BAD_DATA;
    // keyLength is optional; Read here reports whether the next element is that INTEGER.
    const bool hasKeyLength = kdfParams.Read(kTagInteger, &keyLength);
    if (hasKeyLength && (!ReadCount(keyLength, &wanted) || wanted == 0)) return ZR_ERR_BAD_DATA;
    // The prf must be named (the default, HMAC-SHA1, is not taken).
    // The prf's parameters are NULL (or left out).
    if (!kdfParams.Enter(kTagSequence, &prf) || !kdfParams.AtEnd() || !prf.Read(kTagOid, &prfOid) ||
        (prf.NextIs(kTagNull) && !prf.Skip(kTagNull)) || !prf.AtEnd()) {
        return ZR_ERR_BAD_DATA;
    }
    const PrfRow* prfRow = nullptr;
    uint32_t rc = ZrPbkdf2PrfOid(prfOid, &prfRow);
    if (rc != ZR_OK) return rc;

    const PbeRow* cipher = nullptr;
    if (!scheme.Read(kTagOid, &schemeOid)) return ZR_ERR_BAD_DATA;
    rc = ZrPbeOidToCipher(schemeOid, &cipher);
    if (rc != ZR_OK) return rc;
    // Only rows with hashId 0 may serve as the encryption scheme.
    if (cipher->hashId != 0) return ZR_ERR_BAD_DATA;  // a whole scheme, not a cipher
    size_t keyLen = 0, ivLen = 0;
    rc = CipherSizes(cipher->symId, &keyLen, &ivLen);
    if (rc != ZR_OK) return rc;
    // The IV: what the cipher's mode needs (none in ECB, whose parameters
    // may be absent).
    if (cipher->mode == 1) {
        // The IV must match the block size exactly, for example 16 octets for an AES cipher. ECB
        // rows read nothing, so any parameters they carry fail the AtEnd check below.
        if (!scheme.Read(kTagOctetString, &iv) || iv.size() != ivLen) return ZR_ERR_BAD_DATA;
    }
    if (!scheme.AtEnd()) return ZR_ERR_BAD_DATA;
    // The key is as long as the cipher's key (an AES-256 key from HMAC-SHA1
    // is 32 octets, not the 20 of one PRF block); a keyLength that says
    // otherwise is refused.
    if (hasKeyLength && wanted != keyLen) return ZR_ERR_BAD_DATA;
    if (keyLen > kMaxKeyOrIv || ivLen > kMaxKeyOrIv) return ZR_ERR_FAILED;
    PbeCipher c;
    c.symId = cipher->symId;
    c.mode = cipher->mode;
    c.key.resize(keyLen);
    // Copied from the parameters; it stays empty for ECB.
    c.iv = iv.ToVector();
    // Uses the text form of the password, not its BMP form.
    rc = Pbkdf2(ByteView(password.text), salt, iterations, prfRow->hashId, c.key.data(), keyLen);
    if (rc != ZR_OK) return rc;
    *out = std::move(c);
    return ZR_OK;
}

uint32_t ZrP12DecryptContent(ByteView pbeAlgId, ByteView encrypted, const P12Password& password,
                             SecureBytes* out) {
    PbeCipher c;
    uint32_t rc = ZrP12PbeParams(pbeAlgId, password, &c);
    // When both readers fail, the PBES2 error is the one returned.
    if (rc != ZR_OK) rc = ZrPbes2Params(pbeAlgId, password, &c);
    if (rc != ZR_OK) return rc;
    if (c.mode > 1) return ZR_ERR_UNSUPPORTED;
    // The limit keeps the lengths within the 32-bit arguments of the symmetric calls.
    if (encrypted.empty() || encrypted.size() > UINT32_MAX) return ZR_ERR_BAD_DATA;
    SecureBytes plain(encrypted.size());
    uint32_t len = static_cast<uint32_t>(plain.size());
    const uint32_t inLen = static_cast<uint32_t>(encrypted.size());
    // Stream ciphers have no chaining and no padding.
    const bool stream = c.iv.empty() && c.mode == 1;
    if (c.mode == 1 && !stream) {
        rc = ZrSymmDecCbc(c.symId, c.key.data(), c.iv.data(), encrypted.data(), inLen, plain.data(),
                          &len);
    } else {
        // Both ECB and stream ciphers are decrypted through the ECB call.
        rc = ZrSymmDecEcb(c.symId, c.key.data(), encrypted.data(), inLen, plain.data(), &len);
    }
    // Any decryption error becomes bad data.
    if (rc != ZR_OK) return ZR_ERR_BAD_DATA;
    if (stream) {
        *out = std::move(plain);
        return ZR_OK;
    }
    uint32_t block = 0, keyLen = 0;
    if (ZrSymmGetInfo(c.symId, &block, &keyLen) != ZR_OK) return ZR_ERR_UNSUPPORTED;
    SecureBytes unpadded(len);
    uint32_t unpaddedLen = len;
    // Padding is checked against the cipher's block size; a wrong key that leaves invalid padding
    // shows up here as ZR_ERR_BAD_DATA.
    rc = ZrPaddingRemove(plain.data(), len, ZR_PAD_PKCS5, block, unpadded.data(), &unpaddedLen);
    if (rc != ZR_OK) return ZR_ERR_BAD_DATA;
    unpadded.resize(unpaddedLen);
    *out = std::move(unpadded);
    return ZR_OK;
}

}  // namespace zr
