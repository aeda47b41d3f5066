// Object identifiers: dotted text to DER and back, and the table between an
// identifier and the library's (hash id, key type) pairs. Internal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "asn1/ZrBer.h"
#include "base/ByteReader.h"

namespace zr {

// Identifier contents longer than this do not fit the one-octet length the
// library writes.
inline constexpr size_t kOidMaxContent = 127;

// Identifier content octets from dotted text ("1.2.840.113549").
uint32_t OidTextToContent(std::string_view dotted, std::vector<uint8_t>* out);
// 06, one length octet, content.
uint32_t ZrDerOidTextToTlv(std::string_view dotted, std::vector<uint8_t>* out);
// Dotted text of identifier content octets.
uint32_t ZrDerOidContentToText(ByteView content, std::string* out);
// The TLV must be 06 with a one-octet length below 0x80 that fits the view.
uint32_t ZrDerOidTlvToText(ByteView tlv, std::string* out);
uint32_t ZrDerOidNodeToText(const ZrBerNode* node, std::string* out);

// id-ecPublicKey, and the SM2 curve that its parameters name for SM2 keys
// (also the identifier of the SM2 algorithm itself).
inline constexpr const char* kEcPublicKeyOid = "1.2.840.10045.2.1";
inline constexpr const char* kSm2CurveOid = "1.2.156.10197.1.301";

// The installer build's key type of id-ecPublicKey and the ECDSA
// signatures: an EC key whose curve the parameters name.
inline constexpr uint32_t kKeyTypeEcParams = 3;

// (hash id, key type) of an identifier's dotted text.
uint32_t OidTextToAlgIds(std::string_view text, uint32_t* hashOut, uint32_t* keyTypeOut);
// (hash id, key type) of an identifier node; hash id 0 means none. The key
// type column also carries the symmetric ids of the key envelope's ciphers.
uint32_t ZrDerOidNodeToAlgIds(uint32_t* hashOut, const ZrBerNode* oidNode, uint32_t* keyTypeOut);
// The same for an AlgorithmIdentifier (a SEQUENCE of the identifier and
// at most one parameters element). The key type of id-ecPublicKey is the
// curve its parameters name: the SM2 curve in the library's build, also the
// named EC curves in the installer's (0 when the parameters name none); a
// curve without a key type of the build is ZR_ERR_UNSUPPORTED. Other
// parameters are not read, except that the installer's build replaces the
// ECDSA signatures' key type 3 by the curve their parameters name.
uint32_t ZrDerParseAlgorithmIdNode(const ZrBerNode* algIdNode, uint32_t* hashOut,
                                   uint32_t* keyTypeOut);
// The identifier to write for a (hash id, key type) pair.
uint32_t ZrDerAlgIdsToOidText(uint32_t hashId, uint32_t keyType, std::string* out);
// The identifier of a named EC curve (0x101-0x105, 0x111-0x113);
// ZR_ERR_INVALID_PARAM for any other id.
uint32_t ZrDerGetCurveOid(uint32_t curveId, std::string* out);

}  // namespace zr
