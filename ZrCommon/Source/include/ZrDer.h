// DER at the byte level (one TLV at a time, no tree), and the DER forms of
// keys and SM2 signatures.
#pragma once

#include "ZrApi.h"
#include "ZrAsym.h"

// Writes one TLV into out and returns its length; 0 when nothing was
// written. tag 2: INTEGER rule (leading zeros dropped, 00 in front of a top
// bit); tag 3: the unused-bits octet 00 is put in front; tag 6: value is
// dotted text and len is ignored. Content is limited to 65535 octets. out
// may overlap value. There is no capacity: out must hold len + 5 octets.
ZR_API uint32_t ZrDerEncode(uint32_t tag, const void* value, uint32_t len, uint8_t* out);
// Total length of the TLV at p (one identifier octet) and the size of its
// length field; 0 for a length form this library does not write (more than
// four length octets). The caller must know that the header lies in its
// buffer and must check the total against what it holds.
ZR_API uint32_t ZrDerGetElementLen(const uint8_t* p, uint32_t* lenFieldSizeOut);
// Header of the TLV at buf: tag (two octets when the low five bits of the
// first are set), content length (short form, 0x81, 0x82; the indefinite
// form 0x80 is refused) and
// header length. Header and content must fit in len. Outputs may be null.
ZR_API uint32_t ZrDerGetTagAndLen(const uint8_t* buf, uint32_t len, uint16_t* tagOut,
                                  uint32_t* contentLenOut, uint32_t* headerLenOut);
// Checks that the TLV at *cursorRef has expectedTag and moves behind it.
ZR_API uint32_t ZrDerSkipTlv(const uint8_t** cursorRef, uint32_t* remainingRef,
                             uint32_t expectedTag);

// Public part of a key: RSA SEQUENCE { INTEGER n, INTEGER e }; SM2 04 X Y
// (65 octets); any other type gives an empty result. Output-length
// convention.
ZR_API uint32_t ZrDerEncodePubKey(const ZrAsymKey* key, uint8_t* out, uint32_t* outLenInOut);
// RSAPublicKey DER or a 65-octet point 04 X Y into a zeroed key record.
ZR_API uint32_t ZrDerDecodePubKey(const uint8_t* der, uint32_t len, ZrAsymKey* key);
// RSA key record to PKCS#1 RSAPrivateKey DER (other types are refused).
ZR_API uint32_t ZrDerEncodePriKey(const ZrAsymKey* key, uint8_t* out, uint32_t* outLenInOut);
// RSAPrivateKey DER, or a bare INTEGER holding an SM2 private scalar (which
// only replaces d; the rest of the record stays as it was).
ZR_API uint32_t ZrDerDecodePriKey(const uint8_t* der, uint32_t len, ZrAsymKey* key);
// r || s (len 64) to SEQUENCE { INTEGER r, INTEGER s }.
ZR_API uint32_t ZrDerEncodeSm2Signature(const uint8_t* rs, uint32_t len, uint8_t* out,
                                        uint32_t* outLenInOut);
// SEQUENCE { INTEGER r, INTEGER s } to r || s, each right-aligned in 32
// octets; the output needs 64 octets.
ZR_API uint32_t ZrDerDecodeSm2Signature(const uint8_t* der, uint32_t len, uint8_t* out,
                                        uint32_t* outLenInOut);
