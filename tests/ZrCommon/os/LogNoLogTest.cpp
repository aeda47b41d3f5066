// The installer's second build: the log calls do nothing.
#include <gtest/gtest.h>

#include "ZrCommon.h"
#include "log/ZrShmLogger.h"
#include "tests/ZrCommon/os/OsTest.h"

namespace {

// Built with logging off, these calls must return without effect and leave no shared-memory ring
// behind.
TEST(NoLog, LogCallsDoNothing) {
    ASSERT_EQ(ZrCommonLibInit(), ZR_OK);
    ZrLogEx(ZR_LOG_TRACE, "f", 1, "text %d", 1);
    ZrLogExW(ZR_LOG_TRACE, "f", 1, u"text");
    const uint8_t data[4] = {1, 2, 3, 4};
    ZrLogByteArrayEx(ZR_LOG_TRACE, "f", 1, data, 4);
    uint8_t* buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(ZrFileReadA("C:\\missing.bin", &buf, &len), ZR_ERR_MUTEX_OPEN);
    ZrShareMem* ring = nullptr;
    // Result 2 rather than ZR_OK shows the log calls above created no ring region.
    EXPECT_EQ(ZrShareMemOpen(zr::kLogRingName, 0, &ring), 2u) << "no ring was made";
    EXPECT_EQ(ZrCommonLibRelease(), ZR_OK);
}

}  // namespace
