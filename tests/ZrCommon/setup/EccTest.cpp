// The installer build's elliptic-curve layer: the nine curves, points and
// digests, ECDSA against the openssl command, and the sound-behaviour mends
// (one random source, private scalars in [1, n-2], r and s checked, no
// shared arithmetic state between threads).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PubKeyTestUtil.h"
#include "ZrAsym.h"
#include "ZrEcc.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "base/OsslPtr.h"
#include "pubkey/Ecc.h"
#include "setup/ZrEccToolkit.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// Each row pairs a library curve id with the name the openssl command takes for the same curve,
// plus the key length in bytes and the bit size the library must report for it. The table drives
// every per-curve test below; only the openssl ECDSA test skips the SM2 row.
struct CurveCase {
    uint32_t id;
    const char* name;  // OpenSSL's
    uint32_t bytes, bits;
};
// The secp224k1 row gives 225 bits and 29 bytes, one byte more than its 224-bit field. The digest
// test and EcKeyFromPem below both depend on that extra byte.
const CurveCase kCurves[] = {
    {ZR_ECC_SM2, "SM2", 32, 256},
    {ZR_ECC_P192, "prime192v1", 24, 192},
    {ZR_ECC_P224, "secp224r1", 28, 224},
    {ZR_ECC_P256, "prime256v1", 32, 256},
    {ZR_ECC_P384, "secp384r1", 48, 384},
    {ZR_ECC_P521, "secp521r1", 66, 521},
    {ZR_ECC_SECP192K1, "secp192k1", 24, 192},
    {ZR_ECC_SECP224K1, "secp224k1", 29, 225},
    {ZR_ECC_SECP256K1, "secp256k1", 32, 256},
};

// The left operand is taken by value and b is appended to that copy. Expressions such as zero + s
// therefore build r || s signature buffers without changing either operand.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A failed ZrEccCtxNew is recorded as a non-fatal failure, with the id printed in hex, and ctx
// stays null. Callers that need the context check it themselves. The destructor passes the
// pointer's address to ZrEccCtxFree, which sets it to null.
struct Ctx {
    ZrEccCtx* ctx = nullptr;
    explicit Ctx(uint32_t id) { EXPECT_EQ(ZrEccCtxNew(id, &ctx), ZR_OK) << std::hex << id; }
    ~Ctx() { ZrEccCtxFree(&ctx); }
};

// A hexadecimal value without leading zeros, upper case.
std::string Norm(std::string hex) {
    // Upper-casing comes before zero stripping, so the library's padded texts and openssl's dumps
    // compare whatever their case or width. For example, "00ab" becomes "AB", and an all-zero text
    // becomes "0" rather than an empty string.
    for (auto& c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const size_t first = hex.find_first_not_of('0');
    return first == std::string::npos ? "0" : hex.substr(first);
}

// The labelled values of `openssl ecparam -param_enc explicit -text`.
std::map<std::string, std::string> EcparamValues(const std::string& name) {
    // openssl prints each label at column zero, up to a colon. Long values follow on indented
    // lines as colon-separated hex bytes; small values sit on the label line itself.
    std::istringstream text(
        OpenSsl({"ecparam", "-name", name, "-param_enc", "explicit", "-text", "-noout"}));
    std::map<std::string, std::string> values;
    std::string line, label;
    while (std::getline(text, line)) {
        // Any line that does not start with a space opens a new label: the text before its first
        // colon becomes the key, and the indented lines that follow add to that key.
        if (!line.empty() && line[0] != ' ') {
            const size_t colon = line.find(':');
            label = line.substr(0, colon);
            std::istringstream rest(line.substr(colon + 1));
            unsigned long small = 0;
            // Small fields are printed in decimal with a hex echo beside them. The decimal number
            // is read and written back in hex, so "A:    0" stores "0" and can be compared with
            // the library's hex text like any other field.
            if (rest >> small) {  // "B:    5 (0x5)"
                std::ostringstream hex;
                hex << std::hex << small;
                values[label] = hex.str();
            }
            continue;
        }
        // Continuation lines add only their hex digits, so openssl's indentation and colons are
        // dropped and the bytes are joined in order.
        for (char c : line) {
            if (isxdigit(static_cast<unsigned char>(c))) values[label] += c;
        }
    }
    return values;
}

TEST(Ecc, NineCurvesMatchOpenSsl) {
    for (const auto& c : kCurves) {
        SCOPED_TRACE(c.name);
        // Key length and bit size come from the id alone; no context is needed to ask for them.
        EXPECT_EQ(ZrEccGetKeyLen(c.id), c.bytes);
        EXPECT_EQ(ZrEccGetKeyBits(c.id), c.bits);
        Ctx ctx(c.id);
        ASSERT_NE(ctx.ctx, nullptr);
        uint32_t id = 0;
        EccCurveParams params;
        ASSERT_EQ(ZrEccCtxGetParams(ctx.ctx, &id, &params), ZR_OK);
        EXPECT_EQ(id, c.id);
        // For every named curve the record's curveId field reads 0, while the curve's id comes
        // back through the separate out-parameter.
        EXPECT_EQ(params.curveId, 0u);
        EXPECT_EQ(params.keyBytes, c.bytes);
        // The p and n texts are zero-padded to exactly twice the key length. For secp224k1 both
        // take 58 digits although p has 224 bits, which is why Norm strips the padding before
        // comparison.
        EXPECT_EQ(std::strlen(params.p), 2 * c.bytes);
        EXPECT_EQ(std::strlen(params.n), 2 * c.bytes);
        auto ossl = EcparamValues(c.name);
        // openssl prints the generator as 04 followed by X and Y of equal width. Dropping the
        // first two digits and halving what remains gives the two coordinates.
        const std::string g = ossl["Generator (uncompressed)"].substr(2);  // after 04
        EXPECT_EQ(Norm(params.p), Norm(ossl["Prime"]));
        EXPECT_EQ(Norm(params.a), Norm(ossl["A"]));
        EXPECT_EQ(Norm(params.b), Norm(ossl["B"]));
        EXPECT_EQ(Norm(params.Gx), Norm(g.substr(0, g.size() / 2)));
        EXPECT_EQ(Norm(params.Gy), Norm(g.substr(g.size() / 2)));
        EXPECT_EQ(Norm(params.n), Norm(ossl["Order"]));
        // Only openssl's cofactor is checked here, and each of the nine curves has cofactor 1.
        EXPECT_EQ(Norm(ossl["Cofactor"]), "1");

        // The record read back gives the named curve again; a changed b a
        // curve of its own (or none, when it is no longer a curve of prime
        // order), and lower-case texts the same curve.
        for (char* t : {params.p, params.a, params.b, params.Gx, params.Gy, params.n}) {
            // The record's own buffers are lower-cased in place. This shows that
            // ZrEccCtxNewFromParams accepts lower-case hex and still recognises the named curve.
            for (char* q = t; *q; ++q) *q = static_cast<char>(tolower(*q));
        }
        ZrEccCtx* again = nullptr;
        // Rebuilding a context from the record must give back the named curve's id, not a custom
        // one. The second ZrEccCtxGetParams call overwrites params, but the next iteration starts
        // from a fresh context anyway.
        ASSERT_EQ(ZrEccCtxNewFromParams(&params, &again), ZR_OK);
        ASSERT_EQ(ZrEccCtxGetParams(again, &id, &params), ZR_OK);
        EXPECT_EQ(id, c.id);
        ZrEccCtxFree(&again);
        // ZrEccCtxFree sets the caller's pointer to null.
        EXPECT_EQ(again, nullptr);
    }
    // Two ids outside the table: one reports a key length of 0; for the other, context creation
    // reports unsupported and leaves the out-pointer null.
    EXPECT_EQ(ZrEccGetKeyLen(0x106), 0u);
    ZrEccCtx* ctx = nullptr;
    EXPECT_EQ(ZrEccCtxNew(0x114, &ctx), ZR_ERR_UNSUPPORTED);
    EXPECT_EQ(ctx, nullptr);
}

// A curve record of the example curve of GB/T 32918 (no named curve): id 511.
TEST(Ecc, ExplicitParameters) {
    // The record is value-initialised, so every field not set here, such as curveId, is zero. The
    // form 1 and cofactor 1 set here are the values the checks below accept.
    EccCurveParams params{};
    params.form = 1;
    params.keyBytes = 32;
    params.keyBits = 256;
    params.cofactor = 1;
    // Each of the six texts has 64 hex digits, which matches keyBytes 32.
    std::strcpy(params.p, "8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3");
    std::strcpy(params.a, "787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498");
    std::strcpy(params.b, "63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A");
    std::strcpy(params.Gx, "421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D");
    std::strcpy(params.Gy, "0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2");
    std::strcpy(params.n, "8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7");
    std::strcpy(params.description, "example");
    ZrEccCtx* ctx = nullptr;
    ASSERT_EQ(ZrEccCtxNewFromParams(&params, &ctx), ZR_OK);
    uint32_t id = 0;
    EccCurveParams back;
    ASSERT_EQ(ZrEccCtxGetParams(ctx, &id, &back), ZR_OK);
    // A record that matches no named curve comes back as ZR_ECC_CUSTOM, with its texts as given.
    EXPECT_EQ(id, ZR_ECC_CUSTOM);
    EXPECT_STREQ(back.Gy, params.Gy);
    // ECDSA runs on it.
    uint8_t d[32], point[64], e[32] = {1, 2, 3}, sig[64];
    ASSERT_EQ(ZrEccGenKeyPair(ctx, d, point), ZR_OK);
    ASSERT_EQ(ZrEccSign(ctx, d, e, sig), ZR_OK);
    EXPECT_EQ(ZrEccVerify(ctx, point, e, sig), ZR_OK);
    // The context is freed before the bad cases, which use ctx only as an out-pointer.
    ZrEccCtxFree(&ctx);

    // Each entry changes one copy of the good record. Cutting p to 63 digits makes an odd digit
    // count, and appending "00" to n makes it longer than 2 * keyBytes. A last Gy digit of 3 moves
    // G off the curve, and a last n digit of 8 makes n even and so composite. Malformed texts and
    // curves give ZR_ERR_BAD_DATA; out-of-range fields give ZR_ERR_INVALID_PARAM.
    const struct {
        const char* what;
        void (*change)(EccCurveParams&);
        uint32_t rc;
    } bad[] = {
        {"odd digits", [](EccCurveParams& q) { q.p[63] = '\0'; }, ZR_ERR_BAD_DATA},
        {"not hex", [](EccCurveParams& q) { q.a[5] = 'G'; }, ZR_ERR_BAD_DATA},
        {"too long", [](EccCurveParams& q) { std::strcat(q.n, "00"); }, ZR_ERR_BAD_DATA},
        {"generator off the curve", [](EccCurveParams& q) { q.Gy[63] = '3'; }, ZR_ERR_BAD_DATA},
        {"composite order", [](EccCurveParams& q) { q.n[63] = '8'; }, ZR_ERR_BAD_DATA},
        {"key bits", [](EccCurveParams& q) { q.keyBits = 200; }, ZR_ERR_INVALID_PARAM},
        {"form", [](EccCurveParams& q) { q.form = 3; }, ZR_ERR_INVALID_PARAM},
    };
    for (const auto& b : bad) {
        // Every case starts again from the intact record, so exactly one fault is present at a
        // time.
        EccCurveParams q = params;
        b.change(q);
        EXPECT_EQ(ZrEccCtxNewFromParams(&q, &ctx), b.rc) << b.what;
    }
}

TEST(Ecc, HexAndDigestForms) {
    // v holds 0A BC followed by 30 zero bytes.
    const uint8_t v[32] = {0x0A, 0xBC};
    char text[65];
    // 32 bytes need 64 digits plus the terminator, so a 64-character buffer is refused and 65 is
    // enough. The output keeps leading zeros and is upper case.
    EXPECT_EQ(ecc_big_to_hex(v, 32, text, 64), ZR_ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(ecc_big_to_hex(v, 32, text, 65), ZR_OK);
    EXPECT_EQ(std::string(text), "0ABC" + std::string(60, '0'));

    // The digest to sign, cut to the curve: secp224k1 (225 bits) takes the
    // first 29 bytes of SHA-256 shifted right by 7 bits; P-521 puts SHA-512
    // behind two zero bytes.
    const Bytes msg = {'a', 'b', 'c'};
    uint8_t digest[64];
    ZrHashData(ZR_HASH_SHA256, msg.data(), 3, digest);
    // e is sized for P-521, whose digest form is 66 bytes long.
    uint8_t e[66];
    // With both coordinate pointers null, the output is compared below against a plain SHA-256 of
    // the message, cut to the curve.
    ASSERT_EQ(ZrEccDigestMsg(ZR_ECC_SECP224K1, ZR_HASH_SHA256, nullptr, nullptr, msg.data(), 3, e),
              ZR_OK);
    // The reference takes the first 29 bytes (232 bits) and shifts them right by 7, which leaves
    // the leftmost 225 bits. BN_bn2binpad then right-aligns the result in 29 bytes.
    BnPtr want(BN_bin2bn(digest, 29, nullptr));
    BN_rshift(want.get(), want.get(), 7);
    uint8_t wantBytes[29];
    BN_bn2binpad(want.get(), wantBytes, 29);
    EXPECT_EQ(Bytes(e, e + 29), Bytes(wantBytes, wantBytes + 29));

    ZrHashData(ZR_HASH_SHA512, msg.data(), 3, digest);
    ASSERT_EQ(ZrEccDigestMsg(ZR_ECC_P521, ZR_HASH_SHA512, nullptr, nullptr, msg.data(), 3, e),
              ZR_OK);
    // The 64 bytes of SHA-512 are shorter than P-521's 66, so they are placed behind two zero
    // bytes instead of being shifted.
    EXPECT_EQ(Bytes(e, e + 66), Bytes({0, 0}) + Bytes(digest, digest + 64));
}

TEST(Ecc, PointsAndKeys) {
    for (const auto& c : kCurves) {
        SCOPED_TRACE(c.name);
        Ctx ctx(c.id);
        const size_t len = c.bytes;
        // Scalars take len bytes and points take 2 * len bytes, laid out as X then Y.
        Bytes d1(len), d2(len), p1(2 * len), p2(2 * len), sum(2 * len), out(2 * len);
        ASSERT_EQ(ZrEccGenKeyPair(ctx.ctx, d1.data(), p1.data()), ZR_OK);
        ASSERT_EQ(ZrEccGenKeyPair(ctx.ctx, d2.data(), p2.data()), ZR_OK);
        EXPECT_EQ(ZrEccCheckPoint(ctx.ctx, p1.data(), static_cast<uint32_t>(2 * len)), ZR_OK);
        // A length one byte short is refused as an argument fault, with a different code from the
        // bad-point case below.
        EXPECT_EQ(ZrEccCheckPoint(ctx.ctx, p1.data(), static_cast<uint32_t>(2 * len - 1)),
                  ZR_ERR_INVALID_PARAM);
        ASSERT_EQ(ZrEccPubFromPriv(ctx.ctx, d1.data(), out.data()), ZR_OK);
        // Deriving the public point from d1 must reproduce the exact bytes that ZrEccGenKeyPair
        // returned.
        EXPECT_EQ(out, p1);
        // [d2]P1 = [d1]P2, and P1 + P2 is on the curve.
        Bytes a(2 * len), b(2 * len);
        ASSERT_EQ(ZrEccPointMul(ctx.ctx, d2.data(), p1.data(), a.data()), ZR_OK);
        ASSERT_EQ(ZrEccPointMul(ctx.ctx, d1.data(), p2.data(), b.data()), ZR_OK);
        // [d2]P1 and [d1]P2 both equal [d1·d2]G, so the two shared points must be identical.
        EXPECT_EQ(a, b);
        ASSERT_EQ(ZrEccPointAdd(ctx.ctx, p1.data(), p2.data(), sum.data()), ZR_OK);
        EXPECT_EQ(ZrEccCheckPoint(ctx.ctx, sum.data(), static_cast<uint32_t>(2 * len)), ZR_OK);
        // A changed Y is no point.
        p1[2 * len - 1] ^= 1;
        EXPECT_EQ(ZrEccCheckPoint(ctx.ctx, p1.data(), static_cast<uint32_t>(2 * len)),
                  ZR_ERR_BAD_DATA);
        // Point multiplication refuses an off-curve input with the same code instead of
        // multiplying it.
        EXPECT_EQ(ZrEccPointMul(ctx.ctx, d2.data(), p1.data(), a.data()), ZR_ERR_BAD_DATA);
    }
}

// Signature and verification on every curve; a changed digest fails; r or
// s zero or not below n is refused before any arithmetic.
TEST(Ecc, SignAndVerify) {
    for (const auto& c : kCurves) {
        SCOPED_TRACE(c.name);
        Ctx ctx(c.id);
        const size_t len = c.bytes;
        // e holds the digest in this curve's len-byte form; sig holds r || s.
        Bytes d(len), point(2 * len), sig(2 * len), e(len);
        ASSERT_EQ(ZrEccGenKeyPair(ctx.ctx, d.data(), point.data()), ZR_OK);
        const Bytes msg = {'m', 's', 'g'};
        ASSERT_EQ(ZrEccSignMsg(ctx.ctx, d.data(), ZR_HASH_SHA256, msg.data(), 3, sig.data()),
                  ZR_OK);
        EXPECT_EQ(ZrEccVerifyMsg(ctx.ctx, point.data(), ZR_HASH_SHA256, msg.data(), 3, sig.data()),
                  ZR_OK);
        // The key's X and Y are passed as two pointers into point. The resulting digest verifies
        // under ZrEccVerify, so it equals the digest that ZrEccSignMsg computed for this key.
        ASSERT_EQ(ZrEccDigestMsg(c.id, ZR_HASH_SHA256, point.data(), point.data() + len, msg.data(),
                                 3, e.data()),
                  ZR_OK);
        EXPECT_EQ(ZrEccVerify(ctx.ctx, point.data(), e.data(), sig.data()), ZR_OK);
        // The last digest byte is flipped for one check and then restored, because the r/s checks
        // below need the original digest.
        e[len - 1] ^= 1;
        EXPECT_EQ(ZrEccVerify(ctx.ctx, point.data(), e.data(), sig.data()), ZR_ERR_VERIFY_FAILED);
        e[len - 1] ^= 1;

        EccCurveParams params;
        uint32_t id;
        ASSERT_EQ(ZrEccCtxGetParams(ctx.ctx, &id, &params), ZR_OK);
        // params.n has 2 * len digits, so Hex gives exactly len bytes, the same width as r and s.
        const Bytes n = Hex(params.n), zero(len);
        const Bytes r(sig.begin(), sig.begin() + len), s(sig.begin() + len, sig.end());
        // The four forged signatures set r = 0, s = 0, r = n and s = n in turn. Each must give
        // ZR_ERR_VERIFY_FAILED, not an argument fault.
        for (const Bytes& bad : {zero + s, r + zero, n + s, r + n}) {
            EXPECT_EQ(ZrEccVerify(ctx.ctx, point.data(), e.data(), bad.data()),
                      ZR_ERR_VERIFY_FAILED);
        }
        // A point off the curve is an argument fault.
        point[0] ^= 0x40;
        // Verify reports an off-curve public point as ZR_ERR_INVALID_PARAM, whereas
        // ZrEccCheckPoint gave ZR_ERR_BAD_DATA for the same kind of fault.
        EXPECT_EQ(ZrEccVerify(ctx.ctx, point.data(), e.data(), sig.data()), ZR_ERR_INVALID_PARAM);
    }
}

// Keys and nonces come from the library's one random source: a fixed source
// makes two signatures equal; a source stuck at n - 1 cannot make a private
// key (scalars lie in [1, n-2]), n - 2 is the largest it takes.
TEST(Ecc, ScalarsFromTheOneRandomSource) {
    Ctx ctx(ZR_ECC_P256);
    EccCurveParams params;
    uint32_t id;
    ASSERT_EQ(ZrEccCtxGetParams(ctx.ctx, &id, &params), ZR_OK);
    BnPtr n;
    {
        BIGNUM* raw = nullptr;
        // BN_hex2bn allocates raw, and n takes ownership so the value is freed when the test ends.
        BN_hex2bn(&raw, params.n);
        n.reset(raw);
    }
    // minus(k) returns n - k as 32 big-endian bytes; minus(0) is n itself.
    auto minus = [&](int k) {
        BnPtr v(BN_dup(n.get()));
        BN_sub_word(v.get(), k);
        Bytes out(32);
        BN_bn2binpad(v.get(), out.data(), 32);
        return out;
    };
    uint8_t d[32], point[64];
    {
        // Each fixed source is scoped to its block. The unfixed signature after the blocks depends
        // on normal randomness being back.
        FixedRandom stuck(minus(1));
        // Only "not ZR_OK" is required: with every draw equal to n - 1, generation cannot land in
        // range, and the exact code is left open.
        EXPECT_NE(ZrEccGenKeyPair(ctx.ctx, d, point), ZR_OK);
    }
    {
        FixedRandom top(minus(2));
        ASSERT_EQ(ZrEccGenKeyPair(ctx.ctx, d, point), ZR_OK);
        // The drawn value is used unchanged, so d is exactly n - 2. The signatures that follow use
        // this d.
        EXPECT_EQ(Bytes(d, d + 32), minus(2));
    }
    uint8_t e[32] = {7}, sig1[64], sig2[64];
    {
        // With the same d, e and a fixed nonce, ECDSA is deterministic, so the two signatures must
        // match byte for byte.
        FixedRandom k(Hex("0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20"));
        ASSERT_EQ(ZrEccSign(ctx.ctx, d, e, sig1), ZR_OK);
        ASSERT_EQ(ZrEccSign(ctx.ctx, d, e, sig2), ZR_OK);
        EXPECT_EQ(Bytes(sig1, sig1 + 64), Bytes(sig2, sig2 + 64));
    }
    // Outside the fixed source a fresh nonce is drawn, so signing the same d and e gives a
    // different signature.
    ASSERT_EQ(ZrEccSign(ctx.ctx, d, e, sig2), ZR_OK);
    EXPECT_NE(Bytes(sig1, sig1 + 64), Bytes(sig2, sig2 + 64));
    // A private scalar of zero or not below n - 1 signs nothing.
    for (const Bytes& bad : {Bytes(32), minus(1), minus(0)}) {
        EXPECT_EQ(ZrEccSign(ctx.ctx, bad.data(), e, sig1), ZR_ERR_INVALID_PARAM);
    }
}

// The layer keeps no shared arithmetic state: threads sign and verify at
// once on their own contexts and on one shared context.
TEST(Ecc, ThreadsShareNoState) {
    // Threads 0 and 2 sign on their own SM2 context and thread 1 on its own secp256k1 context.
    // Threads 3 to 5 all use this one P-384 context; they still build an own context, which they
    // leave unused.
    Ctx shared(ZR_ECC_P384);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read only after every join.
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            Ctx own(t % 2 == 0 ? ZR_ECC_SM2 : ZR_ECC_SECP256K1);
            ZrEccCtx* ctx = t < 3 ? own.ctx : shared.ctx;
            for (int i = 0; i < 15; ++i) {
                // The buffers are sized for the largest curve (66-byte scalars, 132-byte points
                // and signatures), so 32- and 48-byte curves fit as well. Bytes t and i make each
                // message distinct.
                uint8_t d[66], point[132], sig[132], msg[4] = {uint8_t(t), uint8_t(i)};
                // Because the checks short-circuit, an iteration counts at most one failure,
                // whichever step fails first.
                if (ZrEccGenKeyPair(ctx, d, point) != ZR_OK ||
                    ZrEccSignMsg(ctx, d, ZR_HASH_SM3, msg, 4, sig) != ZR_OK ||
                    ZrEccVerifyMsg(ctx, point, ZR_HASH_SM3, msg, 4, sig) != ZR_OK) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    // The whole vector is compared, so the failure message shows which thread failed.
    EXPECT_EQ(failures, std::vector<int>(6, 0));
}

// An EC key pair made by the openssl command, as a record.
ZrAsymKey EcKeyFromPem(const std::string& path, uint32_t type) {
    // The record is zero-initialised, so the coordinate bytes left in front by the padding below
    // stay zero.
    ZrAsymKey key{};
    key.type = type;
    key.len = ZrEccGetKeyLen(type);
    FILE* f = fopen(path.c_str(), "r");
    // If the file cannot be opened, pkey stays null, the EXPECT below records the failure, and the
    // key comes back with zero-length coordinates copied.
    EVP_PKEY* pkey = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    BIGNUM* priv = nullptr;
    uint8_t pub[1 + 2 * 66];
    size_t pubLen = 0;
    // An odd pubLen means a one-byte prefix followed by two coordinates of equal width, and their
    // total must fit the record's two key.len fields.
    EXPECT_TRUE(pkey && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &priv) == 1 &&
                EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub,
                                                &pubLen) == 1 &&
                pubLen % 2 == 1 && pubLen <= 1 + 2 * key.len);
    // d is left-padded to the library's key length, which is 29 bytes for secp224k1.
    if (priv) BN_bn2binpad(priv, key.ec.d, static_cast<int>(key.len));
    // OpenSSL's coordinates have the field's length (secp224k1: 28 bytes,
    // one less than its key length): right-align them.
    const size_t coord = pubLen / 2, pad = key.len - coord;
    std::memcpy(key.ec.X + pad, pub + 1, coord);
    std::memcpy(key.ec.Y + pad, pub + 1 + coord, coord);
    // BN_clear_free wipes the private value before freeing it and accepts null.
    BN_clear_free(priv);
    EVP_PKEY_free(pkey);
    return key;
}

Bytes RsToDer(const Bytes& rs) {
    // r || s is split in the middle. ECDSA_SIG_set0 takes ownership of both BIGNUMs, so freeing
    // sig also frees them.
    const size_t half = rs.size() / 2;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(rs.data() + half, static_cast<int>(half), nullptr));
    unsigned char* der = nullptr;
    // When given a pointer to null, i2d_ECDSA_SIG allocates the DER buffer itself. The bytes are
    // copied out before OPENSSL_free.
    const int len = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

Bytes RsFromDer(const Bytes& der, size_t len) {
    const unsigned char* p = der.data();
    // d2i_ECDSA_SIG advances p, a separate pointer, so der itself is untouched.
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    Bytes out(2 * len);
    // If the DER does not parse, out stays all zero, which verification then refuses.
    // ECDSA_SIG_free accepts null.
    if (sig != nullptr) {
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), static_cast<int>(len));
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + len, static_cast<int>(len));
    }
    ECDSA_SIG_free(sig);
    return out;
}

// ECDSA on the eight NIST/SECG curves with the openssl command, both ways:
// our r || s (as DER) verified by `openssl pkeyutl -verify`, and its DER
// signature (as r || s) verified by us, over the SHA-256 digest.
TEST(Ecc, EcdsaWithOpenSslBothWays) {
    TempDir dir;
    const Bytes msg = {'e', 'c', 'd', 's', 'a'};
    uint8_t digest[32];
    // The digest file holds SHA-256 of msg. pkeyutl signs and verifies this file's content as the
    // digest, while the library's message calls hash msg themselves, so both sides work on the
    // same value.
    ZrHashData(ZR_HASH_SHA256, msg.data(), static_cast<uint32_t>(msg.size()), digest);
    WriteFile(dir.Join("digest"), Bytes(digest, digest + 32));
    for (const auto& c : kCurves) {
        // SM2 is skipped, which leaves eight curves.
        if (c.id == ZR_ECC_SM2) continue;
        SCOPED_TRACE(c.name);
        const std::string key = dir.Join("key.pem"), pub = dir.Join("pub.pem");
        // Each curve gets a fresh key.pem, and its public half is written to pub.pem. Both files
        // are overwritten on the next curve.
        OpenSsl({"ecparam", "-name", c.name, "-genkey", "-noout", "-out", key});
        OpenSsl({"pkey", "-in", key, "-pubout", "-out", pub});
        const ZrAsymKey rec = EcKeyFromPem(key, c.id);

        Bytes rs(2 * c.bytes);
        // len is in/out: it gives the capacity, 2 * bytes, going in.
        uint32_t len = static_cast<uint32_t>(rs.size());
        ASSERT_EQ(ZrAsymSignMsg(&rec, ZR_HASH_SHA256, msg.data(), static_cast<uint32_t>(msg.size()),
                                rs.data(), &len),
                  ZR_OK);
        WriteFile(dir.Join("ours.der"), RsToDer(rs));
        // Success is judged by openssl's message in the command's output.
        EXPECT_NE(OpenSsl({"pkeyutl", "-verify", "-pubin", "-inkey", pub, "-in", dir.Join("digest"),
                           "-sigfile", dir.Join("ours.der")})
                      .find("Signature Verified Successfully"),
                  std::string::npos);

        OpenSsl({"pkeyutl", "-sign", "-inkey", key, "-in", dir.Join("digest"), "-out",
                 dir.Join("theirs.der")});
        // openssl's DER signature is turned into fixed-width r || s, each half padded to c.bytes.
        const Bytes theirs = RsFromDer(ReadFileBytes(dir.Join("theirs.der")), c.bytes);
        // The flag is 0, as for every non-SM2 key in these tests.
        EXPECT_EQ(ZrAsymVerifySignatureMsg(&rec, 0, ZR_HASH_SHA256, msg.data(),
                                           static_cast<uint32_t>(msg.size()), theirs.data(),
                                           static_cast<uint32_t>(theirs.size())),
                  ZR_OK);
    }
}

}  // namespace
}  // namespace zr::test
