// The texts inside the messages between the service and its device worker:
// a 32-bit big-endian length and the bytes. Both sides read and write them
// here.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/ByteReader.h"
#include "base/SecureBuffer.h"

namespace zr {

inline void PutText(SecureBytes* out, std::string_view text) {
    const uint32_t n = static_cast<uint32_t>(text.size());
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(n >> shift));
    out->insert(out->end(), text.begin(), text.end());
}

// Into any string type (a wiping one for secrets); false for a cut text.
template <typename Text>
bool ReadText(ByteReader& in, Text* text) {
    uint32_t n = 0;
    ByteView bytes;
    if (!in.ReadU32Be(&n) || !in.ReadBytes(n, &bytes)) return false;
    text->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace zr
