/*
 * Tests the setup API's file operations: tree and single-file copy, folder creation, reading file
 * versions, file deletion and tree deletion, driven both by action elements and by direct calls,
 * each on a fresh system root from ActionRoot. Busy files come from the sleeper helper, either
 * running as the image or holding a file open. Deferred work is checked through
 * ReadPendingFileOperations, the machine hive text, and the zr-sysroot-reboot tool, which carries
 * out the pending operations.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionDeleteDir.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionDeleteFile.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionFile.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_File.h"
#include "ZrError.h"
#include "platform/text/TextCodec.h"
#include "platform/winfile/PendingFileOps.h"
#include "tests/Modules/ZrSetupAPI/ActionBuiltIn/ActionFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace zr::setup;
using zr::test::RunAction;
using zr::test::VersionResource;

class FileActions : public zr::test::ActionRoot {
protected:
    static std::vector<zr::platform::PendingFileOperation> Pending() {
        std::vector<zr::platform::PendingFileOperation> ops;
        // Reading the pending list must succeed; an empty vector means nothing is left for the
        // reboot.
        EXPECT_EQ(zr::platform::ReadPendingFileOperations(&ops), 0u);
        return ops;
    }
    static int Reboot() {
        // Runs the reboot tool on the current root and returns its exit code; 0 is success.
        return zr::test::Run({std::string(ZR_TEST_TOOL_DIR) + "/zr-sysroot-reboot"}).exitCode;
    }
};

std::u16string W(const std::string& s) {
    return zr::platform::Utf8ToUtf16(s);
}

// The source holds a dotted folder name, a folder kept only by an empty file, and a non-ASCII
// folder name, so diff -r exit 0 shows that all three are reproduced.
TEST_F(FileActions, TreeCopyMatchesTheSource) {
    Put("C:\\Src\\a.txt", "a");
    Put("C:\\Src\\Vendor.Inc\\bin\\b.dll", "b");
    Put("C:\\Src\\Vendor.Inc\\empty.d\\.keep", "");
    Put("C:\\Src\\\xe4\xb8\xad\\c", "c");
    Put("C:\\Old\\x.txt", "old");
    std::string description;
    ASSERT_EQ(
        RunAction<CZrActionFile>(
            R"(<File Src="C:\Src\*" Dest="C:\Program Files\Vendor.Inc\App*"/>)", &description),
        ZR_OK);
    // The description repeats the attributes as written, wildcards included.
    EXPECT_EQ(description, R"(Copy C:\Src\* to C:\Program Files\Vendor.Inc\App*)");
    EXPECT_EQ(zr::test::Run({"/usr/bin/diff", "-r", Host("C:\\Src"),
                             Host("C:\\Program Files\\Vendor.Inc\\App")})
                  .exitCode,
              0);
    // Into an existing tree, over an existing file; Src ending in "\".
    Put("C:\\Old\\a.txt", "older");
    // Merges into an existing tree: a.txt is overwritten while x.txt, absent from the source,
    // stays.
    ASSERT_EQ(RunAction<CZrActionFile>(R"(<File Src="C:\Src\" Dest="C:\Old"/>)"), ZR_OK);
    EXPECT_EQ(Get("C:\\Old\\a.txt"), "a");
    EXPECT_EQ(Get("C:\\Old\\x.txt"), "old");
    // A missing source folder gives 2; a file passed as the source folder is an invalid parameter.
    EXPECT_EQ(ZrDirCopy(u"C:\\None", u"C:\\Old"), 2u);
    EXPECT_EQ(ZrDirCopy(u"C:\\Src\\a.txt", u"C:\\Old"), ZR_ERR_INVALID_PARAM);
}

TEST_F(FileActions, SingleFileMakesItsFolders) {
    Put("C:\\in\\x.dll", "x");
    const struct {
        const char* element;
        uint32_t rc;
        const char* made;  // the copy, when made
    } cases[] = {
        {R"(<File Src="C:\in\x.dll" Dest="C:\Program Files\Vendor.Inc\v1.2\App\x.dll" CmpVer="true"/>)",
         ZR_OK, "C:\\Program Files\\Vendor.Inc\\v1.2\\App\\x.dll"},
        {R"(<File Src="C:\in\none.dll" Dest="C:\out\x.dll"/>)", 2, nullptr},
        // A name without a folder is no Windows path: refused before the
        // copy could find that it has no folder to make.
        {R"(<File Src="C:\in\x.dll" Dest="x.dll"/>)", 123, nullptr},
        {R"(<File Src="C:\in\x.dll" Dest="C:\in"/>)", ZR_ERR_INVALID_PARAM, nullptr},
        {R"(<File Src="C:\in\x.dll" Dest="C:\out\y.dll" os="os64"/>)", ZR_OK, "C:\\out\\y.dll"},
    };
    // The cases share one root and run in order.
    for (const auto& c : cases) {
        // The os="os64" case is performed because SetUp sets the native architecture to amd64.
        EXPECT_EQ(RunAction<CZrActionFile>(c.element), c.rc) << c.element;
        if (c.made != nullptr) {
            EXPECT_EQ(Get(c.made), "x") << c.element;
        }
    }
}

TEST_F(FileActions, CreateDirPathDecidesByTheLastComponent) {
    const struct {
        const char16_t* path;
        uint32_t rc;
        const char* folder;     // made
        const char* notFolder;  // not made
    } cases[] = {
        {u"C:\\Vendor.Inc\\App", ZR_OK, "C:\\Vendor.Inc\\App", nullptr},
        {u"C:\\a\\b\\file.txt", ZR_OK, "C:\\a\\b", "C:\\a\\b\\file.txt"},
        {u"C:\\v1.2\\", ZR_OK, "C:\\v1.2", nullptr},
        {u"C:\\d1\\\\d2", ZR_OK, "C:\\d1\\d2", nullptr},
        {u"C:\\", ZR_ERR_INVALID_PARAM, nullptr, nullptr},
        {u"\\\\srv\\share\\d", 3, nullptr, nullptr},
        {u"C:\\bad|name\\d", 123, nullptr, nullptr},
    };
    // Covers a dotted last component made as a folder, "file.txt" taken as a file name (only its
    // folders are made), a trailing or doubled backslash, a drive root, a UNC path (3), and '|'
    // giving 123, the refused-path result of WinHostPath.
    for (const auto& c : cases) {
        const std::string name = zr::platform::Utf16ToUtf8(c.path);
        EXPECT_EQ(ZrCreateDirPath(c.path), c.rc) << name;
        if (c.folder != nullptr) {
            EXPECT_TRUE(fs::is_directory(Host(c.folder))) << name;
        }
        if (c.notFolder != nullptr) {
            EXPECT_FALSE(Exists(c.notFolder)) << name;
        }
    }
}

TEST_F(FileActions, VersionsDecideWhetherTheTargetIsReplaced) {
    const struct {
        const char16_t* src;  // FileVersion text, null: no version resource
        const char16_t* dest;
        bool copied;
    } cases[] = {
        {u"1.0.0.1", u"1.0.0.2", false},
        {u"1.0.0.2", u"1.0.0.2", true},
        {u"1.0.0.3", u"1.0.0.2", true},
        {u"2, 0, 0, 0", u"1.9.9.9", true},
        {u"0.9.65535.65535", u"1.0.0.0", false},
        {u"1.0.0.1", nullptr, true},
        {nullptr, u"1.0.0.2", true},
        {u"1.0", u"1.0.0.2", true},
    };
    for (const auto& c : cases) {
        const std::string name = zr::platform::Utf16ToUtf8(c.src ? c.src : u"-") + " over " +
                                 zr::platform::Utf16ToUtf8(c.dest ? c.dest : u"-");
        // The "new" or "old" prefix lets the first three bytes show which file ended up in place.
        Put("C:\\in\\new.dll", "new" + (c.src ? VersionResource(c.src) : ""));
        Put("C:\\App\\x.dll", "old" + (c.dest ? VersionResource(c.dest) : ""));
        EXPECT_EQ(RunAction<CZrActionFile>(
                      R"(<File Src="C:\in\new.dll" Dest="C:\App\x.dll" CmpVer="true"/>)"),
                  ZR_OK)
            << name;
        EXPECT_EQ(Get("C:\\App\\x.dll").substr(0, 3), c.copied ? "new" : "old") << name;
    }
    // Without CmpVer a lower version replaces a higher one.
    Put("C:\\in\\new.dll", "new" + VersionResource(u"1.0.0.1"));
    Put("C:\\App\\x.dll", "old" + VersionResource(u"1.0.0.2"));
    // Called directly with 0 as the third argument, the lower version still replaces the higher
    // one.
    EXPECT_EQ(ZrFileCopy(u"C:\\in\\new.dll", u"C:\\App\\x.dll", 0, nullptr), ZR_OK);
    EXPECT_EQ(Get("C:\\App\\x.dll").substr(0, 3), "new");
}

TEST_F(FileActions, FileVersionReadsTheStringTableOfTheFirstTranslation) {
    const struct {
        const char* name;
        std::string content;
        uint32_t rc;
        ZrVersion v;
    } cases[] = {
        {"dotted", "x" + VersionResource(u"1.2.3.4"), ZR_OK, {1, 2, 3, 4}},
        {"commas and blanks", VersionResource(u"5, 6, 7, 65535"), ZR_OK, {5, 6, 7, 65535}},
        {"Chinese table", VersionResource(u"3.0.0.1", 0x0804, 0x04b0), ZR_OK, {3, 0, 0, 1}},
        {"no translation: US English",
         VersionResource(u"1.0.0.9", 0x0409, 1200, false),
         ZR_OK,
         {1, 0, 0, 9}},
        {"no translation, other table", VersionResource(u"1.0.0.9", 0x0804, 1200, false), 1814, {}},
        {"three parts", VersionResource(u"1.2.3"), ZR_ERR_BAD_DATA, {}},
        {"part above 65535", VersionResource(u"1.2.3.70000"), ZR_ERR_BAD_DATA, {}},
        {"no resource", "plain", 1813, {}},
        {"cut short", VersionResource(u"1.2.3.4").substr(0, 60), 1813, {}},
    };
    // One file is rewritten per case. Covers a resource after a leading byte, comma form, a
    // Chinese table, a missing Translation (the 0x0409/1200 table is still found, another table
    // gives 1814), too few parts or a part above 65535 (bad data), and no or truncated resource
    // (1813).
    for (const auto& c : cases) {
        Put("C:\\v\\f.exe", c.content);
        ZrVersion v;
        EXPECT_EQ(ZrFileGetVersionW(u"C:\\v\\f.exe", &v), c.rc) << c.name;
        if (c.rc == ZR_OK) {
            EXPECT_EQ(std::vector<uint32_t>({v.major, v.minor, v.build, v.revision}),
                      std::vector<uint32_t>({c.v.major, c.v.minor, c.v.build, c.v.revision}))
                << c.name;
        }
    }
    ZrVersion v;
    // A missing file gives 2; an empty path is rejected as an invalid parameter.
    EXPECT_EQ(ZrFileGetVersionW(u"C:\\v\\none.exe", &v), 2u);
    EXPECT_EQ(ZrFileGetVersionW(u"", &v), ZR_ERR_INVALID_PARAM);
}

TEST_F(FileActions, ARunningProgramIsEndedAndReplaced) {
    PlaceSleeper("C:\\App\\App.exe", VersionResource(u"1.0.0.1"));
    PlaceSleeper("C:\\in\\App.exe", VersionResource(u"1.0.0.2"));
    // Started without a held file: it is busy only as a running image.
    auto running = Start(Host("C:\\App\\App.exe"));
    ASSERT_EQ(RunAction<CZrActionFile>(
                  R"(<File Src="C:\in\App.exe" Dest="C:\App\App.exe" CmpVer="true"/>)"),
              ZR_OK);
    EXPECT_TRUE(running->WaitExit(3000)) << "its running instance was ended";
    EXPECT_EQ(Get("C:\\App\\App.exe"), Get("C:\\in\\App.exe"));
    // Nothing pending: the replacement happened at once.
    EXPECT_TRUE(Pending().empty());
    auto again = Start(Host("C:\\App\\App.exe"));
    // Still alive after 200 ms shows that the new copy is a working program.
    EXPECT_FALSE(again->WaitExit(200)) << "the copy runs";
}

TEST_F(FileActions, ABusyFileIsReplacedAtTheNextReboot) {
    Put("C:\\App\\data.bin", "old");
    Put("C:\\in\\data.bin", "new");
    PlaceSleeper("C:\\Tools\\holder.exe");
    // The helper holds data.bin open without sharing, so it cannot be replaced now.
    auto holder = Start(Host("C:\\Tools\\holder.exe"), Host("C:\\App\\data.bin"));
    int reboot = 0;
    ASSERT_EQ(ZrFileCopy(u"C:\\in\\data.bin", u"C:\\App\\data.bin", 0, &reboot), ZR_OK);
    EXPECT_EQ(reboot, 1);
    EXPECT_EQ(Get("C:\\App\\data.bin"), "old") << "held open: still the old file";
    // The new content waits under the target name plus "_Discard_1".
    EXPECT_EQ(Get("C:\\App\\data.bin_Discard_1"), "new") << "the new one waits beside it";
    const auto ops = Pending();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back().from, "C:\\App\\data.bin_Discard_1");
    EXPECT_EQ(ops.back().to, "C:\\App\\data.bin");
    // Only the start of the value in the machine hive text is compared.
    EXPECT_NE(
        Hive("HKEY_LOCAL_MACHINE")
            .find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager]\n"
                  "\"PendingFileRenameOperations\"=hex(7):5c,00,3f,00,3f,00,5c,00,43,00,3a,00"),
        std::string::npos)
        << Hive("HKEY_LOCAL_MACHINE");

    // The reboot tool ends the root's programs, performs the rename, and clears both the list and
    // the registry value.
    EXPECT_EQ(Reboot(), 0);
    EXPECT_TRUE(holder->WaitExit(3000)) << "the reboot ended the programs of the root";
    EXPECT_EQ(Get("C:\\App\\data.bin"), "new");
    EXPECT_FALSE(Exists("C:\\App\\data.bin_Discard_1"));
    EXPECT_TRUE(Pending().empty());
    EXPECT_TRUE(fs::is_empty(Host("C:\\Windows\\TEMP"))) << "no temporary file left";
    EXPECT_EQ(Hive("HKEY_LOCAL_MACHINE").find("PendingFileRenameOperations"), std::string::npos);

    // A busy image may be moved aside: the new file is in place at once.
    PlaceSleeper("C:\\Tools\\tool.dat");
    auto image = Start(Host("C:\\Tools\\tool.dat"));
    ASSERT_EQ(RunAction<CZrActionFile>(R"(<File Src="C:\in\data.bin" Dest="C:\Tools\tool.dat"/>)"),
              ZR_OK);
    EXPECT_EQ(Get("C:\\Tools\\tool.dat"), "new");
    EXPECT_FALSE(image->WaitExit(200)) << "not an .exe: left running";
    EXPECT_EQ(Reboot(), 0);
    EXPECT_TRUE(fs::is_empty(Host("C:\\Windows\\TEMP")));
}

TEST_F(FileActions, DelFileDeletesNowOrAtTheReboot) {
    Put("C:\\App\\a.txt", "a");
    Put("C:\\App\\held.txt", "h");
    PlaceSleeper("C:\\Tools\\holder.exe");
    auto holder = Start(Host("C:\\Tools\\holder.exe"), Host("C:\\App\\held.txt"));
    std::string description;
    // The Unregister attribute shows in the description as UnRegister="True".
    EXPECT_EQ(RunAction<CZrActionDeleteFile>(R"(<DelFile Src="C:\App\a.txt" Unregister="true"/>)",
                                             &description),
              ZR_OK);
    EXPECT_EQ(description, R"(Delete C:\App\a.txt UnRegister="True")");
    EXPECT_FALSE(Exists("C:\\App\\a.txt"));
    // Success is reported even though the held file stays until the reboot.
    EXPECT_EQ(RunAction<CZrActionDeleteFile>(R"(<DelFile Src="C:\App\held.txt"/>)"), ZR_OK);
    EXPECT_TRUE(Exists("C:\\App\\held.txt"));
    EXPECT_EQ(Reboot(), 0);
    EXPECT_FALSE(Exists("C:\\App\\held.txt"));
    EXPECT_TRUE(fs::is_empty(Host("C:\\Windows\\TEMP")));

    const struct {
        const char16_t* path;
        uint32_t rc;
    } cases[] = {{u"C:\\", ZR_ERR_INVALID_PARAM},
                 {u"C:\\App\\none", ZR_OK},
                 {u"C:\\App", ZR_ERR_INVALID_PARAM},
                 {u"C:\\App\\x?y", 123}};
    // A drive root and a folder are invalid parameters, a missing file is success, and '?' in the
    // name gives 123.
    for (const auto& c : cases) {
        EXPECT_EQ(ZrFileDelete(c.path, nullptr), c.rc) << zr::platform::Utf16ToUtf8(c.path);
    }
}

TEST_F(FileActions, DirDeleteNeverFollowsLinksNorTakesADrive) {
    zr::test::TempDir outside;
    zr::test::WriteFile(outside.Join("keep.txt"), "keep");
    fs::create_directories(outside.Join("dir"));
    zr::test::WriteFile(outside.Join("dir/inner.txt"), "inner");
    Put("C:\\App\\sub\\a.txt", "a");
    // Links inside the tree point at a folder and a file outside the root, whose contents must
    // survive.
    fs::create_directory_symlink(outside.Join("dir"), Host("C:\\App\\sub\\linkdir"));
    fs::create_symlink(outside.Join("keep.txt"), Host("C:\\App\\linkfile"));
    Put("C:\\Keep\\k.txt", "k");

    std::string description;
    // The description shows CheckIsEmpty defaulting to "True", and a non-empty tree is left in
    // place while ZR_OK is still returned.
    EXPECT_EQ(RunAction<CZrActionDeleteDir>(R"(<DelDir Src="C:\App"/>)", &description), ZR_OK);
    EXPECT_EQ(description, R"(Delete C:\App CheckIsEmpty="True")");
    EXPECT_TRUE(Exists("C:\\App\\sub\\a.txt")) << "not empty: left alone";

    EXPECT_EQ(RunAction<CZrActionDeleteDir>(R"(<DelDir Src="C:\App" CheckIsEmpty="false"/>)"),
              ZR_OK);
    EXPECT_FALSE(Exists("C:\\App"));
    EXPECT_EQ(zr::test::ReadFileText(outside.Join("keep.txt")), "keep");
    EXPECT_EQ(zr::test::ReadFileText(outside.Join("dir/inner.txt")), "inner")
        << "a link inside the tree leaves its target untouched";

    // A link as the folder itself goes alone.
    fs::create_directory_symlink(outside.path(), Host("C:\\Link"));
    EXPECT_EQ(ZrDirDelete(u"C:\\Link", nullptr), ZR_OK);
    EXPECT_FALSE(Exists("C:\\Link"));
    EXPECT_EQ(zr::test::ReadFileText(outside.Join("keep.txt")), "keep");

    // This folder must survive the refused deletions below.
    fs::create_directories(Root() + "/drive_d/x");
    const struct {
        std::u16string path;
    } refused[] = {{u"C:\\"}, {u"C:"}, {u"c:\\Windows\\.."}, {u"D:\\"}, {W(Root())}, {u"C:\\a|b"}};
    for (const auto& c : refused) {
        EXPECT_NE(
            RunAction<CZrActionDeleteDir>("<DelDir Src=\"" + zr::platform::Utf16ToUtf8(c.path) +
                                          "\" CheckIsEmpty=\"false\"/>"),
            ZR_OK)
            << zr::platform::Utf16ToUtf8(c.path);
    }
    EXPECT_EQ(Get("C:\\Keep\\k.txt"), "k") << "nothing of the drive went";
    EXPECT_TRUE(fs::exists(Root() + "/drive_d/x"));
    // A missing folder counts as deleted.
    EXPECT_EQ(ZrDirDelete(u"C:\\None", nullptr), ZR_OK);
}

TEST_F(FileActions, DirDeleteReportsWhatCouldNotGo) {
    // A held file is left for the reboot, with the folder: no failure.
    int reboot = 0;
    Put("C:\\T2\\sub\\held.txt", "h");
    Put("C:\\T2\\b.txt", "b");
    PlaceSleeper("C:\\Tools\\holder.exe");
    auto holder = Start(Host("C:\\Tools\\holder.exe"), Host("C:\\T2\\sub\\held.txt"));
    // reboot is set to 1: sub stays with its held file while b.txt goes at once.
    EXPECT_EQ(ZrDirDelete(u"C:\\T2", &reboot), ZR_OK);
    EXPECT_EQ(reboot, 1);
    EXPECT_TRUE(Exists("C:\\T2\\sub"));
    EXPECT_FALSE(Exists("C:\\T2\\b.txt"));
    // After the reboot the whole folder is gone.
    EXPECT_EQ(Reboot(), 0);
    EXPECT_FALSE(Exists("C:\\T2"));

    // A name Windows cannot even name fails; the rest of the tree goes.
    Put("C:\\T1\\a.txt", "a");
    // Written straight through the host, with a '?' name that Windows paths refuse.
    zr::test::WriteFile(Host("C:\\T1") + "/bad?name", "x");
    EXPECT_EQ(ZrDirDelete(u"C:\\T1", &reboot), 123u);
    EXPECT_FALSE(Exists("C:\\T1\\a.txt"));
}

}  // namespace
