/*
 * Tests the registry actions (add a value, delete a value or key tree, import a .reg file) and the
 * string read, running each action from one XML element through RunAction in the root that
 * ActionRoot provides. Each test checks the return codes of accepted and refused elements, then
 * compares the whole hive text that Hive returns with an expected .reg-format dump, so a stray or
 * missing key fails the test. Without Key64, HKEY_LOCAL_MACHINE writes land under WOW6432Node.
 * RunRegFile's outcome also depends on the native architecture that each case sets.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionAddRegister.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionDelRegister.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionRunRegFile.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_RegisterEdit.h"
#include "ZrError.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/registry/Registry.h"
#include "tests/Modules/ZrSetupAPI/ActionBuiltIn/ActionFixture.h"

namespace {

using namespace zr::setup;
using zr::test::RunAction;

// Adds nothing of its own: Root, Hive and Put all come from ActionRoot.
class RegistryActions : public zr::test::ActionRoot {};

// First line of every hive dump and of every .reg file written here; a hive equal to just this
// line holds no keys.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";

// Shows the parsing rules. A REG_DWORD of "abc" is stored as 0. REG_BINARY takes pairs of hex
// digits in either case, so "0A0b" becomes hex:0a,0b, while "0A0" (odd length) and "0G" are
// refused. Type and root names must match exactly ("reg_sz", "HKLM"). A missing ValueType or an
// empty ValueData is refused. A SubKey with a leading backslash gets past the checks but fails
// when written.
TEST_F(RegistryActions, AddRegisterWritesEachTypeInItsView) {
    const struct {
        const char* element;
        uint32_t rc;
    } cases[] = {
        {R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Acme\App" ValueName="Path" ValueType="REG_SZ" ValueData="C:\Program Files\Acme"/>)",
         ZR_OK},
        {R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Acme\App" ValueName="One" ValueType="REG_DWORD" ValueData="1"/>)",
         ZR_OK},
        {R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Acme\App" ValueName="Zero" ValueType="REG_DWORD" ValueData="abc"/>)",
         ZR_OK},
        {R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Acme\App" ValueName="Bin" ValueType="REG_BINARY" ValueData="0A0b"/>)",
         ZR_OK},
        {R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Acme\App" ValueType="REG_SZ" ValueData="default" Key64="true"/>)",
         ZR_OK},
        {R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Acme" ValueName="x" ValueType="reg_sz" ValueData="1"/>)",
         ZR_ERR_INVALID_PARAM},
        {R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Acme" ValueName="x" ValueType="REG_BINARY" ValueData="0A0"/>)",
         ZR_ERR_INVALID_PARAM},
        {R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Acme" ValueName="x" ValueType="REG_BINARY" ValueData="0G"/>)",
         ZR_ERR_INVALID_PARAM},
        {R"(<AddRegister Root="HKLM" SubKey="SOFTWARE\Acme" ValueName="x" ValueType="REG_SZ" ValueData="1"/>)",
         ZR_ERR_INVALID_PARAM},
        {R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Acme" ValueName="x" ValueData="1"/>)",
         ZR_ERR_INVALID_PARAM},
        {R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Acme" ValueName="x" ValueType="REG_SZ" ValueData=""/>)",
         ZR_ERR_INVALID_PARAM},
        {R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="\SOFTWARE\Acme" ValueName="x" ValueType="REG_SZ" ValueData="1"/>)",
         ZR_ERR_FAILED},
    };
    // Before any write the hive dump is empty, not even the header.
    const std::string before = Hive("HKEY_LOCAL_MACHINE");
    EXPECT_EQ(before, "");
    // Cases run in order, so the values written by earlier cases are still there when later ones
    // run.
    for (const auto& c : cases)
        EXPECT_EQ(RunAction<CZrActionAddRegister>(c.element), c.rc) << c.element;
    // Parent keys appear as empty sections. Values follow write order, with backslashes in strings
    // doubled. Only the Key64 case, which has no ValueName and so writes the default value "@",
    // reaches the native SOFTWARE\Acme\App. None of the refused cases left a value anywhere.
    EXPECT_EQ(Hive("HKEY_LOCAL_MACHINE"),
              std::string(kHeader) +
                  "\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
                  "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\n"
                  "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\App]\n"
                  "@=\"default\"\n"
                  "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node]\n"
                  "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Acme]\n"
                  "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Acme\\App]\n"
                  "\"Path\"=\"C:\\\\Program Files\\\\Acme\"\n"
                  "\"One\"=dword:00000001\n"
                  "\"Zero\"=dword:00000000\n"
                  "\"Bin\"=hex:0a,0b\n");

    std::string description;
    // Its return code is not checked; the case only looks at the description, which joins root,
    // subkey and value name with backslashes.
    RunAction<CZrActionAddRegister>(
        R"(<AddRegister Root="HKEY_CURRENT_USER" SubKey="Software\A" ValueName="V" ValueType="REG_SZ" ValueData="d"/>)",
        &description);
    EXPECT_EQ(description, R"(Write HKEY_CURRENT_USER\Software\A\V)");
}

// A value must be stored as a string to be read as one. A DWORD gives kErrUnsupportedType and a
// missing value gives 2, the same code as the later "not found" deletes.
TEST_F(RegistryActions, GetStringChecksTheStoredType) {
    RunAction<CZrActionAddRegister>(
        R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Acme" ValueName="Text" ValueType="REG_SZ" ValueData="hello"/>)");
    RunAction<CZrActionAddRegister>(
        R"(<AddRegister Root="HKEY_LOCAL_MACHINE" SubKey="SOFTWARE\Acme" ValueName="Num" ValueType="REG_DWORD" ValueData="7"/>)");
    const struct {
        const char16_t* name;
        uint32_t rc;
        std::u16string text;
    } cases[] = {
        {u"Text", ZR_OK, u"hello"},
        {u"Num", kErrUnsupportedType, u""},
        {u"None", 2, u""},
    };
    for (const auto& c : cases) {
        const ZrRegKeyParam param{zr::platform::kHkeyLocalMachine, u"SOFTWARE\\Acme", c.name, 0};
        char16_t out[32] = {};
        // Capacity of out in char16_t units, passed in through chars.
        uint32_t chars = 32;
        EXPECT_EQ(ZrRegGetString(&param, out, &chars), c.rc);
        // The buffer is compared only on success; on failure its content is not checked.
        if (c.rc == ZR_OK) {
            EXPECT_EQ(std::u16string(out), c.text);
        }
    }
}

// The tree is imported in the native view. Deleting "gone" without Key64 still reaches it under
// HKEY_CURRENT_USER, and deleting the key Software\Acme\a removes its whole subtree (a\b\c and
// a\d) while leaving the values of Software\Acme and the key Software\Other in place.
TEST_F(RegistryActions, DelRegisterRemovesAValueOrAWholeTree) {
    zr::test::WriteFile(Root() + "/tree.reg",
                        std::string(kHeader) +
                            "[HKEY_CURRENT_USER\\Software\\Acme\\a\\b\\c]\n\"v\"=\"1\"\n"
                            "[HKEY_CURRENT_USER\\Software\\Acme\\a\\d]\n"
                            "[HKEY_CURRENT_USER\\Software\\Acme]\n\"keep\"=\"1\"\n\"gone\"=\"2\"\n"
                            "[HKEY_CURRENT_USER\\Software\\Other]\n\"x\"=\"3\"\n");
    // RegImportFile reports success as 0.
    ASSERT_EQ(zr::platform::RegImportFile(Root() + "/tree.reg", zr::platform::RegView::kNative),
              0u);
    std::string description;
    EXPECT_EQ(
        RunAction<CZrActionDelRegister>(
            R"(<DelRegister Root="HKEY_CURRENT_USER" SubKey="Software\Acme" ValueName="gone"/>)",
            &description),
        ZR_OK);
    // The description of a value delete ends with the view flag; a key delete (446) ends its path
    // with a backslash instead of a value name.
    EXPECT_EQ(description, R"(Delete HKEY_CURRENT_USER\Software\Acme\gone m_b64Key=false)");
    EXPECT_EQ(
        RunAction<CZrActionDelRegister>(
            R"(<DelRegister Root="HKEY_CURRENT_USER" SubKey="Software\Acme\a" Key64="true"/>)",
            &description),
        ZR_OK);
    EXPECT_EQ(description, R"(Delete HKEY_CURRENT_USER\Software\Acme\a\ m_b64Key=true)");
    EXPECT_EQ(Hive("HKEY_CURRENT_USER"), std::string(kHeader) +
                                             "\n[HKEY_CURRENT_USER\\Software]\n"
                                             "\n[HKEY_CURRENT_USER\\Software\\Acme]\n"
                                             "\"keep\"=\"1\"\n"
                                             "\n[HKEY_CURRENT_USER\\Software\\Other]\n"
                                             "\"x\"=\"3\"\n");
    // Deleting what is already gone gives 2. A misspelled root is refused, and so is an empty
    // SubKey, which keeps a delete from naming a whole root.
    const struct {
        const char* element;
        uint32_t rc;
    } failures[] = {
        {R"(<DelRegister Root="HKEY_CURRENT_USER" SubKey="Software\Acme" ValueName="gone"/>)", 2},
        {R"(<DelRegister Root="HKEY_CURRENT_USER" SubKey="Software\None"/>)", 2},
        {R"(<DelRegister Root="HKEY_CURRENT_USERS" SubKey="Software\Acme"/>)",
         ZR_ERR_INVALID_PARAM},
        {R"(<DelRegister Root="HKEY_CURRENT_USER" SubKey=""/>)", ZR_ERR_INVALID_PARAM},
    };
    for (const auto& c : failures) {
        EXPECT_EQ(RunAction<CZrActionDelRegister>(c.element), c.rc) << c.element;
    }
}

// Without os the file is imported only on a 32-bit system, and with os="os64" only on a 64-bit
// one; a skipped import still returns ZR_OK. On 64-bit, Key64 picks the native view, otherwise the
// import goes under WOW6432Node. An unreadable file and a missing file both give ZR_ERR_FAILED.
TEST_F(RegistryActions, RunRegFileImportsThroughTheEditor) {
    Put("C:\\Reg Files\\set 64.reg",
        std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\n\"Ver\"=\"2\"\n");
    Put("C:\\Reg Files\\broken.reg", "not a registry file\n");
    const struct {
        const char* name;
        uint16_t arch;
        const char* element;
        uint32_t rc;
        const char* key;  // written, when the import ran
    } cases[] = {
        {"no os on a 64-bit system: skipped", zr::platform::kArchAmd64,
         R"(<RunRegFile Src="C:\Reg Files\set 64.reg"/>)", ZR_OK, nullptr},
        {"os64 on a 32-bit system: skipped", zr::platform::kArchIntel,
         R"(<RunRegFile Src="C:\Reg Files\set 64.reg" os="os64"/>)", ZR_OK, nullptr},
        {"32-bit editor", zr::platform::kArchAmd64,
         R"(<RunRegFile Src="C:\Reg Files\set 64.reg" os="os64"/>)", ZR_OK,
         "SOFTWARE\\WOW6432Node\\Acme"},
        {"native editor", zr::platform::kArchAmd64,
         R"(<RunRegFile Src="C:\Reg Files\set 64.reg" os="os64" Key64="true"/>)", ZR_OK,
         "SOFTWARE\\Acme"},
        {"32-bit system", zr::platform::kArchIntel,
         R"(<RunRegFile Src="C:\Reg Files\set 64.reg"/>)", ZR_OK, "SOFTWARE\\Acme"},
        {"rejected by the editor", zr::platform::kArchAmd64,
         R"(<RunRegFile Src="C:\Reg Files\broken.reg" os="os64"/>)", ZR_ERR_FAILED, nullptr},
        {"no such file", zr::platform::kArchAmd64,
         R"(<RunRegFile Src="C:\Reg Files\none.reg" os="os64"/>)", ZR_ERR_FAILED, nullptr},
    };
    std::filesystem::create_directories(Root() + "/registry");
    for (const auto& c : cases) {
        // The hive is reset to the bare header before each case, so the check at 506 sees only
        // that case's import.
        zr::test::WriteFile(Root() + "/registry/HKEY_LOCAL_MACHINE.reg", kHeader);
        // Set before the action runs, since RunRegFile decides on skipping and on the view from
        // this architecture.
        zr::platform::SetNativeArchitectureForTesting(c.arch);
        std::string description;
        EXPECT_EQ(RunAction<CZrActionRunRegFile>(c.element, &description), c.rc) << c.name;
        // Checked for every "set 64" case, skipped ones included: the description keeps the
        // Windows path and the literal "$[Src]" text.
        if (std::string(c.element).find("set 64") != std::string::npos) {
            EXPECT_EQ(description, R"(Import C:\Reg Files\set 64.reg $[Src])")
                << "placeholders match with their case";
        }
        const std::string hive = Hive("HKEY_LOCAL_MACHINE");
        // Skipped, rejected and missing-file cases must leave the hive exactly as reset, so a
        // rejected file writes nothing.
        if (c.key == nullptr) {
            EXPECT_EQ(hive, kHeader) << c.name;
        } else {
            // The key's section header must be directly followed by the imported "Ver" value,
            // which confirms the view that was chosen.
            EXPECT_NE(
                hive.find("[HKEY_LOCAL_MACHINE\\" + std::string(c.key) + "]\n\"Ver\"=\"2\"\n"),
                std::string::npos)
                << c.name << "\n"
                << hive;
        }
    }
}

}  // namespace
