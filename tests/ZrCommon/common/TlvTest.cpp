// The TLV tree with the built-in codec: headers, trees parsed and built,
// written back and compared, and malformed input refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZrError.h"
#include "ZrTlv.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::test::Hex;
using zr::test::ToHex;
using Bytes = std::vector<uint8_t>;

// Holds the built-in codec, which ZrTlvInit returns when all three callbacks are null, and frees
// it at the end of scope.
struct Codec {
    ZrTlvCodec* c = nullptr;
    Codec() { EXPECT_EQ(ZrTlvInit(nullptr, nullptr, nullptr, &c), ZR_OK); }
    ~Codec() { ZrTlvDeinit(c); }
};

struct Tree {
    ZrTlvNode* root = nullptr;
    ~Tree() { ZrTlvTreeFree(&root); }
};

Bytes Flat(const ZrTlvCodec* c, const ZrTlvNode* node) {
    uint32_t len = 0;
    EXPECT_EQ(ZrTlvTreeFlat(c, node, nullptr, &len), ZR_OK);
    Bytes out(len);
    EXPECT_EQ(ZrTlvTreeFlat(c, node, out.data(), &len), ZR_OK);
    EXPECT_EQ(len, out.size());
    return out;
}

TEST(Tlv, BuiltinHeaders) {
    struct Case {
        const char* bytes;
        // parse returns the header length. "1F2103..." has a two-byte tag, so its header is 3.
        // 0x80 is taken as a length form with no length octets, giving length 0.
        uint8_t header;  // 0: refused
        uint32_t tag = 0, len = 0, constructed = 0;
    };
    const Case cases[] = {
        {"0480", 2, 4, 0, 0},
        {"0401AA", 2, 4, 1, 0},
        {"1F2103AABBCC", 3, 0x1F21, 3, 0},
        {"3F2100", 3, 0x3F21, 0, 1},
        {"048102AABB", 3, 4, 2, 0},
        {"30840000000100", 6, 0x30, 1, 1},
        {"048500", 0},        // no such length form
        {"0402AA", 0},        // content past the bytes
        {"04", 0},            // under two bytes
        {"1F21", 0},          // two-byte tag without a length
        {"0482FF", 0},        // length bytes cut short
        {"0484FFFFFFFF", 0},  // a length from the wire far beyond the input
    };
    Codec codec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes in = Hex(c.bytes);
        uint32_t tag = 0, len = 0, cons = 0;
        EXPECT_EQ(codec.c->parse(in.data(), static_cast<uint32_t>(in.size()), &tag, &len, &cons),
                  c.header);
        if (c.header == 0) continue;
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(cons, c.constructed);
    }
}

TEST(Tlv, BuiltinEncodings) {
    Codec codec;
    struct Case {
        bool isTag;
        uint32_t value;
        const char* hex;
    };
    const Case cases[] = {
        {true, 0x30, "30"},     {true, 0x1F21, "1F21"},        {true, 0x12345, "2345"},
        {false, 5, "83000005"}, {false, 0xFFFFFF, "83FFFFFF"}, {false, 0x01000000, "8401000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        // Both encoders share one signature, so one loop can test them both.
        const auto encode = c.isTag ? ZrTlvEncodeTag : ZrTlvEncodeLen;
        uint8_t n = 0;
        ASSERT_EQ(encode(codec.c, c.value, nullptr, &n), ZR_OK);
        EXPECT_EQ(n, Hex(c.hex).size());
        uint8_t small = static_cast<uint8_t>(n - 1);
        Bytes out(8);
        // A buffer one octet short is refused, and the needed size is written back through the
        // length pointer.
        EXPECT_EQ(encode(codec.c, c.value, out.data(), &small), ZR_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(small, n);
        uint8_t room = 8;
        ASSERT_EQ(encode(codec.c, c.value, out.data(), &room), ZR_OK);
        out.resize(room);
        EXPECT_EQ(ToHex(out), c.hex);
    }
}

TEST(Tlv, DeflatTable) {
    // Wraps 0401AA in depth-1 SEQUENCEs. The 0x81 length form is used once the content reaches
    // 0x80 octets.
    const auto nested = [](int depth) {
        Bytes b = Hex("0401AA");
        for (int i = 1; i < depth; ++i) {
            Bytes outer = {0x30, static_cast<uint8_t>(b.size())};
            if (b.size() >= 0x80) outer = {0x30, 0x81, static_cast<uint8_t>(b.size())};
            outer.insert(outer.end(), b.begin(), b.end());
            b = outer;
        }
        return ToHex(b);
    };
    const std::string deep64 = nested(64), deep65 = nested(65);
    struct Case {
        std::string bytes;
        uint32_t rc;
    };
    const Case cases[] = {
        {"30060401AA0401BB", ZR_OK},
        {"0401AA0401BB", ZR_OK},            // a top-level chain
        {"0401AA00", ZR_ERR_BAD_DATA},      // leftover byte
        {"3000", ZR_ERR_INVALID_PARAM},     // empty constructed element
        {"30030401", ZR_ERR_BAD_DATA},      // child runs past its parent
        {"30050401AA04", ZR_ERR_BAD_DATA},  // leftover inside the parent
        {"0485", ZR_ERR_BAD_DATA},
        {"3084FFFFFFF0", ZR_ERR_BAD_DATA},  // wire length far past the input
        {"", ZR_ERR_BAD_DATA},
        {deep64, ZR_OK},
        {deep65, ZR_ERR_BAD_DATA},  // nesting beyond 64
    };
    Codec codec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        Bytes in = Hex(c.bytes);
        // Reserving space makes data() non-null even for the empty input.
        in.reserve(1);
        Tree t;
        ZrTlvNode* const sentinel = reinterpret_cast<ZrTlvNode*>(&t);
        t.root = sentinel;
        const uint32_t rc =
            ZrTlvTreeDeflat(codec.c, in.data(), static_cast<uint32_t>(in.size()), &t.root);
        EXPECT_EQ(rc, c.rc);
        if (rc != ZR_OK) {
            EXPECT_EQ(t.root, sentinel) << "untouched on failure";
            t.root = nullptr;
        }
    }
}

TEST(Tlv, ParsedTreeHasItsShapeAndIsWrittenWithTheCodecsHeaders) {
    Codec codec;
    const Bytes in = Hex("30060401AA0401BB");
    Tree t;
    ASSERT_EQ(ZrTlvTreeDeflat(codec.c, in.data(), static_cast<uint32_t>(in.size()), &t.root),
              ZR_OK);
    ZrTlvNode* seq = t.root;
    EXPECT_EQ(seq->tag, 0x30u);
    EXPECT_EQ(seq->len, 6u);
    // A constructed node parsed from input has no value pointer; only the leaves point at content.
    EXPECT_EQ(seq->value, nullptr);
    EXPECT_EQ(seq->next, nullptr);
    ZrTlvNode* a = seq->firstChild;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->next, nullptr);
    EXPECT_EQ(a->next->next, nullptr);
    EXPECT_EQ(a->parent, seq);
    EXPECT_EQ(a->next->parent, seq);
    EXPECT_EQ(a->value[0], 0xAA);
    EXPECT_EQ(a->next->value[0], 0xBB);
    // The search begins at the given node and moves along its siblings, so it finds a itself. It
    // never reaches the parent's tag 0x30.
    EXPECT_EQ(ZrTlvFindViaTag(a, 0x04), a);
    EXPECT_EQ(ZrTlvFindViaTag(a, 0x30), nullptr);

    // The size query and the bytes agree although the stored headers are
    // the short forms of the input.
    const Bytes out = Flat(codec.c, t.root);
    // Each child takes 1 tag octet, 4 length octets and 1 content octet, so each is 6 octets. Two
    // children give a SEQUENCE length of 0x0C.
    EXPECT_EQ(ToHex(out),
              "308300000C"
              "0483000001AA"
              "0483000001BB");
    uint32_t small = static_cast<uint32_t>(out.size() - 1);
    Bytes buf(out.size());
    EXPECT_EQ(ZrTlvTreeFlat(codec.c, t.root, buf.data(), &small), ZR_ERR_BUFFER_TOO_SMALL);
    // Unlike the tag and length encoders, Flat does not report the needed size when the buffer is
    // too small.
    EXPECT_EQ(small, out.size() - 1) << "length not written back";

    Tree again;
    ASSERT_EQ(ZrTlvTreeDeflat(codec.c, out.data(), static_cast<uint32_t>(out.size()), &again.root),
              ZR_OK);
    // The lengths of the sequences differ with their headers; the elements
    // inside are the same.
    EXPECT_EQ(ZrTlvTreeCompare(t.root, again.root), 0);
    EXPECT_EQ(again.root->len, 12u);
    EXPECT_EQ(ZrTlvTreeCompare(t.root->firstChild, again.root->firstChild), 1);
    EXPECT_EQ(ZrTlvTreeCompare(t.root->firstChild->next, again.root->firstChild->next), 1);
    again.root->firstChild->next->value[0] ^= 1;
    EXPECT_EQ(ZrTlvTreeCompare(t.root->firstChild->next, again.root->firstChild->next), 0);
}

TEST(Tlv, BuiltTreeKeepsItsLengthsAndRoundTrips) {
    Codec codec;
    Tree t;
    ASSERT_EQ(ZrTlvNewOneNode2(codec.c, 0x30, 0, nullptr, &t.root), ZR_OK);
    // A new node's header is 1 tag octet plus the 4-octet length form.
    EXPECT_EQ(t.root->headerLen, 5);
    ZrTlvNode* leaf = nullptr;
    const uint8_t abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(ZrTlvNewOneNode2(codec.c, 0x04, 3, abc, &leaf), ZR_OK);
    ASSERT_EQ(ZrTlvTreeAddChild(codec.c, t.root, leaf), ZR_OK);
    // Adding a child updates the parent's length by the child's full size: 1+4+3 = 8.
    EXPECT_EQ(t.root->len, 8u);
    EXPECT_EQ(t.root->headerLen, 5);

    // A nested set with a two-byte tag, and a sibling at the top.
    ZrTlvNode* set = nullptr;
    ASSERT_EQ(ZrTlvNewOneNode2(codec.c, 0xBF21, 0, nullptr, &set), ZR_OK);
    ASSERT_EQ(ZrTlvTreeAddChild(codec.c, t.root, set), ZR_OK);
    ZrTlvNode* inner = nullptr;
    ASSERT_EQ(ZrTlvNewOneNode2(codec.c, 0x02, 1, abc, &inner), ZR_OK);
    ASSERT_EQ(ZrTlvTreeAddChild(codec.c, set, inner), ZR_OK);
    EXPECT_EQ(set->len, 6u);
    // Adding inner to set also grows the root. The two-byte tag gives set a 6-octet header, so
    // set's full size is 6+6 = 12.
    EXPECT_EQ(t.root->len, 8u + 6 + 6);
    ZrTlvNode* tail = nullptr;
    ASSERT_EQ(ZrTlvNewOneNode2(codec.c, 0x05, 0, nullptr, &tail), ZR_OK);
    ASSERT_EQ(ZrTlvTreeAddSibling(codec.c, t.root, tail), ZR_OK);

    const Bytes out = Flat(codec.c, t.root);
    // The total is root header 5, plus content 20, plus the sibling 0x05 with a 5-octet header and
    // no content.
    EXPECT_EQ(out.size(), 5u + 20 + 5);
    Tree back;
    ASSERT_EQ(ZrTlvTreeDeflat(codec.c, out.data(), static_cast<uint32_t>(out.size()), &back.root),
              ZR_OK);
    EXPECT_EQ(ZrTlvTreeCompare(t.root, back.root), 1);
    EXPECT_EQ(ZrTlvTreeCompare(t.root->next, back.root->next), 1);
    EXPECT_EQ(ZrTlvTreeCompare(t.root, back.root->next), 0);

    // A node already in a tree, or one that would make a cycle, is refused
    // and the tree stays as it was.
    EXPECT_EQ(ZrTlvTreeAddChild(codec.c, t.root, inner), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrTlvTreeAddChild(codec.c, inner, t.root), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrTlvTreeAddSibling(codec.c, t.root, t.root), ZR_ERR_INVALID_PARAM);
    // tail is already in the chain after root, so making root its sibling is refused.
    EXPECT_EQ(ZrTlvTreeAddSibling(codec.c, tail, t.root), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(Flat(codec.c, t.root), out);
}

TEST(Tlv, ArgumentsAndIncompleteCodecs) {
    ZrTlvCodec* c = nullptr;
    // A codec with only some callbacks set is refused, and the out-pointer stays null. The
    // temporary Codec supplies a parse pointer that is used only during this call.
    EXPECT_EQ(ZrTlvInit(Codec().c->parse, nullptr, nullptr, &c), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(ZrTlvInit(nullptr, nullptr, nullptr, nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrTlvDeinit(nullptr), ZR_ERR_INVALID_PARAM);
    ZrTlvCodec partial{};
    ZrTlvNode* n = nullptr;
    const uint8_t b[] = {0x04, 0x00};
    // A codec whose callbacks are all null cannot make nodes.
    EXPECT_EQ(ZrTlvNewOneNode(&partial, b, 2, &n), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrTlvNewOneNode2(&partial, 4, 0, nullptr, &n), ZR_ERR_INVALID_PARAM);
    Codec codec;
    // A length of 2 without content to copy is refused.
    EXPECT_EQ(ZrTlvNewOneNode2(codec.c, 4, 2, nullptr, &n), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrTlvTreeFree(nullptr), ZR_ERR_INVALID_PARAM);
    ZrTlvNode* none = nullptr;
    EXPECT_EQ(ZrTlvTreeFree(&none), ZR_OK);
    // One element at the start; what follows is not looked at.
    const Bytes two = Hex("3003020105FF");
    Tree one;
    ASSERT_EQ(ZrTlvNewOneNode(codec.c, two.data(), static_cast<uint32_t>(two.size()), &one.root),
              ZR_OK);
    // ZrTlvNewOneNode does not split its content into children. It keeps the three octets as the
    // value and ignores the trailing FF.
    EXPECT_EQ(one.root->len, 3u);
    EXPECT_EQ(one.root->firstChild, nullptr);
    EXPECT_EQ(ToHex(Bytes(one.root->value, one.root->value + 3)), "020105");
    // With only 4 octets, the declared content of 3 octets runs past the input.
    EXPECT_EQ(ZrTlvNewOneNode(codec.c, two.data(), 4, &n), ZR_ERR_BAD_DATA);
}

}  // namespace
