/*
 * Checks CZrXmlConfigItem on small documents parsed from memory: which language child gives an
 * element's text, how attributes read as bool, int, converted string and raw bytes, and how First,
 * Next, Prev and Last move one cursor over element children. Doc owns each parsed document, and
 * every test declares it before the items built on its nodes, so the document is freed only after
 * them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Modules/ZrSetupBase/source/ZrConfigItem.h"
#include "ZrError.h"
#include "ZrXml.h"
#include "platform/text/TextCodec.h"

namespace {

using zr::setup::CZrString;
using zr::setup::CZrXmlConfigItem;

struct Doc {
    ZrXmlNode* p = nullptr;
    // The load is checked with EXPECT, so a failed parse leaves p null and the test goes on.
    explicit Doc(const char* text) { EXPECT_EQ(ZrXmlLoadFromMemory(text, 0, &p), ZR_OK); }
    ~Doc() { ZrXmlFree(p); }
    ZrXmlNode* Root(const char* name) {
        ZrXmlNode* e = nullptr;
        // e starts null and the return code is ignored, so a missing child gives null.
        ZrXmlGetSingleChild(p, name, &e);
        return e;
    }
};

std::string Utf8(const CZrString& s) {
    return zr::platform::Utf16ToUtf8(s.Wide());
}

TEST(ConfigItem, TextByLanguage) {
    Doc doc("<File><zh_cn>A</zh_cn><en_us>B</en_us><zh_tw>C</zh_tw><zh_cn>A2</zh_cn></File>");
    const struct {
        int language;
        const char* expect;
    } cases[] = {
        {0, "A2"},  // the last matching child wins
        {1, "B"},         {2, "C"},          {3, "A2"},  {4, "unchanged"},
        {5, "unchanged"}, {11, "unchanged"}, {12, "A2"}, {-1, "A2"},
    };
    // Each language gets a fresh item over the same File element, and out starts as "unchanged",
    // so the table can tell a value left alone from one that was overwritten: 4, 5 and 11 leave
    // it, while 3, 12 and -1 give the zh_cn text as 0 does.
    for (const auto& c : cases) {
        CZrXmlConfigItem item(doc.Root("File"), 0, c.language, nullptr);
        CZrString out("unchanged", 0, 65001);
        EXPECT_EQ(item.GetText(&out), ZR_OK) << c.language;
        EXPECT_EQ(Utf8(out), c.expect) << "language " << c.language;
    }
    Doc own("<k>own<zh_cn>A</zh_cn></k>");
    CZrXmlConfigItem item(own.Root("k"), 0, 0, nullptr);
    CZrString out;
    ASSERT_EQ(item.GetText(&out), ZR_OK);
    EXPECT_EQ(Utf8(out), "own") << "an element's own text comes first";
}

TEST(ConfigItem, Attributes) {
    Doc doc(
        "<?xml version=\"1.0\" encoding=\"gbk\"?>"
        "<A t=\"TRUE\" y=\"yes\" h=\"0x10\" w=\"abc\" n=\"-12z\" e=\"\" g=\"\xd6\xd0\" "
        "bad=\"\xff\x20\"/>");
    CZrXmlConfigItem item(doc.Root("A"), 1, 0, nullptr);
    // A present attribute other than TRUE reads as 0, not the default 7. GetAttrInt reads a
    // leading number and stops, so 0x10 gives 0 and -12z gives -12, while abc has no digits and
    // falls back to 5.
    const struct {
        const char* name;
        int asBool;
        int asInt;
    } cases[] = {
        {"t", 1, 5}, {"y", 0, 5}, {"h", 0, 0}, {"w", 0, 5}, {"n", 0, -12}, {"absent", 7, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(item.GetAttrBool(c.name, 7), c.asBool) << c.name;
        EXPECT_EQ(item.GetAttrInt(c.name, 5), c.asInt) << c.name;
    }
    CZrString out("x", 0, 65001);
    EXPECT_EQ(item.GetAttrString("absent", &out), ZR_ERR_XML_NO_ATTRIBUTE);
    EXPECT_EQ(Utf8(out), "x");
    EXPECT_EQ(item.GetAttrString("e", &out), ZR_OK);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(item.GetAttrString("g", &out), ZR_OK);
    EXPECT_EQ(std::u16string(out.Wide()), u"\u4e2d") << "converted from GBK";
    EXPECT_EQ(item.GetAttrString("bad", &out), ZR_ERR_BAD_DATA) << "not GBK";
    EXPECT_STREQ(item.GetAttrRaw("g", "d"), "\xd6\xd0");
    EXPECT_STREQ(item.GetAttrRaw("absent", "d"), "d");

    CZrXmlConfigItem empty(nullptr, 0, 0, nullptr);
    EXPECT_EQ(empty.GetAttrString("t", &out), ZR_OK) << "no element: out unchanged";
    EXPECT_EQ(empty.GetAttrInt("t", 3), 3);
    EXPECT_EQ(empty.GetName(), nullptr);
}

TEST(ConfigItem, TreeWalk) {
    // The text between a and b is not counted, so GetCount is 3 and the walk sees a, b, a.
    Doc doc("<L><a/>text<b><c/></b><a x=\"2\"/></L>");
    auto top = std::make_unique<CZrXmlConfigItem>(doc.Root("L"), 0, 0, nullptr);
    ASSERT_EQ(top->GetCount(), 3u);
    EXPECT_STREQ(top->First()->GetName(), "a");
    EXPECT_STREQ(top->Next()->GetName(), "b");
    EXPECT_STREQ(top->Next()->GetName(), "a");
    EXPECT_EQ(top->Next(), nullptr);
    EXPECT_STREQ(top->First()->GetName(), "a") << "First starts again";
    EXPECT_EQ(top->Prev(), nullptr) << "nothing before the first";
    EXPECT_STREQ(top->Last()->GetName(), "a");
    EXPECT_STREQ(top->Prev()->GetName(), "b");
    // The test never deletes what FindChild, First or Next return; only top is released.
    CZrXmlConfigItem* b = top->FindChild("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetParent(), top.get());
    EXPECT_EQ(b->GetCount(), 1u);
    EXPECT_EQ(top->FindChild("A"), nullptr) << "letter case counts";
    EXPECT_EQ(top->FindChild("a")->GetAttrInt("x", 1), 1) << "the first match";
    top.reset();  // the whole tree goes; ASan reports a double delete
}

TEST(ConfigItem, DeepNestingIsCut) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "<e>";
    for (int i = 0; i < 100; ++i) text += "</e>";
    Doc doc(text.c_str());
    CZrXmlConfigItem top(doc.Root("e"), 0, 0, nullptr);
    int depth = 0;
    // Goes down by First while a level still has children; with 100 levels in the text, stopping
    // at kMaxDepth shows the deeper items were not built.
    for (CZrXmlConfigItem* i = &top; i->GetCount() != 0; i = i->First()) ++depth;
    EXPECT_EQ(depth, CZrXmlConfigItem::kMaxDepth);
}

}  // namespace
