// Memory helpers over malloc and the caller's bytes. None of these exports
// can throw (malloc reports failure as null), so none needs zr::Guarded.
#include "ZrMem.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ZrError.h"

ZR_API uint32_t ZrMemAlloc(uint8_t** out, const void* src, uint32_t len) {
    if (out == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    // malloc(0) may return null; every allocation gets at least one byte so
    // that a zero-length result is still a valid, freeable pointer.
    auto* p = static_cast<uint8_t*>(std::malloc(len == 0 ? 1 : len));
    if (p == nullptr) {
        *out = nullptr;
        return ZR_ERR_NO_MEMORY;
    }
    if (src != nullptr) {
        std::memcpy(p, src, len);
    } else {
        std::memset(p, 0, len == 0 ? 1 : len);
    }
    *out = p;
    return ZR_OK;
}

ZR_API uint32_t ZrMemFree(uint8_t** p) {
    if (p != nullptr && *p != nullptr) {
        std::free(*p);
        *p = nullptr;
    }
    return ZR_OK;
}

ZR_API uint32_t ZrMemCpy(void* dst, uint32_t dstLen, const void* src, uint32_t len) {
    if (len == 0) {
        return ZR_OK;
    }
    if (dst == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    if (src == nullptr) {
        std::memset(dst, 0, dstLen);
        return ZR_ERR_BAD_DATA;
    }
    if (dstLen < len) {
        std::memset(dst, 0, dstLen);
        return ZR_ERR_BAD_LENGTH;
    }
    std::memmove(dst, src, len);
    return ZR_OK;
}

ZR_API void ZrMemSet(void* p, uint8_t value, uint32_t len) {
    if (p == nullptr || len == 0) {
        return;
    }
    // Volatile stores: a fill right before a buffer dies must still happen.
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    for (uint32_t i = 0; i < len; ++i) {
        v[i] = value;
    }
}

ZR_API void ZrMemSafeClear(void* p, uint32_t len) {
    if (p != nullptr && len != 0) {
        OPENSSL_cleanse(p, len);
    }
}

ZR_API int32_t ZrMemCmpValue(const void* data, uint8_t value, uint32_t len) {
    if (len == 0) {
        return 0;
    }
    if (data == nullptr) {
        return -1;
    }
    const auto* b = static_cast<const uint8_t*>(data);
    return std::all_of(b, b + len, [value](uint8_t c) { return c == value; }) ? 0 : -1;
}

ZR_API void ZrMemRev(void* buf, uint32_t len) {
    if (buf != nullptr) {
        auto* b = static_cast<uint8_t*>(buf);
        std::reverse(b, b + len);
    }
}

ZR_API void ZrMemXor(const void* src, void* dst, uint32_t len) {
    if (src == nullptr || dst == nullptr) {
        return;
    }
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    for (uint32_t i = 0; i < len; ++i) {
        d[i] ^= s[i];
    }
}

ZR_API void ZrMemNeg(void* buf, uint32_t len) {
    if (buf == nullptr) {
        return;
    }
    auto* b = static_cast<uint8_t*>(buf);
    for (uint32_t i = 0; i < len; ++i) {
        b[i] = static_cast<uint8_t>(~b[i]);
    }
}
