#include "certservice/device/DeviceText.h"

#include <cstring>

#include "base/Base64.h"
#include "platform/text/TextCodec.h"

namespace {

// Line breaks and blanks are passed over; "=" is a zero digit that takes a
// byte off its group and every later one, as the device's callers have
// always had it.
constexpr zr::Base64Reading kDeviceBase64Reading{zr::Base64Reading::Skip::kLineBreaksAndBlanks,
                                                 zr::Base64Reading::Pads::kLegacy};

}  // namespace

int Base64Decode(const char* text, uint8_t* out, size_t outCapacity) {
    if (text == nullptr || (out == nullptr && outCapacity != 0)) return -1;
    size_t written = 0;
    const bool ok = zr::Base64DecodeEach(text, kDeviceBase64Reading, [&](uint8_t b) {
        if (written >= outCapacity) return false;
        out[written++] = b;
        return true;
    });
    return ok ? static_cast<int>(written) : -1;
}

int Base64Encode(const uint8_t* data, size_t length, char* out, size_t outCapacity) {
    if ((data == nullptr && length != 0) || out == nullptr) return -1;
    const size_t needed = zr::Base64TextSize(length);
    if (needed >= outCapacity || needed > 0x7FFFFFFF) return -1;
    const std::string text = zr::Base64Encode(zr::ByteView(data, length));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

std::string ConvertAnsiToUtf8(const char* text) {
    if (text == nullptr) return {};
    return zr::platform::Utf16ToUtf8(zr::platform::AnsiToUtf16(text));
}
