// Handles and texts shared by the enrolment and envelope operations of the
// key device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ByteReader.h"
#include "OsslPtr.h"
#include "ZrLib.h"
#include "certservice/device/SkfFunctionTable.h"

namespace zr::device {

// Closes the application handle (when one was obtained) as the operation
// that opened it ends; the provider closes the handles below it.
class ApplicationCloser {
public:
    explicit ApplicationCloser(const SkfFunctionTable& table) : m_table(table) {}
    ~ApplicationCloser() {
        if (m_handle != nullptr && m_table.SKF_CloseApplication != nullptr) {
            m_table.SKF_CloseApplication(m_handle);
        }
    }
    ApplicationCloser(const ApplicationCloser&) = delete;
    ApplicationCloser& operator=(const ApplicationCloser&) = delete;
    HAPPLICATION* Out() { return &m_handle; }
    HAPPLICATION Get() const { return m_handle; }

private:
    const SkfFunctionTable& m_table;
    HAPPLICATION m_handle = nullptr;
};

// Brackets a piece of work with the common library's set-up and release.
class CommonLibScope {
public:
    CommonLibScope() : m_rc(ZrCommonLibInit()) {}
    ~CommonLibScope() {
        if (m_rc == 0) ZrCommonLibRelease();
    }
    CommonLibScope(const CommonLibScope&) = delete;
    CommonLibScope& operator=(const CommonLibScope&) = delete;
    uint32_t rc() const { return m_rc; }

private:
    uint32_t m_rc;
};

// Base64 (standard alphabet, "=" padding, no line breaks) of the bytes into
// a text of `capacity` bytes with its NUL; ZR_ERR_BUFFER_TOO_SMALL when it
// does not fit.
uint32_t BytesToBase64Text(ByteView bytes, char* text, size_t capacity);

// The device layer's Base64 decoding of a NUL-terminated text, into a
// buffer sized to the text; empty when the text does not decode.
std::vector<uint8_t> Base64TextToBytes(const char* text);

// The DER of the first certificate of a PKCS#7 signedData (the RSA or the GM
// content type); empty when there is none.
std::vector<uint8_t> FirstCertificateOfP7(ByteView der);

// Decodes a DER certificate that spans the bytes exactly; null otherwise.
X509Ptr DecodeCertificate(ByteView der);

// The DER RSAPublicKey of n (big-endian) and e, built through the external
// RSA library's RSA_setKey; its result code is passed on.
uint32_t RsaPublicKeyDer(ByteView modulus, ByteView exponent, std::vector<uint8_t>* der);

}  // namespace zr::device
