// Helpers shared by the PKI tests: fixtures made by
// tests/fixtures/make-pki-fixtures.sh, and DER put together by hand.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "ZrAsym.h"
#include "base/DerWriter.h"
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

// A TLV with the content exactly as given.
inline Bytes Tlv(uint8_t tag, const Bytes& content) {
    zr::ByteWriter w;
    zr::DerPut(&w, tag, content);
    return w.Take();
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace zr::test
