// PKCS#7 (RFC 2315) messages: ContentInfo of type data, signedData with one
// signer (RSA identifiers, or the GM/T 0010 ones when the hash is SM3), and
// the key envelope, the compact DER form in which a key pair travels to a
// key device. Blocks handed out through an out pointer come from ZrMemAlloc;
// the caller frees them with ZrMemFree.
#pragma once

#include "ZrApi.h"
#include "ZrAsym.h"

// ZrP7DecodeSignedData copies the certificates of a message one after the
// other into the caller's area, which has no capacity argument: it must hold
// their total, which may be at most this many octets.
#define ZR_P7_CERT_AREA 32768u
// Longest RSA signature a signedData may carry.
#define ZR_P7_SIG_AREA 512u

// SEQUENCE { OID data, [0] { OCTET STRING data } } in a new block.
ZR_API uint32_t ZrP7EncodeData(const uint8_t* data, uint32_t len, uint8_t** outPtr,
                               uint32_t* outLenOut);
// The content octets of a data ContentInfo in a new block.
ZR_API uint32_t ZrP7Decode(const uint8_t* der, uint32_t len, uint8_t** outPtr, uint32_t* outLenOut);
// A signedData ContentInfo carrying certDer and, when signature and sigLen
// are given, one SignerInfo (SM2: sigLen 64, r || s; RSA: the raw signature).
// The content is embedded when content and contentLen are given, else the
// message is detached. certDer must hold the whole certificate its header
// announces.
ZR_API uint32_t ZrP7EncodeSignedData(uint32_t keyType, uint32_t hashId, const uint8_t* content,
                                     uint32_t contentLen, const uint8_t* certDer,
                                     const uint8_t* signature, uint32_t sigLen, uint8_t** outPtr,
                                     uint32_t* outLenOut);
// Reads a signedData: the embedded content (output-length convention;
// *contentLenInOut 0 for detached content), the certificates concatenated
// into certsOut (ZR_P7_CERT_AREA), their count, the signer's key type and
// hash id and its signature (output-length convention, SM2 as r || s). A
// message without a SignerInfo gives key type 0, hash id 0 and an empty
// signature. Anything malformed is ZR_ERR_BAD_DATA and writes nothing.
ZR_API uint32_t ZrP7DecodeSignedData(const uint8_t* der, uint32_t len, uint8_t* contentOut,
                                     uint32_t* contentLenInOut, uint8_t* certsOut,
                                     uint32_t* certCountOut, uint32_t* keyTypeOut,
                                     uint32_t* hashIdOut, uint8_t* sigOut, uint32_t* sigLenInOut);

// Seals keyPair (of the recipient's key type) to recipientKey. RSA: a fresh
// session key of symmId (only ZR_SYMM_3DES_3KEY has an identifier here)
// encrypted to the recipient with PKCS#1 v1.5, and the RSAPrivateKey DER
// under it in ECB with PKCS#5 padding:
//   SEQUENCE { INTEGER 1, OID rsaEncryption, OID cipher,
//              OCTET STRING encryptedSessionKey, OCTET STRING encryptedPrivateKey }
// SM2: OCTET STRING { SM2 ciphertext (C1 || C3 || C2) of X || Y || d }.
ZR_API uint32_t ZrCfcaEnvelopData(const ZrAsymKey* recipientKey, uint32_t symmId,
                                  const ZrAsymKey* keyPair, uint8_t** outPtr, uint32_t* outLenOut);
// Splits an envelope without decrypting it: RSA form: key type 1, the
// cipher's symmetric id, both OCTET STRINGs in new blocks; SM2 form: key type
// 2, symmetric id 0, no session key, the ciphertext in a new block.
ZR_API uint32_t ZrCfcaEnvelopDataDecode(const uint8_t* der, uint32_t len, uint32_t* asymAlgOut,
                                        uint32_t* symAlgOut, uint8_t** encKeyOut,
                                        uint32_t* encKeyLenOut, uint8_t** encDataOut,
                                        uint32_t* encDataLenOut);
