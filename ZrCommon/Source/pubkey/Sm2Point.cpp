#include "pubkey/Sm2Point.h"

#include <openssl/crypto.h>

#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/ZrCpu.h"
#include "pubkey/Sm2Field.h"

namespace zr::sm2p {
namespace {

const Modulus& F = kP;

// Field elements in Montgomery form; z = 0 is the point at infinity.
struct Jac {
    U256 x, y, z;
};
struct Aff {
    U256 x, y;
};

constexpr U256 kB{{0xDDBCBD414D940E93, 0xF39789F515AB8F92, 0x4D5A9E4BCF6509A7, 0x28E9FA9E9D9F5E34}};
constexpr U256 kGx{
    {0x715A4589334C74C7, 0x8FE30BBFF2660BE1, 0x5F9904466A39C994, 0x32C4AE2C1F198119}};
constexpr U256 kGy{
    {0x02DF32E52139F0A0, 0xD0A9877CC62A4740, 0x59BDCEE36B692153, 0xBC3736A2F4F6779C}};

// Fixed-base comb: 43 windows of 6 bits, each with the multiples
// 1..32 * 2^(6i) G in affine form (43 * 32 * 64 bytes = 88 KB).
constexpr int kBaseWindow = 6;
constexpr int kBaseWindows = 43;  // 43 * 6 = 258 bits: the top digit is never negative
constexpr int kBaseEntries = 1 << (kBaseWindow - 1);
// Variable base: 52 windows of 5 bits over the multiples 1..16 P.
constexpr int kVarWindow = 5;
constexpr int kVarWindows = 52;
constexpr int kVarEntries = 1 << (kVarWindow - 1);

struct alignas(64) BaseTable {
    Aff t[kBaseWindows][kBaseEntries];
};

// For verification (public scalars, direct indexing): the odd multiples
// G, 3G, ..., 2047G in affine form (64 KB, made once, as the comb), for a
// width-12 NAF of s on the doublings that [t]P needs anyway: about 20
// additions instead of 43. (Measured: width 9 to 12 made a verification 5 %
// faster, wider tables nothing more.)
constexpr int kGNafWidth = 12;
constexpr int kGOddCount = 1 << (kGNafWidth - 2);
constexpr int kPNafWidth = 5;
constexpr int kPOddCount = 1 << (kPNafWidth - 2);

struct OddTable {
    Aff t[kGOddCount];
};

// Cleanses the secret temporaries of a routine when it returns.
template <typename T>
struct Wipe {
    T& v;
    ~Wipe() { OPENSSL_cleanse(&v, sizeof v); }
};

// k mod n from 32 bytes (k < 2^256 < 2n).
U256 LoadScalar(const uint8_t* in) {
    U256 k;
    Load(k, in);
    ReduceOnce(k, 0, kN);
    return k;
}

const BaseTable& Table();
const OddTable& GOdd();

// The width-w NAF of k (w <= 12) into naf[0..len), least significant digit
// first: every digit zero or odd with |d| < 2^(w-1), each non-zero digit
// followed by at least w - 1 zeros. naf holds 257 digits. Variable time: for
// public scalars. Runs of equal bits are skipped a word at a time: where the
// bit equals the carry of the digits below, the digit is zero.
int Naf(const U256& k, int w, int16_t* naf) {
    for (int i = 0; i < 257; ++i) naf[i] = 0;
    // w bits of k from bit pos on (zero above bit 255).
    const auto bits = [&k](int pos, int width) {
        const int limb = pos / 64, shift = pos % 64;
        uint64_t v = k.v[limb] >> shift;
        if (shift + width > 64 && limb < 3) v |= k.v[limb + 1] << (64 - shift);
        return v & ((uint64_t{1} << width) - 1);
    };
    int len = 0, pos = 0;
    uint64_t carry = 0;
    while (pos < 256) {
        // The bits from pos on, each flipped when the carry is set: the next
        // digit sits at the first one.
        const int limb = pos / 64, shift = pos % 64;
        const uint64_t run = (k.v[limb] ^ (0 - carry)) >> shift;
        if (run == 0) {
            pos = (limb + 1) * 64;
            continue;
        }
        pos += __builtin_ctzll(run);
        if (pos >= 256) break;
        const int width = w < 256 - pos ? w : 256 - pos;
        int64_t d = static_cast<int64_t>(bits(pos, width) + carry);  // odd, below 2^w
        carry = static_cast<uint64_t>(d >> (w - 1)) & 1;
        d -= static_cast<int64_t>(carry << w);
        naf[pos] = static_cast<int16_t>(d);
        len = pos + 1;
        pos += width;
    }
    if (carry != 0) {
        naf[256] = 1;
        len = 257;
    }
    return len;
}

// Table lookups with a secret index: out = entry index - 1 of count entries
// of kWords words each, or zeros for index 0, found by reading every entry
// and keeping the one whose number matches under a mask. With AVX2 four
// words are compared and kept at once.
template <int kWords>
void LookupPortable(uint64_t* out, const uint64_t* table, int count, uint64_t index) {
    uint64_t acc[kWords] = {};
    for (int j = 0; j < count; ++j) {
        const uint64_t hit = ZeroMask(index ^ static_cast<uint64_t>(j + 1));
        for (int w = 0; w < kWords; ++w) acc[w] |= hit & table[j * kWords + w];
    }
    for (int w = 0; w < kWords; ++w) out[w] = acc[w];
}

#if defined(__x86_64__)
template <int kWords>
__attribute__((target("avx2"))) void LookupAvx2(uint64_t* out, const uint64_t* table, int count,
                                                uint64_t index) {
    static_assert(kWords % 4 == 0, "whole vectors");
    __m256i acc[kWords / 4];
    for (__m256i& a : acc) a = _mm256_setzero_si256();
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(index));
    const __m256i one = _mm256_set1_epi64x(1);
    __m256i number = one;
    for (int j = 0; j < count; ++j) {
        const __m256i hit = _mm256_cmpeq_epi64(number, want);
        const __m256i* entry = reinterpret_cast<const __m256i*>(table + j * kWords);
        for (int k = 0; k < kWords / 4; ++k) {
            acc[k] = _mm256_blendv_epi8(acc[k], _mm256_loadu_si256(entry + k), hit);
        }
        number = _mm256_add_epi64(number, one);
    }
    for (int k = 0; k < kWords / 4; ++k) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + k, acc[k]);
    }
}
#endif

// avx2 is read once per public operation (Cpu().avx2): a public choice.
template <int kWords, typename Entry>
void Lookup(Entry& out, const Entry* table, int count, uint64_t index, bool avx2) {
    static_assert(sizeof(Entry) == kWords * sizeof(uint64_t), "entries are whole words");
    uint64_t* o = reinterpret_cast<uint64_t*>(&out);
    const uint64_t* t = reinterpret_cast<const uint64_t*>(table);
#if defined(__x86_64__)
    if (avx2) return LookupAvx2<kWords>(o, t, count, index);
#endif
    (void)avx2;
    LookupPortable<kWords>(o, t, count, index);
}

// The point arithmetic on the field code Fp (FieldC or FieldMulx).
template <class Fp>
struct Arith {
    // [2]a for a = -3 (the doubling also maps infinity to infinity: z3 = 2yz).
    static void Double(Jac& r, const Jac& a) {
        // With s = 4 y^2: alpha = 3 (x - z^2)(x + z^2), 4 beta = s x,
        // x3 = alpha^2 - 8 beta, y3 = alpha (4 beta - x3) - s^2 / 2,
        // z3 = 2 y z: four multiplications, four squarings and ten
        // additions, subtractions and halvings. The chain z^2 -> alpha -> x3
        // -> y3 decides the time; each of its products is followed by one
        // that does not depend on it, so that the processor runs the two
        // side by side. a is read in full before r is written.
        U256 y2, zz, s, alpha, t, beta4, x3, z3;
        Fp::Sqr(zz, a.z);
        Fp::Add(y2, a.y, a.y);
        Fp::Sqr(s, y2);
        Fp::Add(alpha, a.x, zz);
        Fp::Sub(zz, a.x, zz);
        Fp::Mul(alpha, alpha, zz);
        Fp::Mul(beta4, s, a.x);
        Fp::Add(t, alpha, alpha);
        Fp::Add(alpha, t, alpha);
        Fp::Sqr(x3, alpha);
        Fp::Sqr(s, s);
        Fp::Add(t, beta4, beta4);
        Fp::Sub(x3, x3, t);
        HalfP(s, s);  // 8 y^4
        Fp::Sub(t, beta4, x3);
        Fp::Mul(t, t, alpha);
        Fp::Mul(z3, y2, a.z);
        Fp::Sub(r.y, t, s);
        r.x = x3;
        r.z = z3;
    }

    // a + b by the addition formula alone, with the masks of its exceptional
    // cases: h = 0 (equal x) and rr = 0 (equal y). Neither input at infinity;
    // out is not a or b. As in Double, the products that do not wait for
    // the one before them are placed right after it.
    static void AddFormula(Jac& out, const Jac& a, const Jac& b, uint64_t& hZero, uint64_t& rZero) {
        U256 z2z2, z2z2z2;
        Fp::Sqr(z2z2, b.z);
        Fp::Mul(z2z2z2, z2z2, b.z);
        AddFormula(out, a, b, z2z2, z2z2z2, hZero, rZero);
    }

    // The same with b's z^2 and z^3 given (z2z2, z2z2z2), for a b added
    // more than once.
    static void AddFormula(Jac& out, const Jac& a, const Jac& b, const U256& z2z2,
                           const U256& z2z2z2, uint64_t& hZero, uint64_t& rZero) {
        U256 z1z1, u1, u2, s1, s2, h, rr, hh, hhh, v, t, zz;
        Fp::Sqr(z1z1, a.z);
        Fp::Mul(u1, a.x, z2z2);
        Fp::Mul(u2, b.x, z1z1);
        Fp::Mul(s1, a.y, z2z2z2);
        Fp::Mul(s2, b.y, a.z);
        Fp::Sub(h, u2, u1);
        Fp::Sqr(hh, h);
        Fp::Mul(s2, s2, z1z1);
        Fp::Mul(hhh, hh, h);
        Fp::Sub(rr, s2, s1);
        Fp::Mul(v, u1, hh);
        Fp::Sqr(t, rr);
        Fp::Mul(zz, a.z, b.z);
        Fp::Sub(t, t, hhh);
        Fp::Mul(s1, s1, hhh);
        Fp::Sub(t, t, v);
        Fp::Sub(out.x, t, v);
        Fp::Mul(out.z, zz, h);
        Fp::Sub(t, v, out.x);
        Fp::Mul(t, t, rr);
        Fp::Sub(out.y, t, s1);
        hZero = IsZero(h);
        rZero = IsZero(rr);
    }

    // a + b with a affine b (z = 1): eight multiplications instead of twelve.
    // out is not a.
    static void AddMixedFormula(Jac& out, const Jac& a, const Aff& b) {
        U256 z1z1, u2, s2, h, rr, hh, hhh, v, t;
        Fp::Sqr(z1z1, a.z);
        Fp::Mul(u2, b.x, z1z1);
        Fp::Mul(s2, a.z, z1z1);
        Fp::Sub(h, u2, a.x);
        Fp::Mul(s2, s2, b.y);
        Fp::Sqr(hh, h);
        Fp::Mul(out.z, a.z, h);
        Fp::Sub(rr, s2, a.y);
        Fp::Mul(hhh, hh, h);
        Fp::Mul(v, a.x, hh);
        Fp::Sqr(t, rr);
        Fp::Sub(t, t, hhh);
        Fp::Mul(hhh, a.y, hhh);
        Fp::Sub(t, t, v);
        Fp::Sub(out.x, t, v);
        Fp::Sub(t, v, out.x);
        Fp::Mul(t, t, rr);
        Fp::Sub(out.y, t, hhh);
    }

    static void SelectPoint(Jac& r, const Jac& a, uint64_t mask) {
        Select(r.x, a.x, mask);
        Select(r.y, a.y, mask);
        Select(r.z, a.z, mask);
    }

    // r = a + b in constant time; bZero (a mask) says b stands for infinity.
    // When withDouble, also a = b is handled (one doubling more).
    // b's z^2 and z^3 are given (z2z2, z2z2z2).
    static void AddCt(Jac& r, const Jac& a, const Jac& b, const U256& z2z2, const U256& z2z2z2,
                      uint64_t bZero, bool withDouble) {
        Jac out;
        uint64_t hZero, rZero;
        AddFormula(out, a, b, z2z2, z2z2z2, hZero, rZero);
        const uint64_t aZero = IsZero(a.z);
        if (withDouble) {
            Jac dbl;
            Double(dbl, a);
            SelectPoint(out, dbl, hZero & rZero & ~aZero & ~bZero);
        }
        SelectPoint(out, b, aZero);
        SelectPoint(out, a, bZero);
        r = out;
    }

    static void AddMixedCt(Jac& r, const Jac& a, const Aff& b, uint64_t bZero) {
        Jac out;
        AddMixedFormula(out, a, b);
        const uint64_t aZero = IsZero(a.z);
        Select(out.x, b.x, aZero);
        Select(out.y, b.y, aZero);
        Select(out.z, F.one, aZero);
        SelectPoint(out, a, bZero);
        r = out;
    }

    // r = a + b for public points, every case by branching.
    static void AddVar(Jac& r, const Jac& a, const Jac& b) {
        U256 z2z2, z2z2z2;
        Fp::Sqr(z2z2, b.z);
        Fp::Mul(z2z2z2, z2z2, b.z);
        AddVar(r, a, b, z2z2, z2z2z2);
    }

    // The same with b's z^2 and z^3 given.
    static void AddVar(Jac& r, const Jac& a, const Jac& b, const U256& z2z2, const U256& z2z2z2) {
        if (IsZero(a.z)) {
            r = b;
            return;
        }
        if (IsZero(b.z)) {
            r = a;
            return;
        }
        Jac out;
        uint64_t hZero, rZero;
        AddFormula(out, a, b, z2z2, z2z2z2, hZero, rZero);
        if (hZero && rZero) {
            Double(r, a);
        } else {
            r = out;  // for a = -b, h = 0 makes z = 0
        }
    }

    // r = a + b (b affine) for public points.
    static void AddMixedVar(Jac& r, const Jac& a, const Aff& b) {
        if (IsZero(a.z)) {
            r = Jac{b.x, b.y, F.one};
            return;
        }
        Jac out;
        AddMixedFormula(out, a, b);
        if (IsZero(out.z)) {  // equal x: a = b or a = -b
            const Jac bj{b.x, b.y, F.one};
            uint64_t hZero, rZero;
            AddFormula(out, a, bj, hZero, rZero);
            if (rZero) Double(out, bj);
        }
        r = out;
    }

    // a + b for a and b with the same z, with a brought to the z of the sum
    // (co-Z addition with update): five multiplications and two squarings.
    // a and b must differ in x, that is a != +-b; out is neither.
    static void AddCoZ(Jac& out, Jac& a, const Jac& b) {
        U256 d, c, w1, w2, dy, t;
        Fp::Sub(d, a.x, b.x);
        Fp::Sqr(c, d);
        Fp::Mul(out.z, a.z, d);
        Fp::Mul(w1, a.x, c);
        Fp::Mul(w2, b.x, c);
        Fp::Sub(dy, a.y, b.y);
        Fp::Sub(t, w1, w2);
        Fp::Mul(a.y, a.y, t);  // y (x_a - x_b)^3: a at the new z
        Fp::Sqr(t, dy);
        Fp::Sub(t, t, w1);
        Fp::Sub(out.x, t, w2);
        Fp::Sub(t, w1, out.x);
        Fp::Mul(t, t, dy);
        Fp::Sub(out.y, t, a.y);
        a.x = w1;
        a.z = out.z;
    }

    // a (z = 1) at the z of b: (x z^2, y z^3, z).
    static void ToZOf(Jac& out, const Jac& a, const Jac& b) {
        U256 zz;
        Fp::Sqr(zz, b.z);
        Fp::Mul(out.x, a.x, zz);
        Fp::Mul(zz, zz, b.z);
        Fp::Mul(out.y, a.y, zz);
        out.z = b.z;
    }

    // The plain (not Montgomery) affine coordinates x = X / Z^2, y = Y / Z^3
    // of a, given zi = 1 / Z (Montgomery form): 1 / Z^2 and 1 / Z^3 are taken
    // out of Montgomery form, so that the products with X and Y come out
    // plain.
    static void AffineWith(U256& x, U256& y, const Jac& a, const U256& zi) {
        static constexpr U256 kOne{{1, 0, 0, 0}};
        U256 t;
        Fp::Sqr(t, zi);
        Fp::Mul(t, t, kOne);
        Fp::Mul(x, a.x, t);
        Fp::Mul(t, t, zi);
        Fp::Mul(y, a.y, t);
        OPENSSL_cleanse(&t, sizeof t);
    }

    // Plain affine coordinates; zero for infinity.
    static void ToAffine(U256& x, U256& y, const Jac& a) {
        U256 zi;
        InvPWith<Fp>(zi, a.z);
        AffineWith(x, y, a, zi);
        OPENSSL_cleanse(&zi, sizeof zi);
    }

    // Bits pos .. pos+width-1 of k (width <= 8); bits outside 0..255 are 0.
    // The position is public; the bits are read without a branch on them.
    static uint64_t Bits(const U256& k, int pos, int width) {
        if (pos < 0) return (Bits(k, 0, width + pos) << -pos) & ((1u << width) - 1);
        const int limb = pos / 64, shift = pos % 64;
        uint64_t w = limb < 4 ? k.v[limb] >> shift : 0;
        if (shift + width > 64 && limb + 1 < 4) w |= k.v[limb + 1] << (64 - shift);
        return w & ((1u << width) - 1);
    }

    // The signed digit of window i: in [-2^(w-1), 2^(w-1)], as its absolute
    // value and a mask for negative. Sum of digit_i 2^(w i) = k.
    static void Digit(const U256& k, int i, int w, uint64_t& abs, uint64_t& neg) {
        const uint64_t b = Bits(k, i * w - 1, w + 1);
        const uint64_t d = ((b + 1) >> 1) - ((b >> w) << w);
        neg = Opaque(0 - (d >> 63));
        abs = (d ^ neg) - neg;
    }

    static Jac Generator() {
        Jac g;
        ToMont(g.x, kGx, F);
        ToMont(g.y, kGy, F);
        g.z = F.one;
        return g;
    }

    // out[i] = in[i] in affine form (none at infinity), with one inversion
    // for all: prefix products of z.
    static void ToAffineBatch(const Jac* in, Aff* out, int n) {
        auto prefix = std::make_unique<U256[]>(n);
        prefix[0] = in[0].z;
        for (int i = 1; i < n; ++i) Fp::Mul(prefix[i], prefix[i - 1], in[i].z);
        U256 inv;
        InvPWith<Fp>(inv, prefix[n - 1]);
        for (int i = n - 1; i >= 0; --i) {
            U256 zi, zi2;
            if (i > 0) {
                Fp::Mul(zi, inv, prefix[i - 1]);
                Fp::Mul(inv, inv, in[i].z);
            } else {
                zi = inv;
            }
            Fp::Sqr(zi2, zi);
            Fp::Mul(out[i].x, in[i].x, zi2);
            Fp::Mul(zi2, zi2, zi);
            Fp::Mul(out[i].y, in[i].y, zi2);
        }
    }

    static std::unique_ptr<BaseTable> BuildBaseTable() {
        constexpr int kCount = kBaseWindows * kBaseEntries;
        auto jac = std::make_unique<Jac[]>(kCount);
        Jac base = Generator();
        for (int i = 0; i < kBaseWindows; ++i) {
            Jac* row = &jac[i * kBaseEntries];
            row[0] = base;
            Double(row[1], base);
            for (int j = 2; j < kBaseEntries; ++j) AddVar(row[j], row[j - 1], base);
            Double(base, row[kBaseEntries - 1]);  // 2^(6(i+1)) G
        }
        auto table = std::make_unique<BaseTable>();
        ToAffineBatch(jac.get(), &table->t[0][0], kCount);
        return table;
    }

    // The odd multiples of p (z = 1, not infinity): odd[j] = (2j + 1) p,
    // each by a co-Z addition of 2p, which keeps 2p at the z of the last
    // sum. No two of them share x: p has prime order n > 2 count + 1.
    static void OddMultiples(Jac* odd, int count, const Jac& p) {
        Jac p2, last;
        odd[0] = p;
        Double(p2, p);
        ToZOf(last, p, p2);
        for (int j = 1; j < count; ++j) {
            AddCoZ(odd[j], p2, last);
            last = odd[j];
        }
    }

    static std::unique_ptr<OddTable> BuildOddTable() {
        auto odd = std::make_unique<Jac[]>(kGOddCount);  // 96 KB: not on the stack
        OddMultiples(odd.get(), kGOddCount, Generator());
        auto table = std::make_unique<OddTable>();
        ToAffineBatch(odd.get(), table->t, kGOddCount);
        return table;
    }

    // [k]G for k < n, constant time: one mixed addition per window, the
    // entry found by reading all 32. Doubling cases cannot arise: before window
    // i the sum is below 2^(6i) / 2 in size, and the entry is at least 2^(6i).
    static void BaseMulJac(Jac& acc, const U256& k) {
        const BaseTable& table = Table();
        const bool avx2 = Cpu().avx2;
        for (int i = 0; i < kBaseWindows; ++i) {
            uint64_t abs, neg;
            Digit(k, i, kBaseWindow, abs, neg);
            Aff q;
            Lookup<8>(q, table.t[i], kBaseEntries, abs, avx2);
            U256 ny;
            Neg(ny, q.y, F);
            Select(q.y, ny, neg);
            if (i == 0) {
                // The first entry is the sum so far (a zero digit finds the
                // zero entry: z = 0 makes it infinity).
                acc = Jac{q.x, q.y, F.one};
                Select(acc.z, U256{}, ZeroMask(abs));
            } else {
                AddMixedCt(acc, acc, q, ZeroMask(abs));
            }
        }
    }

    // [k]P for k < n and p affine (z = 1), constant time in k: windows from
    // the top, five doublings and one addition each. Before the last window
    // the accumulator is [32 m]P with 32 m far below n, so only the last
    // addition can meet a = b; it alone pays for the doubling case (k = n - 6
    // reaches it).
    static void MulJac(Jac& acc, const U256& k, const Jac& p) {
        // The multiples 1..16 p (public; p as LoadPoint made it, z = 1):
        // one doubling, then p added by co-Z additions, which keep p at the
        // z of the last sum (no multiple up to 16 shares x with p). Each
        // entry carries its z^2 and z^3, which the additions need: found with
        // the point, they spare two products an addition.
        struct Entry {
            Jac p;
            U256 zz, zzz;
        };
        Entry table[kVarEntries];
        Jac pz;
        table[0].p = p;
        Double(table[1].p, p);
        ToZOf(pz, p, table[1].p);
        for (int j = 2; j < kVarEntries; ++j) AddCoZ(table[j].p, pz, table[j - 1].p);
        for (Entry& e : table) {
            Fp::Sqr(e.zz, e.p.z);
            Fp::Mul(e.zzz, e.zz, e.p.z);
        }
        const bool avx2 = Cpu().avx2;
        for (int i = kVarWindows - 1; i >= 0; --i) {
            for (int j = 0; j < kVarWindow && i != kVarWindows - 1; ++j) Double(acc, acc);
            uint64_t abs, neg;
            Digit(k, i, kVarWindow, abs, neg);
            Entry q;
            Lookup<20>(q, table, kVarEntries, abs, avx2);
            U256 ny;
            Neg(ny, q.p.y, F);
            Select(q.p.y, ny, neg);
            if (i == kVarWindows - 1) {
                acc = q.p;  // the first entry is the sum so far (zero digit: all zero, infinity)
            } else {
                AddCt(acc, acc, q.p, q.zz, q.zzz, ZeroMask(abs), i == 0);
            }
        }
    }

    static void LoadPoint(Jac& p, const uint8_t* X, const uint8_t* Y) {
        U256 x, y;
        Load(x, X);
        Load(y, Y);
        ToMont(p.x, x, F);
        ToMont(p.y, y, F);
        p.z = F.one;
    }

    // The plain affine coordinates of a and b with one inversion for both:
    // 1/za = zb / (za zb) and the other way round. Either at infinity gives
    // zeros for both (the caller checks the z coordinates).
    static void ToAffinePair(U256* xy, const Jac& a, const Jac& b) {
        U256 t, inv, zi[2];
        Fp::Mul(t, a.z, b.z);
        InvPWith<Fp>(inv, t);
        Fp::Mul(zi[0], inv, b.z);
        Fp::Mul(zi[1], inv, a.z);
        AffineWith(xy[0], xy[1], a, zi[0]);
        AffineWith(xy[2], xy[3], b, zi[1]);
        OPENSSL_cleanse(&t, sizeof t);
        OPENSSL_cleanse(&inv, sizeof inv);
        OPENSSL_cleanse(zi, sizeof zi);
    }

    // The affine coordinates of p; at infinity zeros (the inverse of 0 is 0)
    // and false. No branch on p: the caller decides what infinity means.
    static bool StoreAffine(const Jac& p, uint8_t* X, uint8_t* Y) {
        U256 x, y;
        ToAffine(x, y, p);
        Store(x, X);
        if (Y != nullptr) Store(y, Y);
        OPENSSL_cleanse(&y, sizeof y);
        return ~IsZero(p.z) != 0;
    }

    // [s]G + [t]P in Jacobian form, variable time.
    static void MulAddJac(Jac& sum, const U256& ss, const U256& tt, const uint8_t* Px,
                          const uint8_t* Py) {
        // One run of doublings for both: a width-12 NAF of s over the odd
        // multiples of G (affine), a width-5 NAF of t over P, 3P, ..., 15P.
        const OddTable& gOdd = GOdd();
        Jac p, pOdd[kPOddCount];
        U256 zz[kPOddCount], zzz[kPOddCount];  // z^2 and z^3 of each, added 40-odd times
        LoadPoint(p, Px, Py);
        OddMultiples(pOdd, kPOddCount, p);
        for (int j = 0; j < kPOddCount; ++j) {
            Fp::Sqr(zz[j], pOdd[j].z);
            Fp::Mul(zzz[j], zz[j], pOdd[j].z);
        }
        int16_t nafS[257], nafT[257];
        const int lenS = Naf(ss, kGNafWidth, nafS), lenT = Naf(tt, kPNafWidth, nafT);
        sum = Jac{};
        for (int i = (lenS > lenT ? lenS : lenT) - 1; i >= 0; --i) {
            if (!IsZero(sum.z)) Double(sum, sum);  // infinity stays infinity
            const int dt = i < lenT ? nafT[i] : 0;
            if (dt != 0) {
                const int j = (dt < 0 ? -dt : dt) / 2;
                Jac q = pOdd[j];
                if (dt < 0) Neg(q.y, q.y, F);
                AddVar(sum, sum, q, zz[j], zzz[j]);
            }
            const int ds = i < lenS ? nafS[i] : 0;
            if (ds != 0) {
                Aff q = gOdd.t[(ds < 0 ? -ds : ds) / 2];
                if (ds < 0) Neg(q.y, q.y, F);
                AddMixedVar(sum, sum, q);
            }
        }
    }
};

// Runs f(Arith<Fp>{}) on the field code this processor runs best.
template <typename F>
auto WithField(F&& f) {
#if defined(ZR_SM2_MULX)
    if (UseMulx()) return f(Arith<FieldMulx>{});
#endif
    return f(Arith<FieldC>{});
}

// Computed once at first use (the static's initialisation is thread-safe).
const BaseTable& Table() {
    static const std::unique_ptr<BaseTable> table =
        WithField([](auto A) { return decltype(A)::BuildBaseTable(); });
    return *table;
}

const OddTable& GOdd() {
    static const std::unique_ptr<OddTable> table =
        WithField([](auto A) { return decltype(A)::BuildOddTable(); });
    return *table;
}

}  // namespace

bool OnCurve(const uint8_t* X, const uint8_t* Y) {
    U256 x, y;
    Load(x, X);
    Load(y, Y);
    if (!LessThan(x, F.m) || !LessThan(y, F.m)) return false;
    U256 xm, ym, b, lhs, rhs, t;
    ToMont(xm, x, F);
    ToMont(ym, y, F);
    ToMont(b, kB, F);
    SqrP(lhs, ym);
    SqrP(t, xm);
    MulP(rhs, t, xm);  // x^3
    Sub(rhs, rhs, xm, F);
    Sub(rhs, rhs, xm, F);
    Sub(rhs, rhs, xm, F);
    Add(rhs, rhs, b, F);
    return Equal(lhs, rhs) != 0;
}

bool BaseMul(const uint8_t* k, uint8_t* X, uint8_t* Y) {
    U256 kk = LoadScalar(k);
    Jac r;
    Wipe<U256> w1{kk};
    Wipe<Jac> w2{r};
    return WithField([&](auto A) {
        using Ar = decltype(A);
        Ar::BaseMulJac(r, kk);
        return Ar::StoreAffine(r, X, Y);
    });
}

bool sm2_point_mul32(uint8_t* X, uint8_t* Y, const uint8_t* k, const uint8_t* Px,
                     const uint8_t* Py) {
    U256 kk = LoadScalar(k);
    Jac p, r;
    Wipe<U256> w1{kk};
    Wipe<Jac> w2{r};
    return WithField([&](auto A) {
        using Ar = decltype(A);
        Ar::LoadPoint(p, Px, Py);
        Ar::MulJac(r, kk, p);
        return Ar::StoreAffine(r, X, Y);
    });
}

bool BaseMulAndMul(const uint8_t* k, const uint8_t* Px, const uint8_t* Py, uint8_t* X1, uint8_t* Y1,
                   uint8_t* X2, uint8_t* Y2) {
    struct Secrets {
        U256 k;
        Jac kg, kp;
        U256 xy[4];
    } z;
    Wipe<Secrets> wipe{z};
    z.k = LoadScalar(k);
    return WithField([&](auto A) {
        using Ar = decltype(A);
        Jac p;
        Ar::LoadPoint(p, Px, Py);
        Ar::BaseMulJac(z.kg, z.k);
        Ar::MulJac(z.kp, z.k, p);
        Ar::ToAffinePair(z.xy, z.kg, z.kp);
        Store(z.xy[0], X1);
        Store(z.xy[1], Y1);
        Store(z.xy[2], X2);
        Store(z.xy[3], Y2);
        // k is 0 mod n exactly when [k]G is the point at infinity.
        return ~IsZero(z.kg.z) != 0;
    });
}

bool MulAddVartime(const uint8_t* s, const uint8_t* t, const uint8_t* Px, const uint8_t* Py,
                   uint8_t* x) {
    return WithField([&](auto A) {
        using Ar = decltype(A);
        Jac sum;
        Ar::MulAddJac(sum, LoadScalar(s), LoadScalar(t), Px, Py);
        return Ar::StoreAffine(sum, x, nullptr);
    });
}

uint64_t SignWithNonce(const uint8_t* d, const uint8_t* e, const uint8_t* k, uint8_t* r,
                       uint8_t* s) {
    struct Secrets {
        U256 k, d, km, dm, inv, t, s;
        Jac kg;
    } z;
    Wipe<Secrets> wipe{z};
    U256 ee, x1, y1, rr, rm;
    z.k = LoadScalar(k);
    z.d = LoadScalar(d);
    ee = LoadScalar(e);
    WithField([&](auto A) {
        using Ar = decltype(A);
        Ar::BaseMulJac(z.kg, z.k);
        Ar::ToAffine(x1, y1, z.kg);
    });
    ReduceOnce(x1, 0, kN);  // x1 < p < 2n
    Add(rr, ee, x1, kN);
    Add(z.t, rr, z.k, kN);
    uint64_t ok = ~IsZero(rr) & ~IsZero(z.t);
    // s = (1 + d)^-1 (k - r d), in Montgomery form modulo n.
    ToMont(z.km, z.k, kN);
    ToMont(z.dm, z.d, kN);
    ToMont(rm, rr, kN);
    Add(z.t, z.dm, kN.one, kN);
    InvN(z.inv, z.t);
    Mul(z.t, rm, z.dm, kN);
    Sub(z.t, z.km, z.t, kN);
    Mul(z.t, z.inv, z.t, kN);
    FromMont(z.s, z.t, kN);
    ok &= ~IsZero(z.s);
    Store(rr, r);
    Store(z.s, s);
    OPENSSL_cleanse(&y1, sizeof y1);
    return ok;
}

bool VerifyDigest(const uint8_t* Px, const uint8_t* Py, const uint8_t* e, const uint8_t* r,
                  const uint8_t* s) {
    U256 rr, ss, t;
    Load(rr, r);
    Load(ss, s);
    Add(t, rr, ss, kN);
    if (IsZero(t)) return false;
    Jac sum;
    WithField([&](auto A) { decltype(A)::MulAddJac(sum, ss, t, Px, Py); });
    if (IsZero(sum.z)) return false;
    // r = (e + x) mod n with x = X / Z^2 < p: x is r - e mod n, or that plus
    // n while below p. Compared as X = x Z^2, which spares an inversion.
    U256 v, ee, z2, xm, want;
    Load(ee, e);
    ReduceOnce(ee, 0, kN);
    Sub(v, rr, ee, kN);
    SqrP(z2, sum.z);
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && (AddRaw(v, v, kN.m) != 0 || !LessThan(v, F.m))) break;
        ToMont(xm, v, F);
        MulP(want, xm, z2);
        if (Equal(want, sum.x)) return true;
    }
    return false;
}

bool ScalarInRange(const uint8_t* v, unsigned margin) {
    U256 x, limit;
    Load(x, v);
    const U256 sub{{margin, 0, 0, 0}};
    SubRaw(limit, kN.m, sub);  // x < n - margin
    const uint64_t ok = ~IsZero(x) & LessThan(x, limit);
    return ok != 0;
}

}  // namespace zr::sm2p
