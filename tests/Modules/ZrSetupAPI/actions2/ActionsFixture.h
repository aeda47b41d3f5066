// What the action tests share: a fresh system root per test, a script with
// one action list and its description texts, and a look at host files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Modules/ZrSetupBase/source/ZrConfigItem.h"
#include "Modules/ZrSetupBase/source/ZrString.h"
#include "tests/support/TestSupport.h"

namespace zr::test {

class FreshRoot : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The host path of a Windows path under the root.
    std::string Host(const std::string& winPath) const;

    std::unique_ptr<TempDir> root_;
};

// <Config><Action>elements</Action><ActionDescString>texts</ActionDescString></Config>
// read as the engine reads it (UTF-8, English texts).
class Script {
public:
    Script(const std::string& elements, const std::string& texts);
    ~Script();
    setup::CZrXmlConfigItem* Action(int index = 0);
    setup::CZrXmlConfigItem* Texts() { return desc_.get(); }

private:
    void* doc_ = nullptr;
    std::unique_ptr<setup::CZrXmlConfigItem> actions_;
    std::unique_ptr<setup::CZrXmlConfigItem> desc_;
};

std::string Utf8(const setup::CZrString& s);

}  // namespace zr::test
