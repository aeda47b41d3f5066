// Internal cores of the PKCS#7 and key-envelope functions. Internal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZrAsym.h"
#include "asn1/ZrBer.h"
#include "base/ByteReader.h"
#include "base/SecureBuffer.h"

namespace zr {

// Content types by their PKCS#7 number (data 1 ... encryptedData 6).
inline constexpr uint32_t kP7Data = 1;
inline constexpr uint32_t kP7SignedData = 2;

// The number of a content-type identifier node; a null node or one without
// content is ZR_ERR_INVALID_PARAM, an identifier outside the table
// ZR_ERR_BAD_DATA.
uint32_t ZrP7GetContentType(const ZrBerNode* oidNode, uint32_t* numberOut);
// Identifier text of signedData's algorithms: keyType RSA or SM2 with hash 0
// gives the key algorithm, RSA with a hash the RSA signature identifier, SM2
// with SM3 sm2-with-sm3; any other keyType names the digest algorithm of
// hashId (ZR_ERR_NOT_FOUND for a hash without an identifier).
uint32_t ZrP7AlgOidText(uint32_t keyType, uint32_t hashId, std::string* out);
// Identifier of the key envelope's cipher; only ZR_SYMM_3DES_3KEY has one,
// every other id leaves the text empty.
void ZrEnvelopeCipherOid(uint32_t symmId, std::string* out);

uint32_t P7EncodeData(ByteView data, std::vector<uint8_t>* out);
uint32_t P7Decode(ByteView der, std::vector<uint8_t>* content);

uint32_t P7EncodeSignedData(uint32_t keyType, uint32_t hashId,
                            const std::optional<ByteView>& content, ByteView cert,
                            ByteView signature, std::vector<uint8_t>* out);

struct P7SignedData {
    std::optional<std::vector<uint8_t>> content;  // nullopt: detached
    std::vector<uint8_t> certs;                   // concatenated DER
    uint32_t certCount = 0;
    uint32_t keyType = 0;  // 0 without a SignerInfo
    uint32_t hashId = 0;
    std::vector<uint8_t> signature;  // SM2: r || s
};
uint32_t P7DecodeSignedData(ByteView der, P7SignedData* out);

struct KeyEnvelope {
    uint32_t asymAlg = 0;
    uint32_t symAlg = 0;
    std::optional<std::vector<uint8_t>> encKey;  // RSA form only
    std::vector<uint8_t> encData;
};
uint32_t CfcaEnvelopData(const ZrAsymKey& recipient, uint32_t symmId, const ZrAsymKey& keyPair,
                         std::vector<uint8_t>* out);
uint32_t CfcaEnvelopDataDecode(ByteView der, KeyEnvelope* out);

// Hands bytes out in a new ZrMemAlloc block.
uint32_t ReturnAllocated(ByteView bytes, uint8_t** outPtr, uint32_t* outLenOut);

}  // namespace zr
