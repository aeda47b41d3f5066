/*
 * Test fixture for the setup actions: each test gets a temporary folder named as ZR_SYSROOT, so
 * that Windows paths map into it through MapRootPath. Its helpers place, read and test files by
 * Windows path, copy the sleeper helper and start programs, waiting until one holds a file, and
 * read hive files. RunActionWith wraps one action element in an XML config with description
 * strings, builds the action, then asks for its description before performing it. VersionResource
 * builds version-resource bytes in the nested node layout, for tests to append to files.
 */
#include "tests/Modules/ZrSetupAPI/ActionBuiltIn/ActionFixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "ZrError.h"
#include "ZrXml.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"
#include "tests/ZrCommon/os/OsTest.h"

namespace zr::test {
namespace fs = std::filesystem;

void ActionRoot::SetUp() {
    root_ = std::make_unique<TempDir>();
    // Set before the test runs any code that maps paths, so every Windows path lands in this
    // test's folder.
    setenv("ZR_SYSROOT", root_->path().c_str(), 1);
    setenv("ZR_TOOL_DIR", ZR_TEST_TOOL_DIR, 1);
    // Fixed to amd64 so architecture-dependent actions behave the same on any host.
    platform::SetNativeArchitectureForTesting(platform::kArchAmd64);
}

void ActionRoot::TearDown() {
    platform::SetNativeArchitectureForTesting(std::nullopt);
    platform::SetAnsiCodePage(platform::kCodePageUtf8);
    // ZR_SYSROOT is pointed back at the shared test root before the folder is removed, so nothing
    // keeps referring to a deleted root.
    setenv("ZR_SYSROOT", TestRoot().c_str(), 1);
    unsetenv("ZR_TOOL_DIR");
    root_.reset();
}

std::string ActionRoot::Host(const std::string& winPath) {
    std::string host;
    // A refused path is recorded as a test failure; host then stays empty.
    EXPECT_TRUE(platform::MapRootPath(winPath, &host)) << winPath;
    return host;
}

void ActionRoot::Put(const std::string& winPath, const std::string& content) {
    const fs::path host = Host(winPath);
    fs::create_directories(host.parent_path());
    WriteFile(host.string(), content);
}

std::string ActionRoot::Get(const std::string& winPath) {
    return ReadFileText(Host(winPath));
}

bool ActionRoot::Exists(const std::string& winPath) {
    std::error_code ec;
    // symlink_status counts a link itself, even a dangling one, and the error_code form keeps a
    // failure from throwing.
    return fs::exists(fs::symlink_status(Host(winPath), ec));
}

void ActionRoot::PlaceSleeper(const std::string& path, const std::string& extra) {
    // A leading '/' marks a host path, which is used as it stands.
    const std::string host = !path.empty() && path[0] == '/' ? path : Host(path);
    fs::create_directories(fs::path(host).parent_path());
    // extra goes after the program bytes, so the file still runs while carrying, for example, a
    // version resource.
    WriteFile(host, ReadFileText(ZR_TEST_SLEEPER) + extra);
    chmod(host.c_str(), 0755);
}

std::unique_ptr<platform::ChildProcess> ActionRoot::Start(const std::string& hostExe,
                                                          const std::string& holdHost) {
    auto child = std::make_unique<platform::ChildProcess>();
    std::vector<std::string> argv = {hostExe};
    // The counter gives each call its own ready-file name, so a file left by an earlier helper
    // cannot end a later wait.
    const std::string ready = Root() + "/ready" + std::to_string(++readyCount_);
    if (!holdHost.empty()) argv.insert(argv.end(), {"--hold", holdHost, "--ready", ready});
    std::string error;
    EXPECT_TRUE(child->Start(argv, platform::SpawnOptions{}, &error)) << error;
    if (!holdHost.empty()) {
        // Up to 500 waits of 10 ms, about five seconds, for the helper to create the ready file
        // after taking hold of the file.
        for (int i = 0; i < 500 && !fs::exists(ready); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(fs::exists(ready)) << "the helper holds " << holdHost;
    }
    return child;
}

std::string ActionRoot::Hive(const std::string& rootName) const {
    // Hives are kept as "<root>/registry/<name>.reg" text files; a missing file reads as "".
    const std::string path = Root() + "/registry/" + rootName + ".reg";
    return fs::exists(path) ? ReadFileText(path) : std::string();
}

uint32_t RunActionWith(const std::string& element, std::string* description,
                       setup::CZrAction* (*make)(setup::CZrXmlConfigItem*)) {
    // The description strings give each action kind a template, so GetDescription has text to
    // expand.
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Config><Action>" +
                             element +
                             "</Action><ActionDescString>"
                             "<KillProcess><en_us>End $[pname]</en_us></KillProcess>"
                             "<StartProcess><en_us>Start $[src]</en_us></StartProcess>"
                             "<File><en_us>Copy $[src] to $[dest]</en_us></File>"
                             "<DelFile><en_us>Delete $[src]</en_us></DelFile>"
                             "<DelDir><en_us>Delete $[src]</en_us></DelDir>"
                             "<AddRegister><en_us>Write $[path]</en_us></AddRegister>"
                             "<RunRegFile><en_us>Import $[src] $[Src]</en_us></RunRegFile>"
                             "<DelRegister><en_us>Delete $[path]</en_us></DelRegister>"
                             "</ActionDescString></Config>";
    ZrXmlNode* doc = nullptr;
    EXPECT_EQ(ZrXmlLoadFromMemory(text.c_str(), 0, &doc), ZR_OK) << element;
    ZrXmlNode* config = nullptr;
    ZrXmlNode* list = nullptr;
    ZrXmlNode* strings = nullptr;
    ZrXmlGetSingleChild(doc, "Config", &config);
    ZrXmlGetSingleChild(config, "Action", &list);
    ZrXmlGetSingleChild(config, "ActionDescString", &strings);
    uint32_t rc = ZR_ERR_FAILED;
    {
        setup::CZrXmlConfigItem actions(list, 0, 1, nullptr);
        setup::CZrXmlConfigItem desc(strings, 0, 1, nullptr);
        std::unique_ptr<setup::CZrAction> action(make(actions.First()));
        setup::CZrString out;
        const uint32_t described = action->GetDescription(&desc, nullptr, &out);
        if (description != nullptr) {
            *description = described == ZR_OK ? platform::Utf16ToUtf8(out.Wide()) : "";
        }
        // Do runs after GetDescription, so the description reflects the element before it is
        // performed.
        rc = action->Do(nullptr);
    }
    ZrXmlFree(doc);
    return rc;
}

namespace {

std::string Le16(uint16_t v) {
    // Little-endian: low byte first.
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string Le32(uint32_t v) {
    return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16));
}

std::string Utf16z(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += Le16(c);
    // A zero unit ends the string.
    return out + Le16(0);
}

void Pad4(std::string* b) {
    while (b->size() % 4 != 0) b->push_back('\0');
}

// wLength, wValueLength, wType, key, padding, value, then the children,
// each aligned to 4 from the node's start.
std::string Node(const std::u16string& key, uint16_t type, const std::string& value,
                 uint16_t valueLength, const std::vector<std::string>& children) {
    // Six zero bytes reserve the header, which is filled in once the total length is known.
    // Example: key "Translation" (12 units with terminator, 24 bytes) with a 4-byte value gives 6
    // + 24 = 30, padded to 32, plus 4 = 36 as wLength.
    std::string b(6, '\0');
    b += Utf16z(key);
    Pad4(&b);
    b += value;
    for (const auto& c : children) {
        Pad4(&b);
        b += c;
    }
    // wLength covers the whole node including its children; no padding follows the last child.
    const std::string head = Le16(static_cast<uint16_t>(b.size())) + Le16(valueLength) + Le16(type);
    b.replace(0, 6, head);
    return b;
}

}  // namespace

std::string VersionResource(const std::u16string& fileVersion, uint16_t lang, uint16_t codePage,
                            bool withTranslation) {
    // Two 32-bit words, then zeros up to 52 bytes, so the version appears only in the string
    // table.
    std::string fixed = Le32(0xFEEF04BD) + Le32(0x10000);
    fixed.resize(52, '\0');
    char table[9];
    // Eight hex digits, language then code page: 0x0409 and 1200 give "040904b0".
    std::snprintf(table, sizeof table, "%04x%04x", lang, codePage);
    const std::string text = Utf16z(fileVersion);
    const std::string str =
        Node(u"FileVersion", 1, text, static_cast<uint16_t>(text.size() / 2), {});
    const std::string tableNode = Node(std::u16string(table, table + 8), 1, "", 0, {str});
    std::vector<std::string> children = {Node(u"StringFileInfo", 1, "", 0, {tableNode})};
    if (withTranslation) {
        // Translation holds the language and code page as two 16-bit words, 4 bytes, with type 0.
        const std::string var = Node(u"Translation", 0, Le16(lang) + Le16(codePage), 4, {});
        children.push_back(Node(u"VarFileInfo", 1, "", 0, {var}));
    }
    return Node(u"VS_VERSION_INFO", 0, fixed, 52, children);
}

}  // namespace zr::test
