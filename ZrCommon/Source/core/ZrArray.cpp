// A growable byte array over malloc. None of these exports can throw (malloc
// reports failure as null), so none needs zr::Guarded.
#include "ZrArray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ZrError.h"

namespace {

// The allocation is capacity + 2 bytes; both must stay within u32.
constexpr uint64_t kMaxCapacity = UINT32_MAX - 2u;

}  // namespace

ZR_API uint32_t ZrArrayInit(ZrArray** out) {
    if (out == nullptr) return ZR_ERR_INVALID_PARAM;
    auto* array = static_cast<ZrArray*>(std::calloc(1, sizeof(ZrArray)));
    if (array == nullptr) return ZR_ERR_NO_MEMORY;
    *out = array;
    return ZR_OK;
}

ZR_API uint32_t ZrArrayAppend(ZrArray* array, const void* data, uint32_t len) {
    if (array == nullptr || data == nullptr || len == 0) return ZR_ERR_INVALID_PARAM;
    // 64-bit arithmetic throughout: len + 2, 10 x len and capacity + grow
    // would wrap in 32 bits and under-allocate.
    if (uint64_t{array->capacity} - array->size < uint64_t{len} + 2) {
        uint64_t step = array->step;
        const uint64_t tenTimes = uint64_t{len} * 10;
        if (len >= 4096 || tenTimes >= 4096) {
            step = 4096;
        } else if (tenTimes > step) {
            step = tenTimes;
        }
        const uint64_t grow = std::max<uint64_t>(step, len);
        const uint64_t capacity = uint64_t{array->capacity} + grow;
        if (capacity > kMaxCapacity) return ZR_ERR_NO_MEMORY;
        auto* bigger = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity) + 2));
        if (bigger == nullptr) return ZR_ERR_NO_MEMORY;
        if (array->size != 0) std::memcpy(bigger, array->data, array->size);
        std::free(array->data);
        array->data = bigger;
        array->capacity = static_cast<uint32_t>(capacity);
        array->step = static_cast<uint32_t>(step);
    }
    std::memcpy(array->data + array->size, data, len);
    array->size += len;
    array->data[array->size] = 0;
    array->data[array->size + 1] = 0;
    ++array->count;
    return ZR_OK;
}

ZR_API uint8_t* ZrArrayGetData(ZrArray* array) {
    return array == nullptr ? nullptr : array->data;
}

ZR_API uint32_t ZrArrayGetSize(ZrArray* array) {
    return array == nullptr ? 0 : array->size;
}

ZR_API uint32_t ZrArrayRelease(ZrArray* array) {
    if (array == nullptr) return ZR_OK;
    std::free(array->data);
    std::memset(array, 0, sizeof *array);
    std::free(array);
    return ZR_OK;
}
