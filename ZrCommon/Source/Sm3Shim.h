// Temporary: SM3 through OpenSSL until the library's own SM3 is merged.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <initializer_list>

#include "ByteReader.h"
#include "OsslPtr.h"

namespace zr {

inline void Sm3Parts(std::initializer_list<ByteView> parts, uint8_t* out) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr);
    for (const ByteView& p : parts) EVP_DigestUpdate(ctx.get(), p.data(), p.size());
    EVP_DigestFinal_ex(ctx.get(), out, nullptr);
}

}  // namespace zr
