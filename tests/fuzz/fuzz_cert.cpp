// Certificates: the parser and the readers of single fields it hands out.
// A distinguished name that reads as text goes back through the text
// encoder; what that writes must read again. (The text form is not
// one-to-one: a comma inside a value reads back as two values.)
#include <string>
#include <vector>

#include "ZrCert.h"
#include "ZrError.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

void NameRoundTrip(const uint8_t* name, int32_t len) {
    std::string text(4096, '\0');
    auto textLen = static_cast<uint32_t>(text.size());
    if (ZrCertParseDn(name, static_cast<uint32_t>(len), text.data(), &textLen) != ZR_OK) return;
    FUZZ_CHECK(textLen <= text.size());
    text.resize(textLen);
    text = text.c_str();
    uint32_t derLen = 0;
    if (ZrCertEncodeDn(text.c_str(), nullptr, &derLen) != ZR_OK)
        return;  // not every name is writable
    std::vector<uint8_t> der(derLen);
    FUZZ_CHECK(ZrCertEncodeDn(text.c_str(), der.data(), &derLen) == ZR_OK);
    std::string again(4096, '\0');
    auto againLen = static_cast<uint32_t>(again.size());
    FUZZ_CHECK(ZrCertParseDn(der.data(), derLen, again.data(), &againLen) == ZR_OK);
    FUZZ_CHECK(againLen <= again.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto len = static_cast<uint32_t>(size);
    ZrCertInfo info{};
    info.wantExtensions = 1;
    if (ZrCertParse(data, len, nullptr, 0, &info) != ZR_OK) return 0;
    // This reader takes no length: its caller holds the whole certificate.
    for (uint32_t which = 0; which < 3; ++which) {
        uint8_t out[16];
        uint32_t outLen = sizeof out;
        ZrCertGetParam(data, which, out, &outLen);
    }
    NameRoundTrip(info.issuer, info.issuerLen);
    NameRoundTrip(info.subject, info.subjectLen);
    char notBefore[32], notAfter[32];
    uint32_t beforeLen = sizeof notBefore, afterLen = sizeof notAfter;
    ZrCertParseValidity(info.validity, static_cast<uint32_t>(info.validityLen), notBefore,
                        &beforeLen, notAfter, &afterLen);
    uint8_t sn[64];
    uint32_t snLen = sizeof sn;
    ZrCertParseSn(info.serial, static_cast<uint32_t>(info.serialLen), sn, &snLen);
    if (info.extensions != nullptr) {
        uint32_t usage = 0;
        ZrCertParseKeyUsage(info.extensions, static_cast<uint32_t>(info.extensionsLen), &usage);
    }
    return 0;
}
