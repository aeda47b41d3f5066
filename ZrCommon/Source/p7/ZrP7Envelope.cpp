// The key envelope: a key pair sealed to a recipient key.
#include "ZrDer.h"
#include "ZrError.h"
#include "ZrMem.h"
#include "ZrP7.h"
#include "ZrPadding.h"
#include "ZrSm2.h"
#include "ZrSymm.h"
#include "asn1/ZrDerNode.h"
#include "asn1/ZrOid.h"
#include "core/ZrGuarded.h"
#include "core/ZrRandom.h"
#include "p7/ZrP7Internal.h"

namespace zr {
namespace {

// Written as the key algorithm of the RSA envelope's SEQUENCE, right after the version.
constexpr const char* kRsaEncryptionOid = "1.2.840.113549.1.1.1";
// Room for the private key's DER; the longest RSA key (4096 bits) needs
// about 2350 octets.
constexpr uint32_t kPriKeyArea = 4096;
// The key pair's DER is padded to this block whatever the cipher.
constexpr uint32_t kEnvelopeBlock = 8;

// Builds SEQUENCE { INTEGER 1, rsaEncryption, cipher OID, OCTET STRING encrypted session key,
// OCTET STRING encrypted key pair }. A fresh random session key of the cipher's key length is
// PKCS#1-padded and RSA-encrypted to the recipient, and the key pair's DER is ECB-encrypted under
// it. Any failing step returns its code without writing to out.
uint32_t SealRsa(const ZrAsymKey& recipient, uint32_t symmId, const ZrAsymKey& keyPair,
                 std::vector<uint8_t>* out) {
    std::string cipherOid;
    ZrEnvelopeCipherOid(symmId, &cipherOid);
    BerNodePtr envelope, version, keyAlg, cipher;
    uint32_t rc = ZrDerNewIntegerU32(1, &version);
    if (rc == ZR_OK) rc = ZrDerNewOid(kRsaEncryptionOid, &keyAlg);
    // The pair call leaves the new SEQUENCE in its first argument, so version now holds the
    // SEQUENCE and is moved into envelope next.
    if (rc == ZR_OK) rc = ZrDerNewPairNode(&version, &keyAlg);
    if (rc == ZR_OK) envelope = std::move(version);
    // No identifier for the cipher: the identifier builder refuses the
    // empty text.
    if (rc == ZR_OK) rc = ZrDerNewOid(cipherOid, &cipher);
    if (rc == ZR_OK) rc = BerAttach(envelope.get(), std::move(cipher));
    if (rc != ZR_OK) return rc;

    uint32_t block = 0, keyLen = 0;
    // Only keyLen is used; the data is padded to kEnvelopeBlock rather than to the cipher's
    // reported block.
    rc = ZrSymmGetInfo(symmId, &block, &keyLen);
    if (rc != ZR_OK) return rc;
    SecureBytes sessionKey(keyLen);
    if (!RandomBytes(sessionKey.data(), sessionKey.size())) return ZR_ERR_FAILED;

    // The session key, PKCS#1 type 2 to the recipient's modulus length.
    if (recipient.len == 0 || recipient.len > sizeof recipient.rsa.n) return ZR_ERR_INVALID_PARAM;
    // The padded block is exactly one modulus long, e.g. 256 octets for a 2048-bit key, so the RSA
    // input fills the whole buffer.
    SecureBytes padded(recipient.len);
    uint32_t paddedLen = recipient.len;
    rc = ZrPadding(sessionKey.data(), keyLen, ZR_PAD_PKCS1_TYPE2, recipient.len, padded.data(),
                   &paddedLen);
    if (rc != ZR_OK) return rc;
    std::vector<uint8_t> encKey(recipient.len);
    uint32_t encKeyLen = recipient.len;
    rc = ZrAsymEnc(&recipient, padded.data(), paddedLen, encKey.data(), &encKeyLen);
    if (rc != ZR_OK) return rc;
    encKey.resize(encKeyLen);

    // The key pair's RSAPrivateKey, PKCS#5 padded, in ECB under the session key.
    SecureBytes priKey(kPriKeyArea + kEnvelopeBlock);
    // priLen goes in as the capacity and comes back as the DER length.
    uint32_t priLen = kPriKeyArea;
    rc = ZrDerEncodePriKey(&keyPair, priKey.data(), &priLen);
    if (rc != ZR_OK) return rc;
    uint32_t paddedPriLen = 0;
    // Padding runs in place, from and into priKey.
    rc = ZrPadding(priKey.data(), priLen, ZR_PAD_PKCS5, kEnvelopeBlock, priKey.data(),
                   &paddedPriLen);
    if (rc != ZR_OK) return rc;
    std::vector<uint8_t> encData(paddedPriLen);
    uint32_t encDataLen = paddedPriLen;
    rc = ZrSymmEncEcb(symmId, sessionKey.data(), priKey.data(), paddedPriLen, encData.data(),
                      &encDataLen);
    if (rc != ZR_OK) return rc;
    encData.resize(encDataLen);

    BerNodePtr keyOctets, dataOctets;
    rc = ZrDerNewOctetString(encKey, &keyOctets);
    if (rc == ZR_OK) rc = BerAttach(envelope.get(), std::move(keyOctets));
    if (rc == ZR_OK) rc = ZrDerNewOctetString(encData, &dataOctets);
    if (rc == ZR_OK) rc = BerAttach(envelope.get(), std::move(dataOctets));
    if (rc != ZR_OK) return rc;
    return BerEncode(envelope.get(), out);
}

// The SM2 form is a bare OCTET STRING with no cipher or session key. X, Y and d of the key pair,
// 32 octets each, are concatenated into 96 octets and SM2-encrypted to the recipient's public
// point.
uint32_t SealSm2(const ZrAsymKey& recipient, const ZrAsymKey& keyPair, std::vector<uint8_t>* out) {
    // Only 32-octet recipient keys are accepted, matching the fixed 32-octet copies below.
    if (recipient.len != 32) return ZR_ERR_INVALID_PARAM;
    SecureBytes plain;
    plain.insert(plain.end(), keyPair.sm2.X, keyPair.sm2.X + 32);
    plain.insert(plain.end(), keyPair.sm2.Y, keyPair.sm2.Y + 32);
    plain.insert(plain.end(), keyPair.sm2.d, keyPair.sm2.d + 32);
    // Room for the 96 plaintext octets plus 96 more of ciphertext overhead; cipherLen comes back
    // with the length actually used.
    std::vector<uint8_t> cipher(plain.size() + 96);
    uint32_t cipherLen = static_cast<uint32_t>(cipher.size());
    uint32_t rc = ZrSm2Enc(recipient.sm2.X, recipient.sm2.Y, plain.data(),
                           static_cast<uint32_t>(plain.size()), cipher.data(), &cipherLen);
    if (rc != ZR_OK) return rc;
    cipher.resize(cipherLen);
    BerNodePtr octets;
    rc = ZrDerNewOctetString(cipher, &octets);
    if (rc != ZR_OK) return rc;
    return BerEncode(octets.get(), out);
}

// The key-type column of the identifier table for the OID node.
uint32_t AlgIdOf(const ZrBerNode* node, uint32_t* out) {
    // The hash value that the lookup also yields is discarded.
    if (node->tag != kTagOid) return ZR_ERR_INVALID_PARAM;
    uint32_t hash = 0;
    return ZrDerOidNodeToAlgIds(&hash, node, out);
}

}  // namespace

void ZrEnvelopeCipherOid(uint32_t symmId, std::string* out) {
    out->clear();
    // Clearing first leaves every other id with empty text, so SealRsa fails at its cipher OID
    // step for them.
    if (symmId == ZR_SYMM_3DES_3KEY) *out = "1.3.6.1.4.1.4929.1.7";
}

uint32_t CfcaEnvelopData(const ZrAsymKey& recipient, uint32_t symmId, const ZrAsymKey& keyPair,
                         std::vector<uint8_t>* out) {
    // The key pair to envelope has the recipient's key type.
    if (keyPair.type != recipient.type) return ZR_ERR_INVALID_PARAM;
    // Dispatch on key type; any type other than RSA or SM2 is rejected.
    if (recipient.type == ZR_KEY_RSA) return SealRsa(recipient, symmId, keyPair, out);
    if (recipient.type == ZR_KEY_SM2) return SealSm2(recipient, keyPair, out);
    return ZR_ERR_INVALID_PARAM;
}

// Tells the two forms apart by the root. A primitive root must be the SM2 OCTET STRING, and a
// constructed one the five-element RSA SEQUENCE. out is written only on success.
uint32_t CfcaEnvelopDataDecode(ByteView der, KeyEnvelope* out) {
    BerNodePtr root;
    uint32_t rc = BerDecode(der, &root);
    if (rc != ZR_OK) return rc;
    KeyEnvelope result;
    if (root->constructed == 0) {
        // The SM2 form: one OCTET STRING of ciphertext.
        if (root->tag != kTagOctetString) return ZR_ERR_INVALID_PARAM;
        result.asymAlg = ZR_KEY_SM2;
        // A symAlg of 0 with encKey left empty marks the SM2 form.
        result.symAlg = 0;
        result.encData = BerContent(root.get()).ToVector();
        *out = std::move(result);
        return ZR_OK;
    }
    // SEQUENCE { version, key algorithm, cipher, session key, data }
    const std::vector<ZrBerNode*> parts = BerChildren(root.get());
    // The version child is not checked, and the two algorithm children are checked to be OIDs by
    // AlgIdOf.
    if (root->tag != kTagSequence || parts.size() != 5 || parts[3]->tag != kTagOctetString ||
        parts[4]->tag != kTagOctetString) {
        return ZR_ERR_INVALID_PARAM;
    }
    rc = AlgIdOf(parts[1], &result.asymAlg);
    if (rc == ZR_OK) rc = AlgIdOf(parts[2], &result.symAlg);
    if (rc != ZR_OK) return rc;
    result.encKey = BerContent(parts[3]).ToVector();
    result.encData = BerContent(parts[4]).ToVector();
    *out = std::move(result);
    return ZR_OK;
}

}  // namespace zr

using namespace zr;

ZR_API uint32_t ZrCfcaEnvelopData(const ZrAsymKey* recipientKey, uint32_t symmId,
                                  const ZrAsymKey* keyPair, uint8_t** outPtr, uint32_t* outLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (recipientKey == nullptr || keyPair == nullptr || outPtr == nullptr ||
            outLenOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        *outPtr = nullptr;
        std::vector<uint8_t> der;
        const uint32_t rc = CfcaEnvelopData(*recipientKey, symmId, *keyPair, &der);
        if (rc != ZR_OK) return rc;
        // The caller owns the returned ZrMemAlloc block.
        return ReturnAllocated(der, outPtr, outLenOut);
    });
}

ZR_API uint32_t ZrCfcaEnvelopDataDecode(const uint8_t* der, uint32_t len, uint32_t* asymAlgOut,
                                        uint32_t* symAlgOut, uint8_t** encKeyOut,
                                        uint32_t* encKeyLenOut, uint8_t** encDataOut,
                                        uint32_t* encDataLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (der == nullptr || len == 0 || asymAlgOut == nullptr || symAlgOut == nullptr ||
            encKeyOut == nullptr || encKeyLenOut == nullptr || encDataOut == nullptr ||
            encDataLenOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        KeyEnvelope envelope;
        uint32_t rc = CfcaEnvelopDataDecode(ByteView(der, len), &envelope);
        if (rc != ZR_OK) return rc;
        uint8_t* key = nullptr;
        uint32_t keyLen = 0;
        // Only the RSA form carries a session key; for SM2, *encKeyOut stays null with length 0.
        if (envelope.encKey) {
            rc = ReturnAllocated(*envelope.encKey, &key, &keyLen);
            if (rc != ZR_OK) return rc;
        }
        uint8_t* data = nullptr;
        uint32_t dataLen = 0;
        rc = ReturnAllocated(envelope.encData, &data, &dataLen);
        // If the data copy fails, the key block is freed, and no output parameter is written,
        // since they are set only after both copies succeed.
        if (rc != ZR_OK) {
            ZrMemFree(&key);
            return rc;
        }
        *asymAlgOut = envelope.asymAlg;
        *symAlgOut = envelope.symAlg;
        *encKeyOut = key;
        *encKeyLenOut = keyLen;
        *encDataOut = data;
        *encDataLenOut = dataLen;
        return ZR_OK;
    });
}
