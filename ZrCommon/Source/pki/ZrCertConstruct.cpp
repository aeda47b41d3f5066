/*
 * Builds and signs X.509 v3 certificates for a subject key. ZrCaSetParam stores a CA key and DN
 * text in one process-wide settings object under a mutex. ZrCertConstruct copies both out under
 * that lock and turns the two DN texts into Names. ZrCertConstructEx instead takes the issuer Name
 * from a parsed issuer certificate and a DER subject Name from the caller. Both then call
 * BuildCertificate, which assembles the TBSCertificate, signs it with the issuer key and wraps it,
 * and HandOut copies the result to the caller's buffer. ZrCaSetParam must run before
 * ZrCertConstruct, or ZrCertConstruct returns ZR_ERR_NOT_SET.
 */
#include "ZrCertConstruct.h"

#include <cstring>
#include <mutex>

#include "ZrCert.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrDerKey.h"
#include "asn1/ZrDerNode.h"
#include "asn1/ZrDerTlv.h"
#include "asn1/ZrDn.h"
#include "base/SecureBuffer.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "core/ZrRandom.h"
#include "pki/ZrCertFields.h"

namespace zr {
namespace {

// Default signature identifiers: SHA-1 with RSA for RSA subjects, SM2 with SM3 for every other
// type.
constexpr const char* kSha1WithRsaOid = "1.2.840.113549.1.1.5";
constexpr const char* kSm2WithSm3Oid = "1.2.156.10197.1.501";
// The installer's build signs RSA subjects with SHA-256 and EC subjects with
// ECDSA over SHA-256.
constexpr const char* kSha256WithRsaOid = "1.2.840.113549.1.1.11";
constexpr const char* kEcdsaWithSha256Oid = "1.2.840.10045.4.3.2";
// Sixteen random octets, shaped by NewSerial.
constexpr size_t kSerialLen = 16;

// Process-wide CA state written by ZrCaSetParam and read by ZrCertConstruct. caDn holds DN text
// that need not be zero-terminated, and a caDnLen of 0 means unset.
struct ZrCaSettings {
    std::mutex lock;  // keeps each copy in or out whole
    ZrAsymKey caKey{};
    char caDn[256] = {};
    uint32_t caDnLen = 0;
};

// A function-local static, created on first use; C++11 makes its initialization thread-safe.
ZrCaSettings& CaSettings() {
    static ZrCaSettings settings;
    return settings;
}

// A fresh positive serial of fixed length (RFC 5280: at most 20 octets,
// positive); the first octet lies in 40..7F, so no 00 is ever needed.
uint32_t NewSerial(BerNodePtr* out) {
    uint8_t serial[kSerialLen];
    if (!RandomBytes(serial, sizeof serial)) return ZR_ERR_FAILED;
    // Clears the top two bits and sets bit 6, so 0xFF becomes 0x7F and 0x00 becomes 0x40.
    serial[0] = static_cast<uint8_t>((serial[0] & 0x3F) | 0x40);
    return ZrDerNewInteger(ByteView(serial, sizeof serial), out);
}

uint32_t NewTime(const CertTime& t, BerNodePtr* out) {
    // Tag and text are written as ZrCertMakeValidity chose them.
    return ZrDerNewNodeWithData(t.tag, ByteView(t.text), out);
}

// SEQUENCE { OID, OCTET STRING { value } }, not critical.
uint32_t NewExtension(const char* oid, ByteView value, BerNodePtr* out) {
    BerNodePtr id, octets;
    uint32_t rc = ZrDerNewOid(oid, &id);
    if (rc == ZR_OK) rc = ZrDerNewOctetString(value, &octets);
    if (rc == ZR_OK) rc = ZrDerNewPairNode(&id, &octets);
    if (rc == ZR_OK) *out = std::move(id);
    return rc;
}

uint32_t NewExtensions(const ZrBerNode* spki, uint32_t keyUsageSelector, BerNodePtr* out) {
    // Selector 1 gives 0x30 (keyEncipherment, dataEncipherment), 2 gives 0xC0 (digitalSignature,
    // nonRepudiation), and any other value 0xF0, all four bits.
    const uint8_t usage = keyUsageSelector == 1 ? 0x30 : keyUsageSelector == 2 ? 0xC0 : 0xF0;
    // A named bit list in DER ends at its last set bit: the unused-bits
    // octet counts the trailing zeros (06 for digitalSignature and
    // nonRepudiation alone).
    const auto unused = static_cast<uint8_t>(__builtin_ctz(usage));
    // A complete BIT STRING TLV, e.g. 03 02 04 30 for selector 1, since 0x30 has four trailing
    // zero bits.
    const uint8_t keyUsage[] = {0x03, 0x02, unused, usage};
    // The key identifier is the SHA-1 of the subjectPublicKey octets, the
    // unused-bits octet left out.
    const ByteView bits = BerContent(spki->firstChild->next).Sub(1);
    // The OCTET STRING header 04 14 followed by the 20-octet digest, so ski is already the DER
    // value of the key identifier.
    uint8_t ski[22] = {0x04, 0x14};
    // ZrHashData returns the digest length; anything but 20 counts as failure.
    if (ZrHashData(ZR_HASH_SHA1, bits.data(), static_cast<uint32_t>(bits.size()), ski + 2) != 20) {
        return ZR_ERR_FAILED;
    }
    BerNodePtr list, ku, id;
    uint32_t rc = ZrDerNewSequence(&list);
    if (rc == ZR_OK) rc = NewExtension("2.5.29.15", ByteView(keyUsage, sizeof keyUsage), &ku);
    if (rc == ZR_OK) rc = NewExtension("2.5.29.14", ByteView(ski, sizeof ski), &id);
    if (rc == ZR_OK) rc = BerAttach(list.get(), std::move(ku));
    if (rc == ZR_OK) rc = BerAttach(list.get(), std::move(id));
    // The [3] wrapper that carries the extensions inside TBSCertificate.
    if (rc == ZR_OK) rc = ZrDerWrapNode(0xA3, &list);
    if (rc == ZR_OK) *out = std::move(list);
    return rc;
}

// The one profile of both issuing functions.
uint32_t BuildCertificate(const ZrAsymKey& signer, BerNodePtr issuer, BerNodePtr subject,
                          const ZrAsymKey& subjectKey, uint32_t keyUsageSelector,
                          std::vector<uint8_t>* out) {
    // The signature identifier follows the subject key, so an issuing key of
    // another type would sign under a false identifier.
    if (signer.type != subjectKey.type) return ZR_ERR_INVALID_PARAM;
    const bool rsa = subjectKey.type == ZR_KEY_RSA;
    const bool ec = (subjectKey.type & ZR_KEY_EC_FLAG) != 0;
    const char* sigOid = rsa ? kSha1WithRsaOid : kSm2WithSm3Oid;
    uint32_t hashId = rsa ? ZR_HASH_SHA1 : ZR_HASH_SM3;
    // Outside this build, every non-RSA type, EC included, keeps the SM2-with-SM3 defaults.
    if constexpr (flavour::kInstallerBuild) {
        if (!rsa && !ec && subjectKey.type != ZR_KEY_SM2) return ZR_ERR_INVALID_PARAM;
        if (rsa) {
            sigOid = kSha256WithRsaOid;
            hashId = ZR_HASH_SHA256;
        } else if (ec) {
            sigOid = kEcdsaWithSha256Oid;
            hashId = ZR_HASH_SHA256;
        }
    }

    CertTime notBefore, notAfter;
    BerNodePtr tbs, version, serial, sigAlg, validity, after, spki, extensions;
    uint32_t rc = ZrCertMakeValidity(&notBefore, &notAfter);
    // INTEGER 2 inside [0] marks a v3 certificate, which the extensions require.
    if (rc == ZR_OK) rc = ZrDerNewIntegerU32(2, &version);
    if (rc == ZR_OK) rc = ZrDerWrapNode(0xA0, &version);
    if (rc == ZR_OK) rc = NewSerial(&serial);
    if (rc == ZR_OK) rc = ZrDerNewAlgorithmId(sigOid, nullptr, &sigAlg);
    if (rc == ZR_OK) rc = NewTime(notBefore, &validity);
    if (rc == ZR_OK) rc = NewTime(notAfter, &after);
    // validity becomes SEQUENCE { notBefore, notAfter }.
    if (rc == ZR_OK) rc = ZrDerNewPairNode(&validity, &after);
    if (rc == ZR_OK) rc = ZrDerNewSpki(subjectKey, &spki);
    // NewExtensions hashes the subjectPublicKey of the SPKI just built, so it must run after
    // ZrDerNewSpki.
    if (rc == ZR_OK) rc = NewExtensions(spki.get(), keyUsageSelector, &extensions);
    // Version and serial are paired first, the rest appended in order.
    tbs = std::move(version);
    if (rc == ZR_OK) rc = ZrDerNewPairNode(&tbs, &serial);
    // The order follows TBSCertificate: signature, issuer, validity, subject,
    // subjectPublicKeyInfo, extensions. After a failure the loop attaches nothing more, and the
    // parts left over are freed with the array.
    BerNodePtr parts[] = {std::move(sigAlg),  std::move(issuer), std::move(validity),
                          std::move(subject), std::move(spki),   std::move(extensions)};
    for (auto& part : parts) {
        if (rc == ZR_OK) rc = BerAttach(tbs.get(), std::move(part));
    }
    std::vector<uint8_t> tbsDer;
    if (rc == ZR_OK) rc = BerEncode(tbs.get(), &tbsDer);
    if (rc != ZR_OK) return rc;

    // sigLen goes in as the capacity of sig and comes back as the signature length.
    uint8_t sig[kSignatureArea];
    uint32_t sigLen = sizeof sig;
    rc = ZrAsymSignMsg(&signer, hashId, tbsDer.data(), static_cast<uint32_t>(tbsDer.size()), sig,
                       &sigLen);
    if (rc != ZR_OK) return rc;
    std::vector<uint8_t> sigOctets(sig, sig + sigLen);
    // Every non-RSA signature is re-encoded by Sm2SignatureToDer before going into the BIT STRING;
    // RSA signatures go in unchanged.
    if (!rsa) {
        rc = Sm2SignatureToDer(ByteView(sig, sigLen), &sigOctets);
        if (rc != ZR_OK) return rc;
    }

    // Certificate = SEQUENCE { TBSCertificate, AlgorithmIdentifier, BIT STRING }.
    BerNodePtr outerAlg, sigBits;
    std::vector<uint8_t> algDer, bitsDer;
    // The outer algorithm identifier repeats sigOid, matching the one inside TBSCertificate.
    rc = ZrDerNewAlgorithmId(sigOid, nullptr, &outerAlg);
    if (rc == ZR_OK) rc = ZrDerNewBitString(sigOctets, &sigBits);
    if (rc == ZR_OK) rc = BerEncode(outerAlg.get(), &algDer);
    if (rc == ZR_OK) rc = BerEncode(sigBits.get(), &bitsDer);
    if (rc != ZR_OK) return rc;
    // The outer SEQUENCE is built from the three encoded parts, so the certificate carries the
    // exact TBS octets that were signed.
    ByteWriter body;
    body.PutBytes(tbsDer);
    body.PutBytes(algDer);
    body.PutBytes(bitsDer);
    *out = DerTlv(kTagSequence, body.bytes());
    // DerTlv yields empty bytes for a length it cannot encode, and that is reported as
    // ZR_ERR_BAD_LENGTH.
    return out->empty() ? ZR_ERR_BAD_LENGTH : ZR_OK;
}

// The caller's buffer has no capacity argument; nothing is written to it or
// to *outLenOut before the whole certificate is ready and known to fit.
uint32_t HandOut(const std::vector<uint8_t>& cert, uint8_t* out, uint32_t* outLenOut) {
    // When the certificate is too large, *outLenOut carries the needed length and the buffer is
    // left untouched.
    if (cert.size() > ZR_CERT_OUT_CAPACITY) {
        *outLenOut = static_cast<uint32_t>(cert.size());
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, cert.data(), cert.size());
    *outLenOut = static_cast<uint32_t>(cert.size());
    return ZR_OK;
}

uint32_t DecodeName(ByteView der, BerNodePtr* out) {
    const uint32_t rc = BerDecode(der, out);
    if (rc != ZR_OK) return rc;
    // Only the outer tag is checked, since a Name must be a SEQUENCE.
    return (*out)->tag == kTagSequence ? ZR_OK : ZR_ERR_BAD_DATA;
}

}  // namespace
}  // namespace zr

using namespace zr;

ZR_API uint32_t ZrCaSetParam(const ZrAsymKey* caKey, const char* caDnText, uint32_t caDnLen) {
    return zr::Guarded([&]() -> uint32_t {
        // A length of the full 256 octets passes, and caDn then has no terminator.
        if (caDnLen > sizeof(ZrCaSettings::caDn)) return ZR_ERR_INVALID_PARAM;
        // Null text is allowed only with length 0, which stores an unset name, so ZrCertConstruct
        // then returns ZR_ERR_NOT_SET.
        if (caKey == nullptr || (caDnText == nullptr && caDnLen != 0)) return ZR_ERR_INVALID_PARAM;
        ZrCaSettings& s = CaSettings();
        std::lock_guard<std::mutex> hold(s.lock);
        s.caKey = *caKey;
        // Zeroing first means no bytes of a longer earlier name remain behind the new one.
        std::memset(s.caDn, 0, sizeof s.caDn);
        if (caDnLen != 0) std::memcpy(s.caDn, caDnText, caDnLen);
        s.caDnLen = caDnLen;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrCertConstruct(const ZrAsymKey* subjectKey, const char* subjectDnText,
                                uint32_t subjectDnLen, uint32_t keyUsageSelector, uint8_t* out,
                                uint32_t* outLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (subjectKey == nullptr || subjectDnText == nullptr || out == nullptr ||
            outLenOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        // A copy of the CA, wiped when done.
        SecureBytes keyCopy(sizeof(ZrAsymKey));
        std::string caDn;
        {
            ZrCaSettings& s = CaSettings();
            std::lock_guard<std::mutex> hold(s.lock);
            // A caKey.type of 0 counts as never set, which is the value of the zero-initialized
            // settings.
            if (s.caDnLen == 0 || s.caKey.type == 0) return ZR_ERR_NOT_SET;
            // The installer's build keeps the text with its length and wants
            // both to agree (no zero inside the stored name).
            if (flavour::kInstallerBuild && strnlen(s.caDn, sizeof s.caDn) != s.caDnLen) {
                return ZR_ERR_NOT_SET;
            }
            // Both values are copied while the lock is held, so a concurrent ZrCaSetParam cannot
            // tear them; parsing and signing run after the lock is released.
            std::memcpy(keyCopy.data(), &s.caKey, sizeof s.caKey);
            caDn.assign(s.caDn, s.caDnLen);
        }
        const auto* caKey = reinterpret_cast<const ZrAsymKey*>(keyCopy.data());
        BerNodePtr issuer, subject;
        // The issuer comes from the stored CA text and the subject from the caller's text, both
        // through the DN text parser.
        uint32_t rc = ZrDerDnTextToName(caDn.data(), caDn.size(), &issuer);
        if (rc == ZR_OK) rc = ZrDerDnTextToName(subjectDnText, subjectDnLen, &subject);
        std::vector<uint8_t> cert;
        if (rc == ZR_OK) {
            rc = BuildCertificate(*caKey, std::move(issuer), std::move(subject), *subjectKey,
                                  keyUsageSelector, &cert);
        }
        if (rc != ZR_OK) return rc;
        return HandOut(cert, out, outLenOut);
    });
}

ZR_API uint32_t ZrCertConstructEx(const ZrAsymKey* issuerKey, const uint8_t* issuerCertDer,
                                  uint32_t issuerCertLen, const ZrAsymKey* subjectKey,
                                  const uint8_t* subjectNameDer, uint32_t subjectNameLen,
                                  uint32_t keyUsageSelector, uint8_t* out, uint32_t* outLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (issuerKey == nullptr || issuerCertDer == nullptr || issuerCertLen == 0 ||
            subjectKey == nullptr || subjectNameDer == nullptr || subjectNameLen == 0 ||
            out == nullptr || outLenOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        ZrCertInfo info{};
        info.wantExtensions = 1;
        uint32_t rc = ZrCertParse(issuerCertDer, issuerCertLen, nullptr, 0, &info);
        if (rc != ZR_OK) return rc;
        BerNodePtr issuer, subject;
        // The new certificate's issuer is the subject Name of the issuer's own certificate.
        rc = DecodeName(ByteView(info.subject, static_cast<size_t>(info.subjectLen)), &issuer);
        if (rc == ZR_OK) rc = DecodeName(ByteView(subjectNameDer, subjectNameLen), &subject);
        std::vector<uint8_t> cert;
        if (rc == ZR_OK) {
            rc = BuildCertificate(*issuerKey, std::move(issuer), std::move(subject), *subjectKey,
                                  keyUsageSelector, &cert);
        }
        if (rc != ZR_OK) return rc;
        return HandOut(cert, out, outLenOut);
    });
}
