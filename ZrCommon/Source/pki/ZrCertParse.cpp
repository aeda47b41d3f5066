/*
 * Parses an X.509 certificate from DER into a ZrCertInfo whose field pointers point back into the
 * caller's buffer, and verifies its signature when an issuer key is given. ParseCertificate
 * decodes the whole tree with BerDecode and checks the outer SEQUENCE and the order and tags of
 * the TBS fields. Children then works out each field's byte offset, so Point can hand out spans of
 * the input. Every exported entry point runs its work inside Guarded and decodes one separately
 * supplied field (name, validity, serial, keyUsage). ZrCertGetParam instead walks the certificate
 * with DerReader and builds no tree.
 */
#include <cstring>
#include <string>

#include "ZrCert.h"
#include "ZrDer.h"
#include "ZrError.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrDerKey.h"
#include "asn1/ZrDn.h"
#include "asn1/ZrOid.h"
#include "base/DerReader.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "log/ZrOutputInternal.h"
#include "pki/ZrCertFields.h"

namespace zr {
namespace {

// Where a decoded node lies in the input: every node has its shortest
// header (the decoder refuses any other), so offsets add up.
struct Located {
    const ZrBerNode* node;
    size_t offset;  // of the node's header
};

// Offsets build up by adding each child's total length to the content start. For example, content
// at 4 with children of 3 and 10 octets gives offsets 4 and 7. This is correct only because every
// header has its shortest form.
std::vector<Located> Children(const ZrBerNode* node, size_t contentOffset) {
    std::vector<Located> out;
    size_t at = contentOffset;
    for (const ZrBerNode* c = node->firstChild; c != nullptr; c = c->next) {
        out.push_back({c, at});
        at += BerTotalLen(c);
    }
    return out;
}

// Hands out the whole TLV, header included, not only the content.
void Point(const uint8_t* der, const Located& l, const uint8_t** ptr, int32_t* len) {
    *ptr = der + l.offset;
    *len = static_cast<int32_t>(BerTotalLen(l.node));
}

// The same span as a view, so two encodings can be compared octet for octet.
ByteView Octets(const uint8_t* der, const Located& l) {
    return ByteView(der + l.offset, static_cast<size_t>(BerTotalLen(l.node)));
}

// What follows the subjectPublicKeyInfo: issuerUniqueID [1], subjectUniqueID
// [2] (BIT STRINGs) and extensions [3], each optional, in this order, and
// nothing else; every extension with its shape and none twice, whatever
// the caller asks for.
bool TailFieldsOk(const std::vector<Located>& fields) {
    // Context-specific tags: 0x81 and 0x82 are primitive [1] and [2], 0xA3 is constructed [3].
    static const uint16_t kTail[] = {0x81, 0x82, 0xA3};
    size_t next = 0;
    // Index 7 is the first element after the seven fixed TBS fields, version through
    // subjectPublicKeyInfo.
    for (size_t i = 7; i < fields.size(); ++i) {
        const ZrBerNode* field = fields[i].node;
        while (next < 3 && field->tag != kTail[next]) ++next;
        if (next == 3) return false;
        ++next;
        if (field->tag == 0xA3 ? ZrDerCheckExtensions(field) != ZR_OK
                               : !DerBitStringIsValid(BerContent(field))) {
            return false;
        }
    }
    return true;
}

// Validity: SEQUENCE { notBefore, notAfter }, each a UTCTime or a
// GeneralizedTime (what the times say is read when asked for).
bool ValidityOk(const ZrBerNode* validity) {
    // Only the shape is checked here; the time text is parsed later by ZrValidityTimeToText when
    // asked for.
    const ZrBerNode* first = validity->firstChild;
    auto isTime = [](const ZrBerNode* t) {
        return t->tag == kTagUtcTime || t->tag == kTagGeneralizedTime;
    };
    return first != nullptr && first->next != nullptr && first->next->next == nullptr &&
           isTime(first) && isTime(first->next);
}

// version [0] EXPLICIT INTEGER
bool VersionOk(const ZrBerNode* version) {
    // The version number's value is not compared; only the [0] wrapper and a minimal INTEGER are
    // required.
    const ZrBerNode* v = version->firstChild;
    return version->tag == 0xA0 && v != nullptr && v->next == nullptr && v->tag == kTagInteger &&
           DerIntegerIsMinimal(BerContent(v));
}

// Checks run first and info is filled afterwards. The signature is verified last, so a failed
// verification returns after info has already been written.
uint32_t ParseCertificate(const uint8_t* der, uint32_t len, const ZrAsymKey* issuerKey,
                          uint32_t zMode, ZrCertInfo* info) {
    BerNodePtr root;
    uint32_t rc = BerDecode(ByteView(der, len), &root);
    if (rc != ZR_OK) return rc;
    if (root->tag != kTagSequence) return ZR_ERR_BAD_DATA;
    // The root lies at offset 0, so its header length is the offset of its content.
    const auto parts = Children(root.get(), root->headerLen);
    if (parts.size() != 3 || parts[0].node->tag != kTagSequence ||
        parts[1].node->tag != kTagSequence || parts[2].node->tag != kTagBitString) {
        return ZR_ERR_BAD_DATA;
    }
    const Located& tbs = parts[0];
    uint32_t hashId = 0, keyType = 0;
    // keyType comes from the outer algorithm and decides how the signature BIT STRING is decoded.
    rc = ZrDerParseAlgorithmIdNode(parts[1].node, &hashId, &keyType);
    if (rc != ZR_OK) return rc;
    std::vector<uint8_t> sig;
    rc = ZrDerParseSignatureBits(parts[2].node, keyType, &sig);
    if (rc != ZR_OK) return rc;

    // The TBS offset plus its header length gives absolute offsets into der for every TBS field.
    const auto fields = Children(tbs.node, tbs.offset + tbs.node->headerLen);
    // A version 1 certificate (no [0] element) is refused.
    if (fields.size() < 7 || !VersionOk(fields[0].node) || !TailFieldsOk(fields)) {
        return ZR_ERR_BAD_DATA;
    }
    // Tags for fields 1 to 6: serialNumber, signature, issuer, validity, subject,
    // subjectPublicKeyInfo.
    const uint16_t expected[] = {kTagInteger,  kTagSequence, kTagSequence,
                                 kTagSequence, kTagSequence, kTagSequence};
    for (size_t i = 0; i < 6; ++i) {
        if (fields[1 + i].node->tag != expected[i]) return ZR_ERR_BAD_DATA;
    }
    // The signature algorithm is named twice, outside the signed octets and
    // inside them; only the same algorithm in both is one the issuer chose.
    if (!DerIntegerIsMinimal(BerContent(fields[1].node)) ||
        Octets(der, fields[2]) != Octets(der, parts[1]) || !ValidityOk(fields[4].node) ||
        ZrDerCheckName(fields[3].node) != ZR_OK || ZrDerCheckName(fields[5].node) != ZR_OK) {
        return ZR_ERR_BAD_DATA;
    }
    // These pointers lead into der and stay valid only as long as the caller keeps that buffer.
    Point(der, fields[1], &info->serial, &info->serialLen);
    Point(der, fields[3], &info->issuer, &info->issuerLen);
    Point(der, fields[4], &info->validity, &info->validityLen);
    Point(der, fields[5], &info->subject, &info->subjectLen);
    rc = ZrDerDecodeSpkiNode(&info->publicKey, fields[6].node);
    if (rc != ZR_OK) return rc;
    // wantExtensions is read from info. When it is zero, extensions and extensionsLen keep
    // whatever the caller left in them.
    if (info->wantExtensions != 0) {
        if (fields.size() > 7 && fields[7].node->tag == 0xA3) {
            Point(der, fields[7], &info->extensions, &info->extensionsLen);
        } else {
            info->extensions = nullptr;
            info->extensionsLen = 0;
        }
    }
    // Without an issuer key only the structure is checked; ZR_OK then says nothing about the
    // signature.
    if (issuerKey == nullptr) return ZR_OK;
    // Only installer builds pad the halves; other builds pass the DER-decoded signature on
    // unchanged.
    if constexpr (flavour::kInstallerBuild) {
        // An ECDSA signature's halves lose their leading zero octets in DER;
        // the issuer's curve says how long they are.
        if (keyType == 0) {
            // The issuer key's length is the half length; zero or anything above kMaxSignatureHalf
            // is refused before padding.
            if (issuerKey->len == 0 || issuerKey->len > kMaxSignatureHalf) return ZR_ERR_BAD_DATA;
            rc = PadSignatureHalves(sig, issuerKey->len, &sig);
            if (rc != ZR_OK) return rc;
        }
    }
    // The signed message is the TBS TLV with its header, taken from der at its offset.
    return ZrAsymVerifySignatureMsg(issuerKey, zMode, hashId, der + tbs.offset,
                                    static_cast<uint32_t>(BerTotalLen(tbs.node)), sig.data(),
                                    static_cast<uint32_t>(sig.size()));
}

// Compared whole against the subjectPublicKeyInfo algorithm; only an exact octet match counts as
// kind 1.
constexpr uint8_t kRsaAlgId[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

// which selects notBefore (0), notAfter (1) or the key kind (2). The reader enters the certificate
// and TBS and skips version, serial, signature algorithm and issuer to reach the validity.
uint32_t GetParam(ByteView cert, uint32_t which, uint8_t* out, uint32_t* outLenInOut) {
    DerReader certificate, r, validity;
    if (!DerReader(cert).Enter(0x30, &certificate) || !certificate.Enter(0x30, &r) ||
        !r.Skip(0xA0) || !r.Skip(0x02) || !r.Skip(0x30) || !r.Skip(0x30) ||
        !r.Enter(0x30, &validity)) {
        return ZR_ERR_BAD_DATA;
    }
    if (which == 0 || which == 1) {
        if (which == 1 && !validity.Skip(0x17)) return ZR_ERR_BAD_DATA;
        // Only a UTCTime (0x17) is accepted here; a GeneralizedTime gives ZR_ERR_BAD_DATA, unlike
        // in ZrCertParseValidity.
        if (!validity.NextIs(0x17)) return ZR_ERR_BAD_DATA;
        std::string text;
        // rest() holds the time and whatever follows it; ZrTimeToUtc8Text reads only the first
        // TLV.
        const uint32_t rc = ZrTimeToUtc8Text(validity.rest(), &text);
        if (rc != ZR_OK) return rc;
        // Handed out with its terminator as part of the text: the caller
        // receives the 12 characters and two zero octets.
        text.push_back('\0');
        return ReturnString(text, reinterpret_cast<char*>(out), outLenInOut);
    }
    DerReader spki;
    ByteView alg;
    if (!validity.Skip(0x17) || !validity.Skip(0x17) || !r.Skip(0x30) || !r.Enter(0x30, &spki) ||
        !spki.ReadElement(0x30, &alg)) {
        return ZR_ERR_BAD_DATA;
    }
    // Any algorithm that is not an exact match, whatever it is, is reported as kind 2.
    const uint32_t kind = alg == ByteView(kRsaAlgId, sizeof kRsaAlgId) ? 1u : 2u;
    return ReturnData(&kind, sizeof kind, out, outLenInOut);
}

}  // namespace
}  // namespace zr

using namespace zr;

// issuerKey may be null, which skips verification; der, len and info are required.
ZR_API uint32_t ZrCertParse(const uint8_t* der, uint32_t len, const ZrAsymKey* issuerKey,
                            uint32_t zMode, ZrCertInfo* info) {
    return zr::Guarded([&]() -> uint32_t {
        if (der == nullptr || len == 0 || info == nullptr) return ZR_ERR_INVALID_PARAM;
        return ParseCertificate(der, len, issuerKey, zMode, info);
    });
}

ZR_API uint32_t ZrCertParseDn(const uint8_t* nameDer, uint32_t len, char* out,
                              uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (nameDer == nullptr || len == 0 || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
        BerNodePtr name;
        uint32_t rc = BerDecode(ByteView(nameDer, len), &name);
        if (rc != ZR_OK) return rc;
        std::string text;
        rc = ZrDerNameToDnText(name.get(), &text);
        if (rc != ZR_OK) return rc;
        return ReturnString(text, out, outLenInOut);
    });
}

// text must be NUL-terminated, since its length comes from strlen.
ZR_API uint32_t ZrCertEncodeDn(const char* text, uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (text == nullptr || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
        BerNodePtr name;
        const uint32_t rc = ZrDerDnTextToName(text, std::strlen(text), &name);
        if (rc != ZR_OK) return rc;
        return ZrBerEncode(name.get(), out, outLenInOut);
    });
}

ZR_API uint32_t ZrCertParseValidity(const uint8_t* validityDer, uint32_t len, char* notBeforeOut,
                                    uint32_t* notBeforeLenInOut, char* notAfterOut,
                                    uint32_t* notAfterLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (validityDer == nullptr || len == 0) return ZR_ERR_INVALID_PARAM;
        BerNodePtr validity;
        uint32_t rc = BerDecode(ByteView(validityDer, len), &validity);
        if (rc != ZR_OK) return rc;
        // Both the SEQUENCE tag and exactly two children are required; the tag is tested after the
        // children are listed.
        const auto times = BerChildren(validity.get());
        if (validity->tag != kTagSequence || times.size() != 2) return ZR_ERR_BAD_DATA;
        char* outs[2] = {notBeforeOut, notAfterOut};
        uint32_t* lens[2] = {notBeforeLenInOut, notAfterLenInOut};
        for (int i = 0; i < 2; ++i) {
            // A null length pointer skips that time, so each can be asked for alone. An error in
            // notAfter returns after notBefore has already been written.
            if (lens[i] == nullptr) continue;
            std::string text;
            rc = ZrValidityTimeToText(times[i], &text);
            if (rc == ZR_OK) rc = ReturnString(text, outs[i], lens[i]);
            if (rc != ZR_OK) return rc;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrCertParseSn(const uint8_t* serialDer, uint32_t len, uint8_t* out,
                              uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (serialDer == nullptr || len == 0) return ZR_ERR_INVALID_PARAM;
        BerNodePtr serial;
        const uint32_t rc = BerDecode(ByteView(serialDer, len), &serial);
        if (rc != ZR_OK) return rc;
        // Only the INTEGER's content is handed out, without tag or length, and it must be
        // minimally encoded.
        if (serial->tag != kTagInteger || !DerIntegerIsMinimal(BerContent(serial.get()))) {
            return ZR_ERR_BAD_DATA;
        }
        return ReturnData(serial->content, serial->contentLen, out, outLenInOut);
    });
}

ZR_API uint32_t ZrCertParseKeyUsage(const uint8_t* extensionsDer, uint32_t len,
                                    uint32_t* usageOut) {
    return zr::Guarded([&]() -> uint32_t {
        // A zero len is not refused here; BerDecode meets it.
        if (extensionsDer == nullptr || usageOut == nullptr) return ZR_ERR_INVALID_PARAM;
        BerNodePtr extensions;
        const uint32_t rc = BerDecode(ByteView(extensionsDer, len), &extensions);
        if (rc != ZR_OK) return rc;
        // The input is the [3] node itself, the span ZrCertParse gives as info->extensions.
        // Without keyUsage, *usageOut is untouched, so callers should preset it.
        return ZrDerParseKeyUsageExt(usageOut, extensions.get());
    });
}

ZR_API uint32_t ZrCertGetParam(const uint8_t* certDer, uint32_t which, uint8_t* out,
                               uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (certDer == nullptr || outLenInOut == nullptr || which > 2) return ZR_ERR_INVALID_PARAM;
        // No length comes with the certificate: its outer header says how far it
        // reaches, and nothing beyond that is read.
        if (certDer[0] != 0x30) return ZR_ERR_BAD_DATA;
        uint32_t field = 0;
        // total is the element's whole length read from its header; 0 means the header could not
        // be read.
        const uint32_t total = ZrDerGetElementLen(certDer, &field);
        if (total == 0) return ZR_ERR_BAD_DATA;
        return GetParam(ByteView(certDer, total), which, out, outLenInOut);
    });
}
