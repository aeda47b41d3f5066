// Helpers shared by the PKI tests: fixtures made by
// tests/fixtures/make-pki-fixtures.sh, and DER put together by hand.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "ZrAsym.h"
#include "tests/ZrCommon/pubkey/PubKeyTestUtil.h"
#include "tests/support/TestSupport.h"

namespace zr::test {

inline Bytes PkiFixture(const std::string& name) {
    return ReadFileBytes(FixturePath("pki/" + name));
}

// The key record of pki/<name>.key.pem, as OpenSSL reads it.
inline ZrAsymKey PkiKey(const std::string& name) {
    return KeyFromPem(FixturePath("pki/" + name + ".key.pem"));
}

// A TLV with the content exactly as given (short, 0x81 or 0x82 length).
inline Bytes Tlv(uint8_t tag, const Bytes& content) {
    Bytes out = {tag};
    const size_t n = content.size();
    if (n >= 0x100) {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    } else if (n >= 0x80) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace zr::test
