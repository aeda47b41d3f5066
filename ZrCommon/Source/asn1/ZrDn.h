// Distinguished names as the system's callers see them: name=value pairs
// joined by "," in RDN order (CN, C, L, S, O, OU, T, G, else "OID." and the
// dotted identifier), a value escaped as RFC 4514 does where it needs it
// (base/DnText.h): "CN=a\,O=Bank" is one common name. Internal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "asn1/ZrBer.h"

namespace zr {

// Splits off the next pair: the name runs to the first "=", the value to the
// next "," not escaped, or the end; the value comes with its escapes read.
// False at the end of the text or for a piece without "=", which ends the
// walk.
bool ZrDerDnNextPair(std::string_view* cursor, std::string_view* name, std::string* value);
// CN, C, ... give 2.5.4.x; otherwise dotted text with an optional "OID."
uint32_t ZrDerDnNameToOidNode(std::string_view name, BerNodePtr* outNode);
// SET { SEQUENCE { OID, value } }.
uint32_t ZrDerNewRdn(std::string_view name, std::string_view value, BerNodePtr* outNode);
// One RDN per pair in text order; pairs whose RDN cannot be made are left
// out. The empty text gives the empty Name.
uint32_t ZrDerDnTextToName(const char* text, size_t len, BerNodePtr* outNode);
// Whether a Name node is one as DER has it and OpenSSL reads it: a SEQUENCE
// of RDNs, each a SET, sorted as DER sorts, of one AttributeTypeAndValue or
// more: SEQUENCE { OBJECT IDENTIFIER, value }, the value a primitive string
// of a type OpenSSL reads in names holding only its type's characters
// (UTF-8, BMPString and UniversalString: Unicode scalar values), a DER BIT
// STRING or a SEQUENCE. ZR_OK or ZR_ERR_BAD_DATA.
uint32_t ZrDerCheckName(const ZrBerNode* nameNode);
// Name node to text; only the first attribute of each RDN is used.
uint32_t ZrDerNameToDnText(const ZrBerNode* nameNode, std::string* out);
// One AttributeTypeAndValue as name=value, the value's raw content octets
// escaped where they need it.
uint32_t ZrDerDnAttrToText(const ZrBerNode* oidNode, const ZrBerNode* valueNode, std::string* out);

}  // namespace zr
