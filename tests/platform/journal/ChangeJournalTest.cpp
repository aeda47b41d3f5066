// The journal of a run's changes: what it kept is put back byte for byte
// with its mode, and a rollback names every change it could not put back
// (one outside the system root, where nothing is kept, also when a link
// in the root led there) instead of passing it over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fileio/ReplaceFile.h"
#include "platform/journal/ChangeJournal.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {
namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ChangeJournal, PutsBackWhatItKeptAndNamesWhatItCouldNot) {
    const std::string dir = TestRoot() + "/drive_c/journal-test";
    fs::create_directories(dir);
    const std::string bytes("\x00\x01 kept \xff\n", 10);
    const TempDir outside;
    const TempDir journals;
    for (const bool touchOutside : {false, true}) {
        SCOPED_TRACE(touchOutside ? "changes outside the root" : "changes in the root only");
        const std::string kept = dir + "/kept.bin";
        WriteFile(kept, bytes);
        ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
        const std::string far = outside.Join("far.txt");
        const std::string led = outside.Join("led.txt");
        const std::string link = dir + "/to-led.txt";
        WriteFile(far, "far");
        WriteFile(led, "led");
        fs::remove(link);
        fs::create_symlink(led, link);

        const std::string journal = journals.Join(touchOutside ? "b" : "a");
        ASSERT_EQ(platform::JournalOpen(journal), 0u);
        ASSERT_TRUE(platform::JournalBeforeChange(kept));
        ASSERT_EQ(unlink(kept.c_str()), 0);
        ASSERT_EQ(platform::ReplaceFileContents(dir + "/new.txt", "new", 0644).stage,
                  platform::ReplaceResult::kDone);
        if (touchOutside) {
            ASSERT_EQ(platform::ReplaceFileContents(far, "changed", 0644).stage,
                      platform::ReplaceResult::kDone);
            // Through a link of the root: the file that changes is outside.
            ASSERT_EQ(platform::ReplaceFileContents(link, "changed", 0644).stage,
                      platform::ReplaceResult::kDone);
        }
        std::vector<std::string> left = {"stale"};
        const uint32_t rc = platform::JournalRollback(&left);
        EXPECT_EQ(ReadFileText(kept), bytes);
        EXPECT_EQ(ModeOf(kept), 0640u);
        EXPECT_FALSE(fs::exists(dir + "/new.txt"));
        EXPECT_FALSE(platform::JournalActive());
        if (!touchOutside) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(left, std::vector<std::string>{});
            continue;
        }
        EXPECT_NE(rc, 0u);
        const std::string why = " (outside the system root, where nothing is kept)";
        EXPECT_EQ(left, (std::vector<std::string>{far + why, led + why}));
        EXPECT_EQ(ReadFileText(far), "changed") << "nothing outside is touched by a rollback";
    }
}

// A change outside the root whose note could not be written is refused, and
// refused again until a note is written: it never goes through unnamed.
TEST(ChangeJournal, AChangeItCouldNotNoteIsRefusedUntilNoted) {
    const TempDir outside;
    const TempDir journals;
    const std::string far = outside.Join("far.txt");
    WriteFile(far, "far");
    const std::string journal = journals.Join("j");
    ASSERT_EQ(platform::JournalOpen(journal), 0u);
    // The note's file cannot be opened for writing while a folder holds its name.
    ASSERT_EQ(mkdir((journal + "/unkept").c_str(), 0700), 0);
    EXPECT_FALSE(platform::JournalBeforeChange(far));
    EXPECT_FALSE(platform::JournalBeforeChange(far)) << "let through on the second try";
    ASSERT_EQ(rmdir((journal + "/unkept").c_str()), 0);
    EXPECT_TRUE(platform::JournalBeforeChange(far));
    std::vector<std::string> left;
    EXPECT_NE(platform::JournalRollback(&left), 0u);
    EXPECT_EQ(left,
              std::vector<std::string>{far + " (outside the system root, where nothing is kept)"});
}

}  // namespace
}  // namespace zr::test
