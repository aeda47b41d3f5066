/*
 * Unit tests for the setup helper routines: hex-string checks in narrow and UTF-16 form, line
 * length, space skipping, character-set search and reversed copy. They also cover the size-query
 * convention of string copying and XML printing, and a shared-memory region lock with a time-out.
 * Each test calls the helpers directly and checks return codes and outputs. The lock test holds
 * the region on a second thread so that the waits can be seen first as busy and then as freed.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "ZrError.h"
#include "ZrKernelObject.h"
#include "ZrShareMem.h"
#include "setup/ZrSetupHelpers.h"

namespace {

// Each case goes through both the narrow and the wide checker, which must agree. A len of -1
// checks up to the terminator, and a positive len limits the check, so "0Az" with len 2 passes
// because the 'z' is never looked at. An empty string checked to its terminator counts as hex,
// while a len of 0 does not; a null text or an embedded space fails.
TEST(SetupHelpers, HexStrings) {
    const struct {
        const char* text;
        int32_t len;
        int32_t expect;
    } cases[] = {
        {"0A1f", -1, 1}, {"0A1g", -1, 0}, {"", -1, 1},      {"", 0, 0},       {"0A1f", 0, 0},
        {"0Az", 2, 1},   {"0Az", 3, 0},   {nullptr, -1, 0}, {"12 34", -1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZrIsHexStringA(c.text, c.len), c.expect)
            << (c.text ? c.text : "(null)") << " len " << c.len;
        // The wide text is widened byte by byte, which is enough for these ASCII cases; a null
        // text stays null for the wide call instead of becoming an empty string.
        const std::u16string wide = c.text ? std::u16string(c.text, c.text + strlen(c.text)) : u"";
        EXPECT_EQ(ZrIsHexStringW(c.text ? wide.c_str() : nullptr, c.len), c.expect)
            << "W: " << (c.text ? c.text : "(null)") << " len " << c.len;
    }
    EXPECT_EQ(ZrIsHexStringW(u"\uff10", -1), 0) << "a full-width digit is no hex digit";
}

TEST(SetupHelpers, LinesSpacesAndSets) {
    // The line length stops at the first CR or LF, so "abcde\rfg" gives 5; a string with no line
    // break gives its whole length.
    EXPECT_EQ(ZrStrLineLenA("abcde\rfg"), 5u);
    EXPECT_EQ(ZrStrLineLenA("ab\ncd"), 2u);
    EXPECT_EQ(ZrStrLineLenA("abc"), 3u);
    EXPECT_EQ(ZrStrLineLenW(u"abcde\rfg"), 5u);
    // Every character up to 0x20 counts as space, including control bytes such as 0x01 and 0x1f; a
    // string of only spaces yields its empty tail, not null.
    EXPECT_STREQ(ZrStrSkipSpaceA(" \t\x01\x1f x"), "x");
    EXPECT_STREQ(ZrStrSkipSpaceA("  "), "");
    EXPECT_EQ(ZrStrSkipSpaceW(u"\t\u3000")[0], u'\u3000') << "only up to 0x20 is skipped";
    const char* text = "path/to\\file";
    // The first character from either set wins: the '/' at index 4 comes before the backslash at
    // index 7.
    EXPECT_EQ(ZrStrFindAnyA(text, "\\/"), text + 4);
    EXPECT_EQ(ZrStrFindAnyA(text, "#"), nullptr);
    EXPECT_EQ(ZrStrFindAnyA("", "a"), nullptr);
    const char16_t* wide = u"ab:c";
    EXPECT_EQ(ZrStrFindAnyW(wide, u":"), wide + 2);

    const uint8_t src[] = {1, 2, 3, 4};
    uint8_t dst[4] = {};
    // The reversed copy returns the number of bytes copied and writes the last source byte first.
    EXPECT_EQ(ZrMemRevCopy(src, dst, 4), 4u);
    EXPECT_EQ(dst[0], 4);
    EXPECT_EQ(dst[3], 1);
}

TEST(SetupHelpers, CopyOutFollowsTheLengthConvention) {
    uint32_t len = 0;
    // A null buffer is a size query, and the length written back counts the terminator, so "abc"
    // needs 4.
    EXPECT_EQ(ZrStrCopyOut("abc", nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 4u);
    char small[3] = {'x', 'x', 'x'};
    len = sizeof small;
    // A capacity of 3 is refused, the needed 4 is reported and the buffer is left untouched; with
    // a large enough buffer the length written is again the full size with terminator.
    EXPECT_EQ(ZrStrCopyOut("abc", small, &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(small[0], 'x');
    char out[8];
    len = sizeof out;
    EXPECT_EQ(ZrStrCopyOut("abc", out, &len), ZR_OK);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(len, 4u);
}

// The document is built in memory and printed under the same size-query convention; with encoding
// id 0 the declaration says utf-8, and children are indented by four spaces.
TEST(SetupHelpers, PrintsADocumentIntoABuffer) {
    ZrXmlNode* doc = nullptr;
    ASSERT_EQ(ZrXmlCreate(0, &doc), ZR_OK);
    ZrXmlNode* root = nullptr;
    ASSERT_EQ(ZrXmlAddChild(doc, "root", nullptr, &root), ZR_OK);
    ASSERT_EQ(ZrXmlAddChild(root, "child", "t", nullptr), ZR_OK);
    uint32_t len = 0;
    ASSERT_EQ(ZrXmlPrintToBuffer(doc, nullptr, &len), ZR_OK);
    const std::string expect =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<root>\n    <child>t</child>\n</root>\n";
    EXPECT_EQ(len, expect.size() + 1);
    std::string out(len, '\0');
    // A capacity one below the needed size, terminator included, must be refused.
    uint32_t shortLen = len - 1;
    EXPECT_EQ(ZrXmlPrintToBuffer(doc, out.data(), &shortLen), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortLen, len - 1) << "the length is not written on a short capacity";
    ASSERT_EQ(ZrXmlPrintToBuffer(doc, out.data(), &len), ZR_OK);
    EXPECT_EQ(std::string(out.c_str()), expect);
    // Printing accepts only a document node; an element such as root is an invalid parameter.
    EXPECT_EQ(ZrXmlPrintToBuffer(root, nullptr, &len), ZR_ERR_INVALID_PARAM);
    ZrXmlFree(doc);
}

// The installer build's lock takes a time-out: while another thread holds
// the region, a short wait runs out, the unlimited one waits for it.
TEST(SetupHelpers, ShareMemLockWithTimeOut) {
    EXPECT_EQ(ZrShareMemLock(nullptr, 0), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrShareMemLockWait(nullptr), ZR_ERR_INVALID_PARAM);
    ZrShareMem* shm = nullptr;
    // The holder thread locks with an unlimited wait and sets held only after the lock is taken,
    // so every probe below finds the region busy.
    ASSERT_EQ(ZrShareMemOpen("SetupLockRegion", 16, &shm), ZR_OK);
    std::promise<void> held, release;
    std::thread holder([&] {
        ZrShareMemLock(shm, ZR_WAIT_INFINITE);
        held.set_value();
        release.get_future().wait();
        ZrShareMemUnlock(shm);
    });
    held.get_future().wait();
    const struct {
        uint32_t timeoutMs;
        uint32_t expect;
    } busy[] = {{0, ZR_ERR_MUTEX_WAIT}, {50, ZR_ERR_MUTEX_WAIT}};
    for (const auto& c : busy) {
        uint32_t rc = ZR_OK;
        // Each probe runs on a fresh thread; both a zero and a 50 ms time-out report the mutex
        // wait failure while the holder keeps the lock.
        std::thread([&] { rc = ZrShareMemLock(shm, c.timeoutMs); }).join();
        EXPECT_EQ(rc, c.expect) << c.timeoutMs;
    }
    // The waiter blocks in the unlimited wait until the holder unlocks, then takes and releases
    // the lock itself.
    std::thread waiter([&] {
        EXPECT_EQ(ZrShareMemLockWait(shm), ZR_OK);
        EXPECT_EQ(ZrShareMemUnlock(shm), ZR_OK);
    });
    release.set_value();
    waiter.join();
    holder.join();
    // With both threads joined the region is free, so even a zero time-out succeeds.
    EXPECT_EQ(ZrShareMemLock(shm, 0), ZR_OK);
    EXPECT_EQ(ZrShareMemUnlock(shm), ZR_OK);
    EXPECT_EQ(ZrShareMemClose(shm), ZR_OK);
}

}  // namespace
