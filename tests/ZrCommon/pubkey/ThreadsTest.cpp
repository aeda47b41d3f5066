// The exports from many threads at once: SM2, RSA, SM3 and random bytes,
// mixed, each call checked against an answer made beforehand (the
// standard's SM2 example, OpenSSL's RSA and SM3). Run by ./test.sh under
// AddressSanitizer and by scripts/tsan-threads.sh under ThreadSanitizer,
// which also sees the races no answer would show.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PubKeyTestUtil.h"
#include "ZrCommon.h"
#include "core/ZrRandom.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// Eight worker threads, each running twelve rounds of the four call kinds.
constexpr int kThreads = 8;
constexpr int kRounds = 12;
// More RSA keys than the library keeps Montgomery contexts for (eight), so
// that threads replace entries while others use them.
constexpr int kRsaKeys = 11;
// 128-byte (1024-bit) RSA moduli; the CRT parts are half that length.
constexpr uint32_t kRsaLen = 128;

// Digests from OpenSSL, so that the expected answers do not come from the code under test.
Bytes Sm3(const Bytes& data) {
    Bytes out(32);
    unsigned len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr), 1);
    return out;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The example of GB/T 32918 on the recommended curve (default identity).
struct Sm2Example {
    // The standard's example values for the recommended curve; the same values serve as fixed
    // answers in the known-answer tests.
    Bytes d = Hex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
    Bytes x = Hex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020");
    Bytes y = Hex("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
    Bytes z = Hex("B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3");
    Bytes sig = Hex(
        "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
        "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA");
    // e = SM3(Z || "message digest"), computed once when the struct is built, before any thread
    // starts.
    Bytes e = Sm3(Cat(z, Bytes{'m', 'e', 's', 's', 'a', 'g', 'e', ' ', 'd', 'i', 'g', 'e', 's', 't'}));
    std::string plain = "encryption standard";
    Bytes cipher = Hex(
        "04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73E858F9D81E5430A57B36DAAB"
        "8F950A3C64E6EE6A63094D99283AFF767E124DF059983C18F809E262923C53AEC295D30383B54E39D609D1"
        "60AFCB1908D0BD876621886CA989CA9C7D58087307CA93092D651EFA");
};

// An RSA key made by OpenSSL, with m^e mod n and a PKCS#1 v1.5 signature
// over `content` computed by OpenSSL.
struct RsaCase {
    // Every buffer has its final length, so Put pads each value on the left to fill it exactly.
    Bytes n = Bytes(kRsaLen), d = Bytes(kRsaLen), p = Bytes(kRsaLen / 2), q = Bytes(kRsaLen / 2),
          dp = Bytes(kRsaLen / 2), dq = Bytes(kRsaLen / 2), qinv = Bytes(kRsaLen / 2);
    // The public exponent 65537, big-endian in three bytes.
    Bytes e = {0x01, 0x00, 0x01};
    Bytes message = Bytes(kRsaLen), cipher = Bytes(kRsaLen);
    Bytes content = Bytes(35), sig = Bytes(kRsaLen);
};

// Fetches one named big-number parameter and writes it left-padded to exactly out.size() bytes.
// BN_bn2binpad returns -1 if the value does not fit, so the assertion catches an oversized value.
// The ASSERTs return from this void function on failure.
void Put(const EVP_PKEY* key, const char* name, Bytes& out) {
    BIGNUM* v = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, name, &v), 1) << name;
    ASSERT_EQ(BN_bn2binpad(v, out.data(), static_cast<int>(out.size())),
              static_cast<int>(out.size()));
    BN_clear_free(v);
}

// Generates a fresh RSA key with OpenSSL and precomputes the answers. index varies the message and
// content so that each case differs. If key generation fails, a zero-filled case comes back with
// the failure already recorded.
RsaCase MakeRsaCase(int index) {
    RsaCase c;
    EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{kRsaLen * 8}));
    EXPECT_TRUE(key);
    if (!key) return c;
    Put(key.get(), OSSL_PKEY_PARAM_RSA_N, c.n);
    Put(key.get(), OSSL_PKEY_PARAM_RSA_D, c.d);
    Put(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, c.p);
    Put(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, c.q);
    Put(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, c.dp);
    Put(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, c.dq);
    Put(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, c.qinv);
    for (size_t i = 0; i < c.message.size(); ++i) c.message[i] = static_cast<uint8_t>(i * 7 + index);
    // A 1024-bit modulus has a nonzero top byte, so a zero first byte keeps m below n.
    c.message[0] = 0;  // below n
    BnPtr m(BN_bin2bn(c.message.data(), kRsaLen, nullptr)), n(BN_bin2bn(c.n.data(), kRsaLen, nullptr)),
        e(BN_bin2bn(c.e.data(), 3, nullptr)), r(BN_new());
    BnCtxPtr bn(BN_CTX_new());
    // The raw public operation m^e mod n, with no padding; ZrRsaEnc must reproduce it exactly.
    EXPECT_EQ(BN_mod_exp(r.get(), m.get(), e.get(), n.get(), bn.get()), 1);
    BN_bn2binpad(r.get(), c.cipher.data(), kRsaLen);
    for (size_t i = 0; i < c.content.size(); ++i) c.content[i] = static_cast<uint8_t>(i + index);
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t len = c.sig.size();
    // The signature is checked to be modulus-length so that ZrRsaVerify gets a full block.
    EXPECT_TRUE(ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_sign(ctx.get(), c.sig.data(), &len, c.content.data(), c.content.size()) ==
                    1 &&
                len == kRsaLen);
    return c;
}

// What one thread checks in each round; every failure is counted by name.
class Worker {
public:
    // The worker holds references to shared read-only data that must outlive it. Here that data
    // lives in the test body until after the join.
    Worker(const Sm2Example& sm2, const std::vector<RsaCase>& rsa,
           const std::vector<std::pair<Bytes, Bytes>>& sm3, int id)
        : sm2_(sm2), rsa_(rsa), sm3_(sm3), id_(id) {}

    // Each round runs all four kinds once. The rotation (k + round + id) % 4 varies the order:
    // thread 0 in round 0 runs SM2, RSA, SM3, random, while thread 1 starts with RSA. As a result,
    // different kinds overlap across threads.
    void Run() {
        for (int round = 0; round < kRounds; ++round) {
            // The kinds in another order in each thread and round.
            for (int k = 0; k < 4; ++k) {
                switch ((k + round + id_) % 4) {
                    case 0: Sm2Round(round); break;
                    case 1: RsaRound(round); break;
                    case 2: Sm3Round(round); break;
                    case 3: RandomRound(); break;
                }
            }
        }
    }

    // Only the owning thread writes these two vectors; the test reads them after join.
    std::vector<std::string> failures;
    std::vector<Bytes> draws;

private:
    void Check(bool ok, const char* what) {
        if (!ok) failures.push_back(what);
    }

    // First come the fixed answers: Z, the published signature, a one-bit change that must be
    // refused, and the published ciphertext. Then come operations with fresh nonces, which can
    // only be checked by round trip.
    void Sm2Round(int round) {
        const Sm2Example& ex = sm2_;
        Bytes z(32);
        Check(ZrSm2GetZa("1234567812345678", ex.x.data(), ex.y.data(), z.data()) == ZR_OK &&
                  z == ex.z,
              "SM2 Z value");
        Check(ZrSm2Verify(ex.x.data(), ex.y.data(), ex.e.data(), ex.sig.data(),
                          ex.sig.data() + 32) == ZR_OK,
              "SM2 example signature");
        Bytes bad = ex.sig;
        // The flipped byte runs from 63 down to 52 over the twelve rounds, always within s.
        bad[63 - round % 32] ^= 0x01;
        Check(ZrSm2Verify(ex.x.data(), ex.y.data(), ex.e.data(), bad.data(), bad.data() + 32) !=
                  ZR_OK,
              "SM2 altered signature refused");
        Bytes plain(ex.plain.size());
        uint32_t len = static_cast<uint32_t>(plain.size());
        Check(ZrSm2Dec(ex.d.data(), ex.cipher.data(), static_cast<uint32_t>(ex.cipher.size()),
                       plain.data(), &len) == ZR_OK &&
                  std::string(plain.begin(), plain.end()) == ex.plain,
              "SM2 example ciphertext");

        // A fresh key signs and encrypts; the example key signs a digest of
        // this thread's own.
        Bytes d(32), x(32), y(32), r(32), s(32), e(32, static_cast<uint8_t>(id_ * 16 + round));
        // e is filled with id*16+round, so it differs for every thread and round: 8 threads × 12
        // rounds give values 0 to 123.
        Check(ZrSm2GenKey(d.data(), x.data(), y.data()) == ZR_OK, "SM2 key generation");
        Check(ZrSm2Sign(d.data(), e.data(), r.data(), s.data()) == ZR_OK &&
                  ZrSm2Verify(x.data(), y.data(), e.data(), r.data(), s.data()) == ZR_OK,
              "SM2 sign and verify, new key");
        // The example key signs with a random nonce, so the result is checked by verification, not
        // against the published signature.
        Check(ZrSm2Sign(ex.d.data(), e.data(), r.data(), s.data()) == ZR_OK &&
                  ZrSm2Verify(ex.x.data(), ex.y.data(), e.data(), r.data(), s.data()) == ZR_OK,
              "SM2 sign and verify, example key");
        // 32 plaintext bytes plus 96 bytes of C1 and C3.
        Bytes c(32 + 96), back(32);
        uint32_t cLen = static_cast<uint32_t>(c.size()), backLen = 32;
        Check(ZrSm2Enc(x.data(), y.data(), e.data(), 32, c.data(), &cLen) == ZR_OK &&
                  ZrSm2Dec(d.data(), c.data(), cLen, back.data(), &backLen) == ZR_OK && back == e,
              "SM2 encrypt and decrypt");
    }

    // The case is chosen as (id*5+round) % 11, so threads share keys and keep switching between
    // them; for example, thread 2 in round 3 uses case 2. Each key goes through the public
    // operation, both private forms, and signature verification.
    void RsaRound(int round) {
        const RsaCase& c = rsa_[static_cast<size_t>(id_ * 5 + round) % rsa_.size()];
        Bytes out(kRsaLen);
        Check(ZrRsaEnc(kRsaLen, c.n.data(), c.e.data(), 3, c.message.data(), out.data()) ==
                      ZR_OK &&
                  out == c.cipher,
              "RSA public operation");
        Check(ZrRsaDec(kRsaLen, c.p.data(), c.q.data(), c.dp.data(), c.dq.data(), c.qinv.data(),
                       c.cipher.data(), out.data()) == ZR_OK &&
                  out == c.message,
              "RSA private operation (CRT)");
        Check(ZrRsaDecD(kRsaLen, c.n.data(), c.d.data(), c.cipher.data(), out.data()) == ZR_OK &&
                  out == c.message,
              "RSA private operation (d)");
        Check(ZrRsaVerify(kRsaLen, c.n.data(), c.e.data(), 3, c.content.data(),
                          static_cast<uint32_t>(c.content.size()), c.sig.data(),
                          kRsaLen) == ZR_OK,
              "RSA signature");
    }

    // Messages are chosen as (id+round) % 5, so threads hash the same messages at once.
    void Sm3Round(int round) {
        const auto& [message, digest] = sm3_[static_cast<size_t>(id_ + round) % sm3_.size()];
        Bytes out(32);
        Check(ZrHashData(ZR_HASH_SM3, message.data(), static_cast<uint32_t>(message.size()),
                         out.data()) == 32 &&
                  out == digest,
              "SM3 digest");
    }

    // Each draw must contain no zero byte, and is kept for the distinctness check after the join.
    void RandomRound() {
        Bytes b(32);
        ZrGetRand(b.data(), 32);
        Check(std::find(b.begin(), b.end(), 0) == b.end(), "random bytes without a zero");
        draws.push_back(b);
    }

    const Sm2Example& sm2_;
    const std::vector<RsaCase>& rsa_;
    const std::vector<std::pair<Bytes, Bytes>>& sm3_;
    const int id_;
};

TEST(Threads, MixedCallsGiveTheKnownAnswers) {
    const Sm2Example sm2;
    std::vector<RsaCase> rsa;
    // All keys and answers are made before any thread starts, so the workers only read them.
    for (int i = 0; i < kRsaKeys; ++i) rsa.push_back(MakeRsaCase(i));
    std::vector<std::pair<Bytes, Bytes>> sm3;
    // Lengths around SM3's 64-byte block: 55 is the longest message that pads into one block, 64
    // needs a second block, and the longer ones span many blocks.
    for (size_t len : {3, 55, 64, 1000, 4096}) {
        Bytes m(len);
        for (size_t i = 0; i < len; ++i) m[i] = static_cast<uint8_t>(i * 31 + len);
        sm3.emplace_back(m, Sm3(m));
    }
    std::vector<Worker> workers;
    // All workers are built before any thread takes a reference. A later emplace_back could
    // reallocate the vector and leave the threads with dangling Worker references.
    for (int t = 0; t < kThreads; ++t) workers.emplace_back(sm2, rsa, sm3, t);
    {
        std::vector<std::thread> threads;
        for (Worker& w : workers) threads.emplace_back([&w] { w.Run(); });
        for (std::thread& th : threads) th.join();
    }
    std::set<Bytes> distinct;
    size_t draws = 0;
    for (int t = 0; t < kThreads; ++t) {
        const Worker& w = workers[static_cast<size_t>(t)];
        // front() is evaluated only when the expectation fails, that is, only when the vector is
        // not empty.
        EXPECT_TRUE(w.failures.empty()) << "thread " << t << ": " << w.failures.front();
        distinct.insert(w.draws.begin(), w.draws.end());
        draws += w.draws.size();
    }
    // Threads drawing at once never get the same bytes.
    EXPECT_EQ(distinct.size(), draws);
    // Each round calls RandomRound once, so 8 × 12 = 96 draws.
    EXPECT_EQ(draws, size_t{kThreads * kRounds});
}

// The test random source installed and removed while other threads draw:
// each draw comes whole from one source or the other, and draws are seen
// from the installed source before it goes again.
TEST(Threads, TestSourceChangesWhileOthersDraw) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, fixed{0};
    std::vector<std::thread> threads;
    // Four threads keep drawing 16 bytes until stop is set.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                Bytes b(16);
                ZrGetRand(b.data(), 16);
                // A draw counts as coming from the installed source only if all 16 bytes are 0x5A;
                // a draw with any zero byte is counted as bad.
                const size_t same = static_cast<size_t>(std::count(b.begin(), b.end(), 0x5A));
                if (same == b.size()) ++fixed;
                if (std::find(b.begin(), b.end(), 0) != b.end()) ++bad;
            }
        });
    }
    // 50 install-and-remove cycles, ending early once a failure has been recorded.
    for (int i = 0; i < 50 && !HasFailure(); ++i) {
        // The source is installed for this iteration only and removed at its closing brace, while
        // the other threads keep drawing.
        FixedRandom source(Bytes(16, 0x5A));
        const int before = fixed.load();
        // Waits up to 30 seconds for some thread to get a draw from the installed source, yielding
        // the processor meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fixed.load() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_GT(fixed.load(), before) << "no draw from the installed source";
    }
    // Threads are stopped and joined before the bad counter is read.
    stop = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace zr::test
