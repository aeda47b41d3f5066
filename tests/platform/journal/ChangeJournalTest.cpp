// The journal of a run's changes: what it kept is put back byte for byte
// with its mode, whatever bytes its name holds, and a rollback names every
// change it could not put back (one outside the system root, where nothing
// is kept, also when a link in the root led there; an entry of the journal
// cut short or damaged) instead of passing it over or acting on part of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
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
    // No note can be numbered while a folder holds the name of the journal's counter.
    ASSERT_EQ(mkdir((journal + "/counter").c_str(), 0700), 0);
    EXPECT_FALSE(platform::JournalBeforeChange(far));
    EXPECT_FALSE(platform::JournalBeforeChange(far)) << "let through on the second try";
    ASSERT_EQ(rmdir((journal + "/counter").c_str()), 0);
    EXPECT_TRUE(platform::JournalBeforeChange(far));
    std::vector<std::string> left;
    EXPECT_NE(platform::JournalRollback(&left), 0u);
    EXPECT_EQ(left,
              std::vector<std::string>{far + " (outside the system root, where nothing is kept)"});
}

// What stands at a path, as a text to compare: its kind, mode and bytes
// or target.
std::string Describe(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "nothing";
    const std::string mode = std::to_string(st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) return "folder " + mode;
    if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
    return "file " + mode + " " + ReadFileText(path);
}

// Each kind of thing a run removes (a file, a folder, a link) and a path it
// makes anew, under a plain name, a name holding a line break and one
// holding every control character, is put back as it was; a file whose
// name is the part before the line break, which the run never touched,
// stays as it is.
TEST(ChangeJournal, PutsBackEachKindWhateverBytesItsNameHolds) {
    const std::string dir = TestRoot() + "/drive_c/journal-kinds";
    std::string controls = "x";
    for (char c = 1; c < 0x20; ++c) controls += c;
    controls += '\x7f';
    const TempDir journals;
    int run = 0;
    for (const std::string& name : {std::string("plain"), std::string("a\nb"), controls}) {
        for (const char* kind : {"file", "folder", "link", "nothing"}) {
            SCOPED_TRACE(std::string(kind) + " named " + ::testing::PrintToString(name));
            fs::remove_all(dir);
            fs::create_directories(dir);
            const std::string path = dir + "/" + name;
            // What a reader of lines would take for the path.
            const std::string decoy = dir + "/" + name.substr(0, name.find('\n'));
            if (decoy != path) WriteFile(decoy, "never touched");
            const std::string decoyBefore = Describe(decoy);
            const std::string kindName = kind;
            if (kindName == "file") {
                WriteFile(path, std::string("kept\n\0bytes", 11));
                ASSERT_EQ(chmod(path.c_str(), 0640), 0);
            } else if (kindName == "folder") {
                ASSERT_EQ(mkdir(path.c_str(), 0750), 0);
            } else if (kindName == "link") {
                ASSERT_EQ(symlink(("target " + name).c_str(), path.c_str()), 0);
            }
            const std::string before = Describe(path);
            ASSERT_EQ(platform::JournalOpen(journals.Join(std::to_string(run++))), 0u);
            ASSERT_TRUE(platform::JournalBeforeChange(path));
            if (kindName == "folder") {
                ASSERT_EQ(rmdir(path.c_str()), 0);
            } else if (kindName == "nothing") {
                WriteFile(path, "made by the run");
            } else {
                ASSERT_EQ(unlink(path.c_str()), 0);
            }
            std::vector<std::string> left = {"stale"};
            EXPECT_EQ(platform::JournalRollback(&left), 0u);
            EXPECT_EQ(left, std::vector<std::string>{});
            EXPECT_EQ(Describe(path), before);
            if (decoy != path) {
                EXPECT_EQ(Describe(decoy), decoyBefore);
            }
        }
    }
    fs::remove_all(dir);
}

// A journal entry cut short or damaged is refused whole: the rollback names
// it, acts on nothing of it (neither at its own path nor at another one a
// damaged byte would name) and still puts back what the other entries kept.
TEST(ChangeJournal, AnEntryCutShortOrDamagedIsNamedAndNothingOfItActedOn) {
    const std::string dir = TestRoot() + "/drive_c/journal-damaged";
    const std::string kept = dir + "/kept.txt", made = dir + "/made.txt";
    const std::string other = dir + "/kept.txu";  // kept.txt with its last byte changed
    using Bytes = std::vector<uint8_t>;
    const struct {
        const char* what;
        void (*damage)(Bytes*);
        const char* why;
    } cases[] = {
        {"emptied", [](Bytes* b) { b->clear(); }, "cut short"},
        {"cut inside its path", [](Bytes* b) { b->resize(b->size() - 40); }, "cut short"},
        {"cut inside its digest", [](Bytes* b) { b->pop_back(); }, "cut short"},
        {"a byte of its path changed",
         [](Bytes* b) {
             const std::string name = "kept.txt";
             auto at = std::search(b->begin(), b->end(), name.begin(), name.end());
             if (at != b->end()) at[name.size() - 1] = 'u';
         },
         "damaged"},
        {"its kind changed", [](Bytes* b) { (*b)[5] = 3; }, "damaged"},
        {"a byte after its end", [](Bytes* b) { b->push_back(0); }, "damaged"},
    };
    const TempDir journals;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        WriteFile(kept, "kept");
        const std::string journal = journals.Join(std::to_string(&k - cases));
        ASSERT_EQ(platform::JournalOpen(journal), 0u);
        ASSERT_TRUE(platform::JournalBeforeChange(kept));
        ASSERT_EQ(unlink(kept.c_str()), 0);
        ASSERT_TRUE(platform::JournalBeforeChange(made));
        WriteFile(made, "made");
        std::vector<std::string> entries;
        for (const auto& f : fs::directory_iterator(journal)) {
            if (f.path().extension() == ".entry") entries.push_back(f.path().string());
        }
        std::sort(entries.begin(), entries.end());
        ASSERT_EQ(entries.size(), 2u);
        Bytes bytes = ReadFileBytes(entries[0]);
        k.damage(&bytes);
        WriteFile(entries[0], bytes);
        std::vector<std::string> left;
        EXPECT_NE(platform::JournalRollback(&left), 0u);
        EXPECT_EQ(left, std::vector<std::string>{"the change saved in " + entries[0] +
                                                 " (unreadable: " + k.why + ")"});
        EXPECT_FALSE(fs::exists(kept));
        EXPECT_FALSE(fs::exists(other));
        EXPECT_FALSE(fs::exists(made)) << "the whole entry of another change is acted on";
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zr::test
