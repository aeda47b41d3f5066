// The self test's lines in the GBK code page. A program of its own: the
// library takes its ANSI code page from ZR_ANSI_CODEPAGE at its first use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ZrError.h"
#include "ZrServer/ZrServer.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

TEST(ServerSelfTestGbk, PrintsInTheAnsiCodePage) {
    setenv("ZR_ANSI_CODEPAGE", "936", 1);
    TempDir dir;
    setenv("ZR_CA_STORE", dir.Join("none.der").c_str(), 1);
    testing::internal::CaptureStdout();
    const uint32_t rc = ::Test();
    const std::string out = testing::internal::GetCapturedStdout();
    // Without a store the first block stops at its certificate.
    EXPECT_EQ(rc, ZR_ERR_NOT_SET);
    const std::string utf8 =
        "初始化ZrServer成功！\n"
        "RSA1024测试：\n"
        "    P10包及证书测试开始：\n"
        "        1. 生成P10Info成功！\n"
        "        2. 生成P10包成功！\n"
        "        3. 解析P10包成功！\n"
        "        4. 解析P10包数据正确！\n"
        "    P10包及证书测试失败！返回码 u4Result = 0xE060000F\n"
        "释放ZrServer成功！\n";
    const CommandResult gbk = zr::test::Run({"iconv", "-f", "UTF-8", "-t", "GBK"}, utf8);
    ASSERT_EQ(gbk.exitCode, 0) << gbk.err;
    EXPECT_EQ(out, gbk.out);
    EXPECT_NE(out, utf8);
}

}  // namespace
}  // namespace zr::test
