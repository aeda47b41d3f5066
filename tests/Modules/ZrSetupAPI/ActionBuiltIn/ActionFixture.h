// What the action tests share: a fresh system root per test, files placed
// at Windows paths, actions run from a script element, version resources
// and the sleeping helper program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/ZrAction.h"
#include "platform/process/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace zr::test {

class ActionRoot : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& Root() const { return root_->path(); }
    // The host path of a Windows path in this root.
    static std::string Host(const std::string& winPath);
    static void Put(const std::string& winPath, const std::string& content);
    static std::string Get(const std::string& winPath);
    static bool Exists(const std::string& winPath);
    // The helper program copied to a Windows path (or a host path, "/..."),
    // with `extra` appended to the file (a version resource, for example).
    static void PlaceSleeper(const std::string& path, const std::string& extra = "");
    // Starts a program at a host path; with holdHost it holds that file
    // open without sharing before this returns.
    std::unique_ptr<platform::ChildProcess> Start(const std::string& hostExe,
                                                  const std::string& holdHost = "");
    // The text of a hive file of the root ("" when there is none).
    std::string Hive(const std::string& rootName) const;

private:
    std::unique_ptr<TempDir> root_;
    int readyCount_ = 0;
};

// Performs the element (the first child of <Action>) with a fresh action
// of class A; *description, when given, receives its description.
template <typename A>
uint32_t RunAction(const std::string& element, std::string* description = nullptr);

uint32_t RunActionWith(const std::string& element, std::string* description,
                       setup::CZrAction* (*make)(setup::CZrXmlConfigItem*));

template <typename A>
uint32_t RunAction(const std::string& element, std::string* description) {
    return RunActionWith(
        element, description,
        [](setup::CZrXmlConfigItem* item) -> setup::CZrAction* { return new A(item); });
}

// A version resource whose string table (for the translation lang/codePage,
// listed in VarFileInfo unless withTranslation is false) holds FileVersion.
std::string VersionResource(const std::u16string& fileVersion, uint16_t lang = 0x0409,
                            uint16_t codePage = 1200, bool withTranslation = true);

}  // namespace zr::test
