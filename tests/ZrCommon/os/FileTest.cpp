#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ZrCommon.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using zr::test::ReadFileText;
using zr::test::TestRoot;
using zr::test::WriteFile;

// The host path of C:\<rel> (rel with forward slashes); its folder is made.
std::string OnC(const std::string& rel) {
    // Creates the parent folders on the host so a test can place files there before any library
    // call.
    const fs::path path = TestRoot() + "/drive_c/" + rel;
    fs::create_directories(path.parent_path());
    return path.string();
}

std::vector<std::string> SearchAll(const char* dir, const char* pattern) {
    ZrFileSearchA* s = nullptr;
    EXPECT_EQ(ZrFileSearchInitA(dir, pattern, &s), ZR_OK);
    std::vector<std::string> found;
    for (const char* p = ZrFileSearchFirstA(s); p != nullptr; p = ZrFileSearchNextA(s)) {
        found.push_back(p);
    }
    EXPECT_EQ(ZrFileSearchReleaseA(&s), ZR_OK);
    EXPECT_EQ(s, nullptr);
    return found;
}

TEST(Files, CreateMakesTheFoldersAndKeepsWhatExists) {
    // A string literal: the path is never written to.
    ASSERT_EQ(ZrFileCreateA("C:\\a\\b\\c.txt", 0), ZR_OK);
    EXPECT_TRUE(fs::is_directory(OnC("a/b")));
    EXPECT_TRUE(fs::is_regular_file(OnC("a/b/c.txt")));
    WriteFile(OnC("a/b/c.txt"), "keep");
    // The same path in capitals reaches the existing file, and creating it again leaves its
    // content.
    EXPECT_EQ(ZrFileCreateA("C:\\A\\B\\C.TXT", 0), ZR_OK);
    EXPECT_EQ(ReadFileText(OnC("a/b/c.txt")), "keep");

    EXPECT_EQ(ZrFileCreateA("C:\\d1\\d2", 7), ZR_OK);  // any non-zero flag: folder
    EXPECT_TRUE(fs::is_directory(OnC("d1/d2")));
    EXPECT_EQ(ZrFileCreateW(u"C:\\w1\\w2", 2), ZR_OK);  // W: only 1 is a folder
    EXPECT_TRUE(fs::is_regular_file(OnC("w1/w2")));
    // A non-ASCII name in the wide form creates a folder the host sees under its UTF-8 name.
    EXPECT_EQ(ZrFileCreateW(u"C:\\w1\\文件夹", 1), ZR_OK);
    EXPECT_TRUE(fs::is_directory(OnC("w1/文件夹")));

    // Failures the OS layer reports come back as plain numbers: 3 when a path component is a file,
    // 123 for a name with a bar.
    EXPECT_EQ(ZrFileCreateA("C:\\a\\b\\c.txt\\x", 0), 3u) << "a file stands in the way";
    EXPECT_EQ(ZrFileCreateA("C:\\bad|name", 0), 123u);
    EXPECT_EQ(ZrFileCreateA(nullptr, 0), ZR_ERR_INVALID_PARAM);
}

TEST(Files, IsExist) {
    WriteFile(OnC("exists.txt"), "x");
    // The upper-case name finds exists.txt; the result is 1 or 0, not a status code.
    EXPECT_EQ(ZrFileIsExistA("C:\\EXISTS.TXT"), 1);
    EXPECT_EQ(ZrFileIsExistW(u"C:\\exists.txt"), 1);
    // The drive root itself counts as existing.
    EXPECT_EQ(ZrFileIsExistA("C:\\"), 1);
    // A path of the host is no file the system's code names.
    EXPECT_EQ(ZrFileIsExistA(TestRoot().c_str()), 0);
    EXPECT_EQ(ZrFileIsExistA("C:\\missing.txt"), 0);
    // A null path gives 0, not an error.
    EXPECT_EQ(ZrFileIsExistA(nullptr), 0);
}

TEST(Files, ReadWholeFile) {
    WriteFile(OnC("empty.bin"), "");
    WriteFile(OnC("data.bin"), std::string("ab\0cd", 5));
    fs::create_directories(OnC("folder"));
    uint8_t* buf = nullptr;
    // len starts at 99 to show that an empty file sets it to 0.
    uint32_t len = 99;
    ASSERT_EQ(ZrFileReadA("C:\\empty.bin", &buf, &len), ZR_OK);
    EXPECT_EQ(len, 0u);
    // Even for an empty file a buffer is allocated and ends in a 0 byte; ZrMemFree takes the
    // pointer's address.
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf[0], 0);
    ZrMemFree(&buf);
    ASSERT_EQ(ZrFileReadW(u"C:\\data.bin", &buf, &len), ZR_OK);
    // Reading len + 1 bytes covers the embedded NUL and the 0 the read appends after the 5 data
    // bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len + 1), std::string("ab\0cd\0", 6));
    ZrMemFree(&buf);

    const struct {
        const char* path;
        uint32_t expect;
    } failures[] = {
        {"C:\\missing.bin", 2},
        {"C:\\folder", 13},
        {"\\\\server\\share", 22},
    };
    // A missing file gives 2, a folder 13 and a UNC path 22.
    for (const auto& f : failures) {
        // A non-null dummy value shows that each failure resets buf to nullptr.
        buf = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(ZrFileReadA(f.path, &buf, &len), f.expect) << f.path;
        EXPECT_EQ(buf, nullptr) << f.path;
    }
    EXPECT_EQ(ZrFileReadA(nullptr, &buf, &len), ZR_ERR_INVALID_PARAM);
    // A null output pointer is refused like a null path.
    EXPECT_EQ(ZrFileReadA("C:\\data.bin", nullptr, &len), ZR_ERR_INVALID_PARAM);
}

TEST(Files, WriteReplacesOrAppends) {
    const auto* abc = reinterpret_cast<const uint8_t*>("abc");
    // Flag 0 replaces and flag 1 appends: abc then ab gives abcab.
    ASSERT_EQ(ZrFileWriteA("C:\\w.txt", abc, 3, 0), ZR_OK);
    ASSERT_EQ(ZrFileWriteA("C:\\w.txt", abc, 2, 1), ZR_OK);
    EXPECT_EQ(ReadFileText(OnC("w.txt")), "abcab");
    // Flag 5 replaced the content here, leaving just c; the upper-case name reaches w.txt.
    ASSERT_EQ(ZrFileWriteW(u"C:\\W.TXT", abc + 2, 1, 5), ZR_OK);
    EXPECT_EQ(ReadFileText(OnC("w.txt")), "c");

    // A replaced file keeps its mode, and a link keeps pointing at it.
    chmod(OnC("w.txt").c_str(), 0640);
    fs::create_symlink(OnC("w.txt"), OnC("link.txt"));
    // Writing through the link replaces w.txt's content while the link stays a link and w.txt
    // keeps 0640, owner read-write and group read.
    ASSERT_EQ(ZrFileWriteA("C:\\link.txt", abc, 3, 0), ZR_OK);
    EXPECT_TRUE(fs::is_symlink(OnC("link.txt")));
    EXPECT_EQ(ReadFileText(OnC("w.txt")), "abc");
    EXPECT_EQ(fs::status(OnC("w.txt")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Unlike Create, Write makes no folders: a missing one gives 2.
    EXPECT_EQ(ZrFileWriteA("C:\\no\\such\\dir.txt", abc, 3, 0), 2u);
    EXPECT_EQ(ZrFileWriteA("C:\\w.txt", nullptr, 3, 0), ZR_ERR_INVALID_PARAM);
    // A zero length is refused, so an empty file cannot be written this way.
    EXPECT_EQ(ZrFileWriteA("C:\\w.txt", abc, 0, 0), ZR_ERR_INVALID_PARAM);
    // Nothing of the temporary files is left behind.
    for (const auto& e : fs::directory_iterator(OnC(""))) {
        EXPECT_EQ(e.path().filename().string().find(".zr"), std::string::npos) << e.path();
    }
}

TEST(Files, ReadPart) {
    WriteFile(OnC("part.bin"), "0123456789");
    const struct {
        uint32_t offset;
        uint32_t len;
        uint32_t expect;
        const char* data;
    } cases[] = {
        {0, 4, ZR_OK, "0123"},
        {6, 4, ZR_OK, "6789"},
        {7, 4, ZR_ERR_BAD_DATA, nullptr},
        {10, 1, ZR_ERR_BAD_DATA, nullptr},
        {0xFFFFFFFF, 1, ZR_ERR_BAD_DATA, nullptr},
        {0, 0, ZR_ERR_INVALID_PARAM, nullptr},
    };
    // A part must lie inside the 10-byte file: 6+4 ends exactly at 10 and is read, 7+4 and 10+1
    // pass the end, and 0xFFFFFFFF+1, which wraps to 0 in 32 bits, is still refused; a zero length
    // is a parameter error.
    for (const auto& c : cases) {
        // out is zeroed and 16 bytes long, so the 4 bytes read form a C string for the comparison.
        char out[16] = {};
        EXPECT_EQ(ZrFileReadPartA("C:\\part.bin", c.offset, reinterpret_cast<uint8_t*>(out), c.len),
                  c.expect)
            << c.offset << "+" << c.len;
        if (c.data != nullptr) {
            EXPECT_STREQ(out, c.data);
        }
    }
    uint8_t b;
    // A missing file gives 2 through the wide form too.
    EXPECT_EQ(ZrFileReadPartW(u"C:\\nothing.bin", 0, &b, 1), 2u);
}

TEST(Files, WritePartPatchesAndExtends) {
    const auto* xy = reinterpret_cast<const uint8_t*>("XY");
    WriteFile(OnC("p.bin"), "abcd");
    // Writing at 10 past a 4-byte file fills offsets 4 to 9 with zeros and makes it 12 bytes.
    ASSERT_EQ(ZrFileWritePartA("C:\\p.bin", 10, xy, 2), ZR_OK);
    EXPECT_EQ(ReadFileText(OnC("p.bin")), std::string("abcd\0\0\0\0\0\0XY", 12));
    // Offset 1 overwrites b and c in place; the size stays 12.
    ASSERT_EQ(ZrFileWritePartW(u"C:\\p.bin", 1, xy, 2), ZR_OK);
    EXPECT_EQ(ReadFileText(OnC("p.bin")), std::string("aXYd\0\0\0\0\0\0XY", 12));
    EXPECT_EQ(ZrFileWritePartA("C:\\absent.bin", 0, xy, 2), 2u) << "the file must exist";
    // A zero length is refused for part writes as well.
    EXPECT_EQ(ZrFileWritePartA("C:\\p.bin", 0, xy, 0), ZR_ERR_INVALID_PARAM);
}

TEST(Files, WritePartOffsetAndLengthDoNotWrap) {
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits; the data must land at the
    // end of a (sparse) 4 GiB file, not over the start.
    WriteFile(OnC("big.bin"), "head");
    std::vector<uint8_t> data(0x20, 0x5A);
    ASSERT_EQ(ZrFileWritePartA("C:\\big.bin", 0xFFFFFFF0u, data.data(), 0x20), ZR_OK);
    // 0xFFFFFFF0 + 0x20 computed in 64 bits is 0x100000010, the expected size.
    EXPECT_EQ(fs::file_size(OnC("big.bin")), 0x100000010ull);
    uint8_t head[4];
    ASSERT_EQ(ZrFileReadPartA("C:\\big.bin", 0, head, 4), ZR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 4), "head");
    // Removed at once so the 4 GiB sparse file does not stay in the test root.
    fs::remove(OnC("big.bin"));
}

TEST(Files, FailedWritesLeaveTheOldFile) {
    WriteFile(OnC("keep.bin"), std::string(100, 'k'));
    // A child whose files may not grow past 1000 bytes: its writes come out
    // short.
    const int rc = zr::test::RunInChild([] {
        // Ignoring SIGXFSZ makes an over-limit write come back short or failed instead of killing
        // the child.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<uint8_t> data(2000, 'n');
        // Offset 5000 is past the 1000-byte limit, so not even the 10 bytes fit.
        if (ZrFileWritePartA("C:\\keep.bin", 5000, data.data(), 10) != ZR_ERR_SHORT_WRITE) {
            return 1;
        }
        // The 2000-byte whole-file write cannot finish under the limit either.
        if (ZrFileWriteA("C:\\keep.bin", data.data(), 2000, 0) != ZR_ERR_SHORT_WRITE) return 2;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // Neither failure touched keep.bin: it still holds its 100 k bytes, and no temporary file
    // remains.
    EXPECT_EQ(ReadFileText(OnC("keep.bin")), std::string(100, 'k'));
    for (const auto& e : fs::directory_iterator(OnC(""))) {
        EXPECT_EQ(e.path().filename().string().find(".zr"), std::string::npos) << e.path();
    }
}

TEST(FileSearch, MatchesWindowsPatterns) {
    fs::create_directories(OnC("data/sub"));
    for (const char* name : {"a.txt", "B.TXT", "c.log", "noext", "sub/d.txt"}) {
        WriteFile(OnC(std::string("data/") + name), "x");
    }
    using V = std::vector<std::string>;
    const struct {
        const char* pattern;
        V expect;
    } cases[] = {
        {"*.txt", {"C:\\data\\B.TXT", "C:\\data\\a.txt"}},
        {"?.LOG", {"C:\\data\\c.log"}},
        {"*",
         {"C:\\data\\.", "C:\\data\\..", "C:\\data\\B.TXT", "C:\\data\\a.txt", "C:\\data\\c.log",
          "C:\\data\\noext", "C:\\data\\sub"}},
        {"noext.*", {"C:\\data\\noext"}},
        {"sub\\*.txt", {"C:\\data\\sub\\d.txt"}},
        {"*.none", {}},
    };
    // Results come back in byte order, as B.TXT before a.txt shows; * includes . and .. and the
    // folder sub, noext.* also matches a name with no dot, ?.LOG matches c.log regardless of case,
    // and a pattern may reach into a subfolder.
    for (const auto& c : cases) EXPECT_EQ(SearchAll("C:\\data", c.pattern), c.expect) << c.pattern;
    // A missing folder is no error: Init succeeds, as SearchAll checks, and the list is empty; the
    // trailing backslash is accepted.
    EXPECT_EQ(SearchAll("C:\\absent\\", "*"), V{});
    // C: without a backslash still joins as C:\data.
    EXPECT_EQ(SearchAll("C:", "dat?"), V{"C:\\data"}) << "a drive's root has no dot entries";
    // At the root, with no . or .. entries and no dotted name, .* matches nothing.
    EXPECT_EQ(SearchAll("C:", ".*"), V{});
    EXPECT_EQ(ZrFileSearchFirstA(nullptr), nullptr);
    EXPECT_EQ(ZrFileSearchNextA(nullptr), nullptr);
    // A null search is tolerated: First and Next give null and Release succeeds.
    EXPECT_EQ(ZrFileSearchReleaseA(nullptr), ZR_OK);
    ZrFileSearchA* s = nullptr;
    EXPECT_EQ(ZrFileSearchInitA(nullptr, "*", &s), ZR_ERR_INVALID_PARAM);
}

TEST(FileSearch, WideNames) {
    fs::create_directories(OnC("wide"));
    WriteFile(OnC("wide/证书.cer"), "x");
    ZrFileSearchW* s = nullptr;
    // *.CER matches the .cer file, and the folder's trailing backslash does not double the
    // separator in the result.
    ASSERT_EQ(ZrFileSearchInitW(u"C:\\wide\\", u"*.CER", &s), ZR_OK);
    const char16_t* first = ZrFileSearchFirstW(s);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::u16string(first), u"C:\\wide\\证书.cer");
    EXPECT_EQ(ZrFileSearchNextW(s), nullptr);
    ZrFileSearchReleaseW(&s);
}

TEST(Files, CurrentPathIsTheExecutablesFolder) {
    char out[260];
    ASSERT_EQ(ZrGetCurrentPath(out), ZR_OK);
    EXPECT_EQ(std::string(out), fs::read_symlink("/proc/self/exe").parent_path().string() + "/");
    EXPECT_EQ(ZrGetCurrentPath(nullptr), ZR_ERR_INVALID_PARAM);
}

}  // namespace
