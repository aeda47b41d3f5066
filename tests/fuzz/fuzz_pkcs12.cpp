// PKCS#12 files: the GM unpacking of the safes, the certificate store's
// import in bag order, and the library's PFX reader over a file. The
// password of every seed is "fuzz".
#include <openssl/pkcs12.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ZrAsym.h"
#include "ZrP12.h"
#include "base/OsslPtr.h"
#include "crypto/pkcs12/gm_pkcs12.h"
#include "platform/certstore/PfxStore.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr char kPassword[] = "fuzz";

void Unpack(const uint8_t* data, size_t size) {
    const unsigned char* p = data;
    zr::OsslPtr<PKCS12, PKCS12_free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(size)));
    if (!p12) return;
    STACK_OF(PKCS7)* safes = zr::gm::gm_pkcs12_unpack_authsafes(p12.get());
    if (safes == nullptr) return;
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = zr::gm::gm_pkcs12_unpack_p7data(safe);
        if (bags == nullptr) {
            bags = zr::gm::gm_pkcs12_unpack_p7encdata(safe, kPassword, sizeof kPassword - 1);
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
}

void Store(const uint8_t* data, size_t size) {
    std::unique_ptr<zr::platform::PfxStore> store;
    if (zr::platform::PfxStore::Import(zr::ByteView(data, size), u"fuzz", &store) != 0) return;
    for (size_t i = 0; i < store->CertificateCount(); ++i) {
        FUZZ_CHECK(!store->Certificate(i).der.empty());
        if (!store->HasPrivateKey(i)) continue;
        zr::SecureBytes blob;
        store->ExportPrivateKeyBlob(i, &blob);
    }
}

// The library's reader takes a path: the input goes to a file of this
// process's own.
void Reader(const uint8_t* data, size_t size) {
    const std::string& path = zr::fuzz::InputFile(data, size);
    ZrAsymKey key{};
    std::vector<uint8_t> cert(65536);
    auto certLen = static_cast<uint32_t>(cert.size());
    if (ZrPfxParse(path.c_str(), kPassword, &key, cert.data(), &certLen) == 0) {
        FUZZ_CHECK(certLen > 0 && certLen <= cert.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t which = zr::fuzz::TakeSelector(&data, &size);
    switch (which % 3) {
        case 0:
            Unpack(data, size);
            break;
        case 1:
            Store(data, size);
            break;
        default:
            Reader(data, size);
            break;
    }
    return 0;
}
