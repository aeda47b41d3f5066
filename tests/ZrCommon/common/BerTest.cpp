/*
 * Exercises the DER reader and writer of asn1/ZrBer.h through a table of encodings and their
 * expected header fields, a cap on nesting depth, length-octet encoding, tree building and
 * single-element reads. Each decoded or built tree is handed to a BerNodePtr, so it is freed when
 * its loop pass or test ends. The table expects ZrBerDecode to write its out-pointer only on
 * success, and checks this with a sentinel. The encoders follow a two-call pattern: a null buffer
 * first to learn the length, then a buffer with exactly that capacity.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZrError.h"
#include "asn1/ZrBer.h"
#include "base/DerWriter.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::BerNodePtr;
using zr::test::Hex;
using zr::test::ToHex;

TEST(Ber, DecodeTable) {
    struct Case {
        const char* der;
        uint32_t rc;
        // The header fields are compared only for rows that expect ZR_OK; rows that expect a
        // refusal leave them at zero.
        uint16_t tag = 0;
        uint32_t contentLen = 0;
        uint8_t headerLen = 0;
        uint32_t constructed = 0;
        uint32_t children = 0;
    };
    // Example: 3F 21 03 02 01 05 has the constructed bit set in its first tag octet and a
    // two-octet tag, 0x3F21. Its one length octet gives a header of 3 octets, and its 3 content
    // octets hold one INTEGER child, 02 01 05. A plain 30 00 has a 2-octet header, is constructed,
    // and has no children.
    const Case cases[] = {
        {"3000", ZR_OK, 0x30, 0, 2, 1, 0},
        {"020105", ZR_OK, 0x02, 1, 2, 0, 0},
        {"1F2101AA", ZR_OK, 0x1F21, 1, 3, 0, 0},
        {"3F210302 0105", ZR_OK, 0x3F21, 3, 3, 1, 1},
        // DER only: a longer length form than needed, at the top as below.
        {"048105 0102030405", ZR_ERR_BAD_DATA},
        // The indefinite-length marker is not DER, at the top or below.
        {"0480", ZR_ERR_BAD_DATA},
        {"3007 3080 020105 0000", ZR_ERR_BAD_DATA},
        {"3005 020105 0500", ZR_OK, 0x30, 5, 2, 1, 2},
        {"04840000000100", ZR_ERR_BAD_DATA},
        {"0485", ZR_ERR_BAD_DATA},
        {"30030201 0500", ZR_ERR_BAD_DATA},   // a trailing octet
        {"3005 020105", ZR_ERR_BAD_DATA},     // content runs past the input
        {"3004 02810105", ZR_ERR_BAD_DATA},   // a child in a longer form than needed
        {"3003 020205", ZR_ERR_BAD_DATA},     // child runs past its parent
        {"3004 020105 05", ZR_ERR_BAD_DATA},  // children do not fill the parent
        {"1F", ZR_ERR_BAD_DATA},
        {"02", ZR_ERR_BAD_DATA},
        {"0282 01", ZR_ERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        const auto der = Hex(c.der);
        // The root starts out pointing at its own address, a value no decoder returns. A refused
        // decode that left it alone can therefore be told apart from one that wrote nullptr.
        zr::ZrBerNode* root = reinterpret_cast<zr::ZrBerNode*>(&root);
        zr::ZrBerNode* const sentinel = root;
        const uint32_t rc = zr::ZrBerDecode(der.data(), static_cast<uint32_t>(der.size()), &root);
        EXPECT_EQ(rc, c.rc);
        // The field checks are skipped when either the result or the expectation is a refusal; any
        // mismatch between the two is already reported by the line above.
        if (rc != ZR_OK || c.rc != ZR_OK) {
            EXPECT_EQ(root, sentinel);  // only set on success
            continue;
        }
        // Ownership is taken only after a successful decode, so the tree is freed when this pass
        // ends.
        BerNodePtr owned(root);
        EXPECT_EQ(root->tag, c.tag);
        EXPECT_EQ(root->contentLen, c.contentLen);
        EXPECT_EQ(root->headerLen, c.headerLen);
        EXPECT_EQ(root->constructed, c.constructed);
        uint32_t count = 0;
        // A null array with a count pointer asks only for the number of direct children.
        EXPECT_EQ(zr::ZrBerGetChildren(root, nullptr, &count), ZR_OK);
        EXPECT_EQ(count, c.children);
    }
    zr::ZrBerNode* root = nullptr;
    // A null input is a parameter error. A real pointer with length zero is refused as malformed
    // data instead.
    EXPECT_EQ(zr::ZrBerDecode(nullptr, 0, &root), ZR_ERR_INVALID_PARAM);
    const auto one = Hex("0500");
    EXPECT_EQ(zr::ZrBerDecode(one.data(), 0, &root), ZR_ERR_BAD_DATA);
}

TEST(Ber, NestingIsCapped) {
    // The NULL plus depth-1 SEQUENCE wrappers gives depth levels of nesting. Depths up to
    // kBerMaxDepth must decode; deeper ones, 2000 included, must be refused as bad data.
    for (int depth : {63, 64, 65, 2000}) {
        SCOPED_TRACE(depth);
        std::vector<uint8_t> der = {0x05, 0x00};
        for (int i = 1; i < depth; ++i) {
            // Every length in its shortest form.
            zr::ByteWriter outer;
            // DerPut writes tag 0x30, then the length, then the previous encoding as content. The
            // result replaces der, so each pass adds one level.
            zr::DerPut(&outer, 0x30, der);
            der = outer.Take();
        }
        BerNodePtr root;
        EXPECT_EQ(zr::BerDecode(der, &root), depth <= zr::kBerMaxDepth ? ZR_OK : ZR_ERR_BAD_DATA);
    }
}

TEST(Ber, EncodeLengthsAndCapacity) {
    struct Case {
        uint32_t len;
        const char* octets;
    };
    // Up to 0x7F the short form is one octet. From 0x80 the first octet is 0x80 plus the count of
    // length octets that follow. For example, 300 = 0x012C needs two, giving 82 01 2C.
    const Case cases[] = {
        {0, "00"},       {0x7F, "7F"},       {0x80, "8180"},        {0xFF, "81FF"},
        {300, "82012C"}, {0xFFFF, "82FFFF"}, {0x10000, "83010000"}, {0x1000000, "8401000000"}};
    for (const auto& c : cases) {
        uint8_t buf[8] = {};
        const uint32_t n = zr::ZrBerEncodeLength(buf, c.len);
        // With a null buffer the call returns the same count without writing, so callers can size
        // their buffer first.
        EXPECT_EQ(n, zr::ZrBerEncodeLength(nullptr, c.len));
        EXPECT_EQ(ToHex(std::vector<uint8_t>(buf, buf + n)), c.octets) << c.len;
    }

    zr::ZrBerNode* raw = nullptr;
    const std::vector<uint8_t> content(300, 0xAB);
    ASSERT_EQ(zr::ZrBerCreateNode(zr::kTagOctetString, 300, content.data(), &raw), ZR_OK);
    BerNodePtr node(raw);
    uint32_t len = 0;
    ASSERT_EQ(zr::ZrBerEncode(node.get(), nullptr, &len), ZR_OK);
    // 300 content octets plus a 4-octet header (tag 04, then 82 01 2C) make 304.
    ASSERT_EQ(len, 304u);
    std::vector<uint8_t> out(len);
    // One octet short is refused, and the capacity is left as passed rather than replaced by the
    // needed length.
    uint32_t shortCap = len - 1;
    EXPECT_EQ(zr::ZrBerEncode(node.get(), out.data(), &shortCap), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortCap, len - 1);
    ASSERT_EQ(zr::ZrBerEncode(node.get(), out.data(), &len), ZR_OK);
    EXPECT_EQ(ToHex({out.begin(), out.begin() + 4}), "0482012C");
    EXPECT_EQ(zr::ZrBerEncode(nullptr, out.data(), &len), ZR_ERR_INVALID_PARAM);
}

TEST(Ber, BuildersAndChildren) {
    zr::ZrBerNode* a = nullptr;
    zr::ZrBerNode* b = nullptr;
    const uint8_t five = 5;
    ASSERT_EQ(zr::ZrBerCreateNode(zr::kTagInteger, 1, &five, &a), ZR_OK);
    ASSERT_EQ(zr::ZrDerNewNode(zr::kTagNull, &b), ZR_OK);
    // A primitive INTEGER cannot take children.
    EXPECT_EQ(zr::ZrBerAddChild(a, b), ZR_ERR_INVALID_PARAM);  // a is primitive
    zr::ZrBerNode* seq = nullptr;
    // JoinInSequence makes a SEQUENCE with a first and b second: 30 05, then 02 01 05, then 05 00.
    ASSERT_EQ(zr::ZrBerJoinInSequence(a, b, &seq), ZR_OK);
    BerNodePtr root(seq);
    std::vector<uint8_t> der;
    ASSERT_EQ(zr::BerEncode(seq, &der), ZR_OK);
    EXPECT_EQ(ToHex(der), "30050201050500");
    // A node that already belongs to a tree cannot be attached again.
    EXPECT_EQ(zr::ZrBerAddChild(seq, b), ZR_ERR_INVALID_PARAM);

    // With room for one child, the call reports the real count (2), still fills the slot it has,
    // and returns BUFFER_TOO_SMALL.
    zr::ZrBerNode* kids[1] = {};
    uint32_t count = 1;
    EXPECT_EQ(zr::ZrBerGetChildren(seq, kids, &count), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(kids[0], a);

    // A primitive node created from no content is zero-filled.
    zr::ZrBerNode* zeros = nullptr;
    // With length 3 and null content, the content is three zero octets, as the encoding below
    // shows.
    ASSERT_EQ(zr::ZrBerCreateNode(zr::kTagOctetString, 3, nullptr, &zeros), ZR_OK);
    BerNodePtr z(zeros);
    ASSERT_EQ(zr::BerEncode(zeros, &der), ZR_OK);
    EXPECT_EQ(ToHex(der), "0403000000");
}

// Growing a subtree after it was attached leaves the outer length stale; the
// encoder refuses such a tree instead of writing a malformed encoding.
TEST(Ber, StaleOuterLengthIsRefused) {
    zr::ZrBerNode* outer = nullptr;
    zr::ZrBerNode* inner = nullptr;
    zr::ZrBerNode* leaf = nullptr;
    ASSERT_EQ(zr::ZrDerNewNode(zr::kTagSequence, &outer), ZR_OK);
    BerNodePtr root(outer);
    ASSERT_EQ(zr::ZrDerNewNode(zr::kTagSequence, &inner), ZR_OK);
    ASSERT_EQ(zr::ZrBerAddChild(outer, inner), ZR_OK);
    ASSERT_EQ(zr::ZrDerNewNode(zr::kTagNull, &leaf), ZR_OK);
    ASSERT_EQ(zr::ZrBerAddChild(inner, leaf), ZR_OK);
    // Attaching leaf grew inner's content from 0 to 2 octets. Outer was sized when inner was still
    // 30 00, and nothing refreshed it.
    EXPECT_EQ(inner->contentLen, 2u);
    EXPECT_EQ(outer->contentLen, 2u);  // stale: inner is now 4 octets long
    std::vector<uint8_t> der;
    // The whole encode is refused; no partial output is inspected.
    EXPECT_EQ(zr::BerEncode(outer, &der), ZR_ERR_BAD_DATA);
}

TEST(Ber, ReadElement) {
    // ZrBerReadElement reads one element and ignores trailing octets: the FF after the three
    // content octets is left unread.
    const auto der = Hex("04 03 AA BB CC FF");
    zr::ZrBerElement* e = nullptr;
    ASSERT_EQ(zr::ZrBerReadElement(der.data(), static_cast<uint32_t>(der.size()), &e), ZR_OK);
    EXPECT_EQ(e->tag, 4);
    EXPECT_EQ(e->headerLen, 2);
    EXPECT_EQ(ToHex({e->content, e->content + e->contentLen}), "AABBCC");
    zr::ZrBerFreeElement(e);
    // Four octets cut the content short of its declared three, so the read is refused.
    EXPECT_EQ(zr::ZrBerReadElement(der.data(), 4, &e), ZR_ERR_BAD_DATA);
    // Unlike ZrBerDecode, a null input with length zero is accepted and yields an element with no
    // content.
    ASSERT_EQ(zr::ZrBerReadElement(nullptr, 0, &e), ZR_OK);
    EXPECT_EQ(e->contentLen, 0u);
    zr::ZrBerFreeElement(e);
}

}  // namespace
