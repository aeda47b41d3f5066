// The certificate-authority library's CA store file, read when the library
// starts (the file named by ZR_CA_STORE): every CA call on a store that is
// not one fails cleanly, and what it hands out fits the caller's room.
#include <cstdlib>
#include <vector>

#include "ZrError.h"
#include "ZrServer/ZrServer.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool named = [] {
        // The library reads its store from the file this names.
        return setenv("ZR_CA_STORE", zr::fuzz::InputFile(nullptr, 0).c_str(), 1) == 0;
    }();
    FUZZ_CHECK(named);
    zr::fuzz::InputFile(data, size);

    FUZZ_CHECK(ZrServerInit() == ZR_OK);
    for (int32_t ca = 0; ca < 3; ++ca) {
        std::vector<uint8_t> cert(ZR_SERVER_CERT_CAPACITY);
        uint32_t certLen = 0;
        if (ZrGetCaCertViaIndex(ca, cert.data(), &certLen) == ZR_OK) {
            FUZZ_CHECK(certLen > 0 && certLen <= cert.size());
        }
        // The SM2 CA signs a digest; the RSA CAs a block of their modulus.
        uint8_t in[256] = {1};
        uint8_t out[512];
        uint32_t outLen = sizeof out;
        if (ZrCaSign(ca, in, out, &outLen) == ZR_OK) FUZZ_CHECK(outLen <= sizeof out);
    }
    FUZZ_CHECK(ZrServerRelease() == ZR_OK);
    return 0;
}
