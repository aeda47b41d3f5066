// Every decoder of outside PKI data, fed truncated and bit-flipped forms of
// OpenSSL-made fixtures under the sanitizers: no read past the input, no
// crash, and an error code wherever the input has become invalid.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PkiTestUtil.h"
#include "ZrCommon.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrDerKey.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::ByteView;
using zr::test::Bytes;

Bytes Fixture(const std::string& name) {
    return zr::test::PkiFixture(name);
}

// Runs a decoder on exactly the given bytes: a heap copy of that size, so
// the address sanitizer sees any read beyond it.
using Decoder = std::function<uint32_t(const uint8_t*, uint32_t)>;

uint32_t RunOn(const Decoder& decode, const Bytes& in) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[in.size() + (in.empty() ? 1 : 0)]);
    std::copy(in.begin(), in.end(), copy.get());
    return decode(copy.get(), static_cast<uint32_t>(in.size()));
}

ZrAsymKey PublicKeyOf(const Bytes& cert) {
    ZrCertInfo info{};
    EXPECT_EQ(ZrCertParse(cert.data(), static_cast<uint32_t>(cert.size()), nullptr, 1, &info),
              ZR_OK);
    return info.publicKey;
}

// Where a signature covers the input: the first element of the top-level
// SEQUENCE (TBSCertificate or CertificationRequestInfo) and the signature
// octets behind the BIT STRING's unused-bits octet. A flip there must fail.
struct Range {
    size_t from, to;
};
std::vector<Range> SignedRanges(const Bytes& der) {
    zr::BerNodePtr root;
    EXPECT_EQ(zr::BerDecode(der, &root), ZR_OK);
    const auto parts = zr::BerChildren(root.get());
    const size_t tbsFrom = der.size() - root->contentLen;
    const size_t tbsTo = tbsFrom + zr::BerTotalLen(parts[0]);
    const size_t sigTo = der.size();
    const size_t sigFrom = sigTo - parts[2]->contentLen + 1;
    return {{tbsFrom, tbsTo}, {sigFrom, sigTo}};
}

struct Case {
    std::string name;
    Bytes input;
    Decoder decode;
    bool truncationFails;        // every shorter prefix is an error
    std::vector<Range> signed_;  // every flip inside is an error
};

std::vector<Case> Cases() {
    const Bytes rsaCa = Fixture("rsa-ca.crt.der"), sm2Ca = Fixture("sm2-ca.crt.der");
    const Bytes rsaLeaf = Fixture("rsa-leaf.crt.der"), sm2Leaf = Fixture("sm2-leaf.crt.der");
    static ZrAsymKey rsaCaKey, sm2CaKey;
    rsaCaKey = PublicKeyOf(rsaCa);
    sm2CaKey = PublicKeyOf(sm2Ca);

    auto certWithKey = [](const ZrAsymKey* key) {
        return [key](const uint8_t* p, uint32_t n) {
            ZrCertInfo info{};
            info.wantExtensions = 1;
            return ZrCertParse(p, n, key, 1, &info);
        };
    };
    auto request = [](const uint8_t* p, uint32_t n) {
        ZrAsymKey key, second;
        char dn[512];
        uint32_t dnLen = sizeof dn;
        return ZrP10ParseRequest(p, n, &key, &second, dn, &dnLen);
    };
    auto ber = [](const uint8_t* p, uint32_t n) {
        zr::ZrBerNode* root = nullptr;
        const uint32_t rc = zr::ZrBerDecode(p, n, &root);
        zr::ZrBerFreeTree(root);
        return rc;
    };
    auto fieldsOf = [](const Bytes& cert) {
        ZrCertInfo info{};
        info.wantExtensions = 1;
        EXPECT_EQ(ZrCertParse(cert.data(), static_cast<uint32_t>(cert.size()), nullptr, 1, &info),
                  ZR_OK);
        return info;
    };
    const ZrCertInfo f = fieldsOf(rsaLeaf);
    const Bytes name(f.subject, f.subject + f.subjectLen);
    const Bytes validity(f.validity, f.validity + f.validityLen);
    const Bytes serial(f.serial, f.serial + f.serialLen);
    const Bytes extensions(f.extensions, f.extensions + f.extensionsLen);
    const Bytes rs(64, 0x9C);
    // The SubjectPublicKeyInfo octets of the leaf, as a key device hands them.
    zr::BerNodePtr root;
    EXPECT_EQ(zr::BerDecode(rsaLeaf, &root), ZR_OK);
    Bytes spki;
    EXPECT_EQ(zr::BerEncode(zr::BerChildren(root->firstChild)[6], &spki), ZR_OK);

    std::vector<Case> cases = {
        {"rsa leaf, verified", rsaLeaf, certWithKey(&rsaCaKey), true, SignedRanges(rsaLeaf)},
        {"sm2 leaf, verified", sm2Leaf, certWithKey(&sm2CaKey), true, SignedRanges(sm2Leaf)},
        {"rsa ca, verified", rsaCa, certWithKey(&rsaCaKey), true, SignedRanges(rsaCa)},
        {"sm2 ca, unverified", sm2Ca, certWithKey(nullptr), true, {}},
        {"rsa request", Fixture("rsa1024.req.der"), request, true,
         SignedRanges(Fixture("rsa1024.req.der"))},
        {"sm2 request", Fixture("sm2.req.der"), request, true,
         SignedRanges(Fixture("sm2.req.der"))},
        {"ber tree", rsaLeaf, ber, true, {}},
        {"rsa private key",
         Fixture("rsa1024.key.der"),
         [](const uint8_t* p, uint32_t n) {
             ZrAsymKey key{};
             return ZrDerDecodePriKey(p, n, &key);
         },
         true,
         {}},
        {"rsa public key",
         Fixture("rsa2048.pub.der"),
         [](const uint8_t* p, uint32_t n) {
             ZrAsymKey key{};
             return ZrDerDecodePubKey(p, n, &key);
         },
         true,
         {}},
        {"subject public key info",
         spki,
         [](const uint8_t* p, uint32_t n) {
             ZrAsymKey key{};
             return zr::ZrDerDecodeSpki(ByteView(p, n), &key);
         },
         true,
         {}},
        {"sm2 signature",
         zr::test::Sm2SigToDer(rs),
         [](const uint8_t* p, uint32_t n) {
             uint8_t out[64];
             uint32_t len = sizeof out;
             return ZrDerDecodeSm2Signature(p, n, out, &len);
         },
         true,
         {}},
        {"name",
         name,
         [](const uint8_t* p, uint32_t n) {
             char out[256];
             uint32_t len = sizeof out;
             return ZrCertParseDn(p, n, out, &len);
         },
         true,
         {}},
        {"validity",
         validity,
         [](const uint8_t* p, uint32_t n) {
             char a[64], b[64];
             uint32_t la = sizeof a, lb = sizeof b;
             return ZrCertParseValidity(p, n, a, &la, b, &lb);
         },
         true,
         {}},
        {"serial",
         serial,
         [](const uint8_t* p, uint32_t n) {
             uint8_t out[64];
             uint32_t len = sizeof out;
             return ZrCertParseSn(p, n, out, &len);
         },
         true,
         {}},
        {"key usage",
         extensions,
         [](const uint8_t* p, uint32_t n) {
             uint32_t usage = 0;
             return ZrCertParseKeyUsage(p, n, &usage);
         },
         true,
         {}},
    };
    return cases;
}

bool Inside(const std::vector<Range>& ranges, size_t at) {
    for (const auto& r : ranges) {
        if (at >= r.from && at < r.to) return true;
    }
    return false;
}

TEST(PkiMutation, TruncatedAndFlippedInputs) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunOn(c.decode, c.input), ZR_OK) << "the fixture itself must decode";
        for (size_t n = 0; n < c.input.size(); ++n) {
            const uint32_t rc = RunOn(c.decode, Bytes(c.input.begin(), c.input.begin() + n));
            if (c.truncationFails) {
                ASSERT_NE(rc, ZR_OK) << "prefix of " << n << " octets";
            }
        }
        // Two bits of every octet; all eight in the first octets (headers).
        for (size_t at = 0; at < c.input.size(); ++at) {
            std::vector<int> bits = {static_cast<int>(at % 8), static_cast<int>((at + 3) % 8)};
            if (at < 8) bits = {0, 1, 2, 3, 4, 5, 6, 7};
            for (int bit : bits) {
                Bytes flipped = c.input;
                flipped[at] ^= static_cast<uint8_t>(1u << bit);
                const uint32_t rc = RunOn(c.decode, flipped);
                if (Inside(c.signed_, at)) {
                    ASSERT_NE(rc, ZR_OK) << "flip of bit " << bit << " at " << at;
                }
            }
        }
    }
}

// ZrCertGetParam has no input length: it reads as far as the certificate's
// own outer length says, and never further. Each flip must give what the
// octet it hit allows: behind the field asked for, or inside an element
// that is only skipped, nothing changes; inside the field, the answer is
// refused or changes; a damaged header on the way is refused or, where the
// field is still found where it was, changes nothing.
struct ParamField {
    size_t from, to;            // the field's own element
    std::vector<Range> headers;  // the headers read on the way to it
};

// The elements of a certificate that ZrCertGetParam walks, as offsets.
std::vector<ParamField> ParamFields(const Bytes& cert) {
    zr::BerNodePtr root;
    EXPECT_EQ(zr::BerDecode(cert, &root), ZR_OK);
    const zr::ZrBerNode* tbs = root->firstChild;
    std::vector<Range> path = {{0, root->headerLen},
                               {root->headerLen, root->headerLen + size_t{tbs->headerLen}}};
    std::vector<Range> tbsParts;  // each child of the TBSCertificate
    size_t at = path.back().to;
    for (const zr::ZrBerNode* c : zr::BerChildren(tbs)) {
        tbsParts.push_back({at, at + static_cast<size_t>(zr::BerTotalLen(c))});
        at = tbsParts.back().to;
    }
    const auto parts = zr::BerChildren(tbs);
    auto header = [&](size_t i) {
        return Range{tbsParts[i].from, tbsParts[i].from + parts[i]->headerLen};
    };
    // version [0], serial, signature algorithm, issuer: skipped by header.
    for (size_t i = 0; i < 4; ++i) path.push_back(header(i));
    path.push_back(header(4));  // validity, entered
    const auto times = zr::BerChildren(parts[4]);
    const size_t notBefore = header(4).to;
    const size_t notAfter = notBefore + static_cast<size_t>(zr::BerTotalLen(times[0]));
    const size_t timesEnd = notAfter + static_cast<size_t>(zr::BerTotalLen(times[1]));
    const Range nbHeader{notBefore, notBefore + times[0]->headerLen};
    const Range naHeader{notAfter, notAfter + times[1]->headerLen};
    const zr::ZrBerNode* alg = zr::BerChildren(parts[6])[0];
    const size_t algFrom = header(6).to;

    std::vector<ParamField> fields(3);
    fields[0] = {notBefore, notAfter, path};
    path.push_back(nbHeader);
    fields[1] = {notAfter, timesEnd, path};
    path.push_back(naHeader);
    path.push_back(header(5));  // subject, skipped
    path.push_back(header(6));  // subject public key info, entered
    fields[2] = {algFrom, algFrom + static_cast<size_t>(zr::BerTotalLen(alg)), path};
    return fields;
}

struct ParamAnswer {
    uint32_t rc;
    Bytes out;
    bool operator==(const ParamAnswer& o) const { return rc == o.rc && out == o.out; }
};

ParamAnswer GetParamOf(const Bytes& cert, uint32_t which) {
    uint8_t out[16] = {};
    uint32_t len = sizeof out;
    const uint32_t rc = RunOn(
        [&](const uint8_t* p, uint32_t) { return ZrCertGetParam(p, which, out, &len); }, cert);
    return {rc, rc == ZR_OK ? Bytes(out, out + len) : Bytes()};
}

TEST(PkiMutation, GetParamStaysWithinTheDeclaredLength) {
    for (const char* name : {"rsa-leaf.crt.der", "sm2-ca.crt.der"}) {
        SCOPED_TRACE(name);
        const Bytes cert = Fixture(name);
        const bool rsa = std::string(name).rfind("rsa", 0) == 0;
        const std::vector<ParamField> fields = ParamFields(cert);
        ParamAnswer original[3];
        for (uint32_t which : {0u, 1u, 2u}) {
            original[which] = GetParamOf(cert, which);
            ASSERT_EQ(original[which].rc, ZR_OK) << "which " << which;
        }
        ASSERT_EQ(original[2].out, (rsa ? Bytes{1, 0, 0, 0} : Bytes{2, 0, 0, 0}));
        for (size_t at = 0; at < cert.size(); ++at) {
            Bytes flipped = cert;
            flipped[at] ^= static_cast<uint8_t>(1u << (at % 8));
            // Room for what a flipped outer length may claim (up to 0xFFFF
            // with the two-octet form of these fixtures); a length form
            // beyond four octets is refused before anything is read.
            flipped.resize(0x10000 + 8, 0);
            for (uint32_t which : {0u, 1u, 2u}) {
                SCOPED_TRACE("which " + std::to_string(which) + ", flip at " +
                             std::to_string(at));
                const ParamField& f = fields[which];
                const ParamAnswer got = GetParamOf(flipped, which);
                if (at >= f.to) {
                    EXPECT_TRUE(got == original[which]) << "an octet behind the field";
                } else if (at >= f.from) {
                    if (which == 2) {
                        // Any other algorithm is "not RSA".
                        EXPECT_TRUE(got.rc != ZR_OK || got.out == Bytes({2, 0, 0, 0}));
                    } else {
                        EXPECT_TRUE(got.rc != ZR_OK || !(got == original[which]))
                            << "a changed time read as the old one";
                    }
                } else if (Inside(f.headers, at)) {
                    EXPECT_TRUE(got.rc != ZR_OK || got == original[which])
                        << "a damaged header led to another answer";
                } else {
                    EXPECT_TRUE(got == original[which]) << "an octet of a skipped element";
                }
            }
        }
        // A truncated certificate whose header still claims the whole: the
        // read stops at the end of the heap copy only if the header is
        // honest, so shrink the header with it. Every field lies inside the
        // TBSCertificate, so a cut into it is refused, and a cut behind it
        // (into the signature) changes nothing.
        for (size_t n = 4; n < cert.size(); n += 7) {
            Bytes cut(cert.begin(), cert.begin() + n);
            cut[2] = static_cast<uint8_t>((n - 4) >> 8);
            cut[3] = static_cast<uint8_t>(n - 4);
            const size_t tbsEnd = fields[0].headers[1].from + [&] {
                zr::BerNodePtr root;
                EXPECT_EQ(zr::BerDecode(cert, &root), ZR_OK);
                return static_cast<size_t>(zr::BerTotalLen(root->firstChild));
            }();
            for (uint32_t which : {0u, 1u, 2u}) {
                SCOPED_TRACE("which " + std::to_string(which) + ", cut to " + std::to_string(n));
                const ParamAnswer got = GetParamOf(cut, which);
                if (n >= tbsEnd) {
                    EXPECT_TRUE(got == original[which]);
                } else {
                    EXPECT_NE(got.rc, ZR_OK);
                }
            }
        }
    }
}

}  // namespace
