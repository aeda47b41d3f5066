/*
 * Tests the library's C-style DER helpers and its node builders against hand-built hex encodings.
 * ZrDerEncode writes one TLV into a caller buffer and returns its size, or 0 on refusal.
 * ZrDerGetTagAndLen, ZrDerGetElementLen and ZrDerSkipTlv parse headers from raw pointers and
 * refuse indefinite lengths, non-shortest lengths and cut-off input. The bounded DerReader is
 * checked next to them. Node trees are built with the ZrDerNew* functions and compared as hex
 * through the local Encode helper.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZrCommon.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrDerNode.h"
#include "asn1/ZrDerTlv.h"
#include "base/DerReader.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::BerNodePtr;
using zr::test::Hex;
using zr::test::ToHex;

// EXPECT_EQ records a failed BerEncode without stopping, so on failure the hex of whatever der
// holds is still returned and compared.
std::string Encode(const zr::ZrBerNode* node) {
    std::vector<uint8_t> der;
    EXPECT_EQ(zr::BerEncode(node, &der), ZR_OK);
    return ToHex(der);
}

TEST(DerBytes, EncodeTable) {
    struct Case {
        uint32_t tag;
        std::vector<uint8_t> value;
        bool nullValue;
        uint32_t len;
        std::string out;  // empty: returns 0
    };
    const std::vector<uint8_t> v200(200, 0x11), v300(300, 0x22);
    // INTEGER content is trimmed to its shortest signed form: "000080" keeps one zero because 0x80
    // alone would read as negative, giving "0080" with length 2, while "0000" trims to "00". BIT
    // STRING (tag 3) gains a leading 00 unused-bits octet, even for a null value. 200 is 0xC8, so
    // it needs one length octet (81C8). 300 is 0x012C, so it needs two (82012C). Tag 0x104 is
    // written as its low octet only.
    const Case cases[] = {
        {2, Hex("000080"), false, 3, "02020080"},
        {2, Hex("0000"), false, 2, "020100"},
        {2, Hex("7F"), false, 1, "02017F"},
        {2, Hex("80"), false, 1, "02020080"},
        {3, Hex("AB"), false, 1, "030200AB"},
        {4, v200, false, 200, "0481C8" + ToHex(v200)},
        {4, v300, false, 300, "0482012C" + ToHex(v300)},
        {0x30, {}, true, 0, "3000"},
        {3, {}, true, 0, "030100"},
        {4, Hex("00"), false, 0, ""},            // value present, len 0
        {4, {}, true, 5, ""},                    // null value with a length
        {0x104, Hex("01"), false, 1, "040101"},  // the low octet of tag
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        // The buffer has 8 spare bytes for the header and any added octet and is prefilled with
        // 0xEE; only the first n bytes, as returned, are compared.
        std::vector<uint8_t> out(c.len + 8, 0xEE);
        const uint32_t n =
            ZrDerEncode(c.tag, c.nullValue ? nullptr : c.value.data(), c.len, out.data());
        EXPECT_EQ(ToHex({out.begin(), out.begin() + n}), c.out);
    }
    struct OidCase {
        const char* text;
        const char* out;
    };
    const OidCase oids[] = {
        {"1.2.840.113549.1.1.1", "06092A864886F70D010101"}, {"1", ""}, {"1.2.x", ""}};
    for (const auto& c : oids) {
        uint8_t out[64];
        // For tag 6 the value pointer is read as dotted OID text and the length argument is passed
        // as 0. A single arc or a non-numeric arc returns 0.
        const uint32_t n = ZrDerEncode(6, c.text, 0, out);
        EXPECT_EQ(ToHex({out, out + n}), c.out) << c.text;
    }
    // Content beyond the two-octet length form is refused.
    std::vector<uint8_t> big(70000, 1), out(70010);
    // 70000 is above 0xFFFF and would need a three-octet length, so the call returns 0.
    EXPECT_EQ(ZrDerEncode(4, big.data(), 70000, out.data()), 0u);
    EXPECT_EQ(ZrDerEncode(4, big.data(), 3, nullptr), 0u);
    // out may overlap value: a SEQUENCE wrapped around content in place.
    std::vector<uint8_t> buf = Hex("020105 0500 0000");
    // buf holds 5 content bytes and 2 spare bytes. Encoding into the same buffer shifts the
    // content right behind the two-byte header "3005", for 7 bytes in all.
    EXPECT_EQ(ZrDerEncode(0x30, buf.data(), 5, buf.data()), 7u);
    EXPECT_EQ(ToHex(buf), "30050201050500");
}

// ZrDerGetTagAndLen returns a status and, through optional pointers, the tag, content length and
// header length. The cases cover indefinite length (3080), lengths longer than needed (three
// octets for 1, two for 0x80, one for a value below 0x80), content past the given size (0405 with
// two bytes), and headers cut short.
TEST(DerBytes, HeaderReaders) {
    struct Case {
        std::string der;
        uint32_t rc;
        uint16_t tag = 0;
        uint32_t contentLen = 0, headerLen = 0;
    };
    const std::string c80 = std::string(2 * 0x80, 'A');
    const Case cases[] = {
        {"3080", ZR_ERR_BAD_DATA},
        {"30830000 01", ZR_ERR_BAD_DATA},
        {"048180" + c80, ZR_OK, 0x04, 0x80, 3},
        {"04820080" + c80, ZR_ERR_BAD_DATA},  // longer than needed
        {"0481 0100", ZR_ERR_BAD_DATA},
        {"1F2101AA", ZR_OK, 0x1F21, 1, 3},
        {"0405 0102", ZR_ERR_BAD_DATA},
        {"04", ZR_ERR_BAD_DATA},
        {"0482 00", ZR_ERR_BAD_DATA},
        {"1F", ZR_ERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        const auto der = Hex(c.der);
        uint16_t tag = 0;
        uint32_t contentLen = 0, headerLen = 0;
        ASSERT_EQ(ZrDerGetTagAndLen(der.data(), static_cast<uint32_t>(der.size()), &tag,
                                    &contentLen, &headerLen),
                  c.rc);
        if (c.rc != ZR_OK) continue;
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(contentLen, c.contentLen);
        EXPECT_EQ(headerLen, c.headerLen);
        // On success the same call also returns ZR_OK with all three out pointers null, so each
        // output is optional.
        EXPECT_EQ(ZrDerGetTagAndLen(der.data(), static_cast<uint32_t>(der.size()), nullptr, nullptr,
                                    nullptr),
                  ZR_OK);
    }
    // A null pointer or a zero size is ZR_ERR_INVALID_PARAM, not ZR_ERR_BAD_DATA.
    EXPECT_EQ(ZrDerGetTagAndLen(nullptr, 4, nullptr, nullptr, nullptr), ZR_ERR_INVALID_PARAM);
    const auto one = Hex("0500");
    EXPECT_EQ(ZrDerGetTagAndLen(one.data(), 0, nullptr, nullptr, nullptr), ZR_ERR_INVALID_PARAM);

    struct LenCase {
        const char* der;
        uint32_t total, field;  // total 0: refused
    };
    // ZrDerGetElementLen returns header plus content, with field set to the header octets after
    // the one-octet tag. "0403" gives 2+3=5 with field 1, "30820100" gives 4+256=260 with field 3,
    // and "3084FFFFFFF0" gives 6+0xFFFFFFF0 with field 5. Adding 6 to 0xFFFFFFFF would pass 32
    // bits, so that case is refused, as are five length octets.
    const LenCase lens[] = {{"0403", 5, 1},
                            {"30820100", 260, 3},
                            {"30820001", 0, 0},  // longer than needed
                            {"3080", 0, 0},
                            {"3084FFFFFFFF", 0, 0},
                            {"3084FFFFFFF0", 0xFFFFFFF6, 5},
                            {"3085", 0, 0}};
    for (const auto& c : lens) {
        auto der = Hex(c.der);
        // The function takes no input size, so each header is padded with zeros to 8 bytes to keep
        // its reads inside the vector.
        der.resize(8);
        uint32_t field = 0;
        EXPECT_EQ(ZrDerGetElementLen(der.data(), &field), c.total) << c.der;
        if (c.total != 0) {
            EXPECT_EQ(field, c.field) << c.der;
        }
    }
    uint32_t field = 0;
    EXPECT_EQ(ZrDerGetElementLen(nullptr, &field), 0u);
    // The bounded reader used inside the library checks the total as well.
    const auto elementLen = [](const std::vector<uint8_t>& der) {
        zr::ByteView element;
        return zr::DerReader(der).ReadAny(nullptr, nullptr, &element) ? element.size() : 0u;
    };
    EXPECT_EQ(elementLen(Hex("0403 0102")), 0u);
    EXPECT_EQ(elementLen(Hex("0403 010203")), 5u);
    EXPECT_EQ(elementLen(Hex("04")), 0u);
    EXPECT_EQ(elementLen(Hex("0482 01")), 0u);
}

TEST(DerBytes, SkipTlv) {
    // The input is INTEGER (3 bytes), SEQUENCE (5 bytes) and a lone 04, 9 bytes in all. A skip
    // advances cursor and remaining only when the tag matches, so the failed second skip leaves
    // remaining at 6.
    const auto der = Hex("020100 3003020105 04");
    const uint8_t* cursor = der.data();
    uint32_t remaining = static_cast<uint32_t>(der.size());
    EXPECT_EQ(ZrDerSkipTlv(&cursor, &remaining, 2), ZR_OK);
    EXPECT_EQ(remaining, 6u);
    EXPECT_EQ(ZrDerSkipTlv(&cursor, &remaining, 2), ZR_ERR_BAD_DATA);
    EXPECT_EQ(remaining, 6u);
    EXPECT_EQ(ZrDerSkipTlv(&cursor, &remaining, 0x30), ZR_OK);
    EXPECT_EQ(cursor, der.data() + 8);
    EXPECT_EQ(ZrDerSkipTlv(&cursor, &remaining, 4), ZR_ERR_BAD_DATA);  // header cut off
    EXPECT_EQ(ZrDerSkipTlv(nullptr, &remaining, 4), ZR_ERR_INVALID_PARAM);
}

TEST(DerNode, Builders) {
    struct Case {
        std::string der;
        uint32_t value;
    };
    // ZrDerNewIntegerU32 writes the shortest signed form, so 0x80 and 0xFFFFFFFF gain a leading
    // 00. An empty or all-zero byte INTEGER encodes as a single 00.
    const Case ints[] = {{"020100", 0},
                         {"020401020304", 0x01020304},
                         {"02020080", 0x80},
                         {"020500FFFFFFFF", 0xFFFFFFFF}};
    for (const auto& c : ints) {
        BerNodePtr n;
        ASSERT_EQ(zr::ZrDerNewIntegerU32(c.value, &n), ZR_OK);
        EXPECT_EQ(Encode(n.get()), c.der);
    }
    BerNodePtr n;
    ASSERT_EQ(zr::ZrDerNewInteger({}, &n), ZR_OK);
    EXPECT_EQ(Encode(n.get()), "020100");
    ASSERT_EQ(zr::ZrDerNewInteger(Hex("000000"), &n), ZR_OK);
    EXPECT_EQ(Encode(n.get()), "020100");
    ASSERT_EQ(zr::ZrDerNewBitString(Hex("AB"), &n), ZR_OK);
    EXPECT_EQ(Encode(n.get()), "030200AB");
    // UTCTime content is the text's 13 ASCII bytes, and 13 is 0x0D.
    ASSERT_EQ(zr::ZrDerNewUtcTime("250101120000Z", &n), ZR_OK);
    EXPECT_EQ(Encode(n.get()), "170D3235303130313132303030305A");
    // With null parameters, the AlgorithmIdentifier SEQUENCE gets a NULL (0500) after the OID.
    ASSERT_EQ(zr::ZrDerNewAlgorithmId("1.2.156.10197.1.501", nullptr, &n), ZR_OK);
    EXPECT_EQ(Encode(n.get()), "300C06082A811CCF550183750500");
    EXPECT_EQ(zr::ZrDerNewOid("1", &n), ZR_ERR_BAD_DATA);

    BerNodePtr inner, second;
    ASSERT_EQ(zr::ZrDerNewNull(&inner), ZR_OK);
    // ZrDerWrapNode replaces inner in place with an 0xA0 node holding the old node.
    ASSERT_EQ(zr::ZrDerWrapNode(0xA0, &inner), ZR_OK);
    EXPECT_EQ(Encode(inner.get()), "A0020500");
    ASSERT_EQ(zr::ZrDerNewOctetString(Hex("01"), &second), ZR_OK);
    // ZrDerNewPairNode builds a SEQUENCE of both nodes into inner and takes second, leaving that
    // pointer empty.
    ASSERT_EQ(zr::ZrDerNewPairNode(&inner, &second), ZR_OK);
    EXPECT_FALSE(second);
    EXPECT_EQ(Encode(inner.get()), "3007A0020500040101");
    ASSERT_EQ(zr::ZrDerSetNodeData(inner->firstChild->next, Hex("0203").data(), 2), ZR_OK);
    // The node's own header follows its content; the parent's is stale.
    EXPECT_EQ(inner->firstChild->next->contentLen, 2u);
    std::vector<uint8_t> der;
    // BerEncode returns ZR_ERR_BAD_DATA for a tree whose parent length no longer matches its
    // children.
    EXPECT_EQ(zr::BerEncode(inner.get(), &der), ZR_ERR_BAD_DATA);
}

}  // namespace
