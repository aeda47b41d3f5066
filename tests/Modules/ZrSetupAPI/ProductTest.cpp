/*
 * Tests reading an installed product's version and details from its Uninstall key in a file-backed
 * machine registry. Before every case the hive file is deleted, so each import starts from an
 * empty registry. Import writes a .reg file holding the fixed key plus the case's value lines, and
 * imports it into a chosen view. The cases show that the product is looked up in the 32-bit view:
 * the same key imported only into the native view counts as not installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "Modules/ZrSetupAPI/source/BaseAPI_Prodcut.h"
#include "ZrError.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/registry/Registry.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace zr::setup;
using zr::platform::RegView;

const char16_t kProduct[] = u"{6F1E0C2A-1111-4A5B-9C3D-ACME00000001}";
// The .reg section header for kProduct's Uninstall key. Import appends value lines under it.
const std::string kKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{6F1E0C2A-1111-4A5B-9C3D-ACME00000001}]\n";

class Product : public ::testing::Test {
protected:
    void SetUp() override {
        zr::platform::SetNativeArchitectureForTesting(zr::platform::kArchAmd64);
        std::remove(zr::platform::RegHivePath(zr::platform::kHkeyLocalMachine).c_str());
    }
    void TearDown() override { zr::platform::SetNativeArchitectureForTesting(std::nullopt); }

    // Brings the machine's registry to what the .reg text says.
    static void Import(const std::string& values, RegView view) {
        // Deleting the hive here, and not only in SetUp, lets one test import several registries
        // in turn.
        std::remove(zr::platform::RegHivePath(zr::platform::kHkeyLocalMachine).c_str());
        if (values == "-") return;  // no Uninstall key at all
        const std::string path = zr::test::TestRoot() + "/product.reg";
        zr::test::WriteFile(path, "Windows Registry Editor Version 5.00\n\n" + kKey + values);
        ASSERT_EQ(zr::platform::RegImportFile(path, view), 0u);
    }
};

TEST_F(Product, InstalledVersionFromTheUninstallKey) {
    const struct {
        const char* name;
        std::string values;  // the key's lines; "-": no key
        RegView view;
        uint32_t rc;
        ZrVersion version;
    } cases[] = {
        {"not installed", "-", RegView::k32, 2, {}},
        {"installed", "\"DisplayVersion\"=\"6.2.5.10\"\n", RegView::k32, ZR_OK, {6, 2, 5, 10}},
        {"only in the 64-bit view", "\"DisplayVersion\"=\"6.2.5.10\"\n", RegView::kNative, 2, {}},
        {"no DisplayVersion", "\"UninstallString\"=\"x\"\n", RegView::k32, 2, {}},
        {"not a version", "\"DisplayVersion\"=\"beta 2\"\n", RegView::k32, ZR_OK, {0, 0, 0, 0}},
        {"a part too large",
         "\"DisplayVersion\"=\"1.70000.0.0\"\n",
         RegView::k32,
         ZR_OK,
         {0, 0, 0, 0}},
        {"longer than the buffer",
         "\"DisplayVersion\"=\"" + std::string(200, '1') + "\"\n",
         RegView::k32,
         ZR_ERR_BUFFER_TOO_SMALL,
         {}},
    };
    for (const auto& c : cases) {
        Import(c.values, c.view);
        // Filled with 7s so a failing call can be checked for leaving the output untouched.
        ZrVersion v{7, 7, 7, 7};
        EXPECT_EQ(ZrProductGetVersion(kProduct, &v), c.rc) << c.name;
        if (c.rc == ZR_OK) {
            EXPECT_EQ(v.major, c.version.major) << c.name;
            EXPECT_EQ(v.minor, c.version.minor) << c.name;
            EXPECT_EQ(v.build, c.version.build) << c.name;
            EXPECT_EQ(v.revision, c.version.revision) << c.name;
        } else {
            EXPECT_EQ(v.major, 7u) << c.name << ": untouched";
        }
    }
    Import("\"DisplayVersion\"=\"1.0.0.1\"\n", RegView::k32);
    // A 32-bit-view import must land under WOW6432Node in the hive file's text.
    EXPECT_NE(zr::test::ReadFileText(zr::platform::RegHivePath(zr::platform::kHkeyLocalMachine))
                  .find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\"
                        "CurrentVersion\\Uninstall\\{6F1E0C2A-1111-4A5B-9C3D-ACME00000001}]\n"
                        "\"DisplayVersion\"=\"1.0.0.1\"\n"),
              std::string::npos);
    ZrVersion v;
    EXPECT_EQ(ZrProductGetVersionA("{6F1E0C2A-1111-4A5B-9C3D-ACME00000001}", &v), ZR_OK);
    EXPECT_EQ(v.revision, 1u);
}

TEST_F(Product, ProductInfoAndArguments) {
    // In .reg text a doubled backslash is one backslash, and dword:00000804 reads back as 0x804.
    Import(
        "\"DisplayVersion\"=\"2.1.0.3\"\n\"UninstallString\"=\"C:\\\\Program Files "
        "(x86)\\\\Acme\\\\"
        "uninst.exe /UNINSTALL\"\n\"Language\"=dword:00000804\n",
        RegView::k32);
    ZrProductInfo info;
    ASSERT_EQ(ZrProductGetInfo(kProduct, &info), ZR_OK);
    EXPECT_EQ(std::u16string(info.productId), kProduct);
    EXPECT_EQ(std::u16string(info.uninstallString),
              u"C:\\Program Files (x86)\\Acme\\uninst.exe /UNINSTALL");
    EXPECT_EQ(info.version.major, 2u);
    EXPECT_EQ(info.language, 0x804u);
    ZrProductInfoA infoA;
    ASSERT_EQ(ZrProductGetInfoA("{6F1E0C2A-1111-4A5B-9C3D-ACME00000001}", &infoA), ZR_OK);
    EXPECT_STREQ(infoA.uninstallString, "C:\\Program Files (x86)\\Acme\\uninst.exe /UNINSTALL");

    Import("\"DisplayVersion\"=\"2.1.0.3\"\n\"UninstallString\"=\"u\"\n", RegView::k32);
    ASSERT_EQ(ZrProductGetInfo(kProduct, &info), ZR_OK);
    EXPECT_EQ(info.language, 0u) << "a missing Language reads as 0";
    Import("\"DisplayVersion\"=\"2.1.0.3\"\n", RegView::k32);
    // UninstallString is required, so its absence fails the call with 2. A missing Language only
    // reads as 0.
    EXPECT_EQ(ZrProductGetInfo(kProduct, &info), 2u) << "UninstallString is needed";

    ZrVersion v;
    EXPECT_EQ(ZrProductGetVersion(u"", &v), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrProductGetVersion(nullptr, &v), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrProductGetVersion(kProduct, nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrProductGetInfo(kProduct, nullptr), ZR_ERR_INVALID_PARAM);
    // An empty narrow ID fails with ZR_ERR_NO_MEMORY, unlike the wide call's ZR_ERR_INVALID_PARAM.
    // A 260-character ID is refused.
    EXPECT_EQ(ZrProductGetVersionA("", &v), ZR_ERR_NO_MEMORY);
    const std::u16string tooLong(260, u'x');
    EXPECT_EQ(ZrProductGetVersion(tooLong.c_str(), &v), ZR_ERR_INVALID_PARAM);
}

}  // namespace
