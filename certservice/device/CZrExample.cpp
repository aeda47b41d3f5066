/*
 * Accessors of an example device object: the kind is copied out, the serial-number query reports
 * success and writes nothing, and a name is stored only when it fits the field.
 */
#include "certservice/device/IZrExample.h"

#include <cstring>

#include "ZrError.h"

uint32_t CZrExample::GetType(int32_t* kind) {
    if (kind == nullptr) return ZR_ERR_INVALID_PARAM;
    *kind = m_kind;
    return ZR_OK;
}

uint32_t CZrExample::GetSerialNumber(char*, uint32_t*) {
    return ZR_OK;
}

uint32_t CZrExample::SetName(const char* name) {
    if (name == nullptr) return ZR_ERR_INVALID_PARAM;
    const size_t n = strnlen(name, kNameSize);
    // Too long for the field: refused, the old name stays.
    if (n >= kNameSize) return ZR_ERR_INVALID_PARAM;
    // Zeroing all of m_name first leaves no bytes of a longer old name behind the new one.
    std::memset(m_name, 0, sizeof m_name);
    std::memcpy(m_name, name, n);
    return ZR_OK;
}
