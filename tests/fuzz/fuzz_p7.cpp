// The library's PKCS#7 readers: data, signedData and the key envelope. The
// first octet picks one. A data ContentInfo's content must survive the trip
// through the encoder.
#include <cstring>
#include <vector>

#include "ZrError.h"
#include "ZrMem.h"
#include "ZrP7.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Owns a buffer handed back by a ZrP7 call and releases it through ZrMemFree at scope end, so
// every early return frees it.
struct Block {
    uint8_t* p = nullptr;
    ~Block() { ZrMemFree(&p); }
};

// Decodes the content, encodes it again as a data ContentInfo, and decodes that; the second decode
// must give back the same length and bytes.
void Data(const uint8_t* data, uint32_t len) {
    Block content;
    uint32_t contentLen = 0;
    if (ZrP7Decode(data, len, &content.p, &contentLen) != ZR_OK) return;
    Block der;
    uint32_t derLen = 0;
    FUZZ_CHECK(ZrP7EncodeData(content.p, contentLen, &der.p, &derLen) == ZR_OK);
    Block again;
    uint32_t againLen = 0;
    FUZZ_CHECK(ZrP7Decode(der.p, derLen, &again.p, &againLen) == ZR_OK);
    FUZZ_CHECK(againLen == contentLen);
    // Empty content is checked by length alone, so memcmp is never given a buffer that holds
    // nothing.
    FUZZ_CHECK(contentLen == 0 || std::memcmp(again.p, content.p, contentLen) == 0);
}

// The lengths go in as buffer capacities and come out as the sizes written, which must stay within
// each buffer.
void SignedData(const uint8_t* data, uint32_t len) {
    std::vector<uint8_t> content(65536), certs(ZR_P7_CERT_AREA), sig(ZR_P7_SIG_AREA);
    auto contentLen = static_cast<uint32_t>(content.size());
    auto sigLen = static_cast<uint32_t>(sig.size());
    uint32_t certCount = 0, keyType = 0, hashId = 0;
    if (ZrP7DecodeSignedData(data, len, content.data(), &contentLen, certs.data(), &certCount,
                             &keyType, &hashId, sig.data(), &sigLen) != ZR_OK) {
        return;
    }
    FUZZ_CHECK(contentLen <= content.size());
    FUZZ_CHECK(sigLen <= sig.size());
}

void Envelope(const uint8_t* data, uint32_t len) {
    uint32_t asym = 0, symm = 0, keyLen = 0, encLen = 0;
    Block key, enc;
    if (ZrCfcaEnvelopDataDecode(data, len, &asym, &symm, &key.p, &keyLen, &enc.p, &encLen) !=
        ZR_OK) {
        return;
    }
    // The asymmetric algorithm code must be 1 or 2 whenever the decode succeeds.
    FUZZ_CHECK(asym == 1 || asym == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first octet is taken off as the selector; for example, 0x04 % 3 is 1, which picks
    // SignedData.
    const uint8_t which = zr::fuzz::TakeSelector(&data, &size);
    const auto len = static_cast<uint32_t>(size);
    switch (which % 3) {
        case 0:
            Data(data, len);
            break;
        case 1:
            SignedData(data, len);
            break;
        default:
            Envelope(data, len);
            break;
    }
    return 0;
}
