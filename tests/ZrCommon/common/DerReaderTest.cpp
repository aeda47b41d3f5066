#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/DerReader.h"
#include "base/DerWriter.h"
#include "base/DigestInfo.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::ByteView;
using zr::DerHeader;
using zr::DerReader;
using zr::test::Hex;
using zr::test::ToHex;

TEST(DerReader, HeaderForms) {
    struct Case {
        std::string der;
        bool parsed;  // DerParseHeader: the header alone
        bool read;    // DerReader: header within the rule, content within the input
        uint16_t tag = 0;
        bool constructed = false;
        uint32_t contentLen = 0;
        uint8_t headerLen = 0, lengthOctets = 0;
    };
    const std::string c80 = std::string(2 * 0x80, 'A'), c100 = std::string(2 * 0x100, 'A');
    const Case cases[] = {
        {"0500", true, true, 0x05, false, 0, 2, 0},
        {"3000", true, true, 0x30, true, 0, 2, 0},
        {"0480", false, false},  // the indefinite-length marker
        {"047F" + std::string(254, 'A'), true, true, 0x04, false, 0x7F, 2, 0},
        {"048180" + c80, true, true, 0x04, false, 0x80, 3, 1},
        {"04820100" + c100, true, true, 0x04, false, 0x100, 4, 2},
        {"0483010000 00", true, false, 0x04, false, 0x10000, 5, 3},  // content cut short
        {"048401000000 00", true, false, 0x04, false, 0x1000000, 6, 4},  // beyond the reader's rule
        // DER lengths only: the shortest form, at the top as below.
        {"048105 0102030405", false, false},
        {"04817F" + std::string(254, 'A'), false, false},
        {"04820080" + c80, false, false},
        {"0483000100" + c100, false, false},
        {"048400000001 00", false, false},
        {"0485000000000100", false, false},
        {"0485FFFFFFFFFF", false, false},  // five octets, none of them a leading zero
        {"1F2101AA", true, true, 0x1F21, false, 1, 3, 0},
        {"3F2100", true, true, 0x3F21, true, 0, 3, 0},
        {"DF7F00", true, true, 0xDF7F, false, 0, 3, 0},
        // Tags: the high form only for numbers from 31, in one octet here;
        // [UNIVERSAL 0] is BER's end-of-contents.
        {"1F1E01AA", false, false},
        {"1F8121 01AA", false, false},
        {"1F80", false, false},
        {"0000", false, false},
        {"2000", false, false},
        // Cut short: no header, half a header, content past the end.
        {"", false, false},
        {"04", false, false},
        {"1F", false, false},
        {"1F21", false, false},
        {"0482 01", false, false},
        {"0403 0102", true, false, 0x04, false, 3, 2, 0},
        {"0481", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        const auto der = Hex(c.der);
        zr::ByteReader r(der);
        DerHeader h;
        const bool parsed = zr::DerParseHeader(&r, &h);
        EXPECT_EQ(parsed, c.parsed);
        if (parsed && c.parsed) {
            EXPECT_EQ(h.tag, c.tag);
            EXPECT_EQ(h.constructed, c.constructed);
            EXPECT_EQ(h.contentLen, c.contentLen);
            EXPECT_EQ(h.headerLen, c.headerLen);
            EXPECT_EQ(h.lengthOctets, c.lengthOctets);
            EXPECT_EQ(r.position(), c.headerLen);
        } else if (!parsed) {
            EXPECT_EQ(r.position(), 0u);  // a failed parse does not move
        }
        DerReader reader(der);
        ByteView content, element;
        const bool read = reader.ReadAny(&h, &content, &element);
        EXPECT_EQ(read, c.read);
        if (read && c.read) {
            EXPECT_EQ(content.size(), c.contentLen);
            EXPECT_EQ(element.size(), der.size());
            EXPECT_TRUE(reader.AtEnd());
        } else if (!read) {
            EXPECT_EQ(reader.rest().size(), der.size());
        }
    }
    // Four length octets are beyond the reader's rule even where the input
    // holds the whole content.
    std::vector<uint8_t> big = {0x04, 0x84, 0x01, 0x00, 0x00, 0x00};
    big.resize(big.size() + 0x1000000);
    EXPECT_FALSE(DerReader(big).SkipAny());
}

TEST(DerReader, NestedWalk) {
    // SEQUENCE { INTEGER 5, SEQUENCE { OCTET STRING AA }, NULL }
    const auto der = Hex("300A 020105 30030401AA 0500");
    DerReader outer(der), seq, inner;
    ASSERT_TRUE(outer.Enter(0x30, &seq));
    EXPECT_TRUE(outer.AtEnd());
    EXPECT_FALSE(seq.Read(0x04, nullptr));  // wrong tag: nothing moves
    EXPECT_TRUE(seq.NextIs(0x02));
    ByteView v;
    ASSERT_TRUE(seq.Read(0x02, &v));
    EXPECT_EQ(ToHex(v.ToVector()), "05");
    ByteView whole;
    DerReader again = seq;
    ASSERT_TRUE(again.ReadElement(0x30, &whole));
    EXPECT_EQ(ToHex(whole.ToVector()), "30030401AA");
    ASSERT_TRUE(seq.Enter(0x30, &inner));
    ASSERT_TRUE(inner.Read(0x04, &v));
    EXPECT_EQ(ToHex(v.ToVector()), "AA");
    EXPECT_TRUE(inner.AtEnd());
    EXPECT_FALSE(inner.SkipAny());
    DerHeader h;
    ASSERT_TRUE(seq.Peek(&h));
    EXPECT_EQ(h.tag, 0x05);
    EXPECT_TRUE(seq.Skip(0x05));
    EXPECT_TRUE(seq.AtEnd());

    // A child that runs past its parent is not taken, though the input
    // goes on behind the parent.
    const auto overrun = Hex("3003 020205 05");
    DerReader bad(overrun), child;
    ASSERT_TRUE(bad.Enter(0x30, &child));
    EXPECT_FALSE(child.Read(0x02, &v));
    EXPECT_FALSE(child.SkipAny());
    EXPECT_FALSE(child.AtEnd());
}

TEST(DerWriter, ShortestHeadersReadBack) {
    struct Case {
        uint16_t tag;
        uint32_t len;
        uint8_t lengthOctets;
        const char* header;
    };
    const Case cases[] = {
        {0x04, 0, 0, "0400"},
        {0x04, 0x7F, 0, "047F"},
        {0x04, 0x80, 1, "048180"},
        {0x30, 0xFF, 1, "3081FF"},
        {0x30, 0x100, 2, "30820100"},
        {0x04, 0xFFFF, 2, "0482FFFF"},
        {0x04, 0x10000, 3, "0483010000"},
        {0x04, 0xFFFFFF, 3, "0483FFFFFF"},
        {0x04, 0x1000000, 4, "048401000000"},
        {0x04, 0xFFFFFFFF, 4, "0484FFFFFFFF"},
        {0x1F21, 1, 0, "1F2101"},
        {0xBF22, 0x80, 1, "BF228180"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        zr::ByteWriter w;
        zr::DerPutHeader(&w, c.tag, c.len);
        EXPECT_EQ(ToHex(w.bytes()), c.header);
        EXPECT_EQ(zr::DerHeaderSize(c.tag, c.len), w.size());
        EXPECT_EQ(zr::DerLengthSize(c.len), w.size() - (c.tag >= 0x100 ? 2 : 1));
        zr::ByteReader r(w.bytes());
        DerHeader h;
        ASSERT_TRUE(zr::DerParseHeader(&r, &h));
        EXPECT_EQ(h.tag, c.tag);
        EXPECT_EQ(h.contentLen, c.len);
        EXPECT_EQ(h.headerLen, w.size());
        EXPECT_EQ(h.lengthOctets, c.lengthOctets);
    }
    zr::ByteWriter w;
    zr::DerPut(&w, 0x04, Hex("0102"));
    EXPECT_EQ(ToHex(w.bytes()), "04020102");
}

// Each prefix is a DigestInfo cut where the digest would start: a SEQUENCE
// whose length counts the digest, the AlgorithmIdentifier with NULL
// parameters, and the OCTET STRING header of the digest's length.
TEST(DigestInfo, PrefixesAreDigestInfoHeads) {
    struct Case {
        const char* name;
        zr::DigestInfoHash hash;
        size_t digestLen;
        const char* oidContent;
    };
    const Case cases[] = {
        {"MD5", zr::DigestInfoHash::Md5, 16, "2A864886F70D0205"},
        {"SHA-1", zr::DigestInfoHash::Sha1, 20, "2B0E03021A"},
        {"SHA-256", zr::DigestInfoHash::Sha256, 32, "608648016503040201"},
        {"SHA-384", zr::DigestInfoHash::Sha384, 48, "608648016503040202"},
        {"SHA-512", zr::DigestInfoHash::Sha512, 64, "608648016503040203"},
        {"SM3", zr::DigestInfoHash::Sm3, 32, "2A811CCF55018311"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> info = zr::DigestInfoPrefix(c.hash).ToVector();
        info.resize(info.size() + c.digestLen, 0xAB);
        DerReader whole(info), seq, alg;
        ByteView oid, digest;
        ASSERT_TRUE(whole.Enter(0x30, &seq));
        EXPECT_TRUE(whole.AtEnd());
        ASSERT_TRUE(seq.Enter(0x30, &alg));
        ASSERT_TRUE(alg.Read(0x06, &oid));
        EXPECT_EQ(ToHex(oid.ToVector()), c.oidContent);
        EXPECT_TRUE(alg.Skip(0x05));
        EXPECT_TRUE(alg.AtEnd());
        ASSERT_TRUE(seq.Read(0x04, &digest));
        EXPECT_EQ(digest.size(), c.digestLen);
        EXPECT_TRUE(seq.AtEnd());
    }
}

}  // namespace
