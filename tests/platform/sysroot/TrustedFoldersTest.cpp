// Each condition of the walk to the system root in a row of its own, on a
// folder F on the way (root = <base>/F/root): who owns it, who else may
// write it (a foreign group, others, the sticky bit), and links above and
// below the root. Each refusal has a row beside it that the walk lets pass
// and that differs from it in that one condition.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/UniqueFd.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/sysroot/TrustedFolders.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/PrivateNamespaces.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using zr::test::TempDir;

// nobody: a user and a group that are neither the running ones nor root.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

struct Row {
    const char* what;
    // Gives F (a folder of ours, 0755, made before) the row's condition;
    // target is a folder of ours outside F that a link may lead to.
    std::function<bool(const std::string& f, const std::string& target)> make;
    const char* refusal;  // what LastPathRefusal says after F; null: the walk passes
};

bool Give(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    return chown(path.c_str(), uid, gid) == 0 && chmod(path.c_str(), mode) == 0;
}

bool LinkInstead(const std::string& f, const std::string& target, uid_t owner) {
    std::error_code ec;
    return fs::remove_all(f, ec) > 0 && symlink(target.c_str(), f.c_str()) == 0 &&
           lchown(f.c_str(), owner, getegid()) == 0;
}

TEST(TrustedFolders, EachConditionOnTheWayToTheRoot) {
    if (geteuid() != 0) ZR_SKIP_UNLESS_CI("giving folders to another user needs root");
    // Root of a user namespace that maps one id only has no other user.
    zr::test::OtherUser other;
    std::string why;
    if (!zr::test::FindOtherUser(&other, &why)) ZR_SKIP_UNLESS_CI(why);
    if (other.uid != kOtherUser || other.gid != kOtherGroup) {
        ZR_SKIP_UNLESS_CI(
            "no second user to act as: user 65534 is not mapped in the test's "
            "user namespace");
    }
    const uid_t us = geteuid();
    const gid_t ours = getegid();
    const Row rows[] = {
        {"ours", [&](auto& f, auto&) { return Give(f, us, ours, 0755); }, nullptr},
        {"another user's", [&](auto& f, auto&) { return Give(f, kOtherUser, ours, 0755); },
         "is owned by user 65534, neither the running user nor root"},
        {"root's", [&](auto& f, auto&) { return Give(f, 0, 0, 0755); }, nullptr},
        {"our group may write", [&](auto& f, auto&) { return Give(f, us, ours, 0775); }, nullptr},
        {"a foreign group may write",
         [&](auto& f, auto&) { return Give(f, us, kOtherGroup, 0775); },
         "may be written by other users (mode 0775, no sticky bit)"},
        {"a foreign group may read", [&](auto& f, auto&) { return Give(f, us, kOtherGroup, 0755); },
         nullptr},
        {"a foreign group may write, sticky",
         [&](auto& f, auto&) { return Give(f, us, kOtherGroup, 01775); }, nullptr},
        {"others may write", [&](auto& f, auto&) { return Give(f, us, ours, 0757); },
         "may be written by other users (mode 0757, no sticky bit)"},
        {"others may write, sticky", [&](auto& f, auto&) { return Give(f, us, ours, 01777); },
         nullptr},
        {"a link of ours", [&](auto& f, auto& t) { return LinkInstead(f, t, us); }, nullptr},
        {"a link of another user", [&](auto& f, auto& t) { return LinkInstead(f, t, kOtherUser); },
         "is a symbolic link made by user 65534, neither the running user nor root"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir base;
        const std::string f = base.Join("F"), target = base.Join("target");
        ASSERT_TRUE(fs::create_directories(f + "/root") &&
                    fs::create_directories(target + "/root"));
        ASSERT_TRUE(row.make(f, target));
        setenv("ZR_SYSROOT", (f + "/root").c_str(), 1);
        std::string canonical;
        zr::UniqueFd fd;
        const uint32_t rc = zr::platform::OpenTrustedRoot(false, &canonical, &fd);
        if (row.refusal == nullptr) {
            EXPECT_EQ(rc, 0u) << zr::platform::LastPathRefusal();
        } else {
            EXPECT_NE(rc, 0u);
            EXPECT_EQ(zr::platform::LastPathRefusal(), f + " " + row.refusal);
        }
    }
    setenv("ZR_SYSROOT", zr::test::TestRoot().c_str(), 1);
}

// Below the root no link is followed, whoever made it; the same folder
// reached without the link passes.
TEST(TrustedFolders, NoLinkBelowTheRoot) {
    TempDir base;
    const std::string root = base.Join("root");
    ASSERT_TRUE(fs::create_directories(root + "/real/sub"));
    fs::create_directory_symlink(root + "/real", root + "/link");
    setenv("ZR_SYSROOT", root.c_str(), 1);
    EXPECT_EQ(zr::platform::CheckTrustedFolder(root + "/real/sub"), 0u)
        << zr::platform::LastPathRefusal();
    EXPECT_NE(zr::platform::CheckTrustedFolder(root + "/link/sub"), 0u);
    EXPECT_EQ(zr::platform::LastPathRefusal(), root + "/link is a symbolic link");
    setenv("ZR_SYSROOT", zr::test::TestRoot().c_str(), 1);
}

}  // namespace
