// The library's console self test (export Test).
#include <gtest/gtest.h>

#include <string>

#include "ServerTestUtil.h"
#include "ZrError.h"
#include "ZrServer/ZrServer.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

std::string RunSelfTest(uint32_t* rc) {
    testing::internal::CaptureStdout();
    *rc = ::Test();
    return testing::internal::GetCapturedStdout();
}

TEST(ServerSelfTest, RunsAllThreeBlocks) {
    setenv("ZR_CA_STORE", SharedStorePath().c_str(), 1);
    uint32_t rc = 1;
    const std::string out = RunSelfTest(&rc);
    EXPECT_EQ(rc, ZR_OK);
    EXPECT_EQ(out,
              "初始化ZrServer成功！\n"
              "RSA1024测试：\n" +
                  kBlockLines + kIssued + "\nRSA2048测试：\n" + kBlockLines + kIssued +
                  "\nSM2测试：\n" + kBlockLines + kIssued + "释放ZrServer成功！\n");
    // Both of its starts were undone.
    EXPECT_EQ(ZrServerRelease(), ZR_RELEASE_NOT_STARTED);
    unsetenv("ZR_CA_STORE");
}

// A CA certificate that does not verify ends its block at the certificate
// with the verification code; no later block runs, the stop line still
// comes, and a caller's own start is left standing.
TEST(ServerSelfTest, StopsAtACaThatDoesNotVerify) {
    Bytes store = SharedStore();
    store[EntryCertificate(store, 0).end() - 1] ^= 0x01;
    TempDir dir;
    WriteFile(dir.Join("store.der"), store);
    ServerSession session(dir.Join("store.der"));
    uint32_t rc = 0;
    const std::string out = RunSelfTest(&rc);
    EXPECT_EQ(rc, ZR_ERR_VERIFY_FAILED);
    EXPECT_EQ(out,
              "初始化ZrServer成功！\n"
              "RSA1024测试：\n" +
                  kBlockLines +
                  "    P10包及证书测试失败！返回码 u4Result = 0xE0600006\n"
                  "释放ZrServer成功！\n");
}

}  // namespace
}  // namespace zr::test
