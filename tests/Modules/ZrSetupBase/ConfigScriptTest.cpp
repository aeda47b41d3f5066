/*
 * Exercises CZrXmlConfigScript end to end. A script is loaded from a file on drive C of the system
 * root or from memory, InitBuiltinVars adds folder variables and the package root, SetLanguage
 * picks the language of strings, and GetString, GetBool, GetInt and FindNode then read the
 * resolved result. The same script is written as UTF-8, UTF-8 with a byte order mark and GBK to
 * show that all three resolve alike. Other tests cover $(name) references that loop or are
 * undefined, load errors, and the redirection state after a failed folder lookup.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Modules/ZrSetupBase/source/ZrConfigScript.h"
#include "ZrError.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::setup::CZrString;
using zr::setup::CZrXmlConfigItem;
using zr::setup::CZrXmlConfigScript;

// A script touching every kind of variable; ENCODING is replaced.
const char kScript[] = R"XML(<?xml version="1.0" encoding="ENCODING"?>
<Config name="demo">
  <SetupInfo>
    <ProductCode>{0A1B-77}</ProductCode>
    <ProductName>$(Company)安全控件</ProductName>
    <Publisher>某某科技 &amp; Co</Publisher>
    <Version>1.2.3.4</Version>
    <InstallDir>$(AppRoot)\Client</InstallDir>
  </SetupInfo>
  <CustomInfo>
    <Company>华信</Company>
    <AppRoot>$(pf32)\$(Company)</AppRoot>
    <Quote>a"b'c&lt;d&gt;e&amp;amp;</Quote>
    <Flag>true</Flag>
    <Capital>True</Capital>
    <Count>12abc</Count>
  </CustomInfo>
  <CustomString>
    <IDS_BTN_INSTALL><zh_cn>安装</zh_cn><en_us>Install</en_us><zh_tw>安裝</zh_tw></IDS_BTN_INSTALL>
    <IDS_TWO><zh_cn>二</zh_cn><en_us>Two</en_us></IDS_TWO>
  </CustomString>
  <ActionDescString>
    <File><zh_cn>复制 $[src] 到 $[dest]</zh_cn><en_us>Copy $[src] to $[dest]</en_us></File>
  </ActionDescString>
  <Action name="Insall">
    <File Src="$(srcroot)\a.dll" Dest="$(InstallDir)\a.dll" Note="$(Quote)"/>
  </Action>
  <Action><DelDir Src="nameless"/></Action>
  <Action name="Uninstall"><DelDir Src="$(InstallDir)"/></Action>
</Config>
)XML";

std::string ScriptText(const std::string& encoding) {
    std::string s = kScript;
    // Replaces the one ENCODING placeholder in the XML declaration; 8 is its length.
    s.replace(s.find("ENCODING"), 8, encoding);
    return s;
}

std::string Utf8(const CZrString& s) {
    return zr::platform::Utf16ToUtf8(s.Wide());
}

class ConfigScript : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected pf32, sys32 and sys64 values below hold for amd64, so the architecture is
        // pinned for each test.
        zr::platform::SetNativeArchitectureForTesting(zr::platform::kArchAmd64);
    }
    void TearDown() override { zr::platform::SetNativeArchitectureForTesting(std::nullopt); }

    // Writes the script in UTF-8 or, through iconv, in GBK, on drive C of
    // the system root; returns its Windows path.
    static std::string WriteScript(const std::string& name, bool gbk, bool bom = false) {
        // The file goes under TestRoot()/drive_c and is returned as the Windows path C:\name.
        const std::string folder = zr::test::TestRoot() + "/drive_c";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name;
        const std::string text = ScriptText(gbk ? "gbk" : "utf-8");
        if (!gbk) {
            zr::test::WriteFile(path, (bom ? "\xEF\xBB\xBF" : "") + text);
            return "C:\\" + name;
        }
        // For GBK, a UTF-8 copy goes through iconv and its standard output becomes the script.
        zr::test::WriteFile(path + ".utf8", text);
        const auto r =
            zr::test::Run({"/usr/bin/iconv", "-f", "UTF-8", "-t", "GBK", path + ".utf8"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        zr::test::WriteFile(path, r.out);
        return "C:\\" + name;
    }

    // Every test uses this order: load, then built-in variables with the package root C:\pkg\,
    // then the language.
    static void Load(CZrXmlConfigScript* s, const std::string& path, int language) {
        ASSERT_EQ(s->LoadFile(path.c_str()), ZR_OK) << path;
        ASSERT_TRUE(s->InitBuiltinVars("C:\\pkg\\"));
        ASSERT_EQ(s->SetLanguage(language), ZR_OK) << path;
    }

    // xmllint's verdict on the resolved text.
    static int Lint(const CZrXmlConfigScript& s, const std::string& name) {
        // ResolvedText is copied up to its first NUL; xmllint exit code 0 means the substituted
        // document is still well-formed XML.
        const std::string path = zr::test::TestRoot() + "/" + name;
        const auto& text = s.ResolvedText();
        zr::test::WriteFile(path, std::string(text.data()));
        return zr::test::Run({"/usr/bin/xmllint", "--noout", path}).exitCode;
    }
};

TEST_F(ConfigScript, Utf8AndGbkResolveToTheSameTexts) {
    const std::string utf8 = WriteScript("utf8.xml", false);
    const std::string bom = WriteScript("bom.xml", false, true);
    const std::string gbk = WriteScript("gbk.xml", true);
    const std::string c = zr::test::TestRoot() + "/drive_c/";
    // The GBK bytes must differ from the UTF-8 ones, or the encoding cases would prove nothing.
    ASSERT_NE(zr::test::ReadFileText(c + "gbk.xml"), zr::test::ReadFileText(c + "utf8.xml"));

    // InstallDir is $(AppRoot)\Client, AppRoot is $(pf32)\$(Company), pf32 is C:\Program Files
    // (x86) and Company is 华信, so InstallDir is C:\Program Files (x86)\华信\Client. In Quote,
    // &amp;amp; comes out as &amp;. Language 7 gives the en_us text, IDS_TWO has no zh_tw child so
    // language 2 finds nothing, and $[src] in File stays as written.
    const struct {
        const char* name;
        int language;
        const char* expect;  // UTF-8; null: the variable does not exist
    } cases[] = {
        {"ProductName", 0, "华信安全控件"},
        {"Publisher", 0, "某某科技 & Co"},
        {"InstallDir", 0, "C:\\Program Files (x86)\\华信\\Client"},
        {"Quote", 0, "a\"b'c<d>e&amp;"},
        {"IDS_BTN_INSTALL", 0, "安装"},
        {"IDS_BTN_INSTALL", 1, "Install"},
        {"IDS_BTN_INSTALL", 2, "安裝"},
        {"IDS_BTN_INSTALL", 7, "Install"},
        {"IDS_TWO", 2, nullptr},
        {"File", 0, "复制 $[src] 到 $[dest]"},
        {"pf64", 0, "C:\\Program Files"},
        {"sys32", 0, "C:\\Windows\\SysWOW64"},
        {"sys64", 0, "C:\\Windows\\system32"},
        {"usercommon", 0, "C:\\Users\\Public\\"},
        {"srcroot", 0, "C:\\pkg\\"},
        {"language", 2, "2"},
    };
    // Each case loads a fresh script, since the language is set once per load.
    for (const auto& path : {utf8, bom, gbk}) {
        for (const auto& c : cases) {
            CZrXmlConfigScript s;
            Load(&s, path, c.language);
            CZrString out;
            const uint32_t rc = s.GetString(c.name, &out);
            if (c.expect == nullptr) {
                EXPECT_EQ(rc, ZR_ERR_NOT_FOUND) << path << " " << c.name;
                continue;
            }
            EXPECT_EQ(rc, ZR_OK) << path << " " << c.name;
            EXPECT_EQ(Utf8(out), c.expect) << path << " " << c.name << " language " << c.language;
        }
    }
    for (const auto& path : {utf8, gbk}) {
        CZrXmlConfigScript s;
        Load(&s, path, 0);
        // Code pages follow the declaration: 936 for GBK, 65001 for UTF-8.
        EXPECT_EQ(s.GetCodePage(), path == gbk ? 936 : 65001);
        EXPECT_EQ(Lint(s, "resolved.xml"), 0) << path << "\n" << s.ResolvedText().data();
        // FindNode returns an item the caller owns, hence the unique_ptr; Insall is the Action
        // name as the script spells it.
        std::unique_ptr<CZrXmlConfigItem> list(s.FindNode("Action", "Insall"));
        ASSERT_NE(list, nullptr) << path;
        CZrXmlConfigItem* file = list->First();
        ASSERT_NE(file, nullptr);
        CZrString dest;
        ASSERT_EQ(file->GetAttrString("Dest", &dest), ZR_OK);
        EXPECT_EQ(Utf8(dest), "C:\\Program Files (x86)\\华信\\Client\\a.dll") << path;
        // An ampersand that already starts an entity is not escaped again.
        ASSERT_EQ(file->GetAttrString("Note", &dest), ZR_OK);
        EXPECT_EQ(Utf8(dest), "a\"b'c<d>e&") << path;
    }
}

TEST_F(ConfigScript, GettersAndLookups) {
    CZrXmlConfigScript s;
    Load(&s, WriteScript("g.xml", false), 0);
    // A present value other than true gives 0, not the default 5. GetInt reads leading digits, so
    // 12abc is 12, while a value without them, like Company, gives the default.
    EXPECT_EQ(s.GetBool("Flag", 5), 1);
    EXPECT_EQ(s.GetBool("Capital", 5), 0) << "exactly \"true\"";
    EXPECT_EQ(s.GetBool("absent", 5), 5);
    EXPECT_EQ(s.GetInt("Count", 3), 12);
    EXPECT_EQ(s.GetInt("Company", 3), 3);
    EXPECT_EQ(s.GetInt("absent", 4), 4);

    std::unique_ptr<CZrXmlConfigItem> u(s.FindNode("Action", "Uninstall"));
    ASSERT_NE(u, nullptr) << "an Action without a name does not end the search";
    EXPECT_STREQ(u->First()->GetName(), "DelDir");
    // A null name takes the first element with that tag, and tag names match only with the same
    // letter case.
    std::unique_ptr<CZrXmlConfigItem> any(s.FindNode("Action", nullptr));
    ASSERT_NE(any, nullptr);
    std::unique_ptr<CZrXmlConfigItem> desc(s.FindNode("ActionDescString", nullptr));
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(std::unique_ptr<CZrXmlConfigItem>(s.FindNode("Action", "Repair")), nullptr);
    EXPECT_EQ(std::unique_ptr<CZrXmlConfigItem>(s.FindNode("action", nullptr)), nullptr);

    CZrString path(u"C:\\a\\b\\", 65001);
    ASSERT_TRUE(CZrXmlConfigScript::GetParentDirPath(&path));
    EXPECT_EQ(Utf8(path), "C:\\a\\");
    CZrString flat(u"name", 65001);
    EXPECT_FALSE(CZrXmlConfigScript::GetParentDirPath(&flat));
}

TEST_F(ConfigScript, BadReferencesFailWithoutHanging) {
    const struct {
        const char* name;
        const char* vars;  // CustomInfo children
        const char* use;   // text that refers to them
        uint32_t rc;
    } cases[] = {
        {"itself", "<a>$(a)</a>", "$(a)", ZR_ERR_BAD_DATA},
        {"one another", "<a>$(b)</a><b>$(a)</b>", "$(a)", ZR_ERR_BAD_DATA},
        {"itself, growing", "<a>$(a)$(a)</a>", "$(a)", ZR_ERR_BUFFER_TOO_SMALL},
        {"itself, slowly growing", "<a>x$(a)</a>", "$(a)", ZR_ERR_BAD_DATA},
        {"a variable never used", "<a>$(a)</a>", "none", ZR_ERR_BAD_DATA},
        {"undefined", "", "$(nothing)", ZR_ERR_BAD_DATA},
        {"empty name", "", "$()", ZR_ERR_BAD_DATA},
        {"unterminated", "", "$(abc", ZR_ERR_BAD_DATA},
        {"a chain", "<a>$(b)$(b)</a><b>$(c)</b><c>x</c>", "$(a)", ZR_OK},
        {"an escaped value", "<a>1&amp;2</a>", "$(a)", ZR_OK},
    };
    // Variables go in CustomInfo and the reference in Use, and the outcome shows in Update, not in
    // LoadMemory. A variable never used still fails, so every definition is resolved, not only
    // those referenced.
    for (const auto& c : cases) {
        const std::string text = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><Config>") +
                                 "<CustomInfo>" + c.vars + "</CustomInfo><Use>" + c.use +
                                 "</Use><Pad>" + std::string(200, ' ') + "</Pad></Config>";
        CZrXmlConfigScript s;
        ASSERT_EQ(s.LoadMemory(text.data(), static_cast<uint32_t>(text.size())), ZR_OK) << c.name;
        EXPECT_EQ(s.Update(), c.rc) << c.name;
        if (c.rc != ZR_OK) {
            EXPECT_EQ(std::unique_ptr<CZrXmlConfigItem>(s.FindNode(nullptr, nullptr)), nullptr)
                << c.name << ": nothing is resolved";
        }
    }
    // c is 1&amp;2, b copies it and a uses b twice, so a reads 1&21&2, with the entity decoded
    // once in each copy.
    CZrXmlConfigScript s;
    const std::string chain = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><Config>") +
                              "<CustomInfo><a>$(b)$(b)</a><b>$(c)</b><c>1&amp;2</c></CustomInfo>" +
                              "</Config>";
    ASSERT_EQ(s.LoadMemory(chain.data(), static_cast<uint32_t>(chain.size())), ZR_OK);
    ASSERT_EQ(s.Update(), ZR_OK);
    CZrString out;
    ASSERT_EQ(s.GetString("a", &out), ZR_OK);
    EXPECT_EQ(Utf8(out), "1&21&2");
}

TEST_F(ConfigScript, AFailedFolderLeavesRedirectionAsItWas) {
    CZrXmlConfigScript s;
    ASSERT_EQ(s.LoadFile(WriteScript("r.xml", false).c_str()), ZR_OK);
    // A file where the system folder should be: the lookup after pf32 fails.
    const std::string system = zr::test::TestRoot() + "/drive_c/Windows/SysWOW64";
    // The parent folders are made, any SysWOW64 folder is removed, and a plain file takes its
    // place.
    std::filesystem::create_directories(system + "/..");
    std::filesystem::remove_all(system);
    zr::test::WriteFile(system, "not a folder");
    // Redirection starts on; InitBuiltinVars has to fail on the file and still leave it on.
    ASSERT_TRUE(zr::platform::FsRedirection());
    EXPECT_FALSE(s.InitBuiltinVars("C:\\pkg\\"));
    EXPECT_TRUE(zr::platform::FsRedirection());
    // Removing the file leaves the SysWOW64 path free for later tests on the same root.
    std::filesystem::remove(system);
}

TEST_F(ConfigScript, LoadFailures) {
    // A missing declaration fails with ZR_ERR_BAD_DATA even though the XML parses, and a document
    // with a root other than Config gives ZR_ERR_XML_NO_ELEMENT.
    const struct {
        const char* name;
        const char* text;
        uint32_t rc;
    } cases[] = {
        {"not XML", "<Config>", ZR_ERR_XML_LOAD},
        {"no declaration", "<Config/>", ZR_ERR_BAD_DATA},
        {"no Config", "<?xml version=\"1.0\" encoding=\"utf-8\"?><Other/>", ZR_ERR_XML_NO_ELEMENT},
    };
    for (const auto& c : cases) {
        CZrXmlConfigScript s;
        EXPECT_EQ(s.LoadMemory(c.text, static_cast<uint32_t>(strlen(c.text))), c.rc) << c.name;
    }
    CZrXmlConfigScript s;
    // After a failed load, InitBuiltinVars fails and Update reports ZR_ERR_BAD_DATA instead of
    // running.
    EXPECT_NE(s.LoadFile("C:\\missing\\SetupScript.xml"), ZR_OK);
    EXPECT_FALSE(s.InitBuiltinVars("C:\\pkg\\")) << "nothing loaded";
    EXPECT_EQ(s.Update(), ZR_ERR_BAD_DATA);
}

}  // namespace
