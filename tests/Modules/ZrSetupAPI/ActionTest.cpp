/*
 * Tests how CZrAction loads its attributes, describes itself and runs, through a probe subclass
 * built from a small XML script. GetDescription and Do each load the attributes first. A
 * successful load is kept until LoadConfig is forced, and a failed load is tried again on the next
 * call. The probe counts its reads and performs so the tests can see how often the base class
 * calls these hooks. The second test checks the os attribute against a forced native architecture.
 * It also checks that file-system redirection is off while any redirecting action object is alive,
 * and back on once the last one is destroyed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Modules/ZrSetupAPI/source/ZrAction.h"
#include "ZrError.h"
#include "ZrXml.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"

namespace {

using namespace zr::setup;

// An action as the built-in ones are made: a required and an optional
// text, a flag, a number and the os rule; Perform counts its calls.
class CZrActionProbe : public CZrAction {
public:
    explicit CZrActionProbe(CZrXmlConfigItem* config, Redirection r = Redirection::kOff)
        : CZrAction(config, r) {
        // Turns on the os rule named in the class comment; the OsRuleAndRedirection cases depend
        // on it.
        readsOs_ = true;
    }
    // Number of ReadAttributes calls; the tests use it to tell a kept load from a repeated one.
    int reads = 0;
    // Number of Perform calls; stays 0 when loading fails or the os rule skips the action.
    int performed = 0;
    CZrString src;
    CZrString note;
    int flag = 0;
    int count = 0;

protected:
    const char* ElementName() const override { return "Probe"; }
    const char* ClassName() const override { return "CZrActionProbe"; }
    // Returns the first failing read's code, so an empty or absent Src stops before Note is read.
    // Flag defaults to 1 and Count to 3.
    uint32_t ReadAttributes() override {
        ++reads;
        if (const uint32_t rc = ReadRequired("Src", &src); rc != ZR_OK) return rc;
        if (const uint32_t rc = ReadOptional("Note", &note); rc != ZR_OK) return rc;
        flag = ReadBool("Flag", 1);
        count = ReadInt("Count", 3);
        return ZR_OK;
    }
    // Only the exact token "$[src]" is replaced. The text's "$[Src]" stays as it is, as the
    // expected descriptions show. With Flag="TRUE", "Check $[src] $[Src]" becomes "Check a.dll
    // $[Src] Flag=\"True\"".
    void Describe(CZrString* text) override {
        text->Replace(u"$[src]", src.Wide());
        if (flag) text->Append(u" Flag=\"True\"", text->CodePage());
    }
    // Count 13 gives a nonzero code, so the test can check that Do passes Perform's result through
    // unchanged.
    uint32_t Perform(CZrSetupInfo*) override {
        ++performed;
        return count == 13 ? 0xE0600003u : 0;
    }
};

// Owns one parsed document with a single Probe element in the action list, and a Probe text in two
// languages. The expected strings show that the English one is used.
struct Script {
    ZrXmlNode* doc = nullptr;
    std::unique_ptr<CZrXmlConfigItem> actions;
    std::unique_ptr<CZrXmlConfigItem> desc;
    explicit Script(const std::string& body) {
        const std::string text =
            "<Config><Action>" + body +
            "</Action><ActionDescString><Probe><zh_cn>\xe6\xa3\x80\xe6\x9f\xa5 "
            "$[src] $[SRC]</zh_cn><en_us>Check $[src] $[Src]</en_us></Probe>"
            "</ActionDescString></Config>";
        EXPECT_EQ(ZrXmlLoadFromMemory(text.c_str(), 0, &doc), ZR_OK);
        ZrXmlNode* config = nullptr;
        ZrXmlNode* list = nullptr;
        ZrXmlNode* strings = nullptr;
        ZrXmlGetSingleChild(doc, "Config", &config);
        ZrXmlGetSingleChild(config, "Action", &list);
        ZrXmlGetSingleChild(config, "ActionDescString", &strings);
        actions = std::make_unique<CZrXmlConfigItem>(list, 0, 1, nullptr);
        desc = std::make_unique<CZrXmlConfigItem>(strings, 0, 1, nullptr);
    }
    // The two items are reset before the document is freed, because they were built from nodes
    // inside it.
    ~Script() {
        actions.reset();
        desc.reset();
        ZrXmlFree(doc);
    }
};

std::string Utf8(const CZrString& s) {
    return zr::platform::Utf16ToUtf8(s.Wide());
}

class Action : public ::testing::Test {
protected:
    // An amd64 native architecture lets "os64" actions run. TearDown clears the forced value so
    // other tests see the real one.
    void SetUp() override {
        zr::platform::SetNativeArchitectureForTesting(zr::platform::kArchAmd64);
    }
    void TearDown() override { zr::platform::SetNativeArchitectureForTesting(std::nullopt); }
};

TEST_F(Action, AttributesDescriptionAndDo) {
    const struct {
        const char* name;
        const char* element;
        uint32_t rc;  // of GetDescription and Do
        const char* description;
    } cases[] = {
        {"all attributes", "<Probe Src=\"a.dll\" Flag=\"TRUE\" Count=\"5\"/>", ZR_OK,
         "Check a.dll $[Src] Flag=\"True\""},
        {"defaults", "<Probe Src=\"b\" Flag=\"no\"/>", ZR_OK, "Check b $[Src]"},
        {"required attribute empty", "<Probe Src=\"\"/>", ZR_ERR_INVALID_PARAM, nullptr},
        {"required attribute absent", "<Probe Note=\"x\"/>", ZR_ERR_XML_NO_ATTRIBUTE, nullptr},
    };
    // On success the one read is shared by GetDescription and Do, so reads is 1. On failure each
    // call reads again, so reads is 2 and Perform never runs.
    for (const auto& c : cases) {
        Script s(c.element);
        CZrActionProbe a(s.actions->First());
        CZrString out;
        EXPECT_EQ(a.GetDescription(s.desc.get(), nullptr, &out), c.rc) << c.name;
        if (c.description != nullptr) {
            EXPECT_EQ(Utf8(out), c.description) << c.name;
        }
        EXPECT_EQ(a.Do(nullptr), c.rc) << c.name;
        EXPECT_EQ(a.performed, c.rc == ZR_OK ? 1 : 0) << c.name;
        EXPECT_EQ(a.reads, c.rc == ZR_OK ? 1 : 2) << c.name << ": a failed read is tried again";
        EXPECT_EQ(a.IsLoaded(), c.rc == ZR_OK ? 1 : 0) << c.name;
    }

    // The action has not been loaded before Do, so Do itself loads it; reads becomes 1.
    // LoadConfig(0) then keeps that load, and LoadConfig(1) reads again.
    Script s("<Probe Src=\"c\" Count=\"13\"/>");
    CZrActionProbe a(s.actions->First());
    EXPECT_EQ(a.Do(nullptr), 0xE0600003u) << "the operation's result unchanged";
    EXPECT_EQ(a.LoadConfig(0), ZR_OK);
    EXPECT_EQ(a.reads, 1);
    EXPECT_EQ(a.LoadConfig(1), ZR_OK);
    EXPECT_EQ(a.reads, 2) << "force reads again";

    // With no config item, loading, describing and running all return ZR_ERR_INVALID_PARAM instead
    // of calling the hooks.
    CZrActionProbe none(nullptr);
    CZrString out;
    EXPECT_EQ(none.LoadConfig(1), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(none.GetDescription(s.desc.get(), nullptr, &out), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(none.Do(nullptr), ZR_ERR_INVALID_PARAM);
    // A null text list and a list over a null node both fail with ZR_ERR_XML_NO_ELEMENT.
    EXPECT_EQ(a.GetDescription(nullptr, nullptr, &out), ZR_ERR_XML_NO_ELEMENT);
    CZrXmlConfigItem noTexts(nullptr, 0, 1, nullptr);
    EXPECT_EQ(a.GetDescription(&noTexts, nullptr, &out), ZR_ERR_XML_NO_ELEMENT)
        << "no text for the element";
}

TEST_F(Action, OsRuleAndRedirection) {
    const struct {
        const char* name;
        uint16_t arch;
        const char* os;
        int performed;
    } cases[] = {
        {"os64 on a 64-bit system", zr::platform::kArchAmd64, "os64", 1},
        {"os64 on a 32-bit system", zr::platform::kArchIntel, "os64", 0},
        {"OS64 is not os64", zr::platform::kArchIntel, "OS64", 1},
        {"no os", zr::platform::kArchIntel, nullptr, 1},
    };
    // Do returns ZR_OK even when the os rule skips Perform. Only the performed count shows the
    // skip. The match is case-sensitive, so "OS64" is not treated as the 64-bit rule and runs on a
    // 32-bit system.
    for (const auto& c : cases) {
        zr::platform::SetNativeArchitectureForTesting(c.arch);
        Script s(std::string("<Probe Src=\"a\"") +
                 (c.os ? std::string(" os=\"") + c.os + "\"" : "") + "/>");
        CZrActionProbe a(s.actions->First());
        EXPECT_EQ(a.Do(nullptr), ZR_OK) << c.name;
        EXPECT_EQ(a.performed, c.performed) << c.name;
    }

    // The architecture is reset because the last case left it at kArchIntel.
    zr::platform::SetNativeArchitectureForTesting(zr::platform::kArchAmd64);
    Script s("<Probe Src=\"a\"/>");
    ASSERT_TRUE(zr::platform::FsRedirection());
    {
        CZrActionProbe a(s.actions->First());
        EXPECT_FALSE(zr::platform::FsRedirection()) << "off while a redirecting action exists";
    }
    EXPECT_TRUE(zr::platform::FsRedirection());
    {
        CZrActionProbe a(s.actions->First(), CZrAction::Redirection::kLeave);
        EXPECT_TRUE(zr::platform::FsRedirection());
    }
    {
        // The two probe objects overlap in time. Redirection stays off until both are gone, and
        // then returns to the state it had before the first.
        auto first = std::make_unique<CZrActionProbe>(s.actions->First());
        auto second = std::make_unique<CZrActionProbe>(s.actions->First());
        first.reset();
        EXPECT_FALSE(zr::platform::FsRedirection()) << "the second still needs it off";
        second.reset();
        EXPECT_TRUE(zr::platform::FsRedirection()) << "overlapping actions restore the state";
    }
}

}  // namespace
