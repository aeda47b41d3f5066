// The installer build's own PKCS#12 reader (MAC, PKCS#12 and PBES2 key
// derivations, encrypted data, private-key info) over a PFX in memory, with
// the password its seeds were made with. Whatever fails leaves the key
// record empty.
#include <cstring>
#include <vector>

#include "ZrAsym.h"
#include "ZrError.h"
#include "setup/ZrP12Soft.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZrAsymKey key;
    std::memset(&key, 0, sizeof key);
    std::vector<uint8_t> cert(8192);
    uint32_t certLen = static_cast<uint32_t>(cert.size());
    const uint32_t rc =
        ZrPfxParseMem(data, static_cast<uint32_t>(size), "p12-pass", &key, cert.data(), &certLen);
    if (rc != ZR_OK) {
        static const ZrAsymKey empty{};
        FUZZ_CHECK(std::memcmp(&key, &empty, sizeof key) == 0);
    } else {
        FUZZ_CHECK(certLen <= cert.size());
    }
    return 0;
}
