/*
 * Tests for the XML wrapper: loading from memory and from file, reading the declaration's
 * encoding, walking elements, texts and attributes, building and saving a document, and the global
 * white-space condensing switch. The Doc guard owns each document and frees it when the test ends,
 * even after a failed ASSERT. A loader returns a document node, and its root element is reached
 * with ZrXmlGetSingleChild. Element calls reject the document node, and ZrXmlFree accepts only the
 * document. Counts and lengths follow the size-query convention: a null buffer reports the need,
 * and a short one fails without writing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZrError.h"
#include "ZrXml.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace {

// Owns a loaded or created document for the length of a test.
struct Doc {
    // Stays null until a loader or ZrXmlCreate stores a document, and failed loads write null
    // here, so the destructor then skips freeing.
    ZrXmlNode* p = nullptr;
    ~Doc() {
        // ZrXmlFree rejects elements, so p must only ever hold a document node.
        if (p != nullptr) ZrXmlFree(p);
    }
};

// Encoding ids, matched without case: utf-8 is 0, gbk 1, gb18030 2 and gb2312 3. A declared but
// unknown encoding gives -1 with success. No declaration, a declaration without encoding, or a
// declaration preceded by a comment is bad data, and the id keeps its preset 99.
TEST(Xml, EncodingOfTheDeclaration) {
    const struct {
        const char* text;
        uint32_t rc;
        int32_t id;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"GB2312\"?><a/>", ZR_OK, 3},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", ZR_OK, 0},
        {"<?xml version=\"1.0\" encoding=\"gbk\"?><a/>", ZR_OK, 1},
        {"<?xml version=\"1.0\" encoding=\"Gb18030\"?><a/>", ZR_OK, 2},
        {"<?xml version=\"1.0\" encoding=\"latin1\"?><a/>", ZR_OK, -1},
        {"<a/>", ZR_ERR_BAD_DATA, 99},
        {"<?xml version=\"1.0\"?><a/>", ZR_ERR_BAD_DATA, 99},
        {"<!-- first --><?xml version=\"1.0\" encoding=\"gbk\"?><a/>", ZR_ERR_BAD_DATA, 99},
    };
    for (const auto& c : cases) {
        Doc doc;
        // With a length of 0 the loader reads each terminated text whole, as all these cases rely
        // on.
        ASSERT_EQ(ZrXmlLoadFromMemory(c.text, 0, &doc.p), ZR_OK) << c.text;
        ZrXmlNode* root = nullptr;
        ASSERT_EQ(ZrXmlGetSingleChild(doc.p, "a", &root), ZR_OK);
        int32_t id = 99;
        // The encoding is asked of the root element here; the file test below asks it of the
        // document node.
        EXPECT_EQ(ZrXmlGetEncoding(root, &id), c.rc) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
    }
}

// The root mixes a leading text, an element, a text, an empty element and a comment; the length
// passed is sizeof text, so it includes the terminator.
TEST(Xml, WalksElementsTextsAndAttributes) {
    const char text[] =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<r x=\"1\" y=\"two\">lead<a>A</a> between <b k=\"v\"/><!-- c --></r>";
    Doc doc;
    ASSERT_EQ(ZrXmlLoadFromMemory(text, sizeof text, &doc.p), ZR_OK);
    ZrXmlNode* r = nullptr;
    ASSERT_EQ(ZrXmlGetSingleChild(doc.p, "r", &r), ZR_OK);
    ASSERT_NE(r, nullptr);

    uint32_t count = 0;
    // A null array asks only for the count of element children.
    ASSERT_EQ(ZrXmlGetChildren(r, nullptr, &count), ZR_OK);
    EXPECT_EQ(count, 2u) << "text and comments between elements are skipped";
    ZrXmlNode* kids[2] = {};
    uint32_t small = 1;
    EXPECT_EQ(ZrXmlGetChildren(r, kids, &small), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 1u) << "the count is not written on a short capacity";
    // count is now 2, an exact capacity, so both slots are filled in document order.
    ASSERT_EQ(ZrXmlGetChildren(r, kids, &count), ZR_OK);
    const char* name = nullptr;
    ASSERT_EQ(ZrXmlGetClassName(kids[1], &name), ZR_OK);
    EXPECT_STREQ(name, "b");
    const char* value = nullptr;
    ASSERT_EQ(ZrXmlGetText(kids[0], &value), ZR_OK);
    EXPECT_STREQ(value, "A");
    // The text of r is "lead", the text before its first child, without " between "; an element
    // with no text gives null.
    ASSERT_EQ(ZrXmlGetText(r, &value), ZR_OK);
    EXPECT_STREQ(value, "lead");
    ASSERT_EQ(ZrXmlGetText(kids[1], &value), ZR_OK);
    EXPECT_EQ(value, nullptr);

    // n is the capacity on entry and the count on return; the pairs point at names and values in
    // document order.
    ZrXmlAttrPair pairs[2] = {};
    uint32_t n = 2;
    ASSERT_EQ(ZrXmlGetAttributes(r, pairs, &n), ZR_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(pairs[0].name, "x");
    EXPECT_STREQ(pairs[1].value, "two");
    EXPECT_EQ(ZrXmlGetAttribute(r, "Y", &value), ZR_ERR_XML_NO_ATTRIBUTE) << "names match exactly";
    // A miss also clears the output pointer instead of leaving the earlier value.
    EXPECT_EQ(value, nullptr);

    // none starts non-null to show that a missing child is reported as success with a null result,
    // not as an error.
    ZrXmlNode* none = kids[0];
    ASSERT_EQ(ZrXmlGetSingleChild(r, "zz", &none), ZR_OK);
    EXPECT_EQ(none, nullptr);
}

// The parsed document is used to check that calls on the wrong kind of node are invalid
// parameters.
TEST(Xml, WrongKindsAndBadInput) {
    Doc doc;
    ASSERT_EQ(ZrXmlLoadFromMemory("<r><a/></r>", 0, &doc.p), ZR_OK);
    ZrXmlNode* r = nullptr;
    ASSERT_EQ(ZrXmlGetSingleChild(doc.p, "r", &r), ZR_OK);
    const char* s = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(ZrXmlFree(r), ZR_ERR_INVALID_PARAM) << "an element is not a document";
    EXPECT_EQ(ZrXmlFree(nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrXmlGetClassName(doc.p, &s), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrXmlGetText(doc.p, &s), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrXmlGetAttributes(doc.p, nullptr, &n), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrXmlGetChildren(nullptr, nullptr, &n), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrXmlSetText(doc.p, "x"), ZR_ERR_INVALID_PARAM);

    // bad starts non-null to show that a failed load clears it. An unclosed element fails to load,
    // as does empty text, while null text is an invalid parameter.
    ZrXmlNode* bad = r;
    EXPECT_EQ(ZrXmlLoadFromMemory("<r><a></r>", 0, &bad), ZR_ERR_XML_LOAD);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(ZrXmlLoadFromMemory("", 0, &bad), ZR_ERR_XML_LOAD);
    EXPECT_EQ(ZrXmlLoadFromMemory(nullptr, 0, &bad), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrXmlLoadFromFile("C:\\no\\such.xml", &bad), ZR_ERR_XML_LOAD);
    // Id 4, one past the ids the encoding cases list, cannot create a document.
    EXPECT_EQ(ZrXmlCreate(4, &bad), ZR_ERR_INVALID_PARAM);
}

TEST(Xml, LoadFromMemoryTakesExactlyTheGivenBytes) {
    // Nine bytes without a terminator, followed by an unclosed element.
    const char text[] = "<a>12</a><b>";
    Doc doc;
    // Only the nine bytes "<a>12</a>" are parsed, so the unclosed <b> after them is never seen.
    ASSERT_EQ(ZrXmlLoadFromMemory(text, 9, &doc.p), ZR_OK);
    ZrXmlNode* a = nullptr;
    ASSERT_EQ(ZrXmlGetSingleChild(doc.p, "a", &a), ZR_OK);
    const char* value = nullptr;
    ASSERT_EQ(ZrXmlGetText(a, &value), ZR_OK);
    EXPECT_STREQ(value, "12");
    Doc whole;
    // sizeof text - 1 gives all twelve characters without the terminator, which reaches the
    // unclosed <b> and fails.
    EXPECT_EQ(ZrXmlLoadFromMemory(text, sizeof text - 1, &whole.p), ZR_ERR_XML_LOAD);
}

TEST(Xml, CutCharactersAtTheEndStayInsideTheText) {
    // The parser steps over a UTF-8 character by the length its first byte
    // announces; a character cut off at the end (or before an embedded
    // zero byte) must not take it past the text. Each text is given in a
    // buffer of exactly its size, so the sanitizer sees any read beyond.
    const std::vector<std::string> cases = {
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><a\xe0",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><a\xf0",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><r><a\xe0`\x00\x08ition></r>",
        "<r>\xf0",
        "<r a=\"\xe0",
    };
    for (const std::string& c : cases) {
        std::vector<char> exact(c.begin(), c.end());
        ZrXmlNode* doc = nullptr;
        EXPECT_EQ(ZrXmlLoadFromMemory(exact.data(), static_cast<uint32_t>(exact.size()), &doc),
                  ZR_ERR_XML_LOAD)
            << c.size();
        // If a load succeeds despite the expectation, the document is still freed so the failure
        // is not also a leak.
        if (doc != nullptr) ZrXmlFree(doc);
    }
}

// Id 2 declares GB18030 when written. The document is saved, checked as text and by xmllint, then
// loaded back through a differently cased path to compare its values.
TEST(Xml, BuildSaveAndLoadAgain) {
    Doc doc;
    ASSERT_EQ(ZrXmlCreate(2, &doc.p), ZR_OK);
    ZrXmlNode* root = nullptr;
    ASSERT_EQ(ZrXmlAddChild(doc.p, "Config", nullptr, &root), ZR_OK);
    ZrXmlNode* a = nullptr;
    ASSERT_EQ(ZrXmlAddChild(root, "a", "x<&>y", &a), ZR_OK);
    // On an element that already has a text, ZrXmlSetText replaces it, as the saved
    // "<a>second</a>" shows; on one without text it adds a text node.
    ASSERT_EQ(ZrXmlSetText(a, "second"), ZR_OK) << "replaces the first child's value";
    ZrXmlNode* b = nullptr;
    ASSERT_EQ(ZrXmlAddChild(root, "b", nullptr, &b), ZR_OK);
    ASSERT_EQ(ZrXmlSetText(b, "a&b"), ZR_OK) << "adds a text node";
    ASSERT_EQ(ZrXmlSetAttribute(b, "k", "v1"), ZR_OK);
    // Setting k again replaces its value, so the reloaded attribute is the last one set, quote
    // included.
    ASSERT_EQ(ZrXmlSetAttribute(b, "k", "v\"2"), ZR_OK);
    ASSERT_EQ(ZrXmlWriteToFile(doc.p, "C:\\out\\doc.xml"), ZR_ERR_FAILED) << "no such folder";
    // The Windows-style path is stored under the test root, with C: as its drive_c folder, and the
    // file is read back through that host path.
    const std::string host = zr::test::TestRoot() + "/drive_c/doc.xml";
    ASSERT_EQ(ZrXmlWriteToFile(doc.p, "C:\\doc.xml"), ZR_OK);

    const std::string saved = zr::test::ReadFileText(host);
    EXPECT_NE(saved.find("encoding=\"GB18030\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\n    <a>second</a>\n"), std::string::npos) << saved;
    // xmllint with --noout exits 0 only for well-formed XML, so the & and the quote must have been
    // written escaped.
    EXPECT_EQ(zr::test::Run({"/usr/bin/xmllint", "--noout", host}).exitCode, 0) << saved;

    Doc again;
    ASSERT_EQ(ZrXmlLoadFromFile("c:\\DOC.XML", &again.p), ZR_OK) << "names match without case";
    int32_t id = -5;
    ASSERT_EQ(ZrXmlGetEncoding(again.p, &id), ZR_OK);
    EXPECT_EQ(id, 2);
    ZrXmlNode* config = nullptr;
    ASSERT_EQ(ZrXmlGetSingleChild(again.p, "Config", &config), ZR_OK);
    ZrXmlNode* b2 = nullptr;
    ASSERT_EQ(ZrXmlGetSingleChild(config, "b", &b2), ZR_OK);
    const char* value = nullptr;
    ASSERT_EQ(ZrXmlGetText(b2, &value), ZR_OK);
    // The escaped text and attribute come back unescaped after the reload.
    EXPECT_STREQ(value, "a&b");
    ASSERT_EQ(ZrXmlGetAttribute(b2, "k", &value), ZR_OK);
    EXPECT_STREQ(value, "v\"2");
}

// The condensing flag is global and is read and set by value. It is on by default, and a document
// loaded while it is off keeps its runs of spaces.
TEST(Xml, CondensingIsOneSwitch) {
    uint32_t flag = 7;
    ASSERT_EQ(ZrXmlGetCondenseWhiteSpace(&flag), ZR_OK);
    EXPECT_EQ(flag, 1u) << "on by default";
    ASSERT_EQ(ZrXmlSetCondenseWhiteSpace(0), ZR_OK);
    Doc doc;
    ASSERT_EQ(ZrXmlLoadFromMemory("<a>x   y</a>", 0, &doc.p), ZR_OK);
    // Turning it on after the load does not change text that was already parsed.
    ZrXmlSetCondenseWhiteSpace(1);
    ZrXmlNode* a = nullptr;
    ZrXmlGetSingleChild(doc.p, "a", &a);
    const char* value = nullptr;
    ZrXmlGetText(a, &value);
    EXPECT_STREQ(value, "x   y");
    ZrXmlSetCondenseWhiteSpace(2);
    ZrXmlGetCondenseWhiteSpace(&flag);
    EXPECT_EQ(flag, 0u) << "only 1 turns it on";
    // Restores the default so that later tests see condensing on.
    ZrXmlSetCondenseWhiteSpace(1);
}

}  // namespace
