/*
 * Implements the output-length convention. A null output buffer only reports the required size. A
 * buffer smaller than that gets the size and ZR_ERR_BUFFER_TOO_SMALL. Otherwise the data is copied
 * and the length set to what was written. For strings the size counts a terminating zero.
 */
#include "ZrOutput.h"

#include <cstring>

#include "ZrError.h"
#include "core/ZrGuarded.h"
#include "log/ZrOutputInternal.h"

namespace zr {

uint32_t ReturnData(const void* src, size_t len, void* out, uint32_t* inoutLen) {
    if (inoutLen == nullptr || len > UINT32_MAX) {
        return ZR_ERR_INVALID_PARAM;
    }
    return ZrGetReturnData(src, static_cast<uint32_t>(len), out, inoutLen);
}

uint32_t ReturnString(const std::string& s, char* out, uint32_t* inoutLen) {
    // The limit is one lower than for data because the string's required length adds one for the
    // zero.
    if (inoutLen == nullptr || s.size() >= UINT32_MAX) {
        return ZR_ERR_INVALID_PARAM;
    }
    return ZrGetReturnString(s.data(), static_cast<uint32_t>(s.size()), out, inoutLen);
}

}  // namespace zr

ZR_API uint32_t ZrGetReturnCount(const void* src, uint32_t count, void* out, uint32_t* inoutCount,
                                 uint32_t elemSize) {
    return zr::Guarded([&]() -> uint32_t {
        if (inoutCount == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        if (out == nullptr) {
            *inoutCount = count;
            return ZR_OK;
        }
        if (*inoutCount < count) {
            *inoutCount = count;
            return ZR_ERR_BUFFER_TOO_SMALL;
        }
        // The product is computed in 64 bits so count times elemSize cannot wrap: 3 elements of 4
        // bytes copy 12 bytes.
        uint64_t bytes = static_cast<uint64_t>(count) * elemSize;
        if (bytes != 0) {
            if (src == nullptr) {
                return ZR_ERR_INVALID_PARAM;
            }
            std::memcpy(out, src, static_cast<size_t>(bytes));
        }
        *inoutCount = count;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrGetReturnData(const void* src, uint32_t len, void* out, uint32_t* inoutLen) {
    return zr::Guarded([&]() -> uint32_t { return ZrGetReturnCount(src, len, out, inoutLen, 1); });
}

ZR_API uint32_t ZrGetReturnString(const void* src, uint32_t len, void* out, uint32_t* inoutLen) {
    return zr::Guarded([&]() -> uint32_t {
        // UINT32_MAX is refused because need = len + 1 would wrap to 0.
        if (inoutLen == nullptr || len == UINT32_MAX) {
            return ZR_ERR_INVALID_PARAM;
        }
        // Example: "abc" has len 3, so need is 4 and out[3] receives the zero.
        const uint32_t need = len + 1;
        if (out == nullptr) {
            *inoutLen = need;
            return ZR_OK;
        }
        if (*inoutLen < need) {
            *inoutLen = need;
            return ZR_ERR_BUFFER_TOO_SMALL;
        }
        if (len != 0) {
            if (src == nullptr) {
                return ZR_ERR_INVALID_PARAM;
            }
            std::memcpy(out, src, len);
        }
        static_cast<char*>(out)[len] = '\0';
        *inoutLen = need;
        return ZR_OK;
    });
}
