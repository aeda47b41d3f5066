#include "ZrBase64.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "core/ZrGuarded.h"

namespace zr {
namespace {

// No line breaks or blanks; the pads may be left off, a misplaced one is
// refused.
constexpr Base64Reading kCommonBase64Reading{Base64Reading::Skip::kNothing,
                                              Base64Reading::Pads::kOptional};

}  // namespace
}  // namespace zr

ZR_API uint32_t ZrBase64Encode(const uint8_t* data, uint32_t len, char* out, uint32_t capacity) {
    return zr::Guarded([&]() -> uint32_t {
        if (data == nullptr || out == nullptr || len == 0 || capacity == 0) return 0;
        if (zr::Base64TextSize(len) + 1 > capacity) {
            out[0] = 0;
            return 0;
        }
        const std::string s = zr::Base64Encode(zr::ByteView(data, len));
        std::memcpy(out, s.c_str(), s.size() + 1);
        return static_cast<uint32_t>(s.size());
    });
}

ZR_API uint32_t ZrBase64Decode(const char* text, uint32_t len, uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (text == nullptr || out == nullptr || len == 0) return 0;
        std::vector<uint8_t> bytes;
        if (!zr::Base64Decode(std::string_view(text, len), zr::kCommonBase64Reading, &bytes)) return 0;
        // The caller's room is 3 * ceil(len / 4) + 1, which always holds the
        // decoded bytes and the zero after them.
        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
        out[bytes.size()] = 0;
        return static_cast<uint32_t>(bytes.size());
    });
}
