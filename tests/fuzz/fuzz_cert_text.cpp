// The certificate texts a page sends with ImportCert, and what reads them:
// the first octet picks
//   0  the road of Scert and Dcert: Base64 text of a PKCS#7 signedData, its
//      first certificate, the certificate read back;
//   1  a certificate as DER, Base64 of DER or PEM (LoadCertFromText);
//   2  the Base64 codecs alone.
// A certificate that is read has its validity times and its name text
// read as GetCertInfo reads them, and survives its own encoding.
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "certservice/device/CertText.h"
#include "certservice/device/CertTime.h"
#include "certservice/device/EnrolSupport.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

void Inspect(const zr::X509Ptr& cert) {
    for (const ASN1_TIME* t : {X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())}) {
        int error = zr::kCertTimeOk;
        const int64_t seconds = zr::CertificateTimeToSeconds(t, &error);
        FUZZ_CHECK(error == zr::kCertTimeOk || seconds == 0);
    }
    const std::string dn = zr::CertDnText(X509_get_subject_name(cert.get()));
    FUZZ_CHECK(dn.find("CN=") != std::string::npos);
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    FUZZ_CHECK(n > 0);
    FUZZ_CHECK(zr::LoadCertFromText(der, static_cast<size_t>(n)) != nullptr);
    OPENSSL_free(der);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t which = zr::fuzz::TakeSelector(&data, &size);
    // The request's texts arrive NUL-terminated.
    const std::string text(reinterpret_cast<const char*>(data), size);
    switch (which % 3) {
        case 0: {
            const std::vector<uint8_t> p7 = zr::device::Base64TextToBytes(text.c_str());
            FUZZ_CHECK(p7.size() <= std::strlen(text.c_str()) / 4 * 3 + 3);
            if (p7.empty()) break;
            const std::vector<uint8_t> der =
                zr::device::FirstCertificateOfP7(zr::ByteView(p7.data(), p7.size()));
            if (der.empty()) break;
            const zr::X509Ptr cert = zr::LoadCertFromText(der.data(), der.size());
            FUZZ_CHECK(cert != nullptr);
            Inspect(cert);
            break;
        }
        case 1:
            if (const zr::X509Ptr cert = zr::LoadCertFromText(data, size)) Inspect(cert);
            break;
        default: {
            const std::vector<uint8_t> bytes = zr::DecodeBase64Text(text.c_str(), -1);
            const std::string again =
                zr::Base64Encode(zr::ByteView(bytes),
                                 bytes.size() % 2 ? zr::Base64Lines{64, "\n"} : zr::Base64Lines{});
            FUZZ_CHECK(zr::DecodeBase64Text(again.c_str(), -1) == bytes);
            break;
        }
    }
    return 0;
}
