// The lock-file class: who may hold a lock beside whom, that the lock goes
// with its one owner (moved, released, destroyed), and that a blocking wait
// survives signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/fileio/LockFile.h"
#include "tests/support/TestSupport.h"

namespace zr::platform {
namespace {

using Kind = LockFile::Kind;
using Wait = LockFile::Wait;

static_assert(!std::is_copy_constructible_v<LockFile> && !std::is_copy_assignable_v<LockFile>);
static_assert(std::is_nothrow_move_constructible_v<LockFile> &&
              std::is_nothrow_move_assignable_v<LockFile>);

TEST(LockFile, WhoMayHoldBesideWhom) {
    const struct {
        Kind first, second;
        bool secondGetsIt;
    } cases[] = {
        {Kind::kExclusive, Kind::kExclusive, false},
        {Kind::kExclusive, Kind::kShared, false},
        {Kind::kShared, Kind::kExclusive, false},
        {Kind::kShared, Kind::kShared, true},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.first)) + "/" +
                     std::to_string(static_cast<int>(c.second)));
        const std::string path = dir.Join("a.lock");
        const LockFile first = LockFile::Take(path, c.first, Wait::kTry);
        ASSERT_TRUE(first.held());
        int err = 0;
        const LockFile second = LockFile::Take(path, c.second, Wait::kTry, &err);
        EXPECT_EQ(second.held(), c.secondGetsIt);
        if (!c.secondGetsIt) {
            EXPECT_EQ(err, EWOULDBLOCK);
        }
    }
}

TEST(LockFile, TheLockGoesWithItsOneOwner) {
    test::TempDir dir;
    const std::string path = dir.Join("owner.lock");
    auto free = [&] { return LockFile::Take(path, Kind::kExclusive, Wait::kTry).held(); };
    {
        LockFile a = LockFile::Take(path, Kind::kExclusive, Wait::kTry);
        ASSERT_TRUE(a.held());
        LockFile b(std::move(a));
        EXPECT_FALSE(a.held());  // moved from
        EXPECT_TRUE(b.held());
        EXPECT_FALSE(free());
        LockFile c;
        c = std::move(b);
        EXPECT_FALSE(free());
        c.Release();
        EXPECT_FALSE(c.held());
        EXPECT_TRUE(free());
        c = LockFile::Take(path, Kind::kExclusive, Wait::kTry);
        EXPECT_FALSE(free());
    }
    EXPECT_TRUE(free()) << "the holder's end releases the lock";
    // Made owner-only; the file stays for the next holder.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LockFile, RefusedPlaces) {
    test::TempDir dir;
    ASSERT_EQ(symlink(dir.Join("target").c_str(), dir.Join("link.lock").c_str()), 0);
    const struct {
        std::string path;
        int err;
    } cases[] = {
        {dir.Join("missing/a.lock"), ENOENT},
        {dir.Join("link.lock"), ELOOP},  // never through a symbolic link
    };
    for (const auto& c : cases) {
        int err = 0;
        EXPECT_FALSE(LockFile::Take(c.path, Kind::kExclusive, Wait::kBlock, &err).held()) << c.path;
        EXPECT_EQ(err, c.err) << c.path;
    }
}

void OnAlarm(int) {}

// A holder in another process keeps the lock for a while; the wait for it is
// interrupted by a signal every few milliseconds and must still end holding
// the lock, not fail with EINTR.
TEST(LockFile, ABlockingWaitOutlastsSignals) {
    test::TempDir dir;
    const std::string path = dir.Join("wait.lock");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const LockFile held = LockFile::Take(path, Kind::kExclusive, Wait::kBlock);
        const char c = held.held() ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        usleep(300 * 1000);
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y');

    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = OnAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: flock returns EINTR
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    itimerval every{{0, 20 * 1000}, {0, 20 * 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    int err = 0;
    const LockFile mine = LockFile::Take(path, Kind::kExclusive, Wait::kBlock, &err);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(mine.held()) << "errno " << err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zr::platform
