// CA validity: the store maker dates its CAs from the clock's "now", and the
// library's self test fails the block of a CA that is not valid at the
// moment it runs. The maker runs in this process under a set clock; the
// library keeps to the real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "ServerTestUtil.h"
#include "ZrError.h"
#include "ZrServer/ZrServer.h"
#include "platform/clock/Clock.h"
#include "tests/support/TestSupport.h"
#include "tools/castore/MakeCaStore.h"

namespace zr::test {
namespace {

constexpr int64_t kYear = 365 * 86400;

Bytes StoreMadeAt(int64_t unixSeconds) {
    TempDir dir;
    const std::string path = dir.Join("store.der");
    std::string tool = "zr-make-ca-store";
    char* argv[] = {tool.data(), const_cast<char*>(path.c_str()), nullptr};
    platform::SetNowForTesting(unixSeconds);
    testing::internal::CaptureStdout();
    const int status = MakeCaStoreMain(2, argv);
    testing::internal::GetCapturedStdout();
    platform::SetNowForTesting(std::nullopt);
    EXPECT_EQ(status, 0);
    return ReadFileBytes(path);
}

std::string Validity(const Bytes& store, int ca) {
    const Bytes cert = DerSlice(store, EntryCertificate(store, ca));
    const DerSpan tbs = DerChildren(cert, DerAt(cert, 0)).at(0);
    const DerSpan validity = DerChildren(cert, tbs).at(4);
    std::string text;
    for (const DerSpan& t : DerChildren(cert, validity)) {
        EXPECT_EQ(cert[t.offset], 0x17) << "UTCTime";
        text +=
            (text.empty() ? "" : " ") + std::string(cert.begin() + static_cast<long>(t.content()),
                                                    cert.begin() + static_cast<long>(t.end()));
    }
    return text;
}

// Five years for the RSA CAs, ten for the SM2 CA, from the moment the store
// is made, in the layout's UTCTime form; 29 February lands on the 28th.
TEST(CaValidity, CasAreValidFromTheMakingOfTheStore) {
    struct Case {
        int64_t now;
        const char* validity[3];
    };
    const Case cases[] = {
        {1709202030,  // 2024-02-29 10:20:30 UTC
         {"240229102030Z 290228102030Z", "240229102030Z 290228102030Z",
          "240229102030Z 340228102030Z"}},
        {1798761599,  // 2026-12-31 23:59:59 UTC
         {"261231235959Z 311231235959Z", "261231235959Z 311231235959Z",
          "261231235959Z 361231235959Z"}},
    };
    for (const auto& c : cases) {
        const Bytes store = StoreMadeAt(c.now);
        ASSERT_EQ(store.size(), kStoreLen);
        for (int ca = 0; ca < 3; ++ca) {
            EXPECT_EQ(Validity(store, ca), c.validity[ca]) << "made at " << c.now << ", CA " << ca;
            EXPECT_EQ(EntryCertificate(store, ca).end() - EntryCertificate(store, ca).offset,
                      kCertLen[ca]);
        }
    }
}

// A validity that would end in 2050 or later has no UTCTime form: no store.
TEST(CaValidity, RefusesAValidityPast2049) {
    TempDir dir;
    const std::string path = dir.Join("store.der");
    std::string tool = "zr-make-ca-store";
    char* argv[] = {tool.data(), const_cast<char*>(path.c_str()), nullptr};
    platform::SetNowForTesting(2240611200);  // 2041-01-01: the SM2 CA would end in 2051
    testing::internal::CaptureStderr();
    const int status = MakeCaStoreMain(2, argv);
    const std::string err = testing::internal::GetCapturedStderr();
    platform::SetNowForTesting(std::nullopt);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("after 2049"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(path));
}

const std::string kHeads[3] = {"RSA1024测试：\n", "\nRSA2048测试：\n", "\nSM2测试：\n"};

// The self test's output when the blocks before `failing` pass and that one
// fails with ZR_ERR_VERIFY_FAILED (-1: all pass).
std::string SelfTestOutput(int failing) {
    std::string out = "初始化ZrServer成功！\n";
    for (int ca = 0; ca < 3; ++ca) {
        out += kHeads[ca] + kBlockLines;
        if (ca == failing) {
            out += "    P10包及证书测试失败！返回码 u4Result = 0xE0600006\n";
            break;
        }
        out += kIssued;
    }
    return out + "释放ZrServer成功！\n";
}

// Stores whose CAs were made at various moments, the self test run now: a
// CA made more than its validity ago has expired, one made later than now
// is not yet valid; either fails its own block.
TEST(CaValidity, SelfTestFailsTheBlockOfACaNotValidNow) {
    const int64_t now = platform::NowUnixSeconds();
    struct Case {
        const char* what;
        int64_t madeAgo[3];  // per CA, seconds before now
        int failing;
    };
    const Case cases[] = {
        {"all made now", {0, 0, 0}, -1},
        {"RSA-1024 made six years ago", {6 * kYear, 0, 0}, 0},
        {"RSA-2048 made six years ago", {0, 6 * kYear, 0}, 1},
        {"SM2 made six years ago (still valid)", {0, 0, 6 * kYear}, -1},
        {"SM2 made eleven years ago", {0, 0, 11 * kYear}, 2},
        {"all made a day from now", {-86400, -86400, -86400}, 0},
        {"SM2 made a day from now", {0, 0, -86400}, 2},
    };
    std::map<int64_t, Bytes> stores;
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes entries[3];
        for (int ca = 0; ca < 3; ++ca) {
            const int64_t ago = c.madeAgo[ca];
            if (stores.count(ago) == 0) stores[ago] = StoreMadeAt(now - ago);
            entries[ca] = DerSlice(stores[ago], StoreEntry(stores[ago], ca));
        }
        const Bytes store = StoreOf(entries[0], entries[1], entries[2]);
        ASSERT_EQ(store.size(), kStoreLen);
        WriteFile(dir.Join("store.der"), store);
        setenv("ZR_CA_STORE", dir.Join("store.der").c_str(), 1);
        testing::internal::CaptureStdout();
        const uint32_t rc = ::Test();
        const std::string out = testing::internal::GetCapturedStdout();
        unsetenv("ZR_CA_STORE");
        EXPECT_EQ(rc, c.failing < 0 ? ZR_OK : ZR_ERR_VERIFY_FAILED);
        EXPECT_EQ(out, SelfTestOutput(c.failing));
    }
}

}  // namespace
}  // namespace zr::test
