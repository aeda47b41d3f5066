/*
 * Provides the shared pieces of the action tests. FreshRoot points ZR_SYSROOT at a new temporary
 * directory for each test and forces an amd64 native architecture. TearDown undoes both before the
 * directory is deleted. Script wraps the given elements and texts in one config document and keeps
 * a config item over the action list and one over the texts. Action walks that list to a given
 * index.
 */
#include "tests/Modules/ZrSetupAPI/actions2/ActionsFixture.h"

#include <stdlib.h>

#include <optional>

#include "ZrError.h"
#include "ZrXml.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"

namespace zr::test {

void FreshRoot::SetUp() {
    root_ = std::make_unique<TempDir>();
    setenv("ZR_SYSROOT", root_->path().c_str(), 1);
    platform::SetNativeArchitectureForTesting(platform::kArchAmd64);
}

void FreshRoot::TearDown() {
    platform::SetNativeArchitectureForTesting(std::nullopt);
    unsetenv("ZR_SYSROOT");
    root_.reset();
}

// Maps a Windows path to its host path under the current root. An unmappable path fails the test
// and returns an empty string.
std::string FreshRoot::Host(const std::string& winPath) const {
    std::string host;
    EXPECT_TRUE(platform::MapRootPath(winPath, &host)) << winPath;
    return host;
}

Script::Script(const std::string& elements, const std::string& texts) {
    const std::string text = "<Config><Action>" + elements + "</Action><ActionDescString>" + texts +
                             "</ActionDescString></Config>";
    ZrXmlNode* doc = nullptr;
    EXPECT_EQ(ZrXmlLoadFromMemory(text.c_str(), 0, &doc), ZR_OK);
    doc_ = doc;
    ZrXmlNode* config = nullptr;
    ZrXmlNode* list = nullptr;
    ZrXmlNode* strings = nullptr;
    ZrXmlGetSingleChild(doc, "Config", &config);
    ZrXmlGetSingleChild(config, "Action", &list);
    ZrXmlGetSingleChild(config, "ActionDescString", &strings);
    actions_ = std::make_unique<setup::CZrXmlConfigItem>(list, 0, 1, nullptr);
    desc_ = std::make_unique<setup::CZrXmlConfigItem>(strings, 0, 1, nullptr);
}

// The items are reset before the document is freed, because they were built from its nodes.
Script::~Script() {
    actions_.reset();
    desc_.reset();
    ZrXmlFree(static_cast<ZrXmlNode*>(doc_));
}

// Walks with First and Next, so each call restarts from the first action. An index past the end
// gives nullptr, and an index of 0 or below gives the first action.
setup::CZrXmlConfigItem* Script::Action(int index) {
    setup::CZrXmlConfigItem* item = actions_->First();
    for (int i = 0; i < index && item != nullptr; ++i) item = actions_->Next();
    return item;
}

std::string Utf8(const setup::CZrString& s) {
    return platform::Utf16ToUtf8(s.Wide());
}

}  // namespace zr::test
