// PKCS#7 envelopes on the key: a text sealed to the key's own SM2
// encryption certificate (SM4-CBC content, the content key SM2-encrypted in
// a WrapChip), and such an envelope opened on the key, which decrypts the
// content key inside the device.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ZrError.h"
#include "certservice/device/CZrExampleSkf/CZrExampleSkfRequests.h"
#include "certservice/device/CertText.h"
#include "certservice/device/DeviceText.h"
#include "certservice/device/EnrolSupport.h"
#include "certservice/device/ZrDeviceError.h"
#include "crypto/pkcs7/gm_envelope.h"

using namespace zr;

namespace {

constexpr size_t kSm2PointLength = 32;
constexpr size_t kSm2HashLength = 32;

}  // namespace

uint32_t CZrExampleSkfRequests::OpenEnvelopeRecipient(ConnectedDevice* device,
                                                      OpenedApplication* application,
                                                      OpenedContainer* container, X509Ptr* cert) {
    ULONG type = CONTAINER_TYPE_EMPTY;
    uint32_t rc =
        OpenKeyContainer(nullptr, CONTAINER_TYPE_ECC, device, application, container, &type, false);
    if (rc != ZR_OK) return rc;
    std::vector<uint8_t> der;
    rc = ExportCertificate(container->Get(), false, &der);
    if (rc != SAR_OK) return rc;
    *cert = LoadCertFromText(der.data(), der.size());
    if (!*cert || X509_get0_pubkey(cert->get()) == nullptr) return ZR_DEV_ERR_BAD_INPUT;
    return ZR_OK;
}

uint32_t CZrExampleSkfRequests::P7EncodeData(const char* text, std::string* out) {
    if (text == nullptr || out == nullptr) return ZR_DEV_ERR_BAD_INPUT;
    ConnectedDevice device(m_table);
    OpenedApplication application(m_table);
    OpenedContainer container(m_table);
    X509Ptr cert;
    uint32_t rc = OpenEnvelopeRecipient(&device, &application, &container, &cert);
    if (rc != ZR_OK) return rc;

    // Only SM2 key transport is defined for these envelopes.
    std::optional<std::vector<uint8_t>> der =
        gm::gm_envelope_encode(cert.get(), ByteView(std::string_view(text)));
    if (!der) return ZR_DEV_ERR_BAD_INPUT;
    std::string base64(der->size() / 3 * 4 + 5, '\0');
    rc = device::BytesToBase64Text(*der, base64.data(), base64.size());
    if (rc != ZR_OK) return rc;
    base64.resize(std::strlen(base64.c_str()));
    *out = std::move(base64);
    return ZR_OK;
}

uint32_t CZrExampleSkfRequests::P7DecodeData(const char* envelope, std::string* out) {
    if (envelope == nullptr || out == nullptr) return ZR_DEV_ERR_BAD_INPUT;
    const std::vector<uint8_t> der = DecodeBase64Text(envelope, -1);
    if (der.empty()) return ZR_DEV_ERR_BAD_INPUT;
    const size_t textLength = std::strlen(envelope);

    ConnectedDevice device(m_table);
    OpenedApplication application(m_table);
    OpenedContainer container(m_table);
    X509Ptr cert;
    uint32_t rc = OpenEnvelopeRecipient(&device, &application, &container, &cert);
    if (rc != ZR_OK) return rc;
    // Only the recipient info for this key's certificate can be opened here.
    std::optional<gm::GmEnvelope> env = gm::gm_envelope_decode(der, cert.get());
    if (!env) return ZR_DEV_ERR_BAD_INPUT;

    // 04 || x1 || y1 || C2 || C3 as an ECC cipher blob.
    const std::vector<uint8_t>& wrapped = env->wrappedKey;
    const size_t fixed = 1 + 2 * kSm2PointLength + kSm2HashLength;
    if (wrapped.size() <= fixed) return ZR_DEV_ERR_BAD_INPUT;
    const size_t c2Length = wrapped.size() - fixed;
    // The fixed fields are filled in a header of their own and copied in
    // front of C2, so no field is written through a cast of the vector.
    ECCCIPHERBLOB header{};
    const uint8_t* c1 = wrapped.data() + 1;
    std::memcpy(header.XCoordinate + sizeof header.XCoordinate - kSm2PointLength, c1,
                kSm2PointLength);
    std::memcpy(header.YCoordinate + sizeof header.YCoordinate - kSm2PointLength,
                c1 + kSm2PointLength, kSm2PointLength);
    std::memcpy(header.HASH, wrapped.data() + 1 + 2 * kSm2PointLength + c2Length, kSm2HashLength);
    header.CipherLen = static_cast<ULONG>(c2Length);
    std::vector<uint8_t> blobRoom(ECC_CIPHER_BLOB_HEADER_LEN + c2Length, 0);
    std::memcpy(blobRoom.data(), &header, ECC_CIPHER_BLOB_HEADER_LEN);
    std::memcpy(blobRoom.data() + ECC_CIPHER_BLOB_HEADER_LEN,
                wrapped.data() + 1 + 2 * kSm2PointLength, c2Length);

    HANDLE key = nullptr;
    rc = Skf(&SkfFunctionTable::SKF_ImportSessionKey, container.Get(), ULONG{SGD_SM4_CBC},
             blobRoom.data(), static_cast<ULONG>(blobRoom.size()), &key);
    if (rc != SAR_OK) return rc;
    BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof param);
    param.PaddingType = 1;
    // The decoder accepts 16-byte IVs only, so the IV field cannot overrun.
    std::memcpy(param.IV, env->iv.data(), env->iv.size());
    param.IVLen = static_cast<ULONG>(env->iv.size());
    rc = Skf(&SkfFunctionTable::SKF_DecryptInit, key, param);
    SecureBytes plain(textLength, 0);
    ULONG plainLen = static_cast<ULONG>(plain.size());
    if (rc == SAR_OK) {
        rc = Skf(&SkfFunctionTable::SKF_Decrypt, key, env->encryptedContent.data(),
                 static_cast<ULONG>(env->encryptedContent.size()), plain.data(), &plainLen);
    }
    const uint32_t closed = Skf(&SkfFunctionTable::SKF_CloseHandle, key);
    if (rc != SAR_OK) return rc;
    if (!ProviderLengthFits(plainLen, plain.size())) return SAR_INDATALENERR;
    // The content, then zero bytes up to the length of the envelope text.
    out->assign(reinterpret_cast<const char*>(plain.data()), plain.size());
    std::fill(out->begin() + plainLen, out->end(), '\0');
    return closed;
}
