/*
 * Converts between distinguished-name text and Name nodes, and checks Name nodes. ZrDerDnNextPair
 * splits the text pair by pair, and ZrDerDnNameToOidNode and ZrDerNewRdn turn each pair into one
 * RDN. ZrDerDnTextToName attaches those RDNs in order to a SEQUENCE. ZrDerNameToDnText goes the
 * other way, passing the first attribute of each RDN to ZrDerDnAttrToText. kAttrNames serves both
 * directions, mapping short names to arcs under 2.5.4. ZrDerCheckName separately validates a
 * Name's shape, value types and DER SET ordering.
 */
#include "asn1/ZrDn.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ZrError.h"
#include "asn1/ZrDerNode.h"
#include "asn1/ZrOid.h"
#include "base/AsciiCase.h"
#include "base/DerReader.h"
#include "base/DnText.h"
#include "base/Utf8.h"

namespace zr {
namespace {

struct AttrName {
    const char* name;
    // The identifier content is 55 04 arc, the encoding of 2.5.4.arc.
    uint8_t arc;  // 2.5.4.arc
};

constexpr AttrName kAttrNames[] = {{"CN", 3}, {"C", 6},   {"L", 7},  {"S", 8},
                                   {"O", 10}, {"OU", 11}, {"T", 12}, {"G", 42}};

constexpr uint8_t kCountryArc = 6;
constexpr uint16_t kTagPrintableString = 0x13;

bool IsPrintableString(std::string_view s) {
    for (char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || std::strchr(" '()+,-./:=?", c) != nullptr;
        // strchr also finds the terminating NUL of its set, so a NUL character would pass the set
        // test; the explicit check refuses it.
        if (!ok || c == '\0') return false;
    }
    return true;
}

bool StartsWithOidPrefix(std::string_view name) {
    return StartsWithNoCase(name, "oid.");
}

// Characters of `width` octets, big-endian (BMPString 2, UniversalString 4).
bool IsUcs(ByteView s, size_t width) {
    // Trace: BMPString 00 41 00 42 gives characters 0x41 and 0x42; three octets fail at once.
    if (s.size() % width != 0) return false;
    for (size_t i = 0; i < s.size(); i += width) {
        uint32_t c = 0;
        for (size_t k = 0; k < width; ++k) c = c << 8 | s[i + k];
        if (!IsUnicodeScalar(c)) return false;
    }
    return true;
}

// An attribute value as DER has it and OpenSSL reads it (its printable
// string types, BIT STRING, SEQUENCE, and the universal types it keeps as
// unknown): a primitive string of its type's characters, or a SEQUENCE.
bool AttrValueOk(const ZrBerNode* value) {
    const ByteView v = BerContent(value);
    switch (value->tag) {
        case kTagSequence:
            return true;
        case kTagBitString:
            return DerBitStringIsValid(v);
        case kTagUtf8String:
            return IsUtf8(v.AsString());
        case 0x1E:  // BMPString
            return IsUcs(v, 2);
        case 0x1C:  // UniversalString
            return IsUcs(v, 4);
        // These types are accepted without looking at their content.
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x0B:
        case 0x0D:
        case 0x0E:
        case 0x0F:
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x16:
        case 0x1D:
            return true;
        default:
            return false;
    }
}

}  // namespace

uint32_t ZrDerCheckName(const ZrBerNode* nameNode) {
    if (nameNode == nullptr) return ZR_ERR_INVALID_PARAM;
    if (nameNode->tag != kTagSequence) return ZR_ERR_BAD_DATA;
    for (const ZrBerNode* rdn = nameNode->firstChild; rdn != nullptr; rdn = rdn->next) {
        if (rdn->tag != kTagSet || rdn->firstChild == nullptr) return ZR_ERR_BAD_DATA;
        // previous and encoded live per RDN, so ordering is compared only among the attributes of
        // one SET.
        std::vector<uint8_t> previous, encoded;
        for (const ZrBerNode* atv = rdn->firstChild; atv != nullptr; atv = atv->next) {
            const ZrBerNode* oid = atv->firstChild;
            // Each attribute must be a SEQUENCE of exactly two children: a valid OBJECT
            // IDENTIFIER, then an accepted value.
            if (atv->tag != kTagSequence || oid == nullptr || oid->next == nullptr ||
                oid->next->next != nullptr || oid->tag != kTagOid ||
                !DerOidIsValid(BerContent(oid)) || !AttrValueOk(oid->next)) {
                return ZR_ERR_BAD_DATA;
            }
            // DER sorts a SET OF by the encodings of its elements.
            const uint32_t rc = BerEncode(atv, &encoded);
            if (rc != ZR_OK) return rc;
            // Equal encodings do not compare as less, so duplicate attributes in one SET pass;
            // only a smaller encoding after a larger one fails.
            if (atv != rdn->firstChild &&
                std::lexicographical_compare(encoded.begin(), encoded.end(), previous.begin(),
                                             previous.end())) {
                return ZR_ERR_BAD_DATA;
            }
            // Swapping keeps the latest encoding for the next comparison and reuses the old buffer
            // for the next BerEncode.
            previous.swap(encoded);
        }
    }
    return ZR_OK;
}

bool ZrDerDnNextPair(std::string_view* cursor, std::string_view* name, std::string* value) {
    if (cursor->empty()) return false;
    const size_t eq = cursor->find('=');
    // A comma before the first "=" ends the walk; with no comma, find gives npos, which eq never
    // exceeds.
    if (eq == std::string_view::npos || eq > cursor->find(',')) return false;
    const size_t end = DnValueEnd(*cursor, eq + 1);
    *name = cursor->substr(0, eq);
    *value = UnescapeDnValue(cursor->substr(eq + 1, end - eq - 1));
    // The separating comma is consumed too: "CN=a,O=b" leaves "O=b".
    cursor->remove_prefix(end == cursor->size() ? end : end + 1);
    return true;
}

uint32_t ZrDerDnNameToOidNode(std::string_view name, BerNodePtr* outNode) {
    for (const auto& a : kAttrNames) {
        // Matching is case-sensitive: "cn" is not found here and, having no dot, is refused below.
        if (name == a.name) {
            const uint8_t content[3] = {0x55, 0x04, a.arc};
            return ZrDerNewNodeWithData(kTagOid, ByteView(content, 3), outNode);
        }
    }
    if (name.find('.') == std::string_view::npos) return ZR_ERR_INVALID_PARAM;
    // The prefix is stripped in any letter case: "oid.1.2.3" and "OID.1.2.3" both give 1.2.3.
    if (StartsWithOidPrefix(name)) name.remove_prefix(4);
    return ZrDerNewOid(name, outNode);
}

uint32_t ZrDerNewRdn(std::string_view name, std::string_view value, BerNodePtr* outNode) {
    BerNodePtr oid;
    uint32_t rc = ZrDerDnNameToOidNode(name, &oid);
    if (rc != ZR_OK) return rc;
    // X.520 fixes countryName to PrintableString, and OpenSSL writes it so;
    // every other value is UTF8String.
    const ByteView oidContent = BerContent(oid.get());
    const bool country = oidContent.size() == 3 && oidContent[0] == 0x55 && oidContent[1] == 0x04 &&
                         oidContent[2] == kCountryArc;
    BerNodePtr val;
    rc = ZrDerNewNodeWithData(
        country && IsPrintableString(value) ? kTagPrintableString : kTagUtf8String, ByteView(value),
        &val);
    if (rc != ZR_OK) return rc;
    rc = ZrDerNewPairNode(&oid, &val);
    if (rc != ZR_OK) return rc;
    // The pair is built first and then wrapped, giving a SET with one attribute.
    rc = ZrDerWrapNode(kTagSet, &oid);
    if (rc != ZR_OK) return rc;
    *outNode = std::move(oid);
    return ZR_OK;
}

uint32_t ZrDerDnTextToName(const char* text, size_t len, BerNodePtr* outNode) {
    if (text == nullptr && len != 0) return ZR_ERR_INVALID_PARAM;
    // The text ends at its terminator even when len reaches further.
    std::string_view cursor(text == nullptr ? "" : text, len);
    // With no NUL, find gives npos and substr keeps all len characters.
    cursor = cursor.substr(0, cursor.find('\0'));
    BerNodePtr name;
    uint32_t rc = ZrDerNewSequence(&name);
    if (rc != ZR_OK) return rc;
    std::string_view attr;
    std::string value;
    while (ZrDerDnNextPair(&cursor, &attr, &value)) {
        BerNodePtr rdn;
        // A pair that cannot become an RDN, such as an unknown name without a dot, is skipped and
        // the walk goes on.
        if (ZrDerNewRdn(attr, value, &rdn) != ZR_OK) continue;
        rc = BerAttach(name.get(), std::move(rdn));
        if (rc != ZR_OK) return rc;
    }
    *outNode = std::move(name);
    return ZR_OK;
}

uint32_t ZrDerDnAttrToText(const ZrBerNode* oidNode, const ZrBerNode* valueNode, std::string* out) {
    if (oidNode == nullptr || valueNode == nullptr || out == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    if (oidNode->tag != kTagOid) return ZR_ERR_BAD_DATA;
    const ByteView oid = BerContent(oidNode);
    std::string piece;
    if (oid.size() == 3 && oid[0] == 0x55 && oid[1] == 0x04) {
        for (const auto& a : kAttrNames) {
            // The loop does not stop at a match; each arc appears once in kAttrNames, so at most
            // one name is set.
            if (oid[2] == a.arc) piece = a.name;
        }
    }
    if (piece.empty()) {
        std::string dotted;
        const uint32_t rc = ZrDerOidContentToText(oid, &dotted);
        if (rc != ZR_OK) return rc;
        // Trace: content 55 04 05 is not in the table and renders as "OID.2.5.4.5".
        piece = "OID." + dotted;
    }
    piece += '=';
    piece += EscapeDnValue(BerContent(valueNode).AsString());
    *out = std::move(piece);
    return ZR_OK;
}

uint32_t ZrDerNameToDnText(const ZrBerNode* nameNode, std::string* out) {
    if (nameNode == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
    if (nameNode->tag != kTagSequence) return ZR_ERR_BAD_DATA;
    std::string text;
    for (const ZrBerNode* rdn = nameNode->firstChild; rdn != nullptr; rdn = rdn->next) {
        if (rdn->tag != kTagSet || rdn->firstChild == nullptr) return ZR_ERR_BAD_DATA;
        const ZrBerNode* atv = rdn->firstChild;
        ZrBerNode* parts[2] = {};
        uint32_t count = 2;
        // count goes in as the capacity of parts; the attribute must come back with exactly two
        // children.
        const uint32_t rc = ZrBerGetChildren(atv, parts, &count);
        if (rc != ZR_OK) return rc;
        if (count != 2) return ZR_ERR_BAD_DATA;
        std::string piece;
        const uint32_t prc = ZrDerDnAttrToText(parts[0], parts[1], &piece);
        if (prc != ZR_OK) return prc;
        // Commas go only between pieces, so an empty Name gives empty text.
        if (rdn != nameNode->firstChild) text += ',';
        text += piece;
    }
    *out = std::move(text);
    return ZR_OK;
}

}  // namespace zr
