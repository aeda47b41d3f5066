// Files and folders for all users: readable by every user, writable only by
// the installing one; and a program's resource saved to a file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "Modules/ZrSetupAPI/source/ZrFilesForUsers.h"
#include "platform/resource/AppendedResource.h"
#include "platform/text/TextCodec.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace zr::setup {
namespace {

using zr::test::RootDir;
using zr::test::TempDir;

// Includes the special bits (07777), and uses lstat so a link reports its own mode. 0xFFFFFFFF
// means "no such path" in the case tables.
uint32_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}

// Reads the file as bytes; gives an empty string when the file cannot be opened.
std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// chmod after writing sets the exact mode whatever the process umask is.
void Write(const std::string& path, const std::string& text, uint32_t mode) {
    zr::test::WriteFile(path, text);
    chmod(path.c_str(), mode);
}

TEST(FilesForUsers, DescriptorAndCreateFile) {
    ZrSecurityDescriptor sd;
    // The all-users defaults are 0644 for files and 0755 for folders; a null output fails.
    ASSERT_TRUE(ZrSdForAuthenticatedUsers(&sd));
    EXPECT_EQ(sd.fileMode, 0644u);
    EXPECT_EQ(sd.folderMode, 0755u);
    EXPECT_FALSE(ZrSdForAuthenticatedUsers(nullptr));

    RootDir dir;
    const ZrSecurityDescriptor mine{0640, 0750};
    // A caller descriptor gives 0640 for a new file, while attributes with no descriptor give
    // 0600. Only a new file takes a descriptor's mode: an old 0600 file keeps 0600 even under
    // kCreateAlways.
    const ZrSecurityAttributes withMine{&mine, false};
    const ZrSecurityAttributes withNone{nullptr, true};
    const struct {
        const char* name;
        bool exists;  // an old file "old" (mode 0600) under the name
        uint32_t disposition;
        const ZrSecurityAttributes* attributes;
        uint32_t error;
        uint32_t mode;        // afterwards
        const char* content;  // afterwards
    } cases[] = {
        {"new, for all users", false, kCreateAlways, nullptr, 0, 0644, ""},
        {"new, caller's descriptor", false, kCreateNew, &withMine, 0, 0640, ""},
        {"new, attributes without descriptor", false, kOpenAlways, &withNone, 0, 0600, ""},
        {"create new over old", true, kCreateNew, nullptr, 80, 0600, "old"},
        {"create always over old", true, kCreateAlways, nullptr, 0, 0600, ""},
        {"open always keeps old", true, kOpenAlways, nullptr, 0, 0600, "old"},
        {"truncate old", true, kTruncateExisting, nullptr, 0, 0600, ""},
        {"open missing", false, kOpenExisting, nullptr, 2, 0xFFFFFFFFu, nullptr},
        {"truncate missing", false, kTruncateExisting, nullptr, 2, 0xFFFFFFFFu, nullptr},
        {"bad disposition", false, 6, nullptr, 87, 0xFFFFFFFFu, nullptr},
    };
    // Each case gets its own name (f0, f1, ...), so no case sees a file left by an earlier one.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "f" + std::to_string(n++);
        const std::string path = dir.Host(name);
        if (c.exists) Write(path, "old", 0600);
        const std::u16string wide = platform::Utf8ToUtf16(dir.Win(name));
        // The path is passed in its Windows form as UTF-16. Each failing case expects its own
        // error number, and the handle is valid exactly when the error is 0.
        ZrFileHandle h = ZrCreateFileForUsers(wide.c_str(), kGenericWrite, 0, c.attributes,
                                              c.disposition, kFileAttributeNormal, -1);
        EXPECT_EQ(h.error, c.error);
        EXPECT_EQ(h.fd.valid(), c.error == 0);
        EXPECT_EQ(ModeOf(path), c.mode);
        if (c.content != nullptr) {
            EXPECT_EQ(Content(path), c.content);
        }
    }

    // A link under the name is never followed.
    const std::string target = dir.Host("target");
    Write(target, "kept", 0600);
    std::filesystem::create_symlink(target, dir.Host("link"));
    const std::u16string wideLink = platform::Utf8ToUtf16(dir.Win("link"));
    // Creating through a symbolic link must fail and must leave the target's content as it was.
    ZrFileHandle h = ZrCreateFileForUsers(wideLink.c_str(), kGenericWrite, 0, nullptr,
                                          kCreateAlways, kFileAttributeNormal, -1);
    EXPECT_NE(h.error, 0u);
    EXPECT_EQ(Content(target), "kept");
}

TEST(FilesForUsers, CreateDirectory) {
    RootDir dir;
    const ZrSecurityDescriptor mine{0640, 0750};
    const ZrSecurityAttributes withMine{&mine, false};
    const struct {
        const char* path;
        const ZrSecurityAttributes* attributes;
        uint32_t error;
        uint32_t mode;
    } cases[] = {
        {"all", nullptr, 0, 0755},
        {"mine", &withMine, 0, 0750},
        {"all", nullptr, 183, 0755},
        {"missing/child", nullptr, 3, 0xFFFFFFFFu},
    };
    // The second "all" entry hits the folder made by the first; it reports 183 and leaves the mode
    // at 0755. A missing parent gives 3 and creates nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::u16string wide = platform::Utf8ToUtf16(dir.Win(c.path));
        EXPECT_EQ(ZrCreateDirectoryForUsers(wide.c_str(), c.attributes), c.error);
        EXPECT_EQ(ModeOf(dir.Host(c.path)), c.mode);
    }
}

// A copy of the saver program with a resource appended saves it; an old
// file under the name is replaced, a missing resource writes nothing.
TEST(FilesForUsers, ResourceSavedToFile) {
    TempDir dir;
    const std::string saver = dir.Join("saver");
    std::filesystem::copy_file(ZR_TEST_RESOURCE_SAVER, saver);
    // The zero byte in the data checks that the saved file is written as binary past an embedded
    // NUL.
    const std::vector<uint8_t> data = {'p', 'a', 'y', 0, 'l', 'o', 'a', 'd'};
    std::string error;
    ASSERT_TRUE(
        platform::AppendResource(saver, kPayloadResourceType, 77, kPayloadLanguage, data, &error))
        << error;
    RootDir target;
    const std::string out = target.Host("saved.bin");
    // The old 0600 file lets the cases show both outcomes: untouched when the id has no resource,
    // replaced with mode 0644 when it does.
    Write(out, "old content", 0600);
    const struct {
        const char* id;
        int exitCode;
        const char* content;
        uint32_t mode;
    } cases[] = {
        {"78", 1, "old content", 0600},
        {"77", 0, "pay\0load", 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(zr::test::Run({saver, c.id, target.Win("saved.bin")}).exitCode, c.exitCode);
        // The length is given explicitly (8 or 11) because "pay\0load" would end at the zero as a
        // C string.
        EXPECT_EQ(Content(out), std::string(c.content, c.exitCode == 0 ? 8 : 11));
        EXPECT_EQ(ModeOf(out), c.mode);
        // No leftover ".part" file may remain after either a success or a failure.
        EXPECT_FALSE(std::filesystem::exists(out + ".part"));
    }
    EXPECT_EQ(ZrResourceSaveToFile(77, nullptr), 0);
}

}  // namespace
}  // namespace zr::setup
