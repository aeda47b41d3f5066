// The one file reader in its three forms (path, descriptor, chunks): every
// byte across chunk boundaries, the size limit at its edge, and the errors.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/UniqueFd.h"
#include "platform/fileio/ReadWholeFile.h"
#include "tests/support/TestSupport.h"

namespace zr::platform {
namespace {

// Each byte depends on its position, so a chunk that is lost, repeated or shifted changes what is
// read back. The i >> 8 term stops the sequence from repeating every 256 bytes.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + (i >> 8));
    return s;
}

// The sizes 16384 and 16385 sit on either side of a power-of-two edge. The limit cases show that a
// file exactly at its limit is read, and one byte over (100000 in 99999, or 1 in 0) fails with
// EFBIG.
TEST(ReadWholeFile, EveryByteUpToTheLimit) {
    const struct {
        size_t size, limit;
        bool ok;
    } cases[] = {
        {0, kMaxWholeFile, true},      {1, kMaxWholeFile, true},
        {16384, kMaxWholeFile, true},  {16385, kMaxWholeFile, true},
        {100000, kMaxWholeFile, true}, {100000, 100000, true},
        {100000, 99999, false},        {1, 0, false},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.size) + " in " + std::to_string(c.limit);
        const std::string path = dir.Join("f" + std::to_string(c.size));
        const std::string data = Pattern(c.size);
        test::WriteFile(path, data);

        // got starts out non-empty, so a pass on the empty file shows the output is replaced, not
        // appended to.
        std::string got = "old";
        int err = 0;
        EXPECT_EQ(ReadWholeFile(path, &got, &err, c.limit), c.ok) << label;
        if (c.ok) {
            EXPECT_EQ(got, data) << label;
        }
        if (!c.ok) {
            EXPECT_EQ(err, EFBIG) << label;
        }

        // The chunk form runs on the same file and limit, with its pieces joined in order. It must
        // agree with the string form on both the bytes and the error.
        std::string chunks;
        err = 0;
        EXPECT_EQ(ReadWholeFileChunks(
                      path, [&](const char* p, size_t n) { chunks.append(p, n); }, &err, c.limit),
                  c.ok)
            << label;
        if (c.ok) {
            EXPECT_EQ(chunks, data) << label;
        }
        if (!c.ok) {
            EXPECT_EQ(err, EFBIG) << label;
        }
    }
}

// The descriptor form reads from the current offset, not from the start: after seeking to 123, the
// result is the 39877 bytes from there on.
TEST(ReadWholeFile, FromADescriptorsPosition) {
    test::TempDir dir;
    const std::string data = Pattern(40000);
    test::WriteFile(dir.Join("d"), data);
    const UniqueFd fd(open(dir.Join("d").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(lseek(fd.get(), 123, SEEK_SET), 123);
    std::string got;
    int err = 0;
    ASSERT_TRUE(ReadWholeFd(fd.get(), &got, &err));
    EXPECT_EQ(got, data.substr(123));
}

// A failed open or read reports its own errno: a missing name gives ENOENT and a directory gives
// EISDIR.
TEST(ReadWholeFile, Errors) {
    test::TempDir dir;
    const struct {
        std::string path;
        int err;
    } cases[] = {
        {dir.Join("missing"), ENOENT},
        {dir.path(), EISDIR},
    };
    for (const auto& c : cases) {
        std::string got;
        int err = 0;
        EXPECT_FALSE(ReadWholeFile(c.path, &got, &err)) << c.path;
        EXPECT_EQ(err, c.err) << c.path;
    }
}

}  // namespace
}  // namespace zr::platform
