/*
 * Drives the registry functions against hive files that hold registry-editor text, reading each
 * hive back through RegHivePath to compare it exactly. The fixture deletes both hive files and
 * pins the native architecture to amd64 before each test, then drops that override after, so the
 * 32-bit view's WOW6432Node mapping is predictable. The tests cover value encoding and lookup
 * without case, views and roots, and deletes. They also cover importing .reg files in UTF-8 and
 * UTF-16 with nothing of a bad file applied, regedit.exe importing through the same path, and
 * concurrent writers in forked processes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/osinfo/OsInfo.h"
#include "platform/process/WindowsProgram.h"
#include "platform/registry/Registry.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace zr::platform;

// Writes each UTF-16 unit low byte first, then a two-byte zero terminator.
std::vector<uint8_t> Utf16z(const std::u16string& s) {
    std::vector<uint8_t> b;
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// Reads the whole hive file as text, so a test sees exactly what reached the disk.
std::string Hive(uint32_t root) {
    return zr::test::ReadFileText(RegHivePath(root));
}

class Registry : public ::testing::Test {
protected:
    // Removing both hive files gives each test empty registries. The architecture is pinned
    // because the 32-bit view's mapping depends on it, as ViewsAndRoots shows.
    void SetUp() override {
        SetNativeArchitectureForTesting(kArchAmd64);
        for (uint32_t root : {kHkeyLocalMachine, kHkeyCurrentUser}) {
            std::remove(RegHivePath(root).c_str());
        }
    }
    // nullopt drops the override set in SetUp, so later tests are not left on amd64.
    void TearDown() override { SetNativeArchitectureForTesting(std::nullopt); }
};

TEST_F(Registry, HiveFileIsTheEditorsText) {
    const char* key = "SOFTWARE\\Vendor\\App";
    // Setting a value under a key that does not exist fails with kErrFileNotFound; it does not
    // make the key.
    ASSERT_EQ(RegSetValueData(kHkeyLocalMachine, key, "x", kRegSz, "", 0, RegView::kNative),
              kErrFileNotFound)
        << "values need their key";
    // Creating SOFTWARE\Vendor\App also makes each parent, which is why the hive below has
    // sections for SOFTWARE and SOFTWARE\Vendor.
    ASSERT_EQ(RegCreateKeyPath(kHkeyLocalMachine, key, RegView::kNative), 0u);
    const auto text = Utf16z(u"C:\\Program Files\\\"\u4e2d\"");
    const uint8_t dword[4] = {0x2a, 0, 0, 0};
    const uint8_t blob[3] = {0x0a, 0x0b, 0xff};
    // The length 4 keeps both embedded nulls. Utf16z turns this into 61,00,00,00,62,00,00,00 plus
    // the 00,00 terminator, the ten bytes of the hex(7) line below.
    const auto multi = Utf16z(std::u16string(u"a\0b\0", 4));
    ASSERT_EQ(RegSetValueData(kHkeyLocalMachine, key, "Path", kRegSz, text.data(), text.size(),
                              RegView::kNative),
              0u);
    // Only the first two bytes, one UTF-16 unit with no terminator, are stored for the unnamed
    // value. The hive shows such data as hex(1):43,00, not as a quoted string.
    ASSERT_EQ(RegSetValueData(kHkeyLocalMachine, key, "", kRegSz, text.data(), 2, RegView::kNative),
              0u)
        << "a REG_SZ without its terminator";
    ASSERT_EQ(
        RegSetValueData(kHkeyLocalMachine, key, "Count", kRegDword, dword, 4, RegView::kNative),
        0u);
    ASSERT_EQ(
        RegSetValueData(kHkeyLocalMachine, key, "Blob", kRegBinary, blob, 3, RegView::kNative), 0u);
    ASSERT_EQ(RegSetValueData(kHkeyLocalMachine, key, "Multi", kRegMultiSz, multi.data(),
                              multi.size(), RegView::kNative),
              0u);
    // "count" replaces "Count" instead of adding a value: the hive keeps one Count line, under the
    // first spelling of the name.
    ASSERT_EQ(
        RegSetValueData(kHkeyLocalMachine, key, "count", kRegDword, dword, 4, RegView::kNative), 0u)
        << "value names compare without case";
    // The lowercase "software\vendor" matches the existing keys, so only Empty is added, under the
    // parents' existing spelling.
    ASSERT_EQ(RegCreateKeyPath(kHkeyLocalMachine, "software\\vendor\\Empty", RegView::kNative), 0u);
    // Expected format: the header line, then a blank line before each key section, even for a key
    // with no values. Backslashes and quotes are escaped inside strings, and the non-ASCII
    // character appears as its UTF-8 bytes. A DWORD takes eight hex digits, and binary data takes
    // comma-separated hex.
    EXPECT_EQ(Hive(kHkeyLocalMachine),
              "Windows Registry Editor Version 5.00\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n"
              "\"Path\"=\"C:\\\\Program Files\\\\\\\"\xe4\xb8\xad\\\"\"\n"
              "@=hex(1):43,00\n"
              "\"Count\"=dword:0000002a\n"
              "\"Blob\"=hex:0a,0b,ff\n"
              "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Empty]\n");

    uint32_t type = 0;
    std::vector<uint8_t> data;
    // The key path and value name are given in a different case from how they were written, and
    // the lookup still finds them.
    ASSERT_EQ(RegQueryValueData(kHkeyLocalMachine, "Software\\VENDOR\\app", "PATH", &type, &data,
                                RegView::kNative),
              0u);
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(data, text) << "read back from the file";
    ASSERT_EQ(RegQueryValueData(kHkeyLocalMachine, key, "Multi", &type, &data, RegView::kNative),
              0u);
    EXPECT_EQ(data, multi);
    // A missing value reports kErrFileNotFound, the same code as a missing key.
    EXPECT_EQ(RegQueryValueData(kHkeyLocalMachine, key, "none", &type, &data, RegView::kNative),
              kErrFileNotFound);
}

// On amd64 the 32-bit view moves SOFTWARE keys under SOFTWARE\WOW6432Node, except Classes. Keys
// outside SOFTWARE, the user's hive and every key on a kArchIntel system stay where they are
// named. HKEY_CLASSES_ROOT lands in HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
TEST_F(Registry, ViewsAndRoots) {
    const uint8_t one[4] = {1, 0, 0, 0};
    const struct {
        const char* name;
        uint16_t arch;
        uint32_t root;
        const char* subKey;
        RegView view;
        const char* header;  // the key's line in its hive file
    } cases[] = {
        {"32-bit view of SOFTWARE", kArchAmd64, kHkeyLocalMachine, "SOFTWARE\\A", RegView::k32,
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\A]"},
        {"native view", kArchAmd64, kHkeyLocalMachine, "SOFTWARE\\B", RegView::kNative,
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\B]"},
        {"outside SOFTWARE", kArchAmd64, kHkeyLocalMachine, "SYSTEM\\C", RegView::k32,
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\C]"},
        {"shared classes", kArchAmd64, kHkeyLocalMachine, "SOFTWARE\\Classes\\D", RegView::k32,
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\D]"},
        {"classes root", kArchAmd64, kHkeyClassesRoot, ".ext", RegView::k32,
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.ext]"},
        {"a 32-bit system has one view", kArchIntel, kHkeyLocalMachine, "SOFTWARE\\E", RegView::k32,
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\E]"},
        {"the user's hive", kArchAmd64, kHkeyCurrentUser, "Software\\F", RegView::k32,
         "[HKEY_CURRENT_USER\\Software\\F]"},
    };
    for (const auto& c : cases) {
        SetNativeArchitectureForTesting(c.arch);
        ASSERT_EQ(RegCreateKeyPath(c.root, c.subKey, c.view), 0u) << c.name;
        ASSERT_EQ(RegSetValueData(c.root, c.subKey, "v", kRegDword, one, 4, c.view), 0u) << c.name;
        const std::string hive = Hive(c.root);
        // The header must be followed directly by the value line, so one search shows both that
        // the section exists and that v went into it.
        EXPECT_NE(hive.find(std::string("\n") + c.header + "\n\"v\"=dword:00000001\n"),
                  std::string::npos)
            << c.name << "\n"
            << hive;
        // Asking through the same view finds the key, so reads apply the same mapping as writes.
        EXPECT_EQ(RegKeyExists(c.root, c.subKey, c.view), 0u) << c.name;
    }
    SetNativeArchitectureForTesting(kArchAmd64);
    // Seen through the native view, A written by the 32-bit view exists only under WOW6432Node.
    EXPECT_EQ(RegKeyExists(kHkeyLocalMachine, "SOFTWARE\\A", RegView::kNative), kErrFileNotFound);
    EXPECT_EQ(RegKeyExists(kHkeyLocalMachine, "SOFTWARE\\WOW6432Node\\A", RegView::kNative), 0u);
    // 0x80000009u is refused as a root. An empty path segment (two backslashes) and a
    // 256-character name are refused as parameters.
    EXPECT_EQ(RegCreateKeyPath(0x80000009u, "x", RegView::kNative), kErrInvalidHandle);
    EXPECT_EQ(RegCreateKeyPath(kHkeyLocalMachine, "a\\\\b", RegView::kNative),
              kErrInvalidParameter);
    EXPECT_EQ(RegCreateKeyPath(kHkeyLocalMachine, std::string(256, 'k'), RegView::kNative),
              kErrInvalidParameter);
}

// A key with subkeys cannot be deleted on its own. A second delete of C reports it missing, the
// root path "" cannot be deleted, and value names match without case.
TEST_F(Registry, DeletingKeysAndValues) {
    ASSERT_EQ(RegCreateKeyPath(kHkeyCurrentUser, "A\\B\\C", RegView::kNative), 0u);
    ASSERT_EQ(RegCreateKeyPath(kHkeyCurrentUser, "A\\D", RegView::kNative), 0u);
    std::vector<std::string> names;
    ASSERT_EQ(RegEnumSubKeys(kHkeyCurrentUser, "A", &names, RegView::kNative), 0u);
    // Subkey names come back as B, then D.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "D"}));
    EXPECT_EQ(RegDeleteKeyOnly(kHkeyCurrentUser, "A\\B", RegView::kNative), kErrAccessDenied);
    EXPECT_EQ(RegDeleteKeyOnly(kHkeyCurrentUser, "A\\B\\C", RegView::kNative), 0u);
    EXPECT_EQ(RegDeleteKeyOnly(kHkeyCurrentUser, "A\\B\\C", RegView::kNative), kErrFileNotFound);
    EXPECT_EQ(RegDeleteKeyOnly(kHkeyCurrentUser, "", RegView::kNative), kErrAccessDenied);
    EXPECT_EQ(RegDeleteValueName(kHkeyCurrentUser, "A", "v", RegView::kNative), kErrFileNotFound);
    const uint8_t b = 7;
    ASSERT_EQ(RegSetValueData(kHkeyCurrentUser, "A", "v", kRegBinary, &b, 1, RegView::kNative), 0u);
    EXPECT_EQ(RegDeleteValueName(kHkeyCurrentUser, "A", "V", RegView::kNative), 0u);
    // B stays after its only subkey C is removed, and A has no values left once "V" removed "v".
    EXPECT_EQ(Hive(kHkeyCurrentUser),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n"
              "\n[HKEY_CURRENT_USER\\A\\B]\n\n[HKEY_CURRENT_USER\\A\\D]\n");
}

TEST_F(Registry, ImportsRegFiles) {
    ASSERT_EQ(RegCreateKeyPath(kHkeyLocalMachine, "SOFTWARE\\Old\\Deep", RegView::kNative), 0u);
    // The text has CRLF endings, a comment line, and a hex value continued on the next line after
    // a trailing backslash. It also has a value set and then removed with =-, and a [-key] line
    // that removes a key together with its subkeys.
    const std::string reg =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "; a comment\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\r\n"
        "\"Name\"=\"\xe5\x8d\x8e\xe4\xbf\xa1\"\r\n"
        "\"Bytes\"=hex:01,02,\\\r\n  03\r\n"
        "\"Gone\"=\"x\"\r\n"
        "\"Gone\"=-\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
        "[HKEY_CURRENT_USER\\Software\\Acme]\r\n"
        "@=dword:00000010\r\n";
    const std::string utf8 = zr::test::TestRoot() + "/in.reg";
    zr::test::WriteFile(utf8, reg);
    // The registry editor saves UTF-16 with its mark.
    const auto r = zr::test::Run({"/usr/bin/iconv", "-f", "UTF-8", "-t", "UTF-16", utf8});
    ASSERT_EQ(r.exitCode, 0);
    const std::string utf16 = zr::test::TestRoot() + "/in16.reg";
    zr::test::WriteFile(utf16, r.out);

    // Both encodings must give the same result. With RegView::k32 on amd64, HKLM's Acme lands
    // under WOW6432Node, HKCU's Acme stays as named, and the continued hex line joins into
    // 01,02,03.
    for (const auto& path : {utf8, utf16}) {
        ASSERT_EQ(RegImportFile(path, RegView::k32), 0u) << path;
        const std::string hklm = Hive(kHkeyLocalMachine);
        EXPECT_NE(hklm.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Acme]\n"
                            "\"Name\"=\"\xe5\x8d\x8e\xe4\xbf\xa1\"\n\"Bytes\"=hex:01,02,03\n"),
                  std::string::npos)
            << path << "\n"
            << hklm;
        // A value deleted later in the same file leaves no trace in the hive.
        EXPECT_EQ(hklm.find("Gone"), std::string::npos);
        EXPECT_EQ(RegKeyExists(kHkeyLocalMachine, "SOFTWARE\\Old", RegView::k32), kErrFileNotFound);
        EXPECT_NE(
            Hive(kHkeyCurrentUser).find("[HKEY_CURRENT_USER\\Software\\Acme]\n@=dword:00000010\n"),
            std::string::npos);
    }
    // The earlier imports went through the 32-bit view, which maps SOFTWARE keys under
    // WOW6432Node. This native import is the one that reaches SOFTWARE\Old and the Deep key below
    // it.
    ASSERT_EQ(RegImportFile(utf8, RegView::kNative), 0u);
    EXPECT_EQ(RegKeyExists(kHkeyLocalMachine, "SOFTWARE\\Old", RegView::kNative), kErrFileNotFound)
        << "[-key] removes the key with what is below it";

    // Each bad file must fail with kErrRegBadDb and leave the hive byte for byte as it was. That
    // includes the last case, whose first lines are valid but whose dword has nine hex digits,
    // more than 32 bits hold.
    const std::string before = Hive(kHkeyLocalMachine);
    const struct {
        const char* name;
        std::string text;
    } bad[] = {
        {"no header", "[HKEY_CURRENT_USER\\X]\n"},
        {"unknown root", "REGEDIT4\n[HKEY_NOWHERE\\X]\n"},
        {"bad data", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex:1\n"},
        {"a value before any key", "REGEDIT4\n\"a\"=\"b\"\n"},
        {"a late bad line", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Y]\n\"a\"=dword:123456789\n"},
    };
    for (const auto& c : bad) {
        const std::string path = zr::test::TestRoot() + "/bad.reg";
        zr::test::WriteFile(path, c.text);
        EXPECT_EQ(RegImportFile(path, RegView::kNative), kErrRegBadDb) << c.name;
    }
    EXPECT_EQ(Hive(kHkeyLocalMachine), before) << "nothing of a bad file is applied";
    // A missing .reg file gives kErrFileNotFound, not kErrRegBadDb.
    EXPECT_EQ(RegImportFile(zr::test::TestRoot() + "/none.reg", RegView::kNative),
              kErrFileNotFound);

    // A hive that does not parse makes both reads and writes fail with kErrRegBadDb. The write
    // does not replace it with a fresh hive.
    zr::test::WriteFile(RegHivePath(kHkeyLocalMachine), "garbage");
    EXPECT_EQ(RegKeyExists(kHkeyLocalMachine, "SOFTWARE", RegView::kNative), kErrRegBadDb);
    EXPECT_EQ(RegCreateKeyPath(kHkeyLocalMachine, "SOFTWARE", RegView::kNative), kErrRegBadDb);
    EXPECT_EQ(Hive(kHkeyLocalMachine), "garbage") << "a damaged hive is not overwritten";
}

// regedit.exe runs as a Windows program with /s. The SysWOW64 copy puts the value under
// WOW6432Node, the copy in C:\WINDOWS (in any case) uses the native view, and a missing file gives
// exit code 1.
TEST_F(Registry, TheEditorImportsThroughTheSameCode) {
    setenv("ZR_TOOL_DIR", ZR_TEST_TOOL_DIR, 1);
    // C:\in.reg is the drive_c/in.reg written under the test root.
    std::filesystem::create_directories(zr::test::TestRoot() + "/drive_c");
    zr::test::WriteFile(zr::test::TestRoot() + "/drive_c/in.reg",
                        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\n\"v\"=\"1\"\n");
    const struct {
        const char* program;
        const char* file;
        int exitCode;
        const char* key;  // where the value lands, as the native view names it
    } cases[] = {
        {"C:\\Windows\\SysWOW64\\regedit.exe", "C:\\in.reg", 0, "SOFTWARE\\WOW6432Node\\Acme"},
        {"C:\\WINDOWS\\regedit.exe", "C:\\in.reg", 0, "SOFTWARE\\Acme"},
        {"C:\\Windows\\regedit.exe", "C:\\none.reg", 1, nullptr},
    };
    for (const auto& c : cases) {
        // The hive is removed before each case, so a value found can only come from that run.
        std::remove(RegHivePath(kHkeyLocalMachine).c_str());
        ChildProcess child;
        ASSERT_EQ(StartWindowsProgram(c.program, {"/s", c.file}, &child), 0u) << c.program;
        int code = -1;
        // The child must end within the wait, or there is no exit code to check.
        ASSERT_TRUE(WaitOrLeaveRunning(&child, 20000, &code));
        EXPECT_EQ(code, c.exitCode) << c.program;
        if (c.key != nullptr) {
            // Null type and data pointers ask only whether the value exists.
            EXPECT_EQ(RegQueryValueData(kHkeyLocalMachine, c.key, "v", nullptr, nullptr,
                                        RegView::kNative),
                      0u)
                << c.program;
        }
    }
}

// Four forked processes each write 15 distinct values to one key at the same time. All 60 must be
// present afterwards, so no process's write may drop values another process wrote in between.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kValues = 15;
    // The key is made once before forking, so each child only sets values.
    ASSERT_EQ(RegCreateKeyPath(kHkeyCurrentUser, "Shared", RegView::kNative), 0u);
    std::vector<std::unique_ptr<zr::test::ForkedChild>> children;
    for (int w = 0; w < kWriters; ++w) {
        children.push_back(std::make_unique<zr::test::ForkedChild>([w](zr::test::ForkedChild&) {
            for (int i = 0; i < kValues; ++i) {
                const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                const uint8_t b = static_cast<uint8_t>(i);
                if (RegSetValueData(kHkeyCurrentUser, "Shared", name, kRegBinary, &b, 1,
                                    RegView::kNative) != 0) {
                    // A failed write becomes the child's exit code, which Join hands back to the
                    // parent.
                    return 1;
                }
            }
            return 0;
        }));
    }
    // Every child must exit 0 before the values are checked.
    for (auto& c : children) EXPECT_EQ(c->Join(), 0);
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValues; ++i) {
            const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
            EXPECT_EQ(RegQueryValueData(kHkeyCurrentUser, "Shared", name, nullptr, nullptr,
                                        RegView::kNative),
                      0u)
                << name;
        }
    }
}

}  // namespace
