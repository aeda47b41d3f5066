// Certificates as the key and the pages hand them over: DER, Base64 of DER,
// or PEM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "base/OsslPtr.h"

namespace zr {

// Decodes a certificate: first byte "M" Base64 text of DER, first byte 0x30
// DER, otherwise PEM (the Base64 between the BEGIN and END CERTIFICATE
// lines). Null when it does not decode; DER must end where its length says.
X509Ptr LoadCertFromText(const uint8_t* bytes, size_t length);

// A certificate name as the pages read it: "C=", "S=", "L=", "O=", "OU=" and
// "E=" with the first entry of each (when present, each followed by a
// comma), then "CN=" and the first common name; the entries' texts as
// stored, escaped as RFC 4514 does where they need it ("CN=a\,O=Bank").
std::string CertDnText(const X509_NAME* name);

// Removes every white-space character (blank, TAB, LF, VT, FF, CR) and
// decodes the rest as one Base64 block (standard alphabet, "=" padding only
// at the end). `length` -1 takes the text's strlen. Text that does not
// decode, and a NULL text, give an empty result.
std::vector<uint8_t> DecodeBase64Text(const char* text, long length);

}  // namespace zr
